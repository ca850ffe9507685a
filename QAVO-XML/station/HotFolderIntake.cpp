#include "HotFolderIntake.h"

#include "Logger.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_FileEvent.h"
#include "MRVKLN_Image.h"
#include "NSURL_QAVOXMP.h"
#include "SharedFolderFile.h"

#include <QCollator>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

const QStringList HotFolderIntake::kZoomShiftKeys{QStringLiteral("filters"), QStringLiteral("crop"),
                                                  QStringLiteral("rotation")};
const QStringList HotFolderIntake::kChromaKeyKeys{QStringLiteral("CKZorvanta"), QStringLiteral("CKSettings")};
const QString HotFolderIntake::kErrorDomain = QStringLiteral("qavoerrordomain");

namespace {

constexpr double kLatency = 0.888;
constexpr int kPollMilliseconds = 50;
constexpr qint64 kClaimMaxBytes = 64 * 1024;   // a claim is a few hundred bytes
// Photos taken in one pass; the rest wait for the next.
constexpr qsizetype kMaxPhotosPerPass = 10000;
const QString kIntakePrefix = QStringLiteral(".qavo-intake.");
const QString kClaimSuffix = QStringLiteral(".claim");
const QString kPartSuffix = QStringLiteral(".part");

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

bool isJpegName(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == u"jpg" || suffix == u"jpeg";
}

// Whether some process holds the file open for writing: a read lease is refused (EAGAIN) while a
// writer has it open. Without an owner set on the descriptor no lease-break signal is ever sent, and
// the lease is dropped at once. Unknown (file system without leases, not our file) counts as no.
bool heldOpenForWriting(const QString& path)
{
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    bool held = false;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0)
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    else
        held = errno == EAGAIN;
    ::close(fd);
    return held;
}

bool fsyncPath(const QString& path, bool directory)
{
    const int fd = ::open(native(path).constData(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// Copies the photo into a fresh hidden file in `folder` (never a name a link could be planted at)
// and syncs it; the caller gives it its name. The source is read only as the regular file it is.
Error copyToFreshFile(const QString& source, const QString& folder, const QString& finalName, SharedFolderFile& copy)
{
    Error error;
    const int in = SharedFolderFile::openForReading(source, &error);
    if (in < 0)
        return error;
    if (copy.create(QDir(folder).filePath(finalName), &error, 0644, kIntakePrefix + finalName + u'.', kPartSuffix))
        copy.copyFrom(in, source, &error);
    ::close(in);
    if (error)
        copy.discard();
    return error;
}

bool statPath(const QString& path, struct stat* info)
{
    return ::lstat(native(path).constData(), info) == 0;
}

// The same photo: one inode, or (across file systems) the same bytes.
bool sameContents(const QString& a, const QString& b)
{
    struct stat sa {}, sb {};
    if (!statPath(a, &sa) || !statPath(b, &sb))
        return false;
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino)
        return true;
    if (sa.st_size != sb.st_size)
        return false;
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly))
        return false;
    while (!fa.atEnd()) {
        if (fa.read(1 << 20) != fb.read(1 << 20))
            return false;
    }
    return true;
}

QString fileNameWithoutExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

QString extensionOf(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.mid(dot + 1) : QString();
}

