// Links to the two programs that run beside the station: the video recorder and the registration
// browser. Both talk through distributed notifications; a notice counts only when the bus says it
// comes from the program that owns that program's bus name.
#include "ImageBrowserViewControllerQV.h"
#include "ImageBrowserViewControllerQV_p.h"

#include "Error.h"
#include "Logger.h"
#include "MRVKLN_AlertNotification.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_NSProcessInfo.h"
#include "ProcessWatch.h"
#include "RecordingWaitDialog.h"
#include "Workspace.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QMutex>

#include <chrono>

#include <unistd.h>

// Sends actions to a video recorder, follows whether it is recording, and takes registrations from
// a browser program. An outgoing action first switches the recorder listener on, then goes to the
// bus through a serial queue. Incoming notices are checked against the bus on worker queues, and
// work on the browser itself is handed to the main queue. The recording flag is the shared state:
// the notice handlers set and clear it, a recorder that quits clears it, and the wait for a
// recording's end reads it.
const QString ImageBrowserViewControllerQV::kQavoVideoBundleIdentifier = QStringLiteral("com.vantorel.QAVO-Video");
const QString ImageBrowserViewControllerQV::kQavoBrowserBundleIdentifier = QStringLiteral("com.vantorel.QAVO-Browser");
const QString ImageBrowserViewControllerQV::kQavoVideoAppNotification = QStringLiteral("QavoVideoAppNotification");
const QString ImageBrowserViewControllerQV::kQavoVideoRecordingDidBeginNotification =
    QStringLiteral("NotificationQavoVideoRecordingDidBegin");
const QString ImageBrowserViewControllerQV::kQavoVideoRecordingDidEndNotification =
    QStringLiteral("NotificationQavoVideoRecordingDidEnd");
const QString ImageBrowserViewControllerQV::kQavoXNotification = QStringLiteral("qavoXNotification");
const QString ImageBrowserViewControllerQV::kQavoVideoQuitMessage =
    QStringLiteral("QAVO-Video has quit while recording a video! You might consider restarting the session.");

namespace {

const QString kQavoBrowserSenderApp = QStringLiteral("qavobrowser.app");

// The last customer sent to the recorder, for the whole process: switching back to the same
// customer sends nothing.
QMutex s_lastCustomerIDMutex;
QString s_lastCustomerID;

// Posts keep their order and never hold the main thread while the bus takes them.
DispatchQueue& recorderPostQueue()
{
    static DispatchQueue queue = DispatchQueue::serial("com.vantorel.qavo.QavoVideoAppNotification");
    return queue;
}

// Notices are handled off the main thread, which may be the one waiting for them.
DispatchQueue noticeQueue()
{
    return DispatchQueue::global();
}

void logCaughtNote(const QString& from, const QString& name)
{
    // Both values go into one call, which fills the two places in a single pass, so a sender text
    // holding "%2" is printed as it stands. Chained calls would put the name into it.
    Logger::debug(QStringLiteral("Caught a note from %1:%2").arg(Logger::escaped(from), Logger::escaped(name)));
}

// Every ignored notice is logged with its sender, at most once a second for each sender, so a
// program flooding the bus cannot flood the log.
void logIgnoredNote(const QString& name, const QString& sender, const QString& reason)
{
    static QMutex mutex;
    static QHash<QString, std::chrono::steady_clock::time_point> lastLogged;
    constexpr qsizetype kSendersKept = 256;
    const auto now = std::chrono::steady_clock::now();
    {
        // The notice handlers reach this from worker queues, so the table is guarded. The lock is
        // released before the log line is written.
        QMutexLocker lock(&mutex);
        // The key is the sender alone, so different notices from one program share the limit.
        // After a line at 0.0 s, a notice at 0.4 s is dropped without moving the stored time, and
        // one at 1.0 s is logged again.
        const auto it = lastLogged.constFind(sender);
        if (it != lastLogged.constEnd() && now - *it < std::chrono::seconds(1))
            return;
        // Keeps the table bounded however many senders appear: once it holds 256, the next line to
        // be logged empties it first. The forgotten senders may then log again at once.
        if (lastLogged.size() >= kSendersKept)
            lastLogged.clear();
        lastLogged.insert(sender, now);
    }
    Logger::error(QStringLiteral("%1 from %2 ignored: %3")
                      .arg(Logger::escaped(name), Logger::escaped(sender.isEmpty() ? QStringLiteral("this process") : sender), Logger::escaped(reason)));
}

// Whether the notice comes from the current owner of the program's bus name. Asks the bus, so it
// runs on the notice's worker queue.
bool isFromOwnerOf(const Notification& note, const QString& bundleIdentifier)
{
    // Must come before the comparison with the owner: when nobody owns the bus name the owner is
    // empty too, and an empty sender would match it.
    if (note.sender.isEmpty()) {
        logIgnoredNote(note.name, note.sender, QStringLiteral("not sent by %1").arg(bundleIdentifier));
        return false;
    }
    const QString busName = Workspace::busNameForBundleIdentifier(bundleIdentifier);
    const QString owner = DistributedNotificationCenter::defaultCenter().ownerOfName(busName);
    // The owner is the one at the time of this check, so a notice whose sender has since lost the
    // name is refused as well.
    if (owner != note.sender) {
        logIgnoredNote(note.name, note.sender, QStringLiteral("the owner of %1 is %2").arg(busName, owner.isEmpty() ? QStringLiteral("nobody") : owner));
        return false;
    }
    return true;
}

} // namespace

