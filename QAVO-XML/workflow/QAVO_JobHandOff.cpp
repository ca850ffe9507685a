/*
 * Writes an assembled job as a bundle folder and passes it on to the shopping cart or to the
 * processor's pending folder. handOff does the writing on the serial package queue, then handOn
 * picks the destination; alerts, photo marks and finished callbacks are posted to the main queue.
 * An order whose delivery fails stays on disk, and a timed pass lists Jobs/Outgoing and tries
 * again, steered by the two KeptOrders flags. recoverOutgoing uses the same listing and hand-on
 * for what an earlier run left behind. The station's settings travel along as a copied Station, so
 * one order keeps the same settings throughout.
 */
#include "QAVO_JobHandOff.h"

#include "ImageBrowserViewController.h"
#include "QAVO.h"
#include "QAVO_ImageURL.h"
#include "QAVO_JobDropBox.h"
#include "QAVO_JobFolders.h"
#include "MRVKLN_MUID.h"
#include "WorkflowViewControllerQV.h"

#include "Defaults.h"
#include "Logger.h"
#include "MRVKLN_AlertNotification.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "MRVKLN_Network.h"
#include "SharedFolderFile.h"

#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QThread>

const QString QAVO_JobHandOff::kPrefShoppingCartSendsToMacPOSKey = QStringLiteral("prefShoppingCartSendsToMacPOS");
const QString QAVO_JobHandOff::kPrefShoppingCartPOSBackendKey = QStringLiteral("prefShoppingCartPOSBackend");
const QString QAVO_JobHandOff::kPrefShoppingCartModeKey = QStringLiteral("prefShoppingCartMode");
const QString QAVO_JobHandOff::kPrefRemoteUrlForRegisterEmailKey = QStringLiteral("prefRemoteUrlForRegisterEmail");
const QString QAVO_JobHandOff::kUnreachableMessage = QStringLiteral("QAVO-Processor is currently unreachable");
// An empty-looking dot file is enough as a mark: isMarkedReleased tests that it exists inside the
// bundle and does not read it. It travels with the bundle, so the release still holds after a
// restart.
const QString QAVO_JobHandOff::kReleasedMarkName = QStringLiteral(".qavo-released");

