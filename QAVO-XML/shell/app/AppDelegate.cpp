/*
 * Conducts the station's start and the ways it ends, and tells the sleep guard when the machine
 * must stay awake. The start runs in a fixed order: initialize(), then
 * applicationWillFinishLaunching() for defaults and handlers, then applicationDidFinishLaunching()
 * for the services and the first screen. The start and launch options live in Defaults; members
 * mirror them, and observers feed later changes through the same setters. An application-wide
 * event filter follows windows as they show and hide, which keeps the workflow window's state
 * current for the sleep check.
 */
#include "AppDelegate.h"

#include "CustomNSApplication.h"
#include "ImageBrowserViewController.h"
#include "LaunchLog.h"
#include "QAVO.h"
#include "QAVO_CredentialPrefsApplier.h"
#include "ImageBrowserViewController.h"
#include "QAVO_JobFolders.h"
#include "QAVO_SleepGuard.h"
#include "ViewControllerQV.h"
#include "Watchdog.h"

#include "Logger.h"
#include "MRVKLN_AlertNotification.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_NSBundle.h"
#include "MRVKLN_NSProcessInfo.h"
#include "MRVKLN_Timer.h"

#include "Defaults.h"
#include "Error.h"
#include "Paths.h"

#include <QDBusConnection>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>

#include <mutex>

const QString AppDelegate::kStartupOptionKey = QStringLiteral("prefQavoStartupOption");
const QString AppDelegate::kLaunchOptionKey = QStringLiteral("prefQavoLaunchOption");
const QString AppDelegate::kDetectEmbedded2DCodesKey = QStringLiteral("prefDetectEmbedded2DCodes");
const QString AppDelegate::kLongVersionDescriptionKey = QStringLiteral("prefLongVersionDescriptionString");

namespace {

// Empty until setHooks() runs; the start tests each hook before it calls it, so a hook left unset
// is simply skipped.
AppDelegate::Hooks g_appDelegateHooks;
// The first delegate made. A further one does not replace it, and only the registered one clears
// it again.
AppDelegate* g_appDelegateShared = nullptr;

// The older-edition question: a critical alert whose first button quits the other edition.
void showOlderEditionAlert(const QString& otherName, std::function<void(int)> answer)
{
    QMessageBox alert;
    alert.setIcon(QMessageBox::Critical);
    alert.setText(QStringLiteral("!!! An OLDER Version of %1 is Running !!!").arg(otherName));
    alert.setInformativeText(QStringLiteral("Quit the Older Version or This Newer Version??"));
    QPushButton* quitOther = alert.addButton(QStringLiteral("Quit \"%1\"").arg(otherName), QMessageBox::AcceptRole);
    QPushButton* quitThis = alert.addButton(QStringLiteral("Quit This Version"), QMessageBox::RejectRole);
    alert.setDefaultButton(quitOther);
    alert.exec();
    // An alert closed without an answer (the station quitting meanwhile) leaves both running.
    const int response = alert.clickedButton() == quitOther ? 1 : alert.clickedButton() == quitThis ? 2 : 0;
    Logger::setError(QStringLiteral("%1:alert %2 returned %3")
                         .arg(QLatin1String("+[NSBundle checkForDuplicateRunningInstances]"), Logger::escaped(alert.text())).arg(response));
    // exec() blocks until the alert closes, so the answer is given before this function returns: 1
    // for the first button, 2 for the second, 0 for neither.
    answer(response);
}

// The file name is built from the bundle identifier, so later starts find the same entry again: an
// identifier org.example.app gives autostart/org.example.app.desktop under the user's preferences
// folder.
QString autostartEntryPath()
{
    return QDir(Paths::userPreferences()).filePath(QStringLiteral("autostart/") + Paths::bundleIdentifier() + QStringLiteral(".desktop"));
}

} // namespace

// Replaces the whole set, so a hook left empty here also clears the one set before. It must run
// before applicationWillFinishLaunching(), which already calls the first hook.
void AppDelegate::setHooks(Hooks hooks)
{
    g_appDelegateHooks = std::move(hooks);
}

AppDelegate::Hooks AppDelegate::hooks()
{
    return g_appDelegateHooks;
}