void ImageBrowserViewControllerQV::setUpQavoLinks()
{
    // The customer name and the sitting folder both change the arrangement.
    connect(m_store, &ImageBrowserItemStore::arrangementChanged, this, [this] { qavoVideoTokens(); });
}

// ---- Messages to the recorder ------------------------------------------------------------------

void ImageBrowserViewControllerQV::sendQavoVideoNotificationForAction(const QString& action, const QVariantMap& userInfo)
{
    // An empty action posts nothing; it is the way to stop listening to the recorder.
    if (action.isEmpty()) {
        setupQavoVideoListener(false);
        return;
    }
    // Listening starts before the post, so that the recorder's answer to this action finds an
    // observer. Repeated calls are harmless, since observers already in place are kept.
    setupQavoVideoListener(true);
    QVariantMap info = userInfo;
    // These three keys are set after the caller's entries are copied, so they replace entries of
    // the same name in userInfo.
    info.insert(QStringLiteral("action"), action);
    info.insert(QStringLiteral("senderApp"), MRVKLN_NSProcessInfo::processName());
    info.insert(QStringLiteral("senderPID"), QCoreApplication::applicationPid());
    // The block takes its own copy of the entries and does not use the browser, which may be gone
    // when the queue reaches it.
    recorderPostQueue().async([info] {
        DistributedNotificationCenter::defaultCenter().post(kQavoVideoAppNotification, {}, info);
    });
}

// Returns the same constant text whether or not a send was scheduled, so the result tells a caller
// nothing about the recorder.
QString ImageBrowserViewControllerQV::qavoVideoTokens()
{
    if (m_operationMode == kOperationModeSitting) {
        // The name and folder are read when the block runs, half a second later, not at the call.
        // A customer and folder changed one after the other within that time are thus sent
        // together.
        MRVKLN_Coalesce::runOnceForKeyAfterWaiting(
            QStringLiteral("qavoVideoTokens"), DispatchQueue::main(), 0.5, [self = QPointer(this)] {
                if (!self)
                    return;
                const QString name = self->customerName();
                const QString folder = self->urlSittingFolder().toLocalFile();
                if (name.isEmpty() || folder.isEmpty())
                    return;
                {
                    QMutexLocker lock(&s_lastCustomerIDMutex);
                    // Compared with the last name sent, not with all earlier ones: the names A, A,
                    // B, A lead to three messages, for A, B and A. Test and store share one lock,
                    // which is released before the message goes out.
                    if (name == s_lastCustomerID)
                        return;
                    s_lastCustomerID = name;
                }
                self->sendQavoVideoNotificationForAction(
                    QStringLiteral("SetCustomerID"),
                    {{QStringLiteral("customerID"), name}, {QStringLiteral("folderPath"), folder}});
            });
    }
    return QStringLiteral("qavoVideoTokens");
}

QString ImageBrowserViewControllerQV::qavoVideoLastCustomerID()
{
    QMutexLocker lock(&s_lastCustomerIDMutex);
    return s_lastCustomerID;
}

// ---- Notices from the recorder -----------------------------------------------------------------

