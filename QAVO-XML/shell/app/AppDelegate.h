#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>

class Error;
class PrivilegedHelperConnection;
class QMainWindow;
class QMenu;
class QWidget;
class QAction;
class QMenuBar;
class QPushButton;
class QUrl;
class QAVO_SleepGuard;
class QAVO_TemplateEditor;
class ViewControllerQV;

// The application-wide object that conducts start-up and shutdown in their fixed order: class
// initialisation, will-finish-launching, did-finish-launching, then the first screen chosen by the
// start-up option; and the orderly quit. Each step belongs to the subsystem that owns it; the steps of
// libraries above this one come through the hooks the executable sets (setHooks and the makers).
class AppDelegate : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qint64 qavoStartupOption READ qavoStartupOption WRITE setQavoStartupOption NOTIFY qavoStartupOptionChanged)
    Q_PROPERTY(qint64 qavoLaunchOption READ qavoLaunchOption WRITE setQavoLaunchOption NOTIFY qavoLaunchOptionChanged)
    Q_PROPERTY(bool hideButtonStartSitting READ hideButtonStartSitting NOTIFY qavoStartupOptionChanged)
    Q_PROPERTY(bool hideButtonPreviewImages READ hideButtonPreviewImages NOTIFY qavoStartupOptionChanged)
    Q_PROPERTY(bool workflowWindowIsVisible READ workflowWindowIsVisible WRITE setWorkflowWindowIsVisible NOTIFY workflowWindowIsVisibleChanged)

public:
    // Steps owned by libraries built above this one; the executable sets them before start-up.
    struct Hooks
    {
        std::function<void()> migrateLegacyPOSPreference;   // +[QAVO_POSBackends migrateLegacyPreference]
        // The station (not the processor), once its windows are made: orders an earlier run wrote
        // or released and did not hand on are handed on or reported.
        std::function<void()> recoverInterruptedOrders;
    };
    static void setHooks(Hooks hooks);
    static Hooks hooks();

    // User-defaults keys this object touches.
    static const QString kStartupOptionKey;          // "prefQavoStartupOption"
    static const QString kLaunchOptionKey;           // "prefQavoLaunchOption"
    static const QString kDetectEmbedded2DCodesKey;  // "prefDetectEmbedded2DCodes"
    static const QString kLongVersionDescriptionKey; // "prefLongVersionDescriptionString"

    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    // The delegate of the running application (null before one is made).
    static AppDelegate* shared();

    // Class initialisation, once per process: duplicate-instance check, log file, banner, plug-ins.
    static void initialize();

    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    bool applicationShouldTerminate();   // answers "terminate now"
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
    void applicationWillTerminate();
    // The quit request from another program: ends at once, without the termination sequence.
    void handleQuitEvent();
    // Ends the process at once with status 0, without the termination sequence.
    [[noreturn]] void terminate();

    qint64 qavoStartupOption() const { return m_qavoStartupOption; }
    void setQavoStartupOption(qint64 option);
    qint64 qavoLaunchOption() const { return m_qavoLaunchOption; }
    void setQavoLaunchOption(qint64 option);
    bool hideButtonStartSitting() const { return m_qavoStartupOption == 2; }
    bool hideButtonPreviewImages() const { return m_qavoStartupOption == 1; }
    bool workflowWindowIsVisible() const { return m_workflowWindowIsVisible; }
    void setWorkflowWindowIsVisible(bool visible);
    // Launch at login through an autostart entry of the desktop session.
    void applyLaunchAtLogin(bool enabled);
    // Called by folder sets after they stored their archive; nothing to do.
    void setDefaultObject(const QVariant& object, const QString& key);
    // Why the system's idle sleep must wait now (a job being processed or waiting in the running
    // queue, an open sitting); empty when it may sleep. Asked by the sleep guard that
    // will-finish-launching registers.
    QString reasonToStayAwake() const;
    QAVO_SleepGuard* sleepGuard() const { return m_sleepGuard; }

    QMainWindow* windowControllerWorkflow() const { return m_windowControllerWorkflow.get(); }

    // Windows, panels and menus.
    void showSimpleStart();
    void startSitting(QObject* sender);
    void previewImages(QObject* sender);
    void editTemplates(QObject* sender);
    void instantiateWorkflowWindowController();

    // Launch diagnostics.
    void qavo_checkForAppTranslocation();
    void installRelaunchTestMenu();
    void qavo_continueRepeatsIfAny();

    // Launch diagnostics: the relaunch test menu "DEBUG". It exists only while the developer
    // setting "prefShowDebugMenu" (registered NO) is on; the menu bar adds it when it is there.
    static const QString kShowDebugMenuKey;                // "prefShowDebugMenu"
    static const QString kDupIconTestRepeatsRemainingKey;  // "QAVODupIconTestRepeatsRemaining"
    QMenu* relaunchTestMenu() const { return m_relaunchTestMenu.get(); }
    void qavo_testRelaunchNow(QObject* sender);
    void qavo_testRelaunchIn2Min(QObject* sender);
    void qavo_testRelaunchIn5Min(QObject* sender);
    void qavo_testRelaunchIn1Min(QObject* sender);
    void qavo_testRelaunchRepeat3(QObject* sender);
    void qavo_testCancelPending(QObject* sender);
    void qavo_testCountInstances(QObject* sender);
    void qavo_testOpenLog(QObject* sender);
    void qavo_armRelaunchInSeconds(double seconds, const QString& note);
    // When an armed test relaunch fires for `seconds` from `now`: the next such hour and minute.
    static QDateTime relaunchTestFireDate(const QDateTime& now, double seconds, int* hour, int* minute);

    // Registered defaults and preference migrations.
    void migratePreviewerItemTextColorPreference();
    void registerDefaults();
    // The main images migration alone: the helper makes the registered main images folder only
    // after this start's registration looked for it, so it is looked for again once the helper
    // has made the folder tree.
    static void migrateMainImagesFolder();

    // Registered defaults and preference files: the migrations run at every call of
    // recognizedDefaults(), which answers the registration dictionary. The preferences file holds
    // savedPreferencesKeys() under the record type preferencesRecordType() ("AppDelegate").
    QVariantMap recognizedDefaults();
    QStringList savedPreferencesKeys();
    static QString preferencesRecordType();
    void savePreferences(QObject* sender);   // actions of the preferences window
    void loadPreferences(QObject* sender);

    // Camera cards, old images, the privileged helper, the barcode scanner.
    void diskArbStuff();
    // The camera-card import's sitting: the image browser in sitting mode starts a sitting and calls
    // `copy` with its hot folder. Without an image browser nothing is imported, and the log says so.
    void beginCameraCardSitting(std::function<void(const QUrl& destination)> copy);
    void deleteItemsAfter();
    void connectToPrivilegedHelper();
    void barcodeKeyDownMonitor();

    // Loads one filter plug-in; filled by the filter plug-in loader.
    static bool loadPlugIn(const QString& path, bool allowExecutableCode, Error* error);