AppDelegate::AppDelegate(QObject* parent)
    : QObject(parent)
{
    if (!g_appDelegateShared)
        g_appDelegateShared = this;
}

AppDelegate::~AppDelegate()
{
    // The workflow window closes while the delegate is still whole: closing it sends events through
    // the delegate's application-wide filter, which reads the window state destroyed before it.
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
    m_windowControllerWorkflow.reset();
    // The helper link's handlers, on other threads, find the delegate gone and stop.
    m_helperLinkState->ended = true;
    cleanUpPrivilegedHelper();
    if (g_appDelegateShared == this)
        g_appDelegateShared = nullptr;
}

AppDelegate* AppDelegate::shared()
{
    return g_appDelegateShared;
}

void AppDelegate::initialize()
{
    static std::once_flag once;
    // Later calls do nothing, and a call from another thread during the first waits until these
    // steps are done.
    std::call_once(once, [] {
        // Qt's own messages take the Logger's line format from the first moment.
        Logger::installQtMessageHandler();
        // Set before the duplicate check on the next line, which could not ask the operator
        // otherwise.
        MRVKLN_NSBundle::setOlderEditionPrompt(&showOlderEditionAlert);
        MRVKLN_NSBundle::checkForDuplicateRunningInstances();
        Logger::setLogFile(Logger::defaultLogFileWithinSubdirectory(QStringLiteral("Qavo")));
        // Comes after setLogFile(), so that the system information can go to the station's own log
        // file.
        MRVKLN_NSProcessInfo::logCurrentSystemInfo();
        loadFilterPlugIns();
    });
}

void AppDelegate::loadFilterPlugIns()
{
    for (const QString& name : {QStringLiteral("Verdalume"), QStringLiteral("QAVOOldTimeSepia")}) {
        const QString path = QDir(Paths::resourcesFolder()).filePath(name + QStringLiteral(".plugin"));
        // A missing plug-in is skipped without a word, and a failed load is not reported.
        if (QFile::exists(path))
            loadPlugIn(path, true, nullptr);
    }
}

void AppDelegate::applicationWillFinishLaunching()
{
    Logger::setError(QStringLiteral("-[AppDelegate applicationWillFinishLaunching:]"));
    // A folder that cannot be made is shown to the operator, not only logged.
    MRVKLN_Extras_NSURL::setErrorPresenter(&MRVKLN_AlertNotification::displayErrorAlert);
    qavoLaunchLog(QStringLiteral("LAUNCH (willFinishLaunching) %1").arg(qavoBuildLine()));
    const QStringList arguments = QCoreApplication::arguments();
    const bool byWatchdog = arguments.contains(QStringLiteral("--relaunchedByWatchdog"))
                            || arguments.contains(QStringLiteral("--autorelaunched"));
    qavoLaunchLog(QStringLiteral("LAUNCH (willFinishLaunching) %1")
                      .arg(QStringLiteral("route=%1 args=%2")
                               .arg(byWatchdog ? QStringLiteral("WATCHDOG")
                                               : QStringLiteral("not-watchdog(login item / reopen-at-login / Dock / launched-by-another-app)"),
                                    arguments.join(QLatin1Char(' ')))));
    qavoLaunchLog(QStringLiteral("LAUNCH (willFinishLaunching) %1").arg(qavoInstanceCensus()));
    // The notification-centre delegate and sudden termination have no counterpart on this platform:
    // notifications show while the station is in front, and the session never kills it silently.
    diskArbStuff();
    // Cleared at each start, so a value saved by an earlier run does not carry over into this one.
    Defaults::standard().removeObjectForKey(kDetectEmbedded2DCodesKey);
    if (g_appDelegateHooks.migrateLegacyPOSPreference)
        g_appDelegateHooks.migrateLegacyPOSPreference();
    migratePreviewerItemTextColorPreference();
    registerDefaults();
    // Reads both options at once and acts on them, so the defaults must be registered by then; an
    // option the user never saved would otherwise be read before its registered value exists.
    bindToUserDefaults();
    // A request from another program to quit is the quit event.
    MRVKLN_NSBundle::setTerminationHandler([self = QPointer<AppDelegate>(this)] {
        // The QPointer turns null when the delegate is destroyed, so a request that arrives later
        // is dropped.
        if (self)
            self->handleQuitEvent();
    });
    MRVKLN_NSBundle::setActivationHandler([self = QPointer<AppDelegate>(this)] {
        if (self)
            self->activate();
    });
    installURLHandling();
    Defaults::standard().setString(kLongVersionDescriptionKey, MRVKLN_NSBundle::longDescription());
    observePowerOff();
    // The machine's idle sleep waits for a job in progress and for an open sitting.
    if (!m_sleepGuard)
        m_sleepGuard = new QAVO_SleepGuard([this] { return reasonToStayAwake(); }, this);
}

