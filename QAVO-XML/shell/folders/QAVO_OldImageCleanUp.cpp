/*
 * Runs a repeating clean-up of old files below one root folder. deleteItemsAfter() binds the
 * settings and calls deleteImagesIfNecessary(), which hands the timer a function that calls the
 * static runOnce(). Each run copies the value and unit under the mutex, turns them into an age,
 * looks up the root and sitting folders, and passes them to cleanUp(). The age is also returned as
 * the delay before the next run. The setters and the runs meet only in the shared Settings, so
 * access to its fields goes through its mutex.
 */
#include "QAVO_OldImageCleanUp.h"

#include "Defaults.h"
#include "Error.h"
#include "Logger.h"
#include "MRVKLN_AlertNotification.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_Timer.h"
#include "MRVKLN_binding.h"
#include "QAVO_SavedFolderPath.h"
#include "Uti.h"

#include <QDir>
#include <QFile>
#include <QMutex>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

constexpr double kSecondsPerDay = 86400.0;
const QString kRunName = QStringLiteral("-[AppDelegate deleteImagesIfNecessary]_block_invoke_2");

// Goes through QFile's file-name encoding, the counterpart of the decodeName() in entryNames(), so
// a listed name leads back to the same file.
fs::path fsPath(const QString& path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

// Answers an empty string for an empty or non-local URL, which cleanUp() takes as "no such
// folder". Cleaning also drops a trailing slash, so "/a/b/" and "/a/b" compare equal as strings.
QString cleanLocalPath(const QUrl& url)
{
    if (url.isEmpty() || !url.isLocalFile())
        return {};
    return QDir::cleanPath(url.toLocalFile());
}

// Shows the error to the user and logs it as well; `code` is an errno value.
void reportEnumerationError(const QString& path, int code)
{
    const Error error = Error::fromErrno(code, path);
    MRVKLN_AlertNotification::displayErrorAlert(error);
    Logger::error(QStringLiteral("Error in %1 with %2:%3").arg(kRunName, Logger::escaped(QUrl::fromLocalFile(path).toString()), Logger::escaped(error.toLogString())));
}

// The names in a folder, sorted; an unreadable folder is reported and answers none.
QStringList entryNames(const QString& folder, bool report)
{
    QStringList names;
    std::error_code code;
    fs::directory_iterator it(fsPath(folder), code);
    if (code) {
        if (report)
            reportEnumerationError(folder, code.value());
        return names;
    }
    for (; it != fs::directory_iterator(); it.increment(code)) {
        if (code) {
            if (report)
                reportEnumerationError(folder, code.value());
            break;
        }
        names.append(QFile::decodeName(it->path().filename().c_str()));
    }
    names.sort();
    return names;
}

// Tests the kind alone; the caller compares the age.
bool isOldKind(const QUrl& item)
{
    return MRVKLN_Extras_NSURL::conformsToUTType(item, Uti::kImage) || MRVKLN_Extras_NSURL::conformsToUTType(item, Uti::kPropertyList)
           || MRVKLN_Extras_NSURL::conformsToUTType(item, Uti::kMovie);
}

} // namespace

const QString QAVO_OldImageCleanUp::kURLFolderMainImagesKey = QStringLiteral("prefURLFolderMainImages");
const QString QAVO_OldImageCleanUp::kDeleteImagesCompletedKey = QStringLiteral("prefDeleteImagesCompleted");
const QString QAVO_OldImageCleanUp::kDeleteImagesCompletedAfterValueKey = QStringLiteral("prefDeleteImagesCompletedAfterValue");
const QString QAVO_OldImageCleanUp::kDeleteImagesCompletedAfterUnitKey = QStringLiteral("prefDeleteImagesCompletedAfterUnit");
const QString QAVO_OldImageCleanUp::kSavedFolderMainImagesKey = QStringLiteral("prefSavedFolderMainImages");
const QString QAVO_OldImageCleanUp::kCurrentSittingFolderKey = QStringLiteral("urlCurrentSittingFolder");

// Until a binding or setter changes them, the value and unit stand for 3 days. The mutex is
// mutable because the static runOnce() locks it through a const reference.
struct QAVO_OldImageCleanUp::Settings
{
    mutable QMutex mutex;
    QUrl urlMainImages;
    bool deleteImagesCompleted = false;
    qint64 afterValue = 3;
    qint64 afterUnit = kUnitDays;
    double oldestImage = 0;
};

QAVO_OldImageCleanUp::QAVO_OldImageCleanUp(QObject* parent)
    : QObject(parent)
    , m_settings(std::make_shared<Settings>())
{
}

QAVO_OldImageCleanUp::~QAVO_OldImageCleanUp() = default;