Q_SIGNALS:
    void qavoStartupOptionChanged();
    void qavoLaunchOptionChanged();
    void workflowWindowIsVisibleChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static void loadFilterPlugIns();
    void bindToUserDefaults();
    void observePowerOff();
    void activate();

private Q_SLOTS:
    void prepareForShutdown(bool starting);

private:
    qint64 m_qavoStartupOption = 0;
    qint64 m_qavoLaunchOption = 0;
    bool m_workflowWindowIsVisible = false;
    std::unique_ptr<QMainWindow> m_windowControllerWorkflow;
    QAVO_SleepGuard* m_sleepGuard = nullptr;   // a child of this object

    // The privileged helper link (AppDelegate_helper.cpp): the current link to the helper (null
    // when none) and whether a successful re-installation relaunches instead of reconnecting.
public:
    std::shared_ptr<PrivilegedHelperConnection> xpcPrivilegedHelper() const { return m_xpcPrivilegedHelper.load(); }
    void setXpcPrivilegedHelper(std::shared_ptr<PrivilegedHelperConnection> connection) { m_xpcPrivilegedHelper.store(std::move(connection)); }
    bool needsRelaunch() const { return m_helperLinkState->needsRelaunch; }
    void setNeedsRelaunch(bool needsRelaunch) { m_helperLinkState->needsRelaunch = needsRelaunch; }
    // Answers whether the helper was installed; a failure goes to `errorBlock`, else to the log.
    // It may wait for an administrator, and runs on any thread.
    static bool installHelperWithLabel(const QString& label, const std::function<void(const Error& error)>& errorBlock);
    void askToInstallHelper();
    // Ends the link without a word: its invalidation handler goes first.
    void cleanUpPrivilegedHelper();
    void relauchSelf();

