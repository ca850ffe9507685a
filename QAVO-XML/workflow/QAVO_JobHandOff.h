#pragma once

#include "QAVO_JobAssembly.h"

#include "DispatchQueue.h"
#include "Error.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <optional>

class ImageBrowserViewController;
class WorkflowViewControllerQV;

// Writes the jobs of the station as job bundles, one at a time on the serial "package sending
// Queue", and hands each on: into the shopping cart's folder in cart mode, else into the
// processor's pending-jobs folder, launching the processor when needed. Bundles are written into
// Jobs/Outgoing of the data tree; one that cannot go on stays there (or goes into the cart at the
// operator's choice) and is handed on by itself as soon as the processor's folder can be reached
// again (and at the next start); the operator hears of every failure, so no order is lost silently.
class QAVO_JobHandOff
{
public:
    static const QString kPrefShoppingCartSendsToMacPOSKey;   // "prefShoppingCartSendsToMacPOS"
    static const QString kPrefShoppingCartPOSBackendKey;      // "prefShoppingCartPOSBackend"
    static const QString kPrefShoppingCartModeKey;            // "prefShoppingCartMode"
    static const QString kPrefRemoteUrlForRegisterEmailKey;   // "prefRemoteUrlForRegisterEmail"
    static const QString kUnreachableMessage;                 // "QAVO-Processor is currently unreachable"
    static constexpr qint64 kAnswerAddToCart = 1;
    static constexpr qint64 kAnswerDiscard = 0;
    // "QAVO Errors" code of a bundle that did not reach the processor's pending folder.
    static constexpr qint64 kHandOffFailedCode = 24;
    // The mark inside a bundle that the register released (the job was paid for).
    static const QString kReleasedMarkName;   // ".qavo-released"

    // The processor's job folder set, as the hand-off asks it; replaced in tests to make the folder
    // unreachable or remote.
    struct ProcessorFolders
    {
        std::function<bool()> preflight;
        std::function<bool()> isRemoteVolume;
        std::function<QUrl()> urlForJobsPending;
        std::function<void()> launchProcessor;
        // Whether orders can be handed on now (the pending folder is there, and a remote one can be
        // written), asked without waiting and without alerts while kept orders wait.
        std::function<bool()> isReachable;
    };
    static void setProcessorFolders(ProcessorFolders folders);   // empty members: the real set's
    static ProcessorFolders processorFolders();

    static DispatchQueue packageQueue();
    // "yyyy-MM-dd_HH-mm-ss.SSS_<machine-unique identifier>.qavojob" for the local time: the time
    // first, so that names sort as written; the identifier (of 20 symbols) tells apart the bundles
    // that stations write into one pending folder in the same millisecond.
    static QString bundleName(const QDateTime& localTime);
    static QString bundleName(const QDateTime& localTime, const QString& machineUniqueIdentifier);
    // After a pause of one millisecond, so that bundles named one after the other differ.
    static QUrl nextBundleURL(const QUrl& folder);

    // What the hand-off of one job needs of the station, read on the main thread at submission.
    struct Station
    {
        bool shoppingCartMode = false;
        bool autoLaunchProcessor = true;
        QPointer<ImageBrowserViewController> browser;
    };
    static Station stationOf(WorkflowViewControllerQV* controller);
    // The same from the user defaults alone (no browser), for work at start.
    static Station stationFromDefaults();

    // Reports the bundle where it ended (empty when nothing was written) and the error, on the main
    // queue, once the hand-off has run; for callers and tests that wait for it.
    using Finished = std::function<void(const QUrl& bundle, const Error& error)>;
    static void handOff(const Station& station, const QUrl& temporaryFolder, const QAVO_JobAssembly::Result& assembled,
                        Finished finished = {});

    // Writes the job into the folder on the package queue and leaves it there; `written` hears the
    // bundle (empty on failure) on the main queue.
    static void writeOnly(const QAVO_JobDocumentPtr& job, const QUrl& folder, std::function<void(const QUrl& bundle)> written);

    // The prepaid-download upload after a written job: only a complete record (six entries) and only
    // to an https address (an http address is refused with a log line). False when nothing was sent.
    static bool uploadPrepaidRecord(const QVariantMap& record);
    // The error a reply of that upload shows, if any.
    static std::optional<Error> prepaidReplyError(const QVariant& reply, const Error& error, bool ignoreMissingEmail);

    // Hands finished bundles to the processor (runs on the caller's thread). Every bundle that does
    // not arrive in the pending folder is shown to the operator with the reason and where it stays.
    struct Handed
    {
        QUrl bundle;
        QUrl landed;   // in the pending folder; empty when it did not arrive
        Error error;
    };
    static QList<Handed> sendURLsToProcessor(const QList<QUrl>& urls, bool autoLaunchProcessor = true);
    // One bundle into the pending folder, without a preflight and without an alert (the caller
    // decides what the operator hears): whole and under a name of its own, or not at all.
    static Handed handToProcessor(const QUrl& bundle, bool autoLaunchProcessor);

    // Marks the bundle as released by the register, synced to the disk, before it leaves the cart:
    // a station that ends before the move finishes it at its next start. `note` says by whom.
    static bool markReleased(const QUrl& bundle, const QString& note, Error* error = nullptr);
    static bool isMarkedReleased(const QUrl& bundle);

    // At start: the bundles a run left in Jobs/Outgoing are handed on as a fresh order would be (a
    // released one straight to the processor); what cannot be read is reported and stays. Runs on
    // the package queue; `finished` hears each bundle handed on.
    static void recoverOutgoing(const Station& station, Finished finished = {});

    // The registration browser's address for a customer code, as text (a URL object would drop the
    // colon of the web address inside it); the code is one query value. Empty: nothing to open.
    static QString registrationAddress(const QString& customerCode);
    // Opens it on the main queue; a failure is shown.
    static void promptForEmail(const QString& customerCode);
};