void AppDelegate::applicationDidFinishLaunching()
{
    qavoLaunchLog(QStringLiteral("LAUNCH (didFinishLaunching -- fully up) %1").arg(qavoInstanceCensus()));
    // The data root and the all-templates catalogue, once the defaults are registered.
    QAVO::initialize();
    qavo_checkForAppTranslocation();
    Watchdog::autoRelaunchUnless(4, 30.0, [](unsigned, double) { return false; });
    Watchdog::terminateAfterMainQueueFlatLinedFor(30.0);
    QAVO::performDailyAutoRelaunch([] {
        // Logged first, because quitAndRelaunch() does not return. That call writes the settings
        // and flushes the log itself, then ends the process without applicationWillTerminate().
        qavoLaunchLog(QStringLiteral("EXIT: the real 06:26 daily auto-relaunch is firing. %1").arg(qavoInstanceCensus()));
        Watchdog::quitAndRelaunch();
    });
    installRelaunchTestMenu();
    qavo_continueRepeatsIfAny();
    deleteItemsAfter();
    connectToPrivilegedHelper();
    // Job folders and the job queue: the processor starts watching here.
    QAVO_JobFolders::initialize();
    barcodeKeyDownMonitor();
    QAVO_CredentialPrefsApplier::applyFirstBQ5();
    // Windows that appear or leave the screen let the simple-start panel check whether it is needed.
    qApp->installEventFilter(this);
    // The event filter is already in place, so the Show event of a window made here can update
    // workflowWindowIsVisible. The processor gets this window object too, since its early return
    // comes further down.
    if (!m_windowControllerWorkflow)
        instantiateWorkflowWindowController();
    if (g_appDelegateHooks.recoverInterruptedOrders && !QAVO::thisProcessIsQAVOProcessor())
        g_appDelegateHooks.recoverInterruptedOrders();

    // The processor works in the background: the start options open the station's windows.
    if (QAVO::thisProcessIsQAVOProcessor())
        return;
    // Relaunched after a crash in a sitting: the sitting goes on by itself, whatever the start option.
    if (Watchdog::wasRelaunchedAutomatically() && !Defaults::standard().boolForKey(Watchdog::kOrderlyRelaunchKey)
        && Defaults::standard().objectForKey(ImageBrowserViewController::kInterruptedSittingKey).isValid()) {
        // Three signs must agree: the relaunch was automatic, no orderly relaunch was marked, and
        // an interrupted sitting is stored. If one is missing, the start option decides below.
        qavoLaunchLog(QStringLiteral("LAUNCH resuming the sitting the crash interrupted"));
        // Put off by 0.1 seconds on the main queue, so this start-up step has returned before the
        // sitting opens.
        MRVKLN_Timer::afterDelayOnMainQueuePerformBlock(0.1, [self = QPointer<AppDelegate>(this)] {
            if (self)
                self->startSitting(nullptr);
        });
        // Leaves before the switch, so the start option cannot open a second screen over the
        // resumed sitting.
        return;
    }
    // 1 opens a sitting, 2 the image preview and 3 the template editor. A value without a case,
    // such as the member's initial 0, shows the simple-start panel.
    switch (qavoStartupOption()) {
    case 1:
        MRVKLN_Timer::afterDelayOnMainQueuePerformBlock(0.1, [self = QPointer<AppDelegate>(this)] {
            if (self)
                self->startSitting(nullptr);
        });
        break;
    case 2:
        MRVKLN_Timer::afterDelayOnMainQueuePerformBlock(0.1, [self = QPointer<AppDelegate>(this)] {
            if (self)
                self->previewImages(nullptr);
        });
        break;
    case 3:
        editTemplates(nullptr);
        break;
    // 8 opens no screen here; without a case of its own it would fall to the default and show the
    // panel.
    case 8:
        break;
    default:
        showSimpleStart();
        break;
    }
}