namespace {

const QString kHandOffErrorDomain = QStringLiteral("QAVO Errors");
const QString kRegistrationScheme = QStringLiteral("qavobrowser://");
// Codes of the errors the hand-off shows.
constexpr qint64 kWriteFailedCode = 20;
constexpr qint64 kCartMoveFailedCode = 21;
constexpr qint64 kBrowserNotLaunchedCode = 18;
// Bundles looked at in Jobs/Outgoing at start.
constexpr qsizetype kMaxRecoveredBundles = 10000;
// How often orders kept because the processor's folder could not be reached are tried again.
constexpr double kKeptOrdersRetrySeconds = 2.0;

// Orders kept in Jobs/Outgoing because the processor's folder could not be reached; package queue
// only. The operator hears of it once per spell, not once per order.
struct KeptOrders
{
    // True from the moment a pass is queued until that pass begins. It keeps a second timer from
    // being started, and retryKeptOrders reads it after each handOn to see whether another pass is
    // already due.
    bool retryScheduled = false;
    // Set by the first alert of a spell and cleared when a retry pass gets through its whole list.
    // While it is set, further kept orders are only logged, and a successful delivery queues a
    // pass for the ones still waiting.
    bool announced = false;
};

KeptOrders& keptOrders()
{
    static KeptOrders* kept = new KeptOrders;   // reached from the package queue until the end
    return *kept;
}

// Holds the overrides just as they were given, empty members included; processorFolders fills the
// gaps in its own copy and does not store them here. There is no lock, so overrides belong in
// place before the package queue starts to work.
QAVO_JobHandOff::ProcessorFolders& installedFolders()
{
    static QAVO_JobHandOff::ProcessorFolders folders;
    return folders;
}

void showError(const Error& error)
{
    MRVKLN_Dispatch::performAsyncOnMainQueue([error] { MRVKLN_AlertNotification::displayErrorAlert(error); });
}

// Reports the end of an order; an empty callback is allowed. The pair tells the outcome: a URL
// without an error is where the bundle is now, an error with a URL is where it was kept, an error
// without a URL means it was not written, and neither means it was discarded.
void finish(const QAVO_JobHandOff::Finished& finished, const QUrl& bundle, const Error& error)
{
    if (finished)
        MRVKLN_Dispatch::performAsyncOnMainQueue([finished, bundle, error] { finished(bundle, error); });
}

// Where a bundle lands once moved into the shopping cart.
QUrl inCart(const QUrl& bundle)
{
    // Works out the path only and does not look at the disk. QUrl::fileName() is empty for a path
    // that ends in a slash, so the bundle URL must have none, as is the case for those made by
    // nextBundleURL.
    return QUrl::fromLocalFile(QDir(QAVO::qavoDirectoryJobsCart().toLocalFile()).filePath(bundle.fileName()));
}

// The unreachable processor: the operator keeps the job in the cart or discards it.
void askCartOrDiscard(const QUrl& bundle, const QAVO_JobHandOff::Finished& finished)
{
    // The package queue does not wait for the answer: handOn returns at once, later orders go on,
    // and the bundle stays where it was written until the operator chooses.
    MRVKLN_Dispatch::performAsyncOnMainQueue([bundle, finished] {
        using K = MRVKLN_NSObjectOpenSave;
        const QVariantMap options = {
            {K::kMessageTextKey, QAVO_JobHandOff::kUnreachableMessage},
            {K::kInformativeTextKey, QStringLiteral("Do you want to save this job in the shopping cart or discard it")},
            {K::kAlertStyleKey, K::kAlertStyleCritical},
            {K::kButtonsKey, QVariantMap{{QStringLiteral("Add to Shopping Cart"), QAVO_JobHandOff::kAnswerAddToCart},
                                         {QStringLiteral("Discard"), QAVO_JobHandOff::kAnswerDiscard}}}};
        K::alertPanelWithOptions(nullptr, options, [bundle, finished](QMessageBox*, qint64 answer) {
            Logger::debug(QStringLiteral("%1:alert %2 returned %3").arg(QLatin1String(Q_FUNC_INFO), QAVO_JobHandOff::kUnreachableMessage).arg(answer));
            if (answer == QAVO_JobHandOff::kAnswerAddToCart) {
                const Error moved = MRVKLN_Extras_NSURL::moveItemToDirectory(bundle, QAVO::qavoDirectoryJobsCart());
                // Choosing the cart also turns cart mode on in the defaults, so a Station read
                // later by stationFromDefaults sends its orders to the cart without asking.
                // Stations already captured by queued work keep the mode they were made with.
                Defaults& defaults = Defaults::standard();
                defaults.setBool(QAVO_JobHandOff::kPrefShoppingCartSendsToMacPOSKey, false);
                defaults.setInteger(QAVO_JobHandOff::kPrefShoppingCartPOSBackendKey, 0);
                defaults.setBool(QAVO_JobHandOff::kPrefShoppingCartModeKey, true);
                if (moved) {
                    MRVKLN_AlertNotification::displayErrorAlert(moved);
                    finish(finished, bundle, moved);
                    return;
                }
                finish(finished, inCart(bundle), {});
                return;
            }
            // Every answer other than kAnswerAddToCart ends up here and deletes the bundle, so a
            // further button needs its own branch above. A failed deletion is only logged; the
            // caller still gets the empty URL that stands for a discarded order.
            if (!QDir(bundle.toLocalFile()).removeRecursively())
                Logger::error(QStringLiteral("Failed to delete discarded job %1").arg(Logger::escaped(bundle.toLocalFile())));
            finish(finished, QUrl(), {});
        });
    });
}

// A job written as a new bundle: where, whether it went, and why not.
struct WrittenBundle {
    // Filled in on failure too, with the path that was tried, so callers must look at ok before
    // they use it.
    QUrl bundle;
    bool ok = false;
    Error error;
};

// Writes the job as a new bundle in the folder and logs how that went.
WrittenBundle writeBundle(const QAVO_JobDocumentPtr& job, const QUrl& folder)
{
    const QUrl bundle = QAVO_JobHandOff::nextBundleURL(folder);
    // ok and error are captured by reference and read right after writeToURL, so this relies on
    // the callback running before that call returns. Starting from false means that a callback
    // that never comes counts as a failed write.
    bool ok = false;
    Error error;
    job->writeToURL(bundle, [&](bool success, const Error& failure) {
        ok = success;
        error = failure;
    });
    if (ok)
        Logger::debug(QStringLiteral("wrote qavojob to %1").arg(Logger::escaped(bundle.toLocalFile())));
    else
        Logger::error(QStringLiteral("Failed to write qavojob to %1 (%2)").arg(Logger::escaped(bundle.toLocalFile()), Logger::escaped(error.localizedDescription())));
    return {bundle, ok, error};
}

} // namespace

void QAVO_JobHandOff::setProcessorFolders(ProcessorFolders folders)
{
    // Replaces the whole set: a member left empty in the new one falls back to its default, even
    // if an earlier call had overridden it.
    installedFolders() = std::move(folders);
}