private:
    // What the link's handlers share with the delegate. They run on other threads and may outlive
    // it, so they reach the delegate itself only on the main queue, where it lives and ends.
    struct HelperLinkState
    {
        std::atomic<bool> ended{false};   // the delegate has gone: nothing more is installed
        std::atomic<bool> needsRelaunch{false};
    };
    void forgetPrivilegedHelper(const std::weak_ptr<PrivilegedHelperConnection>& link);
    void privilegedHelperInstalled(bool installed);

    std::atomic<std::shared_ptr<PrivilegedHelperConnection>> m_xpcPrivilegedHelper;
    const std::shared_ptr<HelperLinkState> m_helperLinkState = std::make_shared<HelperLinkState>();

    // ---- Windows, panels and menus; barcode-scanner input; opening URLs and files ----
public:
    // The preferences window (storyboard "workflowPreferences"), registered by the preferences
    // library; until then an empty window with one tab view stands in. The delegate owns it.
    static void setPreferencesWindowMaker(std::function<QWidget*()> maker);
    // A new preferences window: the registered one, else the stand-in. The caller owns it.
    static QWidget* makePreferencesWindow();
    // +[QAVO_POSBackends handleInboundURL:]: answers whether the URL was a point-of-sale reply.
    static void setInboundURLHandler(std::function<bool(const QUrl& url)> handler);
    static bool hasInboundURLHandler();
    // startSitting() in camera-card mode; set by the camera-card watch.
    void setCameraCardSittingStarter(std::function<void(QObject* sender)> starter);

    QWidget* panelSimpleStart();
    // Plain windows (and full-screen windows) on screen, front first, without the simple-start panel.
    QList<QWidget*> actualWindows();
    qint64 actualWindowCount();
    bool shouldCloseMainWindowRatherThanTerminate();
    QWidget* contentViewInFullScreenMode();
    // The front plain window that is not full screen (the active one when there is one), or null.
    QWidget* mainWindow();
    ViewControllerQV* vcqv() const;
    void beginWorkflowWithBlock(const std::function<void(ViewControllerQV* controller)>& block);
    void showWorkflowWindow(QObject* sender);
    QAVO_TemplateEditor* windowControllerTemplateEditor();
    // The controller while one is made (none otherwise: nothing is made).
    QAVO_TemplateEditor* templateEditorIfMade() const;
    void closeTemplateEditor();
    void sendGrabImage(QObject* sender);
    QWidget* panelPreferences();
    QPushButton* buttonClosePreferences() const;
    void showPreferencesWindow(QObject* sender);
    void closePreferencesWindow(QObject* sender);
    void cleanUpAfterPreferences();
    void windowWillClose(QWidget* window);
    // The preferences window (or a window it opened) has the focus: Quit then reads "Return to Main"
    // and closes only the preferences.
    bool preferencesWindowIsActive() const;
    ViewControllerQV* ondrivuGateController() const;
    void psuedoQuit(QObject* sender);
    Q_INVOKABLE void returnToMain() {}
    // The main menu: the menu bar of the workflow window.
    QMenuBar* mainMenu() const;
    void menuNeedsUpdate(QMenuBar* menu);
    bool validateMenuItem(QAction* item);
    void openHelpLink(QObject* sender);
    void revealLogFile(QObject* sender);

    bool showExpertFeatures() const;
    void setShowExpertFeatures(bool show);
    bool hideExpertFeatures() const;
    void setHideExpertFeatures(bool hide);
    // The installed key monitor (an application-wide event filter), or null before barcodeKeyDownMonitor().
    QObject* eventMonitorKeyDown() const;

    // application:openURLs:
    void applicationOpenURLs(const QList<QUrl>& urls);
    // Takes URLs from later instances and from this one's own arguments to applicationOpenURLs().
    void installURLHandling();

private:
    void refreshMainMenu();
    void orderOutSimpleStart();
    void makeKeyAndOrderFront(QWidget* window);
    void installMainMenu(QMainWindow* window);
    void offerApplicationCommands(QWidget* window);
    struct WindowsState;
    struct WindowsStateDeleter
    {
        void operator()(WindowsState* state) const;
    };
    WindowsState& windows();
    std::unique_ptr<WindowsState, WindowsStateDeleter> m_windows;

    // Launch diagnostics: the relaunch test menu.
    struct MenuDeleter
    {
        void operator()(QMenu* menu) const;
    };
    std::unique_ptr<QMenu, MenuDeleter> m_relaunchTestMenu;
};