bool AppDelegate::applicationShouldTerminate()
{
    return true;
}

// Writes log lines only. handleQuitEvent() and terminate() end the process without calling it, so
// work that must happen on those exits does not belong here.
void AppDelegate::applicationWillTerminate()
{
    Logger::setError(QStringLiteral("-[AppDelegate applicationWillTerminate:]"));
    qavoLaunchLog(QStringLiteral("EXIT (applicationWillTerminate -- graceful; the watchdog is told to stand down) %1")
                      .arg(qavoInstanceCensus()));
}

// quitThisAppWithoutRelaunch() saves the settings, flushes the log and ends with _Exit, so no
// destructor runs, not even this delegate's.
void AppDelegate::handleQuitEvent()
{
    Logger::setError(QStringLiteral("-[AppDelegate handleQuitEvent:withReplyEvent:]"));
    Watchdog::quitThisAppWithoutRelaunch();
}

void AppDelegate::terminate()
{
    Logger::flush();
    // Unlike the _Exit behind handleQuitEvent(), std::exit still runs atexit handlers and destroys
    // static objects. Objects on the stack, such as those in main(), are not destroyed.
    std::exit(0);
}

void AppDelegate::setQavoStartupOption(qint64 option)
{
    if (option == m_qavoStartupOption)
        return;
    m_qavoStartupOption = option;
    // Also announces hideButtonStartSitting and hideButtonPreviewImages, which are worked out from
    // this value: 2 hides the first button, 1 the second.
    Q_EMIT qavoStartupOptionChanged();
}

// Has no early return for an unchanged value, unlike setQavoStartupOption(). The member begins at
// 0, so a stored 0 read at start must still reach applyLaunchAtLogin() to remove an entry left
// from before. Only 1 turns launch at login on.
void AppDelegate::setQavoLaunchOption(qint64 option)
{
    m_qavoLaunchOption = option;
    applyLaunchAtLogin(option == 1);
    Q_EMIT qavoLaunchOptionChanged();
}

void AppDelegate::setWorkflowWindowIsVisible(bool visible)
{
    // Repeated Show or Hide events stop here, so the signal marks a real change.
    if (visible == m_workflowWindowIsVisible)
        return;
    m_workflowWindowIsVisible = visible;
    Q_EMIT workflowWindowIsVisibleChanged();
}

void AppDelegate::applyLaunchAtLogin(bool enabled)
{
    static const QLatin1String kRoutine("-[AppDelegate applyLaunchAtLogin:]");
    const QString entry = autostartEntryPath();
    // The file itself is the record of registration; no separate flag is kept that could disagree
    // with it.
    const bool registered = QFile::exists(entry);
    if (enabled) {
        if (registered)
            return;
        // QSaveFile does not make missing folders, and a fresh account may have no autostart
        // folder yet.
        QDir().mkpath(QFileInfo(entry).absolutePath());
        // Writes to a temporary file that takes the final name only in commit(), so a failed write
        // leaves no half-written entry for the session to read.
        QSaveFile file(entry);
        // The path is quoted so that one with a space, such as /opt/My App/station, stays a single
        // program name in the Exec line.
        const QByteArray text = "[Desktop Entry]\nType=Application\nName=" + MRVKLN_NSBundle::bundleName().toUtf8()
                                + "\nExec=\"" + Paths::executablePath().toUtf8() + "\"\nX-GNOME-Autostart-enabled=true\n";
        // The steps run left to right and stop at the first failure, so commit() is reached only
        // after the whole text was written.
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
            Logger::setError(QStringLiteral("%1: could not register login item: %2").arg(kRoutine, Logger::escaped(file.errorString())));
        return;
    }
    // An entry that is already absent counts as success; only a file that exists and cannot be
    // removed is logged.
    if (registered && !QFile::remove(entry))
        Logger::setError(QStringLiteral("%1: could not unregister login item: %2").arg(kRoutine, Logger::escaped(QStringLiteral("cannot remove %1").arg(entry))));
}