QAVO_JobHandOff::ProcessorFolders QAVO_JobHandOff::processorFolders()
{
    // Works on a copy, so the defaults are filled in afresh on each call. The default lambdas look
    // up the job folders when they are called, not here, so folders set up later are still found.
    ProcessorFolders folders = installedFolders();
    // Before the job folders are set up there is no station set: nothing to reach, nothing to ask.
    if (!folders.preflight)
        folders.preflight = [] {
            const QAVO_JobFolders set = QAVO_JobFolders::QAVOVantorel();
            return !set.isNull() && set.preflight();
        };
    if (!folders.isRemoteVolume)
        folders.isRemoteVolume = [] {
            const QAVO_JobFolders set = QAVO_JobFolders::QAVOVantorel();
            return !set.isNull() && set.isRemoteVolume();
        };
    // The pending folder is never made here: a missing one is a share that is not there.
    if (!folders.urlForJobsPending)
        folders.urlForJobsPending = [] {
            const QAVO_JobFolders set = QAVO_JobFolders::QAVOVantorel();
            return set.isNull() ? QUrl() : set.pendingURL();
        };
    // Must come after urlForJobsPending and isRemoteVolume are filled in: the lambda copies both,
    // and a copy of an empty function would throw when called. This way it also follows overrides
    // of those two.
    if (!folders.isReachable)
        folders.isReachable = [pending = folders.urlForJobsPending, remote = folders.isRemoteVolume] {
            const QUrl url = pending();
            if (url.isEmpty() || !QFileInfo(url.toLocalFile()).isDir())
                return false;
            // For a local folder it is enough that it exists. A remote one must also pass the
            // write check, because a folder that can be seen on a share may still refuse new
            // files.
            if (!remote())
                return true;
            const QAVO_JobFolders set = QAVO_JobFolders::QAVOVantorel();
            return !set.isNull() && set.isWriteableDestinationWithoutResolving();
        };
    if (!folders.launchProcessor)
        folders.launchProcessor = [] { QAVO::launchQAVOProcessor(); };
    return folders;
}

DispatchQueue QAVO_JobHandOff::packageQueue()
{
    // One serial queue for the whole process. Bundle writing, hand-on and retries exclude each
    // other through it, which is why KeptOrders needs no lock and leftover temporary files can be
    // removed without hitting a write in progress.
    static const DispatchQueue queue = MRVKLN_Dispatch::dispatchQueueSerialWithDebugLabel(QStringLiteral("package sending Queue"));
    return queue;
}

QString QAVO_JobHandOff::bundleName(const QDateTime& localTime, const QString& machineUniqueIdentifier)
{
    // The fields run from year to millisecond with fixed widths, so sorting by name is sorting by
    // time, which keptBundles relies on. A time of 14:07:09.042 ends the stamp as 14-07-09.042;
    // the machine identifier follows after an underscore, or is left out together with the
    // underscore when empty.
    const QString time = localTime.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss.zzz"));
    return (machineUniqueIdentifier.isEmpty() ? time : time + u'_' + machineUniqueIdentifier) + QStringLiteral(".qavojob");
}

QString QAVO_JobHandOff::bundleName(const QDateTime& localTime)
{
    return bundleName(localTime, MRVKLN_MUID::MUID5());
}

QUrl QAVO_JobHandOff::nextBundleURL(const QUrl& folder)
{
    // Names are only as fine as a millisecond. The pause moves the clock on, so two bundles
    // written one after the other on the package queue get different names. It blocks the calling
    // thread.
    QThread::msleep(1);
    return QUrl::fromLocalFile(QDir(folder.toLocalFile()).filePath(bundleName(QDateTime::currentDateTime())));
}

QAVO_JobHandOff::Station QAVO_JobHandOff::stationFromDefaults()
{
    Station station;
    const Defaults& defaults = Defaults::standard();
    station.shoppingCartMode = defaults.boolForKey(kPrefShoppingCartModeKey);
    const QVariant launch = defaults.objectForKey(QStringLiteral("prefAutoLaunchQAVOProcessor"));
    // A preference that was never set counts as on; only a stored false keeps the processor from
    // being launched.
    station.autoLaunchProcessor = !launch.isValid() || launch.toBool();
    return station;
}

QAVO_JobHandOff::Station QAVO_JobHandOff::stationOf(WorkflowViewControllerQV* controller)
{
    // Copies what the hand-off needs out of the controller, so the work on the package queue does
    // not have to reach back into it. Without a controller the Station keeps its default values.
    Station station;
    if (!controller)
        return station;
    station.shoppingCartMode = controller->shoppingCartMode().toBool();
    station.autoLaunchProcessor = !controller->autoLaunchQAVOProcessor().isValid() || controller->autoLaunchQAVOProcessor().toBool();
    station.browser = controller->imageBrowserViewController();
    return station;
}