// The bindings come first because deleteImagesIfNecessary() looks at the switch, which starts out
// false.
void QAVO_OldImageCleanUp::deleteItemsAfter()
{
    MRVKLN_binding::bind(this, "urlMainImages", kURLFolderMainImagesKey);
    MRVKLN_binding::bind(this, "deleteImagesCompleted", kDeleteImagesCompletedKey);
    MRVKLN_binding::bind(this, "deleteImagesCompletedAfterValue", kDeleteImagesCompletedAfterValueKey);
    MRVKLN_binding::bind(this, "deleteImagesCompletedAfterUnit", kDeleteImagesCompletedAfterUnitKey);
    // Read once: later changes of the switch wait for the next start.
    deleteImagesIfNecessary();
}

QVariant QAVO_OldImageCleanUp::deleteImagesIfNecessary()
{
    if (!deleteImagesCompleted()) {
        setDeleteImagesIfNecessary(QVariant());
        return m_token;
    }
    static const QDateTime referenceDate(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    // This must precede the creation of m_cycle: the setter resets m_cycle and would end the new
    // cycle at once.
    setDeleteImagesIfNecessary(double(referenceDate.msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0);
    m_cycle = std::make_unique<QObject>();
    // The function captures the shared settings, not `this`. Called without an owner, it returns
    // 0.0 and leaves the disk alone.
    MRVKLN_Timer::performAtIntervalOnGlobalQueue(m_cycle.get(), [settings = m_settings](QObject* owner) -> double {
        return owner ? runOnce(*settings) : 0.0;
    });
    return m_token;
}

// Only ends a cycle and starts none, so a valid token passed in from outside does not set off a
// clean-up.
void QAVO_OldImageCleanUp::setDeleteImagesIfNecessary(const QVariant& token)
{
    m_token = token;
    m_cycle.reset();
}

// For example, 2 weeks give 2 * 7 * 86400 = 1209600 seconds, and an unknown unit gives 259200. A
// value of 0 or less is raised to 86400, which keeps fresh files from counting as old and, as the
// result is also the interval, keeps runs a day apart.
double QAVO_OldImageCleanUp::ageInSeconds(qint64 value, qint64 unit)
{
    double age = 3 * kSecondsPerDay;
    if (unit == kUnitWeeks)
        age = double(value) * 7 * kSecondsPerDay;
    else if (unit == kUnitDays)
        age = double(value) * kSecondsPerDay;
    return std::max(age, kSecondsPerDay);
}

// Works in two stages: the walk only collects paths, then the files are deleted before the folders
// are checked, so that a folder emptied by this very run already counts as empty.
void QAVO_OldImageCleanUp::cleanUp(const QUrl& root, double ageSeconds, const QUrl& currentSittingFolder, const QDateTime& now)
{
    const QString rootPath = cleanLocalPath(root);
    if (rootPath.isEmpty())
        return;
    // Stays empty when there is no local sitting folder; it then matches no path below, and
    // nothing is spared on its account.
    const QString sittingPath = cleanLocalPath(currentSittingFolder);
    if (rootPath == sittingPath)
        return;
    // With an age of 3 days the limit lies 259200000 ms before `now`; a file modified exactly at
    // the limit is kept.
    const QDateTime limit = now.addMSecs(-qint64(ageSeconds * 1000.0));
    QStringList oldFiles;
    QStringList folders;   // parents before their contents

    // A std::function, because the lambda has to call itself for subfolders.
    const std::function<void(const QString&)> walk = [&](const QString& folder) {
        for (const QString& name : entryNames(folder, true)) {
            // Hidden entries are neither deleted on their own nor walked into.
            if (name.startsWith(u'.'))
                continue;
            const QString path = QDir(folder).filePath(name);
            // The sitting in progress keeps everything it holds.
            if (path == sittingPath)
                continue;
            struct stat info;
            // lstat() describes a symbolic link itself, not its target, so a link to a folder
            // fails S_ISDIR below and the walk does not follow it out of the root.
            if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
                reportEnumerationError(path, errno);
                continue;
            }
            const QUrl item = QUrl::fromLocalFile(path);
            // The nanoseconds are cut to whole milliseconds, the resolution of QDateTime.
            const QDateTime modified = QDateTime::fromSecsSinceEpoch(info.st_mtim.tv_sec, Qt::UTC)
                                           .addMSecs(info.st_mtim.tv_nsec / 1000000);
            if (isOldKind(item) && modified < limit) {
                oldFiles.append(path);
            } else if (S_ISDIR(info.st_mode)) {
                folders.append(path);
                // A package is listed as a folder, but its contents are not searched for old
                // files.
                if (!MRVKLN_Extras_NSURL::conformsToUTType(item, Uti::kPackage))
                    walk(path);
            }
        }
    };
    walk(rootPath);

    for (const QString& path : std::as_const(oldFiles)) {
        Logger::error(QStringLiteral("deleting old image %1").arg(Logger::escaped(path)));
        std::error_code code;
        // fs::remove() answers false without an error code when the path no longer exists; ENOENT
        // then supplies the reason for the log.
        if (!fs::remove(fsPath(path), code) || code)
            Logger::error(QStringLiteral("Error deleting old image %1:%2")
                              .arg(Logger::escaped(path), Logger::escaped(Error::fromErrno(code ? code.value() : ENOENT, path).toLogString())));
    }
    // No age test applies to folders. As parents come first, one whose sole entry is an empty
    // subfolder still counts as filled here and is left for a later run.
    for (const QString& path : std::as_const(folders)) {
        const QStringList names = entryNames(path, false);
        // Names with a leading dot do not count: a folder holding just ".DS_Store" is taken as
        // empty, which is why remove_all() is used to delete it with that content.
        if (std::any_of(names.cbegin(), names.cend(), [](const QString& name) { return !name.startsWith(u'.'); }))
            continue;
        std::error_code code;
        fs::remove_all(fsPath(path), code);
        if (code)
            Logger::error(QStringLiteral("Error deleting empty folder %1:%2").arg(Logger::escaped(path), Logger::escaped(Error::fromErrno(code.value(), path).toLogString())));
        else
            Logger::error(QStringLiteral("deleted empty folder %1").arg(Logger::escaped(path)));
    }
}

// Does not look at the on/off switch, so a cycle under way carries on after it is turned off. The
// root comes from the saved folder in the user defaults, not from the urlMainImages setting.
double QAVO_OldImageCleanUp::runOnce(const Settings& settings)
{
    qint64 value = 0, unit = 0;
    {
        // The lock covers just the copying; held during the clean-up, it would block the setters
        // for the whole disk scan.
        QMutexLocker lock(&settings.mutex);
        value = settings.afterValue;
        unit = settings.afterUnit;
    }
    const double age = ageInSeconds(value, unit);
    const QUrl root = QAVO_SavedFolderPath::restoreFromUserDefaultsWithKey(kSavedFolderMainImagesKey).URL();
    const QUrl sitting = Defaults::standard().urlForKey(kCurrentSittingFolderKey);
    cleanUp(root, age, sitting, QDateTime::currentDateTimeUtc());
    return age;
}

// Runs the clean-up directly in the caller's thread and returns when it is done.
double QAVO_OldImageCleanUp::runOnce() const
{
    return runOnce(*m_settings);
}

QUrl QAVO_OldImageCleanUp::urlMainImages() const
{
    QMutexLocker lock(&m_settings->mutex);
    return m_settings->urlMainImages;
}

// The inner block releases the mutex before the signal goes out; a directly connected slot that
// calls the getter would otherwise deadlock. Setting an equal value emits nothing. The other
// setters with a signal follow the same pattern.
void QAVO_OldImageCleanUp::setUrlMainImages(const QUrl& url)
{
    {
        QMutexLocker lock(&m_settings->mutex);
        if (m_settings->urlMainImages == url)
            return;
        m_settings->urlMainImages = url;
    }
    Q_EMIT urlMainImagesChanged();
}

bool QAVO_OldImageCleanUp::deleteImagesCompleted() const
{
    QMutexLocker lock(&m_settings->mutex);
    return m_settings->deleteImagesCompleted;
}

void QAVO_OldImageCleanUp::setDeleteImagesCompleted(bool on)
{
    {
        QMutexLocker lock(&m_settings->mutex);
        if (m_settings->deleteImagesCompleted == on)
            return;
        m_settings->deleteImagesCompleted = on;
    }
    Q_EMIT deleteImagesCompletedChanged();
}

qint64 QAVO_OldImageCleanUp::deleteImagesCompletedAfterValue() const
{
    QMutexLocker lock(&m_settings->mutex);
    return m_settings->afterValue;
}

void QAVO_OldImageCleanUp::setDeleteImagesCompletedAfterValue(qint64 value)
{
    {
        QMutexLocker lock(&m_settings->mutex);
        if (m_settings->afterValue == value)
            return;
        m_settings->afterValue = value;
    }
    Q_EMIT deleteImagesCompletedAfterValueChanged();
}

qint64 QAVO_OldImageCleanUp::deleteImagesCompletedAfterUnit() const
{
    QMutexLocker lock(&m_settings->mutex);
    return m_settings->afterUnit;
}

void QAVO_OldImageCleanUp::setDeleteImagesCompletedAfterUnit(qint64 unit)
{
    {
        QMutexLocker lock(&m_settings->mutex);
        if (m_settings->afterUnit == unit)
            return;
        m_settings->afterUnit = unit;
    }
    Q_EMIT deleteImagesCompletedAfterUnitChanged();
}

QString QAVO_OldImageCleanUp::deleteImagesCompletedAfterUnitName() const
{
    switch (deleteImagesCompletedAfterUnit()) {
    case kUnitDays: return QStringLiteral("day");
    case kUnitWeeks: return QStringLiteral("week");
    // ageInSeconds() still gives such a unit a meaning, namely 3 days.
    default: return QStringLiteral("mystery unit");
    }
}

double QAVO_OldImageCleanUp::oldestImage() const
{
    QMutexLocker lock(&m_settings->mutex);
    return m_settings->oldestImage;
}

// Emits no signal, in line with its property, which has no NOTIFY.
void QAVO_OldImageCleanUp::setOldestImage(double oldest)
{
    QMutexLocker lock(&m_settings->mutex);
    m_settings->oldestImage = oldest;
}