// The photo's place in the sitting folder (canonical path), or nothing when the name is no single path
// component or would lead elsewhere: the name comes from the operator and the camera.
QString destinationIn(const QString& sitting, const QString& name, const QString& extension)
{
    const QString file = extension.isEmpty() ? name : name + u'.' + extension;
    if (sitting.isEmpty() || MRVKLN_Extras_NSURL::checkPathComponent(file))
        return {};
    const QString candidate = QDir(sitting).filePath(file);
    return QFileInfo(candidate).absolutePath() == sitting ? candidate : QString();
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

// A claim, stored as a small JSON object beside the photo in the hot folder.
struct HotFolderIntake::Claim
{
    QString claimPath;
    QString source;        // the photo in the hot folder
    QString destination;   // its place in the sitting folder
    QString temporary;     // the hidden copy in the sitting folder (across file systems)
    QString backupFolder;

    bool write(Error* error) const
    {
        QJsonObject object{{QStringLiteral("source"), source},
                           {QStringLiteral("destination"), destination},
                           {QStringLiteral("temporary"), temporary},
                           {QStringLiteral("backupFolder"), backupFolder}};
        // The hot folder is every writer's: a fresh file renamed over the claim's name, so a link
        // planted there is replaced, never followed.
        const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
        Error failure;
        if (!SharedFolderFile::writeFile(claimPath, bytes, &failure, 0644)) {
            if (error)
                *error = Error(Error::kPOSIXDomain, EIO, QStringLiteral("The intake cannot write %1: %2")
                                                             .arg(claimPath, failure.localizedDescription()));
            return false;
        }
        return true;
    }

    // Reads a claim; a broken, oversized or foreign one gives nothing.
    static std::optional<Claim> read(const QString& claimPath, const QString& hotFolder)
    {
        const QByteArray bytes = SharedFolderFile::readFile(claimPath, kClaimMaxBytes, nullptr);
        if (bytes.isEmpty())
            return std::nullopt;
        const QJsonObject object = QJsonDocument::fromJson(bytes).object();
        Claim claim;
        claim.claimPath = claimPath;
        claim.source = object.value(QStringLiteral("source")).toString();
        claim.destination = object.value(QStringLiteral("destination")).toString();
        claim.temporary = object.value(QStringLiteral("temporary")).toString();
        claim.backupFolder = object.value(QStringLiteral("backupFolder")).toString();
        // The source must be the photo of this claim, in this hot folder; the files it names are
        // removed, so nothing outside the intake's own names is trusted.
        const QString expected = QDir(hotFolder).filePath(
            QFileInfo(claimPath).fileName().mid(kIntakePrefix.size()).chopped(kClaimSuffix.size()));
        if (claim.source != expected || claim.destination.isEmpty() || !QFileInfo(claim.destination).isAbsolute())
            return std::nullopt;
        if (!claim.temporary.isEmpty() && !isIntakeTemporaryName(QFileInfo(claim.temporary).fileName()))
            return std::nullopt;
        return claim;
    }

    QString backupPath() const
    {
        return backupFolder.isEmpty() ? QString() : QDir(backupFolder).filePath(QFileInfo(destination).fileName());
    }

    // The backup's copy is made under this prefix, a random part and ".part".
    QString backupTemporaryPrefix() const { return kIntakePrefix + QFileInfo(destination).fileName() + u'.'; }

    // Copies of the backup a killed intake left in the backup folder.
    void removeBackupTemporaries() const
    {
        if (backupFolder.isEmpty())
            return;
        const QDir folder(backupFolder);
        for (const QString& name : folder.entryList({backupTemporaryPrefix() + u'*' + kPartSuffix}, QDir::Files | QDir::Hidden | QDir::System))
            QFile::remove(folder.filePath(name));
    }
};

HotFolderIntake::HotFolderIntake(DispatchQueue queue, Hooks hooks)
    : m_queue(queue.isNull() ? DispatchQueue::serial("HotFolderIntake") : std::move(queue))
    , m_hooks(std::move(hooks))
    , m_alive(std::make_shared<std::atomic<bool>>(true))
    , m_pending(std::make_shared<std::atomic<bool>>(false))
{
}

HotFolderIntake::~HotFolderIntake()
{
    stop();
    m_alive->store(false);
    // A pass already running finishes its photo before the engine goes.
    m_queue.sync([] {});
}

void HotFolderIntake::setInputs(const Inputs& inputs)
{
    QMutexLocker lock(&m_mutex);
    m_inputs = inputs;
}

HotFolderIntake::Inputs HotFolderIntake::inputs() const
{
    QMutexLocker lock(&m_mutex);
    return m_inputs;
}

QUrl HotFolderIntake::hotFolder() const
{
    QMutexLocker lock(&m_mutex);
    return m_hotFolder;
}

std::shared_ptr<MRVKLN_FileEvent> HotFolderIntake::start(const QUrl& hotFolder)
{
    stop();
    if (!hotFolder.isLocalFile())
        return nullptr;
    {
        QMutexLocker lock(&m_mutex);
        m_hotFolder = hotFolder;
    }
    m_queue.async([this, alive = m_alive] {
        if (!alive->load())
            return;
        m_renameMap.clear();
        m_lastImportMs = 0;
        recoverClaims();
    });
    auto watcher = MRVKLN_FileEvent::initWithObservedPaths({hotFolder.toLocalFile()}, kLatency);
    if (!watcher) {
        Logger::error(QStringLiteral("%1 cannot watch the hot folder %2").arg(QLatin1String(Q_FUNC_INFO), hotFolder.toLocalFile()));
        requestPass();
        return nullptr;
    }
    // The watchers' own queue only hands the batch on; the pass runs on the intake queue.
    watcher->setEventBlock([this, alive = m_alive](const QStringList&, const QList<quint32>&) {
        if (alive->load())
            requestPass();
    });
    watcher->setRun(true);
    return watcher;
}

void HotFolderIntake::stop()
{
    QMutexLocker lock(&m_mutex);
    m_hotFolder.clear();
}

void HotFolderIntake::requestPass(double afterSeconds)
{
    if (!m_hooks.inputs) {
        if (afterSeconds > 0)
            m_queue.after(afterSeconds, [this, alive = m_alive] {
                if (alive->load())
                    scheduleRun();
            });
        else
            scheduleRun();
        return;
    }
    // The inputs live on the main thread: take them there, then run the pass on the intake queue.
    DispatchQueue::main().after(afterSeconds, [this, alive = m_alive] {
        if (!alive->load())
            return;
        setInputs(m_hooks.inputs());
        scheduleRun();
    });
}

void HotFolderIntake::scheduleRun()
{
    // A burst of events needs one pass: the pass lists the whole folder.
    if (m_pending->exchange(true))
        return;
    m_queue.async([this, alive = m_alive, pending = m_pending] {
        pending->store(false);
        if (alive->load())
            runOnce();
    });
}

QString HotFolderIntake::claimName(const QString& photoName)
{
    return kIntakePrefix + photoName + kClaimSuffix;
}

bool HotFolderIntake::isIntakeTemporaryName(const QString& name)
{
    return name.startsWith(kIntakePrefix) && name.endsWith(kPartSuffix) && !name.contains(u'/');
}

void HotFolderIntake::resetIndexSets()
{
    QMutexLocker lock(&m_mutex);
    m_indexSets.clear();
}

QString HotFolderIntake::nextLastPathComponentForCustomer(const QString& baseName)
{
    if (baseName.isNull())
        return {};
    QMutexLocker lock(&m_mutex);
    QSet<quint64>& used = m_indexSets[baseName];
    quint64 index = 1;
    for (const quint64 taken : std::as_const(used))
        index = std::max(index, taken + 1);
    used.insert(index);
    const QString number = QStringLiteral("%1").arg(index, int(m_inputs.indexWidth), 10, QLatin1Char('0'));
    return trimmedName(baseName.isEmpty() ? number : baseName + u'_' + number);
}

QString HotFolderIntake::trimmedName(const QString& name)
{
    qsizetype first = 0, last = name.size();
    const auto trimmed = [](QChar c) { return c.isSpace() || c == u'_'; };
    while (first < last && trimmed(name.at(first)))
        ++first;
    while (last > first && trimmed(name.at(last - 1)))
        --last;
    return name.mid(first, last - first);
}

bool HotFolderIntake::isCompleteImage(const QString& path, quint64 size)
{
    if (!isJpegName(path))
        return true;
    if (size <= 1)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    if (!file.seek(qint64(size) - 2))
        return false;
    const QByteArray tail = file.read(2);
    return tail.size() == 2 && quint8(tail[0]) == 0xFF && quint8(tail[1]) == 0xD9;
}

HotFolderIntake::Settle HotFolderIntake::waitForCompleteFile(const QString& path, double settleSeconds)
{
    if (settleSeconds <= 0)
        settleSeconds = kDefaultSettleSeconds;
    QElapsedTimer clock;
    clock.start();
    const qint64 deadlineMs = qint64(settleSeconds * 1000);
    quint64 previousSize = 0;
    bool previousRead = false;
    bool writing = false;
    qint64 lastChangeMs = -1;
    for (bool first = true;; first = false) {
        struct stat info {};
        const bool read = ::stat(native(path).constData(), &info) == 0;
        const quint64 size = read ? quint64(info.st_size) : 0;
        writing = read && heldOpenForWriting(path);
        if (previousRead && read && size != previousSize)
            lastChangeMs = clock.elapsed();
        // Two equal sizes 50 ms apart; a file nobody holds open for writing needs no second look.
        const bool steady = (previousRead && read && size == previousSize) || (first && read && !writing);
        if (steady && size > 0 && !writing && isCompleteImage(path, size))
            return Settle::Settled;
        if (clock.elapsed() >= deadlineMs)
            break;
        QThread::msleep(kPollMilliseconds);
        previousSize = size;
        previousRead = read;
    }
    // Still growing in the second half of the wait, or held open by its writer: left for later.
    if (writing || (lastChangeMs >= 0 && lastChangeMs >= deadlineMs / 2)) {
        Logger::debug(QStringLiteral("%1:%2 is still being written after %3s (size %4) - trying again later")
                          .arg(QLatin1String(Q_FUNC_INFO), QFileInfo(path).fileName())
                          .arg(settleSeconds, 0, 'f', 1)
                          .arg(previousSize));
        return Settle::StillWriting;
    }
    Logger::error(QStringLiteral("%1:gave up waiting for %2 to settle after %3s (size %4) - moving it anyway")
                      .arg(QLatin1String(Q_FUNC_INFO), QFileInfo(path).fileName())
                      .arg(settleSeconds, 0, 'f', 1)
                      .arg(previousSize));
    return Settle::GaveUp;
}

void HotFolderIntake::runOnce()
{
    const QUrl folder = hotFolder();
    if (!folder.isLocalFile())
        return;
    QStringList names;
    MRVKLN_Extras_NSURL::enumerateContentItemsOfType(
        folder, QStringLiteral("public.image"),
        MRVKLN_Extras_NSURL::SkipsSubdirectoryDescendants | MRVKLN_Extras_NSURL::SkipsPackageDescendants |
            MRVKLN_Extras_NSURL::SkipsHiddenFiles | MRVKLN_Extras_NSURL::RemovesLeftoverPhotoCopies,
        [&](const QUrl& item) {
            if (names.size() < kMaxPhotosPerPass && QFileInfo(item.toLocalFile()).dir() == QDir(folder.toLocalFile()))
                names.append(item.toLocalFile());
        });
    QCollator collator;
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(names.begin(), names.end(), [&](const QString& a, const QString& b) {
        return collator.compare(QFileInfo(a).fileName(), QFileInfo(b).fileName()) < 0;
    });

    Inputs in = inputs();
    bool resampleNow = in.resample;
    if (resampleNow) {
        const QString size = QStringLiteral("{%1, %2}").arg(in.resampleWidth).arg(in.resampleHeight);
        if (in.resampleWidth < kMinimumResampleSide || in.resampleHeight < kMinimumResampleSide) {
            Logger::debug(QStringLiteral("NOT RESAMPLING incoming images because resampleSize is too small %1").arg(size));
            resampleNow = false;
        } else if (in.resampleWidth > kMaximumResampleSide || in.resampleHeight > kMaximumResampleSide) {
            Logger::debug(QStringLiteral("NOT RESAMPLING incoming images because resampleSize is too large %1").arg(size));
            resampleNow = false;
        }
    }
    bool retry = names.size() >= kMaxPhotosPerPass;
    for (const QString& path : std::as_const(names)) {
        if (!m_alive->load() || hotFolder() != folder)
            return;
        if (takeIn(path, inputs(), resampleNow) == Outcome::StillWriting)
            retry = true;
    }
    // A photo still being written is tried again after another settle period even when its writer
    // stays quiet.
    if (retry)
        requestPass(in.settleSeconds > 0 ? in.settleSeconds : kDefaultSettleSeconds);
}

QString HotFolderIntake::baseNameFor(const QString& fileName, const Inputs& in) const
{
    bool perPhoto = in.regenerateBasenamePerImage;
    QString customer = in.customerName;
    QString rendered;
    if (in.renderBaseName) {
        bool hasFileToken = false;
        rendered = in.renderBaseName(fileName, &customer, &hasFileToken);
        perPhoto = perPhoto || hasFileToken;
    }
    if (in.customerOrderMode) {
        QString tag = in.extraTag;
        tag.remove(u'_').remove(u' ');
        return tag.isEmpty() || customer.isNull() ? customer : customer + u'_' + tag;
    }
    return perPhoto && in.renderBaseName ? rendered : in.currentBaseName;
}

void HotFolderIntake::resample(QString& path, const Inputs& in)
{
    auto image = MRVKLN_Image::imageWithObject(QUrl::fromLocalFile(path));
    const QImage resampled = image ? image->resampleWithSize(QSizeF(in.resampleWidth, in.resampleHeight),
                                                             QStringLiteral("resizeAspectFill"), false)
                                   : QImage();
    if (resampled.isNull()) {
        Logger::debug(QStringLiteral("FAILED to resample image at %1").arg(path));
        return;
    }
    // Written beside the photo under a hidden name and renamed over it: the photo is either the old
    // one or the whole new one, and its record goes with it.
    const std::optional<QVariantMap> record = NSURL_QAVOXMP::qavoXMP(QUrl::fromLocalFile(path));
    const QFileInfo info(path);
    const QString temporary = info.dir().filePath(kIntakePrefix + QStringLiteral("part.") + info.fileName());
    QVariantMap options{{MRVKLN_Image::kUTTypeOption, MRVKLN_Extras_NSURL::UTI(QUrl::fromLocalFile(path))}};
    Error error;
    const QUrl written = MRVKLN_Image::writeImage(resampled, QUrl::fromLocalFile(temporary), options, &error);
    if (written.isEmpty() || error) {
        Logger::debug(QStringLiteral("FAILED to resample image at %1").arg(path));
        QFile::remove(temporary);
        return;
    }
    if (record)
        NSURL_QAVOXMP::setQavoXMP(written, record);
    if (::rename(native(written.toLocalFile()).constData(), native(path).constData()) != 0) {
        Logger::debug(QStringLiteral("FAILED to resample image at %1").arg(path));
        QFile::remove(written.toLocalFile());
    }
}

bool HotFolderIntake::writeRecordKeys(const QString& path, const QString& baseName, const Inputs& in)
{
    const bool groupCode = in.groupCodeMode && !in.groupCodeCurrent.isEmpty();
    if (!groupCode && !in.zoomShiftDefault && !in.chromaKeyDefault)
        return true;
    auto copyKeys = [](QVariantMap& record, const QVariantMap& set, const QStringList& keys) {
        for (const QString& key : keys) {
            if (set.contains(key))
                record.insert(key, set.value(key));
            else
                record.remove(key);
        }
    };
    Error error;
    const bool written = NSURL_QAVOXMP::updateQavoXMP(
        QUrl::fromLocalFile(path),
        [&](QVariantMap& record) {
            if (groupCode) {
                record.insert(kGroupCodeKey, in.groupCodeCurrent);
                record.insert(kCustomerCodeKey, baseName);
                record.insert(kGroupCodeMembersKey, in.groupCodeMembers.isValid() ? in.groupCodeMembers : QVariant(QStringList()));
            }
            if (in.zoomShiftDefault)
                copyKeys(record, *in.zoomShiftDefault, kZoomShiftKeys);
            if (in.chromaKeyDefault)
                copyKeys(record, *in.chromaKeyDefault, kChromaKeyKeys);
        },
        true, &error);
    if (!written)
        Logger::error(QStringLiteral("%1 cannot write the record of %2: %3")
                          .arg(QLatin1String(Q_FUNC_INFO), path, error.localizedDescription()));
    return written;
}

HotFolderIntake::Outcome HotFolderIntake::takeIn(const QString& incoming, const Inputs& given, bool resampleNow)
{
    Inputs in = given;
    QString path = incoming;
    // Only plain files: a link could make the record write or the move reach a file elsewhere.
    struct stat info {};
    if (!statPath(path, &info) || !S_ISREG(info.st_mode)) {
        Logger::debug(QStringLiteral("%1 skips %2: no plain file").arg(QLatin1String(Q_FUNC_INFO), path));
        return Outcome::Failed;
    }
    // Nothing touches a photo before it has settled.
    const Settle settle = waitForCompleteFile(path, in.settleSeconds);
    if (settle == Settle::StillWriting)
        return Outcome::StillWriting;
    if (!QFileInfo::exists(path))
        return Outcome::Failed;
    if (resampleNow)
        resample(path, in);

    const QString fileName = QFileInfo(path).fileName();
    const QString extension = extensionOf(fileName);
    // The day is decided here, before the move: a photo taken just after the working midnight goes
    // into the new day's folder, not into the one of the inputs taken before it.
    if (in.sittingFolderOfWorkingDay) {
        if (const QUrl today = in.sittingFolderOfWorkingDay(); !today.isEmpty())
            in.sittingFolder = today;
    }
    if (m_hooks.resetWorkingDate)
        m_hooks.resetWorkingDate();
    const QString baseName = baseNameFor(fileName, in);

    if (m_lastImportMs && nowMs() - m_lastImportMs > qint64(kRenameMapSeconds * 1000))
        m_renameMap.clear();
    const QString stem = fileNameWithoutExtension(fileName);
    const QString sitting = in.sittingFolder.toLocalFile();
    const QString mapKey = stem.isEmpty() ? QString() : QDir(sitting).filePath(stem);

    if (!m_renameMap.contains(mapKey) && m_hooks.sessionIsFull && m_hooks.sessionIsFull(baseName)) {
        if (m_hooks.discardOverLimitPhoto)
            m_hooks.discardOverLimitPhoto(QUrl::fromLocalFile(path));
        return Outcome::Failed;
    }

    QString newName = m_renameMap.value(mapKey);
    const bool nameIsBase = !in.customerOrderMode && in.regenerateBasenamePerImage;
    if (newName.isEmpty())
        newName = nameIsBase ? baseName : nextLastPathComponentForCustomer(baseName);
    if (newName.isEmpty())
        return Outcome::Stays;   // no base name yet: reconsidered at the next event

    if (in.sittingFolder.isEmpty() || !in.sittingFolder.isLocalFile()) {
        alertOnce(QStringLiteral("unsetURLImages"),
                  Error(kErrorDomain, kNoSittingFolderCode,
                        QStringLiteral("The Main Images Folder is not set! Images cannot be moved from the Sitting Folder!")));
        return Outcome::Stays;
    }

    Error folderError;
    if (!MRVKLN_Extras_NSURL::makeAsFolder(in.sittingFolder, &folderError)) {
        alertOnce(QStringLiteral("hotFolderIntakeFailed"), folderError);
        return Outcome::Stays;
    }
    // Checked before anything is written into the photo.
    if (destinationIn(QFileInfo(sitting).canonicalFilePath(), newName, extension).isEmpty()) {
        unsafeName(path, newName);
        return Outcome::Stays;
    }

    // Judged again after the wait, on the descriptor itself, right before the photo is written: a
    // link or a FIFO put in its place meanwhile is neither written to nor taken in.
    Error openError;
    struct stat checked {};
    const int descriptor = SharedFolderFile::openForReading(path, &openError, &checked);
    if (descriptor < 0) {
        Logger::error(QStringLiteral("%1 skips %2: %3").arg(QLatin1String(Q_FUNC_INFO), path, openError.localizedDescription()));
        return Outcome::Failed;
    }
    ::close(descriptor);
    // A record that cannot be written (a damaged file) is logged; the photo itself is still taken in.
    writeRecordKeys(path, baseName, in);
    if (in.groupCodeMode && !in.groupCodeCurrent.isEmpty() && m_hooks.resetGroupCode)
        MRVKLN_Coalesce::runOnceForKeyAfterWaiting(QStringLiteral("resetGroupCode"), DispatchQueue::main(),
                                                   in.groupCodeResetSeconds, m_hooks.resetGroupCode);
    if (in.customerQueueMode) {
        if (m_hooks.queueCountdown)
            m_hooks.queueCountdown(in.dequeueSeconds);
        if (m_hooks.dequeueNextCustomer)
            MRVKLN_Coalesce::runOnceForKeyAfterWaiting(QStringLiteral("dequeueNextCustomer"), DispatchQueue::main(),
                                                       in.dequeueSeconds, m_hooks.dequeueNextCustomer);
    }

    QString placed;
    // The record went into the photo that was checked, not into a file a link leads to.
    struct stat now {};
    if (!statPath(path, &now) || now.st_dev != checked.st_dev || !S_ISREG(now.st_mode)) {
        Logger::error(QStringLiteral("%1 skips %2: it was replaced while it was taken in").arg(QLatin1String(Q_FUNC_INFO), path));
        return Outcome::Failed;
    }
    checked.st_ino = now.st_ino;   // the record's rewrite gave the photo a new inode
    const Outcome outcome = place(path, checked, baseName, newName, extension, in, &placed);
    if (outcome != Outcome::Imported)
        return outcome;

    m_renameMap.insert(mapKey, fileNameWithoutExtension(QFileInfo(placed).fileName()));
    m_lastImportMs = nowMs();
    if (m_hooks.imported)
        m_hooks.imported(QUrl::fromLocalFile(placed));
    return Outcome::Imported;
}

HotFolderIntake::Outcome HotFolderIntake::place(const QString& source, const struct stat& checked, const QString& baseName,
                                               QString newName, const QString& extension, const Inputs& in, QString* placedPath)
{
    const QString sitting = QFileInfo(in.sittingFolder.toLocalFile()).canonicalFilePath();

    Claim claim;
    claim.claimPath = QFileInfo(source).dir().filePath(claimName(QFileInfo(source).fileName()));
    claim.source = source;
    claim.backupFolder = in.backupFolder.isLocalFile() ? in.backupFolder.toLocalFile() : QString();

    bool acrossFileSystems = false;
    SharedFolderFile copy;   // the hidden copy in the sitting folder, across file systems
    for (int attempt = 0;; ++attempt) {
        claim.destination = destinationIn(sitting, newName, extension);
        if (claim.destination.isEmpty()) {
            unsafeName(source, newName);
            return Outcome::Stays;
        }
        Error error;
        if (acrossFileSystems && copy.fd() < 0) {
            // Copied once, under a fresh name, before the claim names it.
            error = copyToFreshFile(source, sitting, QFileInfo(source).fileName(), copy);
            if (error) {
                alertOnce(QStringLiteral("hotFolderIntakeFailed"), error);
                return Outcome::Stays;
            }
        }
        claim.temporary = acrossFileSystems ? copy.temporaryPath() : QString();
        if (!claim.write(&error)) {
            alertOnce(QStringLiteral("hotFolderIntakeFailed"), error);
            return Outcome::Stays;
        }
        int failure = 0;
        if (!acrossFileSystems) {
            if (::link(native(source).constData(), native(claim.destination).constData()) != 0)
                failure = errno;
            if (failure == EXDEV || failure == EPERM || failure == EOPNOTSUPP) {
                // No hard links here (another file system, or one without links): copy instead.
                acrossFileSystems = true;
                --attempt;
                continue;
            }
            // The name that was linked must still be the photo that was checked: a link or
            // another file swapped in meanwhile is not taken.
            struct stat placed {};
            if (failure == 0 && (!statPath(claim.destination, &placed) || placed.st_dev != checked.st_dev
                                 || placed.st_ino != checked.st_ino)) {
                ::unlink(native(claim.destination).constData());
                QFile::remove(claim.claimPath);
                Logger::error(QStringLiteral("%1 skips %2: it was replaced while it was taken in").arg(QLatin1String(Q_FUNC_INFO), source));
                return Outcome::Failed;
            }
        } else {
            Error moved;
            if (!copy.commitAs(claim.destination, SharedFolderFile::Commit::WithoutReplacing, &moved))
                failure = moved.is(Error::kPOSIXDomain, EEXIST) ? EEXIST : int(moved.code() ? moved.code() : EIO);
        }
        if (failure == 0)
            break;
        if (failure == EEXIST && attempt < 100000) {
            // The name is taken: the next index, as often as needed.
            newName = nextLastPathComponentForCustomer(baseName);
            continue;
        }
        copy.discard();
        QFile::remove(claim.claimPath);
        const Error error2 = Error::fromErrno(failure, claim.destination);
        Logger::error(QStringLiteral("%1 cannot move %2: %3").arg(QLatin1String(Q_FUNC_INFO), source, error2.localizedDescription()));
        alertOnce(QStringLiteral("hotFolderIntakeFailed"), error2);
        return Outcome::Failed;
    }
    fsyncPath(sitting, true);
    if (!finishClaim(claim))
        return Outcome::Failed;
    *placedPath = claim.destination;
    return Outcome::Imported;
}

// The photo is in its place: keep the backup, then let go of the hot folder's copy and the claim.
bool HotFolderIntake::finishClaim(const Claim& claim)
{
    const QString backup = claim.backupPath();
    if (!backup.isEmpty() && !sameContents(claim.destination, backup)) {
        Error error;
        SharedFolderFile copy;
        // A fresh copy renamed over the backup's name: a link planted there is replaced, not followed.
        if (!MRVKLN_Extras_NSURL::makeAsFolder(QUrl::fromLocalFile(claim.backupFolder), &error)
            || (error = copyToFreshFile(claim.destination, claim.backupFolder, QFileInfo(backup).fileName(), copy))
            || !copy.commit(SharedFolderFile::Commit::Replacing, &error)) {
            if (!error)
                error = Error::fromErrno(EIO, backup);
            copy.discard();
            Logger::error(QStringLiteral("%1 cannot back up %2: %3")
                              .arg(QLatin1String(Q_FUNC_INFO), claim.destination, error.localizedDescription()));
            if (m_hooks.displayError)
                m_hooks.displayError(error);
        } else {
            fsyncPath(claim.backupFolder, true);
        }
    }
    if (::unlink(native(claim.source).constData()) != 0 && errno != ENOENT) {
        Logger::error(QStringLiteral("%1 cannot remove %2 from the hot folder: %3")
                          .arg(QLatin1String(Q_FUNC_INFO), claim.source, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    if (!claim.temporary.isEmpty())
        QFile::remove(claim.temporary);
    QFile::remove(claim.claimPath);
    return true;
}

void HotFolderIntake::recoverClaims()
{
    const QString folder = hotFolder().toLocalFile();
    if (folder.isEmpty())
        return;
    const QStringList claims = QDir(folder).entryList({kIntakePrefix + u'*' + kClaimSuffix},
                                                     QDir::Files | QDir::Hidden | QDir::System);
    // Resampled pictures that were never renamed into place, and claims that were still being
    // written (a fresh hidden file beside the claim's name) when the station ended.
    const QStringList leftovers = {kIntakePrefix + u'*', u'.' + kIntakePrefix + u'*' + kClaimSuffix + QStringLiteral(".*.tmp")};
    for (const QString& name : QDir(folder).entryList(leftovers, QDir::Files | QDir::Hidden | QDir::System)) {
        if (!name.endsWith(kClaimSuffix))
            QFile::remove(QDir(folder).filePath(name));
    }
    for (const QString& name : claims) {
        const QString claimPath = QDir(folder).filePath(name);
        const std::optional<Claim> claim = Claim::read(claimPath, folder);
        if (!claim) {
            // Unreadable: the photo, if any, is still at its name and is simply taken in again.
            Logger::error(QStringLiteral("%1 drops the unreadable claim %2").arg(QLatin1String(Q_FUNC_INFO), claimPath));
            QFile::remove(claimPath);
            continue;
        }
        const bool sourceThere = QFileInfo::exists(claim->source);
        const bool placed = QFileInfo::exists(claim->destination)
                            && (!sourceThere || sameContents(claim->source, claim->destination));
        if (placed) {
            Logger::debug(QStringLiteral("%1 finishes the intake of %2").arg(QLatin1String(Q_FUNC_INFO), claim->destination));
            if (finishClaim(*claim) && m_hooks.imported)
                m_hooks.imported(QUrl::fromLocalFile(claim->destination));
            continue;
        }
        // Not placed: the photo stays in the hot folder and is taken in again.
        if (!claim->temporary.isEmpty())
            QFile::remove(claim->temporary);
        claim->removeBackupTemporaries();
        QFile::remove(claimPath);
        if (!sourceThere)
            Logger::error(QStringLiteral("%1 found neither %2 nor %3").arg(QLatin1String(Q_FUNC_INFO), claim->source, claim->destination));
    }
}

void HotFolderIntake::unsafeName(const QString& photo, const QString& name)
{
    const Error error(kErrorDomain, kUnsafeNameCode,
                      QStringLiteral("The photo %1 cannot be named \"%2\" in the sitting folder; it stays in the hot folder.")
                          .arg(QFileInfo(photo).fileName(), name));
    Logger::error(error.localizedDescription());
    alertOnce(QStringLiteral("hotFolderIntakeUnsafeName"), error);
}

void HotFolderIntake::alertOnce(const QString& key, const Error& error)
{
    if (!m_hooks.alert)
        return;
    auto alert = m_hooks.alert;
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(key, DispatchQueue::main(), 1.0, [alert, error] { alert(error); });
}