namespace {

// Declared ahead because the calls form a ring: handOn calls keepOrder, that schedules a pass, the
// pass runs retryKeptOrders, and that calls handOn again.
void scheduleKeptOrders(const QAVO_JobHandOff::Station& station);

// Package queue: the order stays in Jobs/Outgoing and is handed on by itself once the processor's
// folder can be reached again. The operator is told once while it cannot.
void keepOrder(const QAVO_JobHandOff::Station& station, const QUrl& bundle, const Error& why)
{
    // The trailing slash is stripped first, since with it the file name would be empty and the
    // parent path would be the bundle itself.
    const QString name = bundle.adjusted(QUrl::StripTrailingSlash).fileName();
    const QString where = QFileInfo(bundle.adjusted(QUrl::StripTrailingSlash).toLocalFile()).path();
    Logger::error(QStringLiteral("The order %1 is kept in %2 until the processor's folder can be reached: %3")
                      .arg(Logger::escaped(name), Logger::escaped(where), Logger::escaped(why.localizedDescription())));
    if (!keptOrders().announced) {
        keptOrders().announced = true;
        showError(Error(kHandOffErrorDomain, QAVO_JobHandOff::kHandOffFailedCode,
                        QStringLiteral("The order %1 could not be handed to the processor:\n%2\nIt is kept in %3, with any order that "
                                       "follows, and handed on by itself as soon as the processor's folder can be reached again.")
                            .arg(name, why.localizedDescription(), where)));
    }
    // Runs for every kept order, whether or not it was announced; scheduleKeptOrders does nothing
    // when a pass is already queued.
    scheduleKeptOrders(station);
}

// Hands a written bundle on: into the cart in cart mode, else to the processor (or, when it cannot
// be reached, into the cart or away at the operator's choice). A bundle released by the register
// goes to the processor whatever the mode. Runs on the package queue.
void handOn(const QAVO_JobHandOff::Station& station, const QUrl& bundle, bool promptForNextCustomer,
            const QAVO_JobHandOff::Finished& finished)
{
    // The mode is tested first, so the mark is looked up on disk only in cart mode. A failed move
    // into the cart is reported but queues no retry; the bundle stays where it was.
    if (station.shoppingCartMode && !QAVO_JobHandOff::isMarkedReleased(bundle)) {
        const Error moved = MRVKLN_Extras_NSURL::moveItemToDirectory(bundle, QAVO::qavoDirectoryJobsCart());
        if (moved) {
            Error shown(kHandOffErrorDomain, kCartMoveFailedCode,
                        QStringLiteral("The order could not be put into the shopping cart:\n%1\nIt is kept as %2")
                            .arg(moved.localizedDescription(), bundle.toLocalFile()));
            Logger::error(Logger::escaped(shown.localizedDescription()));
            showError(shown);
            finish(finished, bundle, shown);
            return;
        }
        finish(finished, inCart(bundle), {});
        return;
    }
    const QAVO_JobHandOff::ProcessorFolders folders = QAVO_JobHandOff::processorFolders();
    // There are two ways to fail here. When the preflight says no, nothing has been tried yet and
    // the operator decides; when the preflight passes but the delivery fails, the order is kept
    // and retried without a question.
    if (!folders.preflight()) {
        askCartOrDiscard(bundle, finished);
        return;
    }
    const QAVO_JobHandOff::Handed handed = QAVO_JobHandOff::handToProcessor(bundle, station.autoLaunchProcessor);
    // From here on handed.bundle counts and not bundle, because a delivery that met a taken name
    // may have left the order on disk under a new one.
    if (handed.error) {
        // Kept where it was written: handed on by itself when the processor's folder is back.
        keepOrder(station, handed.bundle, handed.error);
        const Error shown(kHandOffErrorDomain, QAVO_JobHandOff::kHandOffFailedCode,
                          QStringLiteral("The order %1 could not be handed to the processor:\n%2\nIt is kept in %3.")
                              .arg(handed.bundle.adjusted(QUrl::StripTrailingSlash).fileName(), handed.error.localizedDescription(),
                                   QFileInfo(handed.bundle.adjusted(QUrl::StripTrailingSlash).toLocalFile()).path()));
        finish(finished, handed.bundle, shown);
        return;
    }
    if (keptOrders().announced)
        scheduleKeptOrders(station);   // others may wait: the folder is back
    if (promptForNextCustomer) {
        const QPointer<ImageBrowserViewController> browser = station.browser;
        // The browser may be closed before the main queue gets to this, so the QPointer is tested
        // there and not on the package queue.
        MRVKLN_Dispatch::performAsyncOnMainQueue([browser] {
            if (browser)
                browser->promptNextCustomer(nullptr);
        });
    }
    finish(finished, handed.landed.isEmpty() ? bundle : handed.landed, {});
}

// Package queue: the bundles Jobs/Outgoing holds, oldest name first; what an interrupted hand-off
// left is settled first (an order that had arrived is not sent twice), and the staged parts this
// installation left in the processor's folder are removed.
QStringList keptBundles(QStringList* unreadable)
{
    // The empty path is caught because QDir takes an empty string as the current directory, and
    // the clean-up below would then run in the wrong place.
    const QString folder = QDir::cleanPath(QAVO::qavoDirectoryJobsOutgoing().toLocalFile());
    if (folder.isEmpty())
        return {};
    // Hidden entries and plain files are listed as well, so that half-written bundles can be
    // logged and stray items reported instead of going unnoticed.
    QStringList names = QDir(folder).entryList(QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    if (names.size() > kMaxRecoveredBundles)
        names = names.mid(0, kMaxRecoveredBundles);
    // Without a pending folder nothing can be checked against the processor's side, so every
    // readable bundle is then returned as still to be sent.
    const QUrl pending = QAVO_JobHandOff::processorFolders().urlForJobsPending();
    const QString pendingPath = pending.isEmpty() ? QString() : QDir::cleanPath(pending.toLocalFile());
    // What a station killed in the middle of a write left (no write runs meanwhile: the package
    // queue is serial): in Jobs/Outgoing and in its bundles.
    SharedFolderFile::removeStaleTemporaries(folder);
    QStringList bundles;
    for (const QString& name : std::as_const(names)) {
        const QString path = QDir(folder).filePath(name);
        const QFileInfo info(path);
        // A bundle being written when the station ended is a hidden folder: it never was an order.
        if (name.startsWith(u'.')) {
            Logger::error(QStringLiteral("A job bundle was being written when the station ended; its part is left at %1").arg(Logger::escaped(path)));
            continue;
        }
        // An order is a real folder with a regular job.xml in it; a symbolic link is refused even
        // when it points to such a folder. The retry passes hand in a null list and skip these
        // items silently, so only recoverOutgoing reports them.
        if (info.isSymLink() || !info.isDir() || !QFileInfo(QDir(path).filePath(QStringLiteral("job.xml"))).isFile()) {
            if (unreadable)
                unreadable->append(name);
            continue;
        }
        SharedFolderFile::removeStaleTemporaries(path);
        Error unsettled;
        if (!pendingPath.isEmpty() && QAVO_JobDropBox::settleInterrupted(path, pendingPath, &unsettled))
            continue;   // it had arrived
        bundles.append(path);
    }
    if (!pendingPath.isEmpty() && QFileInfo(pendingPath).isDir())
        QAVO_JobDropBox::removeStaleStaging(pendingPath);
    return bundles;
}

// Package queue: tries the kept orders again while the processor's folder cannot be reached.
void retryKeptOrders(const QAVO_JobHandOff::Station& station)
{
    const QAVO_JobHandOff::ProcessorFolders folders = QAVO_JobHandOff::processorFolders();
    // Cart mode skips this test, since its bundles need the cart folder and not the processor.
    // Otherwise the pass just queues the next one and leaves the files alone.
    if (!station.shoppingCartMode && !folders.isReachable()) {
        scheduleKeptOrders(station);
        return;
    }
    const QStringList bundles = keptBundles(nullptr);
    for (const QString& bundle : bundles) {
        Logger::error(QStringLiteral("The kept order %1 is handed on").arg(Logger::escaped(QFileInfo(bundle).fileName())));
        // No callback and no next-customer prompt: the hand-off that kept the order has already
        // reported its outcome, and the customer at the station may be another one by now.
        handOn(station, QUrl::fromLocalFile(bundle), false, {});
        // handOn queues another pass after a failed delivery, and while announced is set also
        // after a successful one. That pass lists the folder anew, so stopping here loses no
        // order.
        if (keptOrders().retryScheduled)
            return;   // the folder went away again: the rest wait
    }
    if (keptOrders().announced) {
        Logger::error(QStringLiteral("The processor's folder can be reached again: the kept orders were handed on"));
        // Ends the spell, so the next order that has to be kept raises an alert again.
        keptOrders().announced = false;
    }
}

void scheduleKeptOrders(const QAVO_JobHandOff::Station& station)
{
    if (keptOrders().retryScheduled)
        return;
    keptOrders().retryScheduled = true;
    QAVO_JobHandOff::packageQueue().after(kKeptOrdersRetrySeconds, [station] {
        // Cleared before the pass runs. Otherwise scheduleKeptOrders would return early when
        // called from within the pass, and the retries would end after the first one.
        keptOrders().retryScheduled = false;
        retryKeptOrders(station);
    });
}

} // namespace

void QAVO_JobHandOff::handOff(const Station& station, const QUrl& temporaryFolder, const QAVO_JobAssembly::Result& assembled,
                              Finished finished)
{
    // With no job nothing is written and finished is not called, so callers must not wait for it
    // in that case.
    if (!assembled.job)
        return;
    MRVKLN_Dispatch::performInlineOnQueue(packageQueue(), [station, temporaryFolder, assembled, finished] {
        const auto [bundle, ok, written] = writeBundle(assembled.job, temporaryFolder);
        // Leaving here means that the photos keep their marks, no prepaid record is sent and no
        // next customer is asked for, so the operator can submit the same order again.
        if (!ok) {
            // The operator must know that the order did not go through, and why.
            Error shown(kHandOffErrorDomain, kWriteFailedCode,
                        QStringLiteral("The order could not be saved:\n%1").arg(written.localizedDescription()));
            showError(shown);
            finish(finished, QUrl(), shown);
            return;
        }
        // Waits until the bundle is on disk, since the marks are what a repeated submission would
        // need. Photos deleted before the main queue runs are skipped through their QPointer.
        if (assembled.unmark && !assembled.unmark->isEmpty()) {
            const QList<QPointer<QAVO_ImageURL>> items = *assembled.unmark;
            MRVKLN_Dispatch::performAsyncOnMainQueue([items] {
                for (const QPointer<QAVO_ImageURL>& item : items)
                    if (item)
                        item->setMarked(false);
            });
        }
        // The result is ignored on purpose of flow: whether the record is refused or sent, the
        // order is handed on, and the record goes out even if the bundle then ends up in the cart
        // or is kept.
        if (assembled.prepaidRecord)
            uploadPrepaidRecord(*assembled.prepaidRecord);
        handOn(station, bundle, assembled.promptForNextCustomer, finished);
    });
}

void QAVO_JobHandOff::recoverOutgoing(const Station& station, Finished finished)
{
    MRVKLN_Dispatch::performInlineOnQueue(packageQueue(), [station, finished] {
        const QString folder = QDir::cleanPath(QAVO::qavoDirectoryJobsOutgoing().toLocalFile());
        if (folder.isEmpty())
            return;
        SharedFolderFile::removeStaleTemporaries(QDir::cleanPath(QAVO::qavoDirectoryJobsCart().toLocalFile()));
        QStringList unreadable;
        for (const QString& path : keptBundles(&unreadable)) {
            Logger::error(QStringLiteral("The order %1 was written but not handed on before the station ended: it is handed on now")
                              .arg(Logger::escaped(QFileInfo(path).fileName())));
            // finished is called once per recovered order, so possibly many times, and not at all
            // when the folder holds none. Unlike a retry pass, this loop goes on after a failure.
            handOn(station, QUrl::fromLocalFile(path), false, finished);
        }
        if (unreadable.isEmpty())
            return;
        Logger::error(QStringLiteral("Jobs/Outgoing holds what is no job bundle: %1").arg(Logger::escaped(unreadable.join(QStringLiteral(", ")))));
        showError(Error(kHandOffErrorDomain, kHandOffFailedCode,
                        QStringLiteral("Left from an earlier run of the station, these items in %1 are no complete orders and were not sent:\n%2")
                            .arg(folder, unreadable.join(u'\n'))));
    });
}

bool QAVO_JobHandOff::markReleased(const QUrl& bundle, const QString& note, Error* error)
{
    if (!bundle.isLocalFile())
        return fail(error, Error::fromErrno(EINVAL, bundle.toString()));
    // One line with the local time and the note, meant for a person reading the bundle; the code
    // that checks the mark does not parse it.
    const QByteArray bytes = (QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + u' ' + note + u'\n').toUtf8();
    return SharedFolderFile::writeFile(QDir(QDir::cleanPath(bundle.toLocalFile())).filePath(kReleasedMarkName), bytes, error);
}

bool QAVO_JobHandOff::isMarkedReleased(const QUrl& bundle)
{
    if (!bundle.isLocalFile())
        return false;
    const QFileInfo mark(QDir(QDir::cleanPath(bundle.toLocalFile())).filePath(kReleasedMarkName));
    // QFileInfo::isFile() follows links, so the link test is needed to keep a symbolic link of
    // that name from counting as a release.
    return mark.isFile() && !mark.isSymLink();
}

void QAVO_JobHandOff::writeOnly(const QAVO_JobDocumentPtr& job, const QUrl& folder, std::function<void(const QUrl& bundle)> written)
{
    if (!job)
        return;
    MRVKLN_Dispatch::performInlineOnQueue(packageQueue(), [job, folder, written] {
        const WrittenBundle result = writeBundle(job, folder);
        // A failed write gives the callback an empty URL and the reason goes to the log only. For
        // a null job the callback is not called at all.
        if (written)
            MRVKLN_Dispatch::performAsyncOnMainQueue([written, bundle = result.ok ? result.bundle : QUrl()] { written(bundle); });
    });
}

bool QAVO_JobHandOff::uploadPrepaidRecord(const QVariantMap& record)
{
    static const QStringList keys = {QStringLiteral("account"), QStringLiteral("locationid"), QStringLiteral("code"),
                                     QStringLiteral("macposid"), QStringLiteral("heroimage"), QStringLiteral("purchased")};
    // Equal size plus every key present means exactly these six keys. Six keys and one more fail
    // on the size; five of them and a foreign one pass the size but fail in the loop. Returning
    // true means that the upload was started, not that it was accepted.
    if (record.size() != keys.size())
        return false;
    for (const QString& key : keys)
        if (!record.contains(key))
            return false;
    // Customer data goes over https only; the order itself goes on either way.
    const QString address = Defaults::standard().stringForKey(MRVKLN_Network::kUploadURLKey).trimmed();
    if (address.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive)) {
        Logger::error(QStringLiteral("The prepaid count is not uploaded: its address is not https"));
        return false;
    }
    // Read before the request goes out, so the reply is judged by the setting in force when the
    // record was sent.
    const bool ignoreMissingEmail = Defaults::standard().boolForKey(QStringLiteral("prefIgnoreErrorMissingEmail"));
    MRVKLN_Network::uploadCustomInfo(record, [ignoreMissingEmail](const QVariant& reply, const Error& error) {
        if (reply.isValid())
            Logger::debug(QStringLiteral(" got a reply:%1").arg(Logger::escaped(reply.toMap().value(QStringLiteral("status")).toString())));
        else
            Logger::error(QStringLiteral(" got a error:%1").arg(Logger::escaped(error.localizedDescription())));
        if (const std::optional<Error> shown = prepaidReplyError(reply, error, ignoreMissingEmail))
            showError(*shown);
    });
    return true;
}