void AppDelegate::setDefaultObject(const QVariant&, const QString&)
{
}

QString AppDelegate::reasonToStayAwake() const
{
    // The activity carries a function that may be empty, so it is tested before it is called. The
    // checks run in order and the first reason found is the answer.
    const QAVO_JobActivity activity = QAVO::jobActivity();
    if (activity.isProcessingJob && activity.isProcessingJob())
        return QStringLiteral("a job is being processed");
    // Waiting jobs count only in the processor and only while its job folders run; a stopped queue
    // does not keep the machine awake.
    if (QAVO::thisProcessIsQAVOProcessor() && QAVO_JobFolders::isRunning() && !QAVO_JobFolders::jobsPending().isEmpty())
        return QStringLiteral("jobs are waiting to be processed");
    // A hidden workflow window gives no content, so a browser left in sitting mode behind it does
    // not hold off sleep. Each link may be null and is tested before the next is followed.
    const ViewControllerQV* content = m_workflowWindowIsVisible ? vcqv() : nullptr;
    const ImageBrowserViewController* browser = content ? content->imageBrowserViewController() : nullptr;
    if (browser && browser->operationMode() == ImageBrowserViewController::kOperationModeSitting)
        return QStringLiteral("a sitting is open");
    return {};
}

void AppDelegate::bindToUserDefaults()
{
    Defaults& defaults = Defaults::standard();
    setQavoStartupOption(defaults.integerForKey(kStartupOptionKey));
    setQavoLaunchOption(defaults.integerForKey(kLaunchOptionKey));
    // A value that does not convert to a number arrives as 0. For the launch option below, that
    // removes the autostart entry.
    defaults.observe(kStartupOptionKey, this, [this](const QVariant& value) { setQavoStartupOption(value.toLongLong()); });
    defaults.observe(kLaunchOptionKey, this, [this](const QVariant& value) { setQavoLaunchOption(value.toLongLong()); });
}

// The session manager announces a power-off on the system bus; the station closes its main window.
void AppDelegate::observePowerOff()
{
    // The slot is found by its text at run time, so prepareForShutdown(bool) must stay a slot with
    // this name and argument; the compiler does not notice a mismatch.
    QDBusConnection::systemBus().connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                         QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForShutdown"),
                                         this, SLOT(prepareForShutdown(bool)));
}

void AppDelegate::prepareForShutdown(bool starting)
{
    // The signal carries true when the shutdown is about to begin and false when it is over or
    // called off; only the first closes the window.
    if (!starting)
        return;
    Logger::setError(QStringLiteral("-[AppDelegate applicationWillFinishLaunching:]_block_invoke"));
    if (m_windowControllerWorkflow)
        m_windowControllerWorkflow->close();
}

void AppDelegate::activate()
{
    QWidget* front = nullptr;
    // The loop does not stop at the first match, so the last visible window in Qt's list is the
    // one brought forward.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible())
            front = window;
    }
    // With no visible window there is nothing to raise, so a station started without a screen
    // answers with the simple-start panel.
    if (!front) {
        showSimpleStart();
        return;
    }
    front->raise();
    // raise() only changes the stacking order; keyboard focus has to be asked for separately.
    front->activateWindow();
}

// Sees the events of objects throughout the application, so the cheap type test comes first and
// the cast is made only for Show and Hide.
bool AppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Child widgets get Show and Hide too; only top-level windows matter here.
        if (widget && widget->isWindow()) {
            // Updated at once, while the panel check below waits, so the check already finds the
            // new state.
            if (widget == m_windowControllerWorkflow.get())
                setWorkflowWindowIsVisible(event->type() == QEvent::Show);
            // Runs on a later turn of the main queue, when the window has finished showing or
            // hiding. Showing the panel can itself bring a Show event here, so showSimpleStart()
            // has to tolerate being called again while the panel is up.
            MRVKLN_Timer::afterDelayOnMainQueuePerformBlock(0, [self = QPointer<AppDelegate>(this)] {
                if (self)
                    self->showSimpleStart();
            });
        }
    }
    // The base class answers false, so the event still reaches the object it was meant for.
    return QObject::eventFilter(watched, event);
}