void ImageBrowserViewControllerQV::setupQavoVideoListener(bool on)
{
    DistributedNotificationCenter& center = DistributedNotificationCenter::defaultCenter();
    // Switching off also clears the recording flag, because no end notice would be heard any more
    // and a wait on the flag would see a recording that never ends. The tokens are reset because a
    // null token is what lets a later call register again.
    if (!on) {
        center.removeObserver(d->m_qavoVideoBegan);
        center.removeObserver(d->m_qavoVideoEnded);
        d->m_qavoVideoBegan = {};
        d->m_qavoVideoEnded = {};
        setQavoVideoIsRecording(false);
        return;
    }
    // The flag is set right here on the worker: a wait on the main thread looks at it.
    const std::shared_ptr<std::atomic<bool>> recording = m_qavoVideoIsRecording;
    // Captured by the worker's handler but tested and used in the main queue's block, since the
    // browser may be destroyed in between.
    const QPointer<ImageBrowserViewControllerQV> self(this);
    if (d->m_qavoVideoBegan.isNull()) {
        d->m_qavoVideoBegan = center.addObserver(
            kQavoVideoRecordingDidBeginNotification, {}, noticeQueue(),
            [recording, self](const Notification& note) {
                if (!isFromOwnerOf(note, kQavoVideoBundleIdentifier))
                    return;
                // The notice's object carries the process number as text. Missing or unreadable
                // text gives 0: the flag is still set below, but no process is checked or watched.
                const qint64 pid = note.object.toString().toLongLong();
                if (pid > 0) {
                    // The number in the notice is compared with the one the bus gives for the
                    // sender. A notice naming process 4711 but sent by 4712 is ignored, so that
                    // the wrong process is not watched.
                    const qint64 senderPid = DistributedNotificationCenter::defaultCenter().processIdentifierOfSender(note.sender);
                    if (senderPid != pid) {
                        logIgnoredNote(note.name, note.sender,
                                       QStringLiteral("it names process %1 but comes from process %2").arg(pid).arg(senderPid));
                        return;
                    }
                }
                recording->store(true);
                // The name is copied into the block, which runs after the handler has returned and
                // its note may be gone.
                MRVKLN_Dispatch::performAsyncOnMainQueue([self, pid, name = note.name] {
                    if (self && pid > 0) {
                        self->setQavoVideoApp(pid);
                        logCaughtNote(QString::number(pid), name);
                    }
                });
            },
            this);
    }
    if (d->m_qavoVideoEnded.isNull()) {
        d->m_qavoVideoEnded = center.addObserver(
            kQavoVideoRecordingDidEndNotification, {}, noticeQueue(),
            [recording](const Notification& note) {
                if (!isFromOwnerOf(note, kQavoVideoBundleIdentifier))
                    return;
                // Needs no turn on the main queue: clearing the shared flag is enough, even while
                // the main thread is busy. The process watch stays, so the recorder's end is still
                // noticed later.
                recording->store(false);
                logCaughtNote(note.sender, note.name);
            },
            this);
    }
}

bool ImageBrowserViewControllerQV::isQavoVideoListening() const
{
    // One token answers for both observers, because they are registered and removed together.
    return !d->m_qavoVideoBegan.isNull();
}

qint64 ImageBrowserViewControllerQV::qavoVideoApp() const
{
    // 0 means that no recorder is known yet. A recorder that has quit keeps its number here until
    // another takes its place, which lets the alert name it.
    return d->m_qavoVideoApp ? d->m_qavoVideoApp->processIdentifier() : 0;
}

void ImageBrowserViewControllerQV::setQavoVideoApp(qint64 processIdentifier)
{
    // A live watch on the same process is kept. If that process has ended, a new watch is made
    // even for an equal number, as the system may reuse numbers.
    if (d->m_qavoVideoApp && d->m_qavoVideoApp->processIdentifier() == processIdentifier && !d->m_qavoVideoApp->isTerminated())
        return;
    delete d->m_qavoVideoApp;
    auto* watch = new ProcessWatch(processIdentifier, this);
    d->m_qavoVideoApp = watch;
    // The terminated flag follows the recorder now known.
    connect(watch, &ProcessWatch::terminated, this, [this, watch] {
        // Only the watch now in use may change the flag; the captured pointer is compared and not
        // followed.
        if (watch == d->m_qavoVideoApp)
            setQavoVideoIsTerminated(true);
    });
    // Covers a recorder that ended before the watch was connected. The begin handler has already
    // set the recording flag by then, so this call can raise the alert at once.
    setQavoVideoIsTerminated(watch->isTerminated());
}

