/*
 * Keeps a small file per delivery in a hidden folder inside the job's bundle, so that a later run
 * can tell what was already made. A print passes two stages: recordIntent() has to store its job
 * name before it is sent, and recordDelivered(), directly or through noting(), writes the record
 * once it was accepted. On a rerun skips() looks for the record first and asks the printing system
 * only when it finds an intent without one. File names come from the scope and the destination
 * index, so both must stay the same from run to run. The one state shared between ledgers is the
 * lookup hook, guarded by a mutex.
 */
#include "QAVO_DeliveryLedger.h"

#include "Logger.h"
#include "PMPrinterAdditions.h"
#include "SharedFolderFile.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QMutex>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const QString QAVO_DeliveryLedger::kFolderName = QStringLiteral(".qavo-deliveries");

namespace {

// The two suffixes keep the intent and the record of one delivery apart, as their names are
// otherwise equal.
const QString kRecordSuffix = QStringLiteral(".delivered");
const QString kIntentSuffix = QStringLiteral(".intent");
// An intent holds a job name; a printing system takes names of up to 255 bytes.
constexpr qint64 kMaxIntentBytes = 4096;
constexpr qsizetype kMaxPrintJobNameBytes = 200;

QMutex& printLookupMutex()
{
    static QMutex mutex;
    return mutex;
}

QAVO_DeliveryLedger::PrintLookup& installedPrintLookup()
{
    static QAVO_DeliveryLedger::PrintLookup lookup;
    return lookup;
}

// An empty result means that the question could not be answered, which is different from false (no
// such job).
std::optional<bool> askPrintingSystem(const QString& jobName)
{
    QAVO_DeliveryLedger::PrintLookup lookup;
    {
        // The lock covers only the copy. The lookup runs without it, so a slow one does not hold
        // up setPrintLookup().
        QMutexLocker lock(&printLookupMutex());
        lookup = installedPrintLookup();
    }
    if (lookup)
        return lookup(jobName);
    Error error;
    const std::optional<bool> found = PMPrinterAdditions::hasJobNamed(jobName, &error);
    if (!found)
        Logger::error(QStringLiteral("The printing system could not be asked for the print %1: %2").arg(Logger::escaped(jobName), Logger::escaped(error.localizedDescription())));
    return found;
}
// A job of many photos has a record per photo and destination; more than this is no job of ours.
constexpr qsizetype kMaxListedRecords = 1000000;

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

bool syncFolder(const QString& path)
{
    // Syncing a file does not cover its entry in the folder; the folder needs its own fsync for a
    // new or removed name to survive a power loss.
    const int fd = ::open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// The folder of the records, made when missing; never a link (a bundle is outside input).
bool makeRecordsFolder(const QString& folder, Error* error)
{
    struct stat info {};
    // lstat looks at the entry itself, so a link to a folder is refused with ENOTDIR like a plain
    // file.
    if (::lstat(native(folder).constData(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return true;
        return fail(error, Error::fromErrno(ENOTDIR, folder));
    }
    if (::mkdir(native(folder).constData(), 0777) != 0 && errno != EEXIST)
        return fail(error, Error::fromErrno(errno, folder));
    // The new folder is an entry of the bundle, so the bundle is synced. A failure here does not
    // stop the record from being written.
    syncFolder(QFileInfo(folder).path());
    return true;
}

} // namespace

QAVO_DeliveryLedger QAVO_DeliveryLedger::forBundle(const QUrl& bundle)
{
    QAVO_DeliveryLedger ledger;
    if (!bundle.isLocalFile() || bundle.toLocalFile().isEmpty())
        return ledger;
    ledger.m_folder = QDir(QDir::cleanPath(bundle.toLocalFile())).filePath(kFolderName);
    return ledger;
}

QAVO_DeliveryLedger QAVO_DeliveryLedger::scoped(const QString& part) const
{
    QAVO_DeliveryLedger ledger = *this;
    // Works on a copy, so this ledger keeps its scope: scoped("a").scoped("b") has the scope
    // "a-b".
    ledger.m_scope = m_scope.isEmpty() ? part : m_scope + u'-' + part;
    return ledger;
}

QString QAVO_DeliveryLedger::recordName(qsizetype destination) const
{
    // Scope "a-b" and destination 2 give "a-b.d2.delivered"; without a scope it is
    // "job.d2.delivered".
    return QStringLiteral("%1.d%2%3").arg(m_scope.isEmpty() ? QStringLiteral("job") : m_scope).arg(destination).arg(kRecordSuffix);
}

bool QAVO_DeliveryLedger::wasDelivered(qsizetype destination) const
{
    if (!isActive())
        return false;
    struct stat info {};
    // The presence of a regular file is the whole answer; its content is not read. A link or a
    // failed lstat counts as not delivered.
    return ::lstat(native(QDir(m_folder).filePath(recordName(destination))).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

bool QAVO_DeliveryLedger::recordDelivered(qsizetype destination, const QString& what, Error* error) const
{
    if (!isActive())
        return true;
    if (!makeRecordsFolder(m_folder, error))
        return false;
    const QByteArray bytes = (QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + u' ' + what + u'\n').toUtf8();
    return SharedFolderFile::writeFile(QDir(m_folder).filePath(recordName(destination)), bytes, error);
}

bool QAVO_DeliveryLedger::skips(qsizetype destination, const QString& what) const
{
    if (!wasDelivered(destination)) {
        const QString jobName = intent(destination);
        if (jobName.isEmpty())
            return false;
        // Sent, but the processor ended before the delivery was noted: the printing system knows.
        const std::optional<bool> sent = askPrintingSystem(jobName);
        // When the printing system could not be asked, the print counts as not sent and is due
        // again.
        if (!sent.value_or(false))
            return false;
        Error error;
        // A failed note does not change the answer: the intent stays in place, so the next run can
        // ask the printing system again.
        if (!recordDelivered(destination, what, &error))
            Logger::error(QStringLiteral("The delivery of %1 could not be noted (%2)").arg(Logger::escaped(what), Logger::escaped(error.localizedDescription())));
        Logger::error(QStringLiteral("%1 (%2) was sent to the printer before the processor ended: not sent again").arg(Logger::escaped(what), Logger::escaped(jobName)));
        return true;
    }
    Logger::error(QStringLiteral("%1 (%2) was delivered before: not delivered again").arg(Logger::escaped(what), Logger::escaped(recordName(destination))));
    return true;
}

QString QAVO_DeliveryLedger::intentName(qsizetype destination) const
{
    return QStringLiteral("%1.d%2%3").arg(m_scope.isEmpty() ? QStringLiteral("job") : m_scope).arg(destination).arg(kIntentSuffix);
}

QString QAVO_DeliveryLedger::printJobName(qsizetype destination) const
{
    if (!isActive())
        return {};
    // The bundle keeps its name from the station to the filing (claims move it, never rename it).
    const QString bundle = QFileInfo(QFileInfo(m_folder).path()).fileName();
    // For a bundle "job1", scope "a-b" and destination 2 this gives "job1 a-b.d2".
    const QString name = QStringLiteral("%1 %2.d%3").arg(bundle, m_scope.isEmpty() ? QStringLiteral("job") : m_scope).arg(destination);
    // The limit is in UTF-8 bytes, not characters: 150 letters "ä" already take 300.
    if (name.toUtf8().size() <= kMaxPrintJobNameBytes)
        return name;
    // The hash depends on the full name alone, so each run gets the same one, and its length is
    // fixed: 5 characters and 64 hex digits.
    return QStringLiteral("qavo %1").arg(QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex()));
}

// An empty job name would read back in skips() as no intent at all.
bool QAVO_DeliveryLedger::recordIntent(qsizetype destination, const QString& jobName, Error* error) const
{
    if (!isActive())
        return true;
    if (!makeRecordsFolder(m_folder, error))
        return false;
    return SharedFolderFile::writeFile(QDir(m_folder).filePath(intentName(destination)), jobName.toUtf8(), error);
}

QString QAVO_DeliveryLedger::intent(qsizetype destination) const
{
    if (!isActive())
        return {};
    return QString::fromUtf8(SharedFolderFile::readFile(QDir(m_folder).filePath(intentName(destination)), kMaxIntentBytes, nullptr));
}

void QAVO_DeliveryLedger::setPrintLookup(PrintLookup lookup)
{
    QMutexLocker lock(&printLookupMutex());
    installedPrintLookup() = std::move(lookup);
}

QAVO_DeliveryLedger::Reply QAVO_DeliveryLedger::noting(qsizetype destination, const QString& what, Reply reply) const
{
    if (!isActive())
        return reply;
    // The ledger is captured by value, so the reply may run after this object is gone.
    return [ledger = *this, destination, what, reply = std::move(reply)](bool ok, const Error& error) {
        // Noted before the run goes on to its next delivery: a processor that ends after this point
        // does not make this one again.
        Error recordError;
        // A failed delivery leaves no record and so stays due.
        if (ok && !ledger.recordDelivered(destination, what, &recordError))
            Logger::error(QStringLiteral("The delivery of %1 could not be noted (%2): it is made again if the job is processed again")
                              .arg(Logger::escaped(what), Logger::escaped(recordError.localizedDescription())));
        // The caller gets the outcome of the delivery itself, even when the note failed.
        if (reply)
            reply(ok, error);
    };
}

QStringList QAVO_DeliveryLedger::records(const QUrl& bundle)
{
    const QAVO_DeliveryLedger ledger = forBundle(bundle);
    if (!ledger.isActive() || QFileInfo(ledger.m_folder).isSymLink())
        return {};
    QStringList names;
    QDir folder(ledger.m_folder);
    // The pattern leaves out the intents, which lie in the same folder.
    for (const QString& name : folder.entryList({u'*' + kRecordSuffix}, QDir::Files | QDir::Hidden, QDir::Name)) {
        if (names.size() >= kMaxListedRecords)
            break;
        names.append(name);
    }
    return names;
}

bool QAVO_DeliveryLedger::clear(const QUrl& bundle, Error* error)
{
    const QAVO_DeliveryLedger ledger = forBundle(bundle);
    if (!ledger.isActive())
        return true;
    const QFileInfo info(ledger.m_folder);
    // exists() follows links and is false for one whose target is gone; the second test still
    // finds that link so that it gets removed.
    if (!info.exists() && !info.isSymLink())
        return true;
    // A link is removed as a link, never followed.
    const bool removed = info.isSymLink() ? QFile::remove(ledger.m_folder) : QDir(ledger.m_folder).removeRecursively();
    if (!removed)
        return fail(error, Error::fromErrno(errno ? errno : EIO, ledger.m_folder));
    syncFolder(info.path());
    return true;
}