std::optional<Error> QAVO_JobHandOff::prepaidReplyError(const QVariant& reply, const Error& error, bool ignoreMissingEmail)
{
    // Without a reply the transport error decides, and if there is none either, nothing is shown.
    if (!reply.isValid())
        return error ? std::optional<Error>(error) : std::nullopt;
    const QVariantMap answer = reply.toMap();
    // Only the status "error" counts as a failure; a reply with another status or without one is
    // taken as success.
    if (answer.value(QStringLiteral("status")).toString() != QLatin1String("error"))
        return std::nullopt;
    const QVariant message = answer.value(QStringLiteral("msg"));
    // With the setting on, an error without any message is silenced as well as one about the
    // e-mail. The text is lowered first, so "Unable to release Email" matches. With the setting
    // off, both are shown.
    if (ignoreMissingEmail
        && (!message.isValid() || message.toString().toLower().contains(QStringLiteral("unable to release email"))))
        return std::nullopt;
    return Error(QStringLiteral("QAVO_Network_Error"), 2,
                 QStringLiteral("The prepaid count upload has failed:\n\t'%1'").arg(message.toString()));
}

QAVO_JobHandOff::Handed QAVO_JobHandOff::handToProcessor(const QUrl& url, bool autoLaunchProcessor)
{
    const ProcessorFolders folders = processorFolders();
    // The launch is skipped for a remote volume. It comes before the delivery and its outcome is
    // not looked at, since the bundle can wait in the pending folder.
    if (autoLaunchProcessor && !folders.isRemoteVolume())
        folders.launchProcessor();
    // Starts with the bundle at its given place. On success landed is filled in; on failure error
    // is set and bundle may be changed to the name the order now has on disk.
    Handed handed{url};
    const QUrl pending = folders.urlForJobsPending();
    if (pending.isEmpty()) {
        handed.error = Error(kHandOffErrorDomain, kHandOffFailedCode, QStringLiteral("The processor has no pending folder."));
        return handed;
    }
    // Whole, under a name nobody else has (a taken name gets a fresh one at once), or not at all.
    Error error;
    QString keptAs;
    const QString landed = QAVO_JobDropBox::deliver(url.adjusted(QUrl::StripTrailingSlash).toLocalFile(), pending.toLocalFile(),
                                                    [](const QString&) { return bundleName(QDateTime::currentDateTime()); }, &error, &keptAs);
    // The empty path is what signals failure; error and keptAs are used only in that case.
    if (landed.isEmpty()) {
        handed.error = error;
        handed.bundle = QUrl::fromLocalFile(keptAs);   // under a fresh name after a collision
    } else {
        handed.landed = QUrl::fromLocalFile(landed);
    }
    return handed;
}