void ImageBrowserViewControllerQV::setQavoVideoIsTerminated(bool terminated)
{
    if (terminated && qavoVideoIsRecording()) {
        // Cleared before the alert, so a wait on the flag is not held up by a recorder that can no
        // longer report an end, and a repeated call shows no second alert.
        setQavoVideoIsRecording(false);
        Logger::error(QStringLiteral("The video recorder (process %1) quit while recording").arg(qavoVideoApp()));
        MRVKLN_AlertNotification::displayErrorAlert(Error(Error::kCocoaDomain, qavoVideoApp(), kQavoVideoQuitMessage));
    }
    m_qavoVideoIsTerminated = terminated;
}

// ---- Waiting for a recording -------------------------------------------------------------------

void ImageBrowserViewControllerQV::waitForCompletionOfAnyRecordingVideo(std::function<void(bool proceed)> completion)
{
    // With nothing to wait for, the completion runs before this method returns; otherwise it runs
    // later, from the dialog's signal. Callers must cope with both orders.
    if (m_operationMode != kOperationModeSitting || !qavoVideoIsRecording()) {
        if (completion)
            completion(true);
        return;
    }
    // StopRecording is sent once for each dialog, not once for each caller.
    if (!d->m_recordingWaitDialog || d->m_recordingWaitDialog->hasEnded()) {
        sendQavoVideoNotificationForAction(QStringLiteral("StopRecording"), {});
        const std::shared_ptr<std::atomic<bool>> recording = m_qavoVideoIsRecording;
        // The dialog's test holds the shared flag, not the browser, so it reads the value that the
        // worker handlers store.
        d->m_recordingWaitDialog = new RecordingWaitDialog(window(), [recording] { return recording->load(); },
                                                        m_recordingWaitContinueAfter);
        d->m_recordingWaitDialog->begin();
    }
    // A second caller while the dialog shows waits for the same end.
    connect(d->m_recordingWaitDialog, &RecordingWaitDialog::waitEnded, this, [completion](bool proceed) {
        if (completion)
            completion(proceed);
    });
}

RecordingWaitDialog* ImageBrowserViewControllerQV::recordingWaitDialog() const
{
    return d->m_recordingWaitDialog && !d->m_recordingWaitDialog->hasEnded() ? d->m_recordingWaitDialog.data() : nullptr;
}

// ---- The registration browser ------------------------------------------------------------------

void ImageBrowserViewControllerQV::setupQavoBrowser(bool on)
{
    m_qavoBrowserListening = on;
    DistributedNotificationCenter& center = DistributedNotificationCenter::defaultCenter();
    if (!on) {
        center.removeObserver(d->m_qavoBrowserNotice);
        d->m_qavoBrowserNotice = {};
        return;
    }
    // A second switch-on keeps the present observer; another would apply each registration twice.
    if (!d->m_qavoBrowserNotice.isNull())
        return;
    d->m_qavoBrowserNotice = center.addObserver(
        kQavoXNotification, {}, noticeQueue(),
        [self = QPointer(this)](const Notification& note) {
            // This text is the sender's own claim. It is compared further down, after the bus has
            // confirmed the owner and the user.
            const QString senderApp = note.userInfo.value(QStringLiteral("senderApp")).toString();
            if (!isFromOwnerOf(note, kQavoBrowserBundleIdentifier))
                return;
            const qint64 uid = DistributedNotificationCenter::defaultCenter().unixUserOfSender(note.sender);
            // Registrations are taken from programs of the same user only. The comparison is
            // signed and 64 bits wide, so a negative answer matches no user.
            if (uid != qint64(getuid())) {
                logIgnoredNote(note.name, note.sender, QStringLiteral("it runs as user %1").arg(uid));
                return;
            }
            logCaughtNote(senderApp, note.name);
            if (senderApp.compare(kQavoBrowserSenderApp, Qt::CaseInsensitive) != 0) {
                logIgnoredNote(note.name, note.sender, QStringLiteral("sender app \"%1\"").arg(senderApp));
                return;
            }
            // The entries are copied for the main queue, where the registration is applied before
            // the windows are raised.
            MRVKLN_Dispatch::performAsyncOnMainQueue([self, userInfo = note.userInfo] {
                if (self) {
                    self->applyRegistrationNotice(userInfo);
                    self->raiseWindowsForRegistration();
                }
            });
        },
        this);
}

// The registration's window comes to the front when the station is not the active program.
void ImageBrowserViewControllerQV::raiseWindowsForRegistration()
{
    if (QGuiApplication::applicationState() == Qt::ApplicationActive)
        return;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible())
            top->raise();
    }
    // Raising changes the stacking of the visible windows; activation, which asks for the keyboard
    // focus, goes to the browser's own window alone and comes last.
    if (QWidget* top = window(); top && top->isVisible())
        top->activateWindow();
}
