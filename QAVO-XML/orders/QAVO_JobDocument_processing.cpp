// Processing a job in the processor: the destinations' preflight, the job's record, and its
// packages run side by side.
#include "QAVO_JobDocument.h"

#include "QAVO_DeliveryLedger.h"
#include "QAVO_Destination.h"
#include "QAVO_JobFolders.h"
#include "QAVO_PackageDocument.h"
#include "QAVO_PrintCenterPath.h"
#include "QAVO_PrintToFileSet.h"

#include "DispatchGroup.h"
#include "DispatchQueue.h"
#include "Logger.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_OrderNumber.h"
#include "QAVO.h"
#include "QAVO_DataExporterModel.h"
#include "QAVO_ManagedObjectContext.h"
#include "QAVO_PersistentContainer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <pwd.h>
#include <unistd.h>

const QString QAVO_JobDocument::kBlankJobFolderName = QStringLiteral("blankjobpkg.qavojob");

namespace {

const QString kQuantityKey = QStringLiteral("quantity");
const QString kEntryReplacementsKey = QStringLiteral("key");

QMutex& destinationCheckMutex()
{
    static auto* mutex = new QMutex;   // never destroyed, like the hook it guards
    return *mutex;
}

QAVO_JobDocument::DestinationCheck& destinationCheckHook()
{
    static auto* check = new QAVO_JobDocument::DestinationCheck;   // never destroyed: jobs on workers may outlive exit()
    return *check;
}

// Whether the set can be written to now. A set name that names no set is a plain destination, as
// file delivery takes it: there is nothing to wait for.
std::optional<bool> checkDestination(const QAVO_Destination& destination)
{
    QAVO_JobDocument::DestinationCheck hook;
    {
        QMutexLocker lock(&destinationCheckMutex());
        hook = destinationCheckHook();
    }
    if (destination.kind() == QAVO_Destination::KindFilePath) {
        const QString name = destination.printToFileSetPathIndex();
        if (name.isEmpty())
            return std::nullopt;
        const QAVO_PrintToFileSet set = QAVO_PrintToFileSet::folderSetWithName(name);
        if (set.isNull())
            return std::nullopt;
        return hook ? hook(name, false) : set.isWriteableDestination();
    }
    if (destination.kind() == QAVO_Destination::KindPrinter && destination.printerQueue().isEmpty()) {
        if (hook)
            return hook(QString(), true);
        const QAVO_PrintCenterPath folder = QAVO_PrintCenterPath::defaultFolder();
        // Without any print-center folder set there is nothing to wait for: the delivery fails
        // with its error, as one to a print-to-file set that does not exist does.
        if (folder.isNull())
            return std::nullopt;
        return folder.isWriteableDestination();
    }
    return std::nullopt;
}

QString loginName()
{
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

} // namespace

void QAVO_JobDocument::setDestinationCheck(DestinationCheck check)
{
    QMutexLocker lock(&destinationCheckMutex());
    destinationCheckHook() = std::move(check);
}

QAVO_ManagedObjectID QAVO_JobDocument::managedJobObjectID() const
{
    QMutexLocker lock(&m_mutex);
    return m_managedJobObjectID;
}

std::shared_ptr<QAVO_ManagedObjectContext> QAVO_JobDocument::backgroundContext() const
{
    QMutexLocker lock(&m_mutex);
    return m_backgroundContext;
}

QString QAVO_JobDocument::recordJobID() const
{
    const QString printID = printJobID();
    if (!printID.isEmpty())
        return printID;
    const QUrl container = urlJobContainer();
    const QUrl named = container.isEmpty() ? documentURL() : container;
    return QFileInfo(QDir::cleanPath(named.toLocalFile())).completeBaseName();
}

void QAVO_JobDocument::setFlagsOnMainQueue(std::optional<bool> processing, std::optional<bool> waiting)
{
    MRVKLN_Dispatch::performSyncOnMainQueue([this, processing, waiting] {
        if (processing)
            setIsProcessing(*processing);
        if (waiting)
            setIsWaitingForProcessing(*waiting);
    });
}

void QAVO_JobDocument::consumeProgress(qint64 units)
{
    QMutexLocker lock(&m_mutex);
    m_progressCompleted = std::min(m_progressTotal, m_progressCompleted + std::max<qint64>(0, units));
}

bool QAVO_JobDocument::preflight()
{
    bool available = true;
    for (const QVariant& item : jobPackages()) {
        const QAVO_PackagePtr found = QAVO_PackageDocument::packageWithDictionary(item.toMap());
        const auto package = std::dynamic_pointer_cast<QAVO_PackageDocument>(found);
        if (!package)
            continue;
        for (const QAVO_OutputPtr& output : package->outputs()) {
            if (!output)
                continue;
            for (const std::shared_ptr<QAVO_Destination>& destination : output->destinations()) {
                std::optional<bool> state = checkDestination(*destination);
                if (!state)
                    continue;
                QElapsedTimer waited;
                waited.start();
                while (!*state && waited.elapsed() < qint64(kPreflightWaitSeconds * 1000)) {
                    QThread::msleep(qint64(kPreflightPollSeconds * 1000));
                    state = checkDestination(*destination);
                }
                if (!*state) {
                    // One destination that stays unavailable holds the job: a later one that is
                    // there does not make up for it.
                    Logger::error(QStringLiteral("Job %1: destination %2 is unavailable").arg(description(), Logger::escaped(destination->description())));
                    available = false;
                    break;
                }
            }
            if (!available)
                break;
        }
        if (!available)
            break;
    }
    if (!available)
        DispatchQueue::global().after(kPreflightRetrySeconds, [] { QAVO_JobFolders::processNextJob(); });
    return available;
}

bool QAVO_JobDocument::openJobRecord()
{
    const std::shared_ptr<QAVO_PersistentContainer> container = QAVO::persistentContainer();
    const std::shared_ptr<QAVO_ManagedObjectContext> context = container ? container->newBackgroundContext() : nullptr;
    if (!context) {
        Logger::error(QStringLiteral("Job %1: there is no job-record store").arg(description()));
        return false;
    }
    const QString code = groupCode().isEmpty() ? customerCode() : groupCode();
    std::shared_ptr<JobMO> record;
    QAVO_ManagedObjectID objectID;
    bool saved = false;
    for (int attempt = 0; attempt < kRecordSaveAttempts && !saved; ++attempt) {
        if (attempt > 0)
            QThread::msleep(qint64(kRecordSaveRetrySeconds * 1000));
        context->performAndWait([&] {
            if (!record) {
                record = JobMO::initWithContext(context);
                record->setJobID(recordJobID());
                record->setDateBegin(QDateTime::currentDateTime());
                record->setDateEnd(JobMO::distantFuture());
                record->setJobType(jobType());
                record->setCode(code);
                record->setUsername(loginName());
                record->setPluCode(pluCode());
            }
            saved = QAVO::saveContext(context);
            if (saved)
                objectID = record->objectID();
        });
    }
    if (!saved)
        return false;
    Logger::error(QStringLiteral("Job %1 saved CD context for managed Job with objectID %2")
                      .arg(description(), objectID.URIRepresentation()));
    QMutexLocker lock(&m_mutex);
    m_managedJobObjectID = objectID;
    m_backgroundContext = context;
    return true;
}

std::optional<qint64> QAVO_JobDocument::quantityMultiplierForEntry(const QVariantMap& entry, Error* error) const
{
    const QVariantMap entryReplacements = entry.value(kEntryReplacementsKey).toMap();
    const QVariant given = entryReplacements.contains(kQuantityKey) ? entryReplacements.value(kQuantityKey)
                                                                     : replacements().value(kQuantityKey);
    const QString package = entry.value(kEntryNameKey).toString();
    auto refuse = [&](const QString& why) -> std::optional<qint64> {
        fail(error, Error::kPOSIXDomain, kQuantityRefusedCode,
             QStringLiteral("The quantity of package %1 in job %2 cannot be printed: %3").arg(package, description(), why));
        return std::nullopt;
    };
    QString why;
    const std::optional<qint64> quantity = quantityOf(given, &why);
    if (!quantity)
        return refuse(why);
    if (jobType() != kOsierbankType || !value(kQuantityKey).isValid())
        return quantity;
    // An outside order's own quantity multiplies the package's from 2 up; 0 and 1 leave it.
    const std::optional<qint64> outside = MRVKLN_OrderNumber::wholeOf(value(kQuantityKey), 0, MRVKLN_OrderNumber::kMaxCount, &why);
    if (!outside)
        return refuse(why);
    if (*outside < 2)
        return quantity;
    if (*quantity * *outside > MRVKLN_OrderNumber::kMaxCount)
        return refuse(QStringLiteral("%1 times %2 is more than %3 prints").arg(*quantity).arg(*outside).arg(MRVKLN_OrderNumber::kMaxCount));
    return *quantity * *outside;
}

void QAVO_JobDocument::processJob(const Completion& done)
{
    auto answer = [&done](const Error& error) {
        if (done)
            done({}, error);
    };
    setFlagsOnMainQueue(true, std::nullopt);
    // A job that named files outside its folders is not run at all: none of it is printed,
    // copied or uploaded, and it is filed as failed.
    if (!refusedPaths().isEmpty()) {
        const Error refused = refusedPathsError();
        Logger::error(QStringLiteral("Job %1 fails: %2").arg(description(), Logger::escaped(refused.localizedDescription())));
        setFlagsOnMainQueue(false, false);
        answer(refused);
        return;
    }
    if (!preflight()) {
        setFlagsOnMainQueue(false, true);
        answer(Error(QAVO_JobFolders::kQavoErrorsDomain, QAVO_JobFolders::kDestinationUnavailableCode,
                     QStringLiteral("File Destination (temporarily?) unavailable")));
        return;
    }
    const QVariantList entries = jobPackages();
    if (entries.isEmpty()) {
        // Nothing to process: the job is done.
        Logger::error(QStringLiteral("Job %1 has no packages: nothing to process").arg(description()));
        consumeProgress(progressTotalUnitCount());
        setFlagsOnMainQueue(false, false);
        answer({});
        return;
    }
    if (!openJobRecord()) {
        setFlagsOnMainQueue(false, std::nullopt);
        answer(Error(Error::kPOSIXDomain, -4, QStringLiteral("Failed to save core data context")));
        return;
    }

    const qint64 left = progressTotalUnitCount() - progressCompletedUnitCount();
    const qint64 share = left / entries.size();
    const qint64 rest = left - share * entries.size();
    QElapsedTimer started;
    started.start();

    struct Outcome
    {
        QMutex mutex;
        Error error;
    };
    const auto outcome = std::make_shared<Outcome>();
    auto recordError = [outcome](const Error& error) {
        QMutexLocker lock(&outcome->mutex);
        outcome->error = error;
    };
    const QAVO_JobPtr self = shared_from_this();
    DispatchGroup group;
    // What was delivered before (the processor ended in the middle, or the job came back from
    // Jobs/Failed) is noted in the bundle and not delivered again.
    const QAVO_DeliveryLedger ledger = QAVO_DeliveryLedger::forBundle(urlJobContainer());
    if (const qsizetype delivered = QAVO_DeliveryLedger::records(urlJobContainer()).size())
        Logger::error(QStringLiteral("Job %1 was processed before: %2 deliveries are made already and are skipped")
                          .arg(description()).arg(delivered));

    for (qsizetype entryIndex = 0; entryIndex < entries.size(); ++entryIndex) {
        const QVariantMap entry = entries.at(entryIndex).toMap();
        setFlagsOnMainQueue(true, false);
        Error quantityError;
        const std::optional<qint64> quantity = quantityMultiplierForEntry(entry, &quantityError);
        if (!quantity) {
            consumeProgress(share);
            recordError(quantityError);
            Logger::error(Logger::escaped(quantityError.localizedDescription()));
            continue;
        }

        const QAVO_PackagePtr found = QAVO_PackageDocument::packageWithDictionary(entry);
        // Every entry runs on a package of its own, so two entries (or two jobs) never share what
        // processing sets on a package.
        const auto package = found ? std::dynamic_pointer_cast<QAVO_PackageDocument>(found->copy()) : nullptr;
        if (!package) {
            const QString name = entry.value(kEntryNameKey).toString();
            consumeProgress(share);
            if (done)
                recordError(Error(Error::kPOSIXDomain, -3, QStringLiteral("could not find package with name %1").arg(name)));
            Logger::error(QStringLiteral("could not find package with name %1").arg(Logger::escaped(name)));
            continue;
        }
        package->setQuantityMultiplier(*quantity);
        package->setDeliveryLedger(ledger.scoped(QStringLiteral("e%1").arg(entryIndex)));
        QElapsedTimer packageStarted;
        packageStarted.start();
        group.enter();
        MRVKLN_Dispatch::performAsyncGlobalUserInitiated([this, self, package, share, packageStarted, recordError, group] {
            Logger::error(QStringLiteral("current queue label:%1").arg(QString::fromUtf8(DispatchQueue::currentLabel())));
            package->setJob(self);
            Logger::error(QStringLiteral("Package \"%1\" render commencing").arg(Logger::escaped(package->name())));
            package->processToCompletion([&](bool success, const Error& error) {
                consumeProgress(share);
                Logger::error(QStringLiteral("Package completed in %1 seconds").arg(packageStarted.elapsed() / 1000.0, 0, 'f', 2));
                if (!success) {
                    recordError(error.isNull() ? Error(Error::kPOSIXDomain, -1, QStringLiteral("package %1 failed").arg(package->name()))
                                               : error);
                    Logger::error(QStringLiteral("error:%1").arg(Logger::escaped(error.localizedDescription())));
                }
            });
            group.leave();
        });
    }

    group.wait();
    setFlagsOnMainQueue(false, std::nullopt);
    if (rest != 0)
        consumeProgress(rest);
    Logger::error(QStringLiteral("Job completed in %1 seconds").arg(started.elapsed() / 1000.0, 0, 'f', 2));
    Error error;
    {
        QMutexLocker lock(&outcome->mutex);
        error = outcome->error;
    }
    answer(error);
}

void QAVO_JobDocument::processToCompletion()
{
    const QAVO_JobPtr self = shared_from_this();
    MRVKLN_Dispatch::performAsyncGlobal([self] { QAVO_JobFolders::processJob(self); });
}

void QAVO_JobDocument::forceTriggerRescanProcessor(const QVariantMap& info)
{
    const QVariant job = info.value(QStringLiteral("job"));
    const QUrl url = job.metaType() == QMetaType::fromType<QUrl>() ? job.toUrl() : QUrl::fromLocalFile(job.toString());
    if (!url.isLocalFile())
        return;
    const QString folder = QFileInfo(QDir::cleanPath(url.toLocalFile())).dir().filePath(kBlankJobFolderName);
    DispatchQueue::main().after(1.0, [folder] { QDir().mkpath(folder); });
}