QList<QAVO_JobHandOff::Handed> QAVO_JobHandOff::sendURLsToProcessor(const QList<QUrl>& urls, bool autoLaunchProcessor)
{
    const ProcessorFolders folders = processorFolders();
    // Launched once for the whole list, which is why handToProcessor is called with false below.
    if (autoLaunchProcessor && !folders.isRemoteVolume())
        folders.launchProcessor();
    const QUrl pending = folders.urlForJobsPending();
    QList<Handed> results;
    for (const QUrl& url : urls) {
        Handed handed{url};
        if (!pending.isEmpty()) {
            // Tested again for each URL, so a folder that disappears halfway fails only the orders
            // after that point. Failures here are shown one by one and do not enter the timed
            // retry.
            if (!folders.preflight())
                handed.error = Error(kHandOffErrorDomain, kHandOffFailedCode, QStringLiteral("The processor's folder cannot be reached."));
            else
                handed = handToProcessor(url, false);
            if (handed.error) {
                // Every failed hand-off reaches the operator: what, why, and where the order stays.
                const QString where = QFileInfo(url.adjusted(QUrl::StripTrailingSlash).toLocalFile()).path();
                const Error shown(kHandOffErrorDomain, kHandOffFailedCode,
                                  QStringLiteral("The order %1 could not be handed to the processor:\n%2\nIt is kept in %3.")
                                      .arg(url.adjusted(QUrl::StripTrailingSlash).fileName(), handed.error.localizedDescription(), where));
                Logger::error(Logger::escaped(shown.localizedDescription()));
                showError(shown);
                // The caller gets the same full text as the operator, not the bare cause.
                handed.error = shown;
            }
            results.append(handed);
            continue;
        }
        // With no pending folder set, the bundle is opened with the application registered for it
        // instead.
        if (!MRVKLN_Extras_NSURL::openInDefaultAppWithoutActivating(url)) {
            MRVKLN_Dispatch::performAsyncOnMainQueue([] {
                using K = MRVKLN_NSObjectOpenSave;
                K::alertPanelWithOptions(nullptr,
                                         {{K::kMessageTextKey, QStringLiteral("There is a problem with this installation")},
                                          {K::kInformativeTextKey, QStringLiteral("Please install QAVO Processor now")},
                                          {K::kWindowKey, K::kMainWindowValue},
                                          {K::kButtonsKey, QVariantMap{{QStringLiteral("OK"), 1}}}},
                                         nullptr);
            });
            handed.error = Error(kHandOffErrorDomain, kHandOffFailedCode, QStringLiteral("QAVO Processor is not installed."));
            results.append(handed);
            // Gives up on the rest, as each further URL would fail the same way. The result can
            // thus be shorter than the input: if the second of three URLs fails to open, two
            // entries come back.
            return results;
        }
        results.append(handed);
    }
    return results;
}

QString QAVO_JobHandOff::registrationAddress(const QString& customerCode)
{
    // Every character that could end the value or start another field is encoded.
    const QString code = QString::fromLatin1(QUrl::toPercentEncoding(customerCode, "-._~"));
    // A setting that was never stored gives the built-in local address, while one stored as empty
    // gives an empty address, which promptForEmail answers with its alert.
    const QVariant setting = Defaults::standard().objectForKey(kPrefRemoteUrlForRegisterEmailKey);
    if (!setting.isValid())
        return kRegistrationScheme + QStringLiteral("http://127.0.0.1:9090/qavoregistration/?code=") + code;
    QString address = setting.toString();
    if (address.isEmpty())
        return {};
    const qsizetype placeholder = address.indexOf(QStringLiteral("%@"));
    // The code takes the place of the placeholder and of everything after it: "code=%@&x=1" with
    // code 42 becomes "code=42". An address without a placeholder is used as it stands, without
    // the code.
    if (placeholder >= 0)
        address = address.left(placeholder) + code;
    // The prefix makes the system open the address with the application registered for that
    // scheme; one that already has it is not prefixed twice.
    if (!address.startsWith(kRegistrationScheme))
        address.prepend(kRegistrationScheme);
    return address;
}

void QAVO_JobHandOff::promptForEmail(const QString& customerCode)
{
    const QString address = registrationAddress(customerCode);
    MRVKLN_Dispatch::performAsyncOnMainQueue([address] {
        // An empty address and a failed launch share the alert below; the test for empty comes
        // first, so nothing is opened in that case.
        if (!address.isEmpty() && MRVKLN_Extras_NSURL::openAddressInDefaultApp(address))
            return;
        MRVKLN_AlertNotification::displayErrorAlert(
            Error(kHandOffErrorDomain, kBrowserNotLaunchedCode, QStringLiteral("QAVO Browser could not be launched. Is it installed?")));
    });
}
