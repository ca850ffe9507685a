// Every control an operator reaches, walked once in the program's wiring on a prepared station:
// the main menu, the context menus of a photo cell and of the template area, the buttons of the
// start panel, the workflow window and each tab of the preferences window. Each enabled control is
// triggered once, with its dialogs answered; a control that reaches nothing (nothing connected, a
// log line saying a scene failed to load, that a part is missing from this station or that nothing
// took the action, the stand-in face of an unregistered editor) fails the walk. A control disabled
// in one state is triggered again in the state that enables it. The walk prints its list: item,
// window, state, what it did.
#include "ProgramStart.h"
#include "ProgramStation.h"

#include "AppDelegate.h"
#include "FileObjectViewController.h"
#include "ImageBrowserViewControllerQV.h"
#include "NSURL_QAVOXMP.h"
#include "NewCustomerPanel.h"
#include "QAVO_CredentialPrefsApplier.h"
#include "QAVO_EditMenu.h"
#include "QAVO_ImageURL.h"
#include "QAVO_prefsHotFolder.h"
#include "QAVO_JobFolders.h"
#include "QAVO_SavedFolderPath.h"
#include "QAVO_TemplateCanvasOwner.h"
#include "QAVO_Template.h"
#include "QAVO_TemplateEditorView2.h"
#include "QAVO_TemplateViewController.h"
#include "QAVO_TransactBackend.h"
#include "QAVO_WorkflowItem.h"
#include "StarterDataSet.h"
#include "ViewControllerQV.h"
#include "WorkflowViewControllerQV.h"
#include "ZoomShiftViewController.h"

#include "CapturedStderr.h"
#include "Fixtures.h"
#include "SpinUntil.h"

#include "Defaults.h"
#include "Logger.h"
#include "Paths.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QLabel>
#include <QSet>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <utility>

namespace {

// Log lines that say a control reached nothing: a scene without its controller, a part this build
// does not have, an action nobody took.
const QStringList kDeadControlSigns = {
    QStringLiteral("Failed to load "),
    QStringLiteral("no controller in this build"),
    QStringLiteral("not implemented"),
    QStringLiteral("not supported"),
    QStringLiteral("not registered"),
    QStringLiteral("nothing in the responder chain took"),
    QStringLiteral("nothing in the active window takes it"),
    QStringLiteral("nothing took"),
    // The program's own lines for a control whose part is missing from the start-up wiring.
    QStringLiteral("no visual searcher is installed"),
    QStringLiteral("no chroma-key editor here"),
    QStringLiteral("no hosted grid is installed"),
};

// The face a popover editor shows when its class was not registered: a control that opens it
// reached nothing.
const QRegularExpression kStandInEditorLabel(QStringLiteral("^.+ is not available on this station\\.$"));

// Controls listed by their presence only, with the reason: triggering them ends the test process.
struct PresenceOnly
{
    QString window;
    QString item;
    QString reason;
};
const QList<PresenceOnly> kCheckedByPresence = {
    {QStringLiteral("start panel"), QStringLiteral("Quit [psuedoQuit]"), QStringLiteral("terminates the application")},
    {QStringLiteral("main menu"), QStringLiteral("Quit"), QStringLiteral("terminates the application when no workflow window is open")},
};

// Known dead controls, each with why it is not mended yet. The walk fails on any dead control not
// named here, and on a name here that is no longer dead, so this list stays true.
const QStringList kKnownDead = {};

// Calls a protected member of QObject through a pointer to it, the one well-defined way.
struct SignalReceivers : QObject
{
    static int count(const QObject* object, const char* signal)
    {
        return (object->*(&SignalReceivers::receivers))(signal);
    }
};

bool isConnected(const QObject* control)
{
    if (const auto* action = qobject_cast<const QAction*>(control)) {
        return action->menu() || SignalReceivers::count(action, SIGNAL(triggered(bool))) > 0
               || SignalReceivers::count(action, SIGNAL(toggled(bool))) > 0;
    }
    const auto* button = qobject_cast<const QAbstractButton*>(control);
    if (!button)
        return true;
    for (const char* signal : {SIGNAL(clicked(bool)), SIGNAL(pressed()), SIGNAL(released()), SIGNAL(toggled(bool)), SIGNAL(stateChanged(int))})
        if (SignalReceivers::count(button, signal) > 0)
            return true;
    if (QButtonGroup* group = button->group())
        for (const char* signal : {SIGNAL(idClicked(int)), SIGNAL(buttonClicked(QAbstractButton*)), SIGNAL(idToggled(int,bool)),
                                   SIGNAL(buttonToggled(QAbstractButton*,bool))})
            if (SignalReceivers::count(group, signal) > 0)
                return true;
    return qobject_cast<const QDialogButtonBox*>(button->parent()) != nullptr;
}

QString plain(QString text)
{
    text.remove(u'&');
    text.replace(u'\n', u' ');
    return text.trimmed();
}

QString describe(const QWidget* widget)
{
    QString text;
    if (const auto* box = qobject_cast<const QMessageBox*>(widget))
        text = box->text();
    if (text.isEmpty())
        text = widget->windowTitle();
    return QStringLiteral("%1 \"%2\"").arg(QLatin1String(widget->metaObject()->className()), plain(text).left(60));
}

// Answers what a control brings up while it runs: a modal dialog, sheet or file panel is cancelled,
// an open popup menu is closed. A special answer may take a dialog.
class DialogAnswerer : public QObject
{
public:
    DialogAnswerer()
    {
        m_timer.setInterval(40);
        connect(&m_timer, &QTimer::timeout, this, &DialogAnswerer::answer);
        m_timer.start();
    }
    std::function<bool(QWidget* dialog)> special;
    // Windows being walked: left open even when they are modal (the preferences as a sheet).
    QSet<QWidget*> leaveOpen;
    bool isSettled() const
    {
        QWidget* modal = QApplication::activeModalWidget();
        return (!modal || leaveOpen.contains(modal)) && !QApplication::activePopupWidget();
    }
    QStringList takeAnswered() { return std::exchange(m_answered, {}); }
    bool hasAnswered() const { return !m_answered.isEmpty(); }

private:
    void answer()
    {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            m_answered.append(QStringLiteral("closed %1").arg(QLatin1String(popup->metaObject()->className())));
            popup->close();
            return;
        }
        // A sheet may be a plain window of its own: the special answer looks at every dialog.
        if (special)
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->isVisible() && qobject_cast<QDialog*>(top) && special(top)) {
                    m_answered.append(QStringLiteral("answered %1").arg(describe(top)));
                    return;
                }
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || leaveOpen.contains(modal))
            return;
        // A file panel is cancelled too: a folder chosen there would move the sitting elsewhere
        // (the customer follows the photos' names) and the walk would go on in another state.
        if (auto* panel = qobject_cast<QFileDialog*>(modal)) {
            m_answered.append(QStringLiteral("file panel came (%1), cancelled")
                                  .arg(panel->fileMode() == QFileDialog::Directory ? QStringLiteral("a folder") : QStringLiteral("a file")));
            panel->reject();
            return;
        }
        m_answered.append(QStringLiteral("cancelled %1").arg(describe(modal)));
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            if (QAbstractButton* escape = box->escapeButton()) {
                escape->click();
                return;
            }
            for (QAbstractButton* button : box->buttons())
                if (box->buttonRole(button) == QMessageBox::RejectRole || box->buttonRole(button) == QMessageBox::NoRole) {
                    button->click();
                    return;
                }
        }
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }

    QTimer m_timer;
    QStringList m_answered;
};

struct Walked
{
    QString item;
    QString window;
    QString state;
    QString did;
};

class ControlWalk
{
public:
    // `handOffLog` is where the desktop's opener of the test writes what it was handed.
    explicit ControlWalk(QString handOffLog)
        : m_handOffLog(std::move(handOffLog))
    {
    }

    DialogAnswerer& answerer() { return m_answerer; }
    // Windows a trigger may open and leave open (the walk goes on in them); with `keepNewWindows`
    // every window it opens stays.
    QSet<QWidget*> keepOpen;
    bool keepNewWindows = false;
    // What the operator sees of the station, told before and after each control.
    std::function<QString()> observe;

    void markTriggered(const QString& window, const QString& key) { m_triggered.insert(window + u'\x1f' + key); }
    bool wasTriggered(const QString& window, const QString& item) const { return m_triggered.contains(window + u'\x1f' + item); }

    // Triggers one control once and records what it did; a dead one becomes a problem.
    void trigger(const QString& window, const QString& state, const QString& item, QObject* control, const std::function<void()>& fire)
    {
        m_triggered.insert(window + u'\x1f' + item);
        QStringList did;
        if (!isConnected(control))
            dead(window, item, QStringLiteral("nothing is connected to it"));
        const QList<QWidget*> before = visibleWindows();
        const QString observedBefore = observe ? observe() : QString();
        QStringList logged;
        {
            CapturedStderr captured;
            fire();
            // Queued work of the control runs, its dialogs are answered.
            spinUntil([this] { return m_answerer.isSettled(); }, 20000);
            spinFor(150);
            logged = captured.lines();
        }
        did += m_answerer.takeAnswered();
        if (const QString observedAfter = observe ? observe() : QString(); observedAfter != observedBefore)
            did.append(QStringLiteral("%1 -> %2").arg(observedBefore, observedAfter));
        for (QWidget* shown : visibleWindows())
            for (QLabel* label : shown->findChildren<QLabel*>())
                if (label->isVisible() && kStandInEditorLabel.match(label->text()).hasMatch())
                    dead(window, item, QStringLiteral("shows \"%1\"").arg(label->text()));
        for (QWidget* window : visibleWindows()) {
            if (before.contains(window) || keepOpen.contains(window))
                continue;
            did.append(QStringLiteral("opened %1").arg(describe(window)));
            if (!keepNewWindows)
                window->close();
        }
        for (const QString& line : std::as_const(logged)) {
            for (const QString& sign : kDeadControlSigns)
                if (line.contains(sign, Qt::CaseInsensitive))
                    dead(window, item, QStringLiteral("logged \"%1\"").arg(line.section(QStringLiteral("] "), 1).left(160)));
            if (line.contains(QStringLiteral("Failed to launch file")))
                did.append(QStringLiteral("handed to the desktop (no opener here)"));
        }
        for (const QString& handed : newHandOffs())
            did.append(QStringLiteral("handed to the desktop's opener: %1").arg(handed));
        if (did.isEmpty())
            did.append(logged.isEmpty() ? QStringLiteral("ran (no dialog, no window, nothing logged)")
                                        : QStringLiteral("ran (%1 log lines)").arg(logged.size()));
        m_list.append({item, window, state, did.join(QStringLiteral("; "))});
    }

    // What came after the last control's trigger was over (a panel opened late) belongs to it.
    void addLateAnswers()
    {
        const QStringList late = m_answerer.takeAnswered();
        if (!late.isEmpty() && !m_list.isEmpty())
            m_list.last().did += QStringLiteral("; ") + late.join(QStringLiteral("; "));
    }

    void listDisabled(const QString& window, const QString& state, const QString& item, const QString& enabledBy)
    {
        m_list.append({item, window, state, QStringLiteral("disabled; enabled by: %1").arg(enabledBy)});
    }
    void listPresence(const QString& window, const QString& item, const QString& reason)
    {
        m_triggered.insert(window + u'\x1f' + item);
        m_list.append({item, window, QStringLiteral("any"), QStringLiteral("checked by presence: %1").arg(reason)});
    }
    void problem(const QString& text) { m_problems.append(text); }

    QStringList problems() const { return m_problems; }
    QStringList deadItems() const { return m_dead; }

    void print() const
    {
        std::printf("\n%-44s | %-26s | %-30s | %s\n", "item", "window", "state", "what it did");
        for (const Walked& entry : m_list)
            std::printf("%-44s | %-26s | %-30s | %s\n", qPrintable(entry.item.left(44)), qPrintable(entry.window), qPrintable(entry.state),
                        qPrintable(entry.did));
        std::printf("%lld items\n", qlonglong(m_list.size()));
        std::fflush(stdout);
    }

private:
    static QList<QWidget*> visibleWindows()
    {
        QList<QWidget*> windows;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && !qobject_cast<QMenu*>(top))
                windows.append(top);
        return windows;
    }
    QStringList newHandOffs()
    {
        QFile file(m_handOffLog);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QStringList all = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        const QStringList fresh = all.mid(m_handOffsSeen);
        m_handOffsSeen = all.size();
        return fresh;
    }
    void dead(const QString& window, const QString& item, const QString& why)
    {
        const QString name = window + QStringLiteral(": ") + item;
        if (!m_dead.contains(name))
            m_dead.append(name);
        if (!kKnownDead.contains(name))
            m_problems.append(QStringLiteral("dead: %1: %2").arg(name, why));
    }

    DialogAnswerer m_answerer;
    QList<Walked> m_list;
    QSet<QString> m_triggered;
    QStringList m_problems;
    QStringList m_dead;
    QString m_handOffLog;
    qsizetype m_handOffsSeen = 0;
};

bool presenceOnly(const QString& window, const QString& item)
{
    for (const PresenceOnly& entry : kCheckedByPresence)
        if (entry.window == window && entry.item == item)
            return true;
    return false;
}

QString presenceReason(const QString& window, const QString& item)
{
    for (const PresenceOnly& entry : kCheckedByPresence)
        if (entry.window == window && entry.item == item)
            return entry.reason;
    return {};
}

} // namespace

namespace {

const QString kCustomer = QStringLiteral("WALK");
const QString kStartPanel = QStringLiteral("start panel");
const QString kMainMenu = QStringLiteral("main menu");
const QString kPhotoCell = QStringLiteral("photo cell menu");
const QString kTemplateArea = QStringLiteral("template area menu");
const QString kWorkflow = QStringLiteral("workflow window");
const QString kZoomShift = QStringLiteral("zoom/shift pane");

// Main menu commands that leave the sitting, cancelled or not: Return to Main, Preview Images and
// the two folder openers (they close the customer before they ask for the folder).
const QStringList kEndSitting = {QStringLiteral("terminate:"), QStringLiteral("previewImages:"), QStringLiteral("openDocument:"),
                                 QStringLiteral("openCustomFolder:")};

// What enables a control that the walk found disabled in every state it reached, by item. A control
// disabled everywhere and missing here fails the walk. The walk reaches the state of every control
// it found disabled so far; these stay for the editing commands, which follow the keyboard focus.
const QMap<QString, QString> kEnabledElsewhere = {
    {QStringLiteral("Edit → Copy"), QStringLiteral("a text field with a selection in the active window")},
    {QStringLiteral("Edit → Delete"), QStringLiteral("a text field with a selection in the active window")},
    {QStringLiteral("Edit → Paste"), QStringLiteral("a text field with focus and text on the clipboard")},
    {QStringLiteral("Edit → Select All"), QStringLiteral("a text field with focus in the active window")},
};

class ProgramControlWalk : public testing::Test
{
protected:
    void SetUp() override
    {
        startTheProgram();
        // The "nothing takes it" lines are debug lines.
        Logger::setLogLevel(1);
        ASSERT_TRUE(scratch.isValid());
        const QDir root(scratch.path());
        StarterDataSet::Written written;
        QString why;
        ASSERT_TRUE(ProgramStation::writeStarterStation(scratch.path(), &written, &hotFolder, &why)) << why.toStdString();
        Defaults& defaults = Defaults::standard();
        // The processor is not part of the walk.
        defaults.setBool(QStringLiteral("prefAutoLaunchQAVOProcessor"), false);
        defaults.setBool(QStringLiteral("prefCustomerOrderMode"), true);
        defaults.setBool(QStringLiteral("prefShoppingCartMode"), true);
        // A default zoom/shift set, which Apply Default Settings… applies.
        defaults.setBool(QStringLiteral("prefApplyDefaultSettingsZoomShift"), true);
        defaults.setObject(QStringLiteral("zsrfSavedSettings"),
                           QVariantMap{{QStringLiteral("Default"), QVariantMap{{QStringLiteral("rotation"), 0.0}}}});
        QDir().mkpath(root.filePath(QStringLiteral("images")));
        QAVO_SavedFolderPath::withURL(QUrl::fromLocalFile(root.filePath(QStringLiteral("images"))))
            .saveToUserDefaultsWithKey(QStringLiteral("prefSavedFolderMainImages"));
        // A backup folder is chosen, its copying still off: the preferences can reveal it and
        // switch the copying on.
        QDir().mkpath(root.filePath(QStringLiteral("backup")));
        QAVO_SavedFolderPath backup = QAVO_SavedFolderPath::withURL(QUrl::fromLocalFile(root.filePath(QStringLiteral("backup"))));
        backup.setEnabled(false);
        backup.saveToUserDefaultsWithKey(QAVO_prefsHotFolder::kBackupIncomingKey);
        // A credentials file on the desktop, where the launch looks for one: the server settings
        // come from it.
        const QString desktop = Paths::desktop();
        QDir().mkpath(desktop);
        QFile credentials(QDir(desktop).filePath(QStringLiteral("credentials_walk.xml")));
        ASSERT_TRUE(credentials.open(QIODevice::WriteOnly));
        credentials.write("<credentials>\n<bq5_account>walk</bq5_account>\n<bq5_location>WALK-0001</bq5_location>\n</credentials>\n");
        credentials.close();
        credentials.setPermissions(QFile::ReadOwner | QFile::WriteOwner);

        // The desktop's opener (the file manager, the browser) is an outside program: a stand-in
        // on the PATH keeps what it is handed.
        const QString bin = root.filePath(QStringLiteral("bin"));
        QDir().mkpath(bin);
        handOffLog = root.filePath(QStringLiteral("handed.txt"));
        QFile opener(QDir(bin).filePath(QStringLiteral("gio")));
        ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
        opener.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '%1'\n").arg(handOffLog).toUtf8());
        opener.close();
        opener.setPermissions(opener.permissions() | QFile::ExeOwner);
        qputenv("PATH", (bin + u':' + qEnvironmentVariable("PATH")).toUtf8());
        // The point-of-sale program is an outside peer too: it is asked, and never answers.
        QAVO_TransactBackend::setURLOpener([](const QUrl&) { return true; });
    }
    void TearDown() override
    {
        QAVO_TransactBackend::setURLOpener({});
        if (delegate) {
            if (ImageBrowserViewControllerQV* images = browser())
                images->disableHotFolder();
            delegate.reset();
        }
        spinFor(100);
    }

    ImageBrowserViewControllerQV* browser() const
    {
        ViewControllerQV* content = delegate ? delegate->vcqv() : nullptr;
        return content ? qobject_cast<ImageBrowserViewControllerQV*>(content->imageBrowserViewController()) : nullptr;
    }
    // Photos arrive in the hot folder whole, as a camera writes them.
    bool dropPhotos(int first, int count)
    {
        return ProgramStation::dropPhotos(scratch.path(), hotFolder, kCustomer, first, count);
    }
    bool waitForPhotos(int count)
    {
        return ProgramStation::waitForPhotos([this] { return browser(); }, count);
    }
    QList<QAVO_WorkflowItem*> photoCells() const
    {
        QList<QAVO_WorkflowItem*> cells;
        for (QAVO_WorkflowItem* cell : delegate->windowControllerWorkflow()->findChildren<QAVO_WorkflowItem*>())
            if (cell->isVisible() && cell->imageItem())
                cells.append(cell);
        return cells;
    }

    QTemporaryDir scratch;
    QString hotFolder;
    QString handOffLog;
    std::unique_ptr<AppDelegate> delegate;
};

// The last lines of the program's log, for a failure's message.
QString logTail()
{
    Logger::flush();
    QFile file(Logger::logFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n').mid(-1).join(u'\n').right(6000);
}

QString buttonName(const QAbstractButton* button)
{
    QString name = plain(button->text());
    if (name.isEmpty())
        name = button->toolTip().isEmpty() ? button->objectName() : plain(button->toolTip()).left(40);
    if (name.isEmpty())
        name = QLatin1String(button->metaObject()->className());
    // Several controls share a title ("Reveal", "Choose…"): the object name tells them apart.
    if (!button->objectName().isEmpty() && button->objectName() != name)
        name += QStringLiteral(" [%1]").arg(button->objectName());
    return name;
}

// The visible buttons below `root`, in the order a reader meets them.
QList<QAbstractButton*> visibleButtons(QWidget* root)
{
    QList<QAbstractButton*> buttons;
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>())
        if (button->isVisibleTo(root->window()) && button->isVisible())
            buttons.append(button);
    return buttons;
}

} // namespace

TEST_F(ProgramControlWalk, EveryControlReachesARealPart)
{
    delegate = std::make_unique<AppDelegate>();
    // The launch: its first half (the registered defaults, the bindings, the URL handling) whole;
    // of the second half, which starts the watchdog that the walk has no use for, the job folders
    // (orders go there), the credentials file and what the windows need: windows that come and go let the start panel
    // check whether it is needed.
    delegate->applicationWillFinishLaunching();
    QAVO_JobFolders::initialize();
    QAVO_CredentialPrefsApplier::applyFirstBQ5();
    ASSERT_TRUE(spinUntil([] { return !QAVO_CredentialPrefsApplier::sourceURL().isEmpty(); }, 10000))
        << "the credentials file on the desktop was not taken";
    qApp->installEventFilter(delegate.get());
    delegate->instantiateWorkflowWindowController();
    QMainWindow* workflowWindow = delegate->windowControllerWorkflow();
    ASSERT_TRUE(workflowWindow);
    ControlWalk walk(handOffLog);
    // The list is printed however the walk ends.
    const std::unique_ptr<ControlWalk, void (*)(ControlWalk*)> printAtEnd(&walk, [](ControlWalk* walked) { walked->print(); });
    walk.keepOpen = {workflowWindow};
    QMap<QString, QString> disabledEverywhere;   // item -> window
    auto buttonsOf = [&](QWidget* root, const QString& window, const QString& state, const std::function<bool(QAbstractButton*)>& skip) {
        // A control may rebuild the ones beside it: each is looked at only while it lives.
        QList<QPointer<QAbstractButton>> buttons;
        for (QAbstractButton* button : visibleButtons(root))
            buttons.append(button);
        for (QAbstractButton* button : buttons) {
            if (!button || !button->isVisible())
                continue;
            const QString name = buttonName(button);
            if (walk.wasTriggered(window, name) || (skip && skip(button)))
                continue;
            if (presenceOnly(window, name)) {
                walk.listPresence(window, name, presenceReason(window, name));
                continue;
            }
            if (!button->isEnabled()) {
                disabledEverywhere.insert(name, window);
                continue;
            }
            disabledEverywhere.remove(name);
            QPointer<QAbstractButton> guarded(button);
            walk.trigger(window, state, name, button, [guarded] {
                if (guarded)
                    guarded->click();
            });
        }
    };

    // The new-customer sheet is answered with the walk's customer wherever it comes, so that the
    // walk goes on in the same sitting.
    // A photo's saved settings are removed for real, so that Edit → Undo has a step to take back.
    walk.answerer().special = [](QWidget* dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(dialog); box && box->text().startsWith(QLatin1String("Really Remove All Saved Settings"))) {
            for (QAbstractButton* button : box->buttons())
                if (box->buttonRole(button) == QMessageBox::AcceptRole) {
                    button->click();
                    return true;
                }
        }
        auto* sheet = qobject_cast<NewCustomerPanel*>(dialog);
        if (!sheet)
            return false;
        sheet->nameField()->setText(kCustomer);
        sheet->goButton()->click();
        return true;
    };

    // ---- The start panel: the windows it opens are closed again; Start Sitting comes last.
    delegate->showSimpleStart();
    QWidget* panel = delegate->panelSimpleStart();
    ASSERT_TRUE(spinUntil([&] { return panel->isVisible(); }));
    walk.keepOpen.insert(panel);
    for (const QString& objectName : {QStringLiteral("editTemplates"), QStringLiteral("showPreferencesWindow"), QStringLiteral("previewImages"),
                                      QStringLiteral("psuedoQuit"), QStringLiteral("startSitting")}) {
        auto* button = panel->findChild<QPushButton*>(objectName);
        ASSERT_TRUE(button) << objectName.toStdString();
        const QString name = buttonName(button);
        if (presenceOnly(kStartPanel, name)) {
            walk.listPresence(kStartPanel, name, presenceReason(kStartPanel, name));
            continue;
        }
        // The windows the buttons before it opened are closed: the panel is back.
        ASSERT_TRUE(spinUntil([&] { return button->isVisible() && button->isEnabled(); }, 10000))
            << objectName.toStdString() << ": the start panel did not come back";
        // Previewing and the sitting go on in the windows they open.
        walk.keepNewWindows = objectName == QLatin1String("previewImages") || objectName == QLatin1String("startSitting");
        walk.trigger(kStartPanel, QStringLiteral("at start"), name, button, [button] { button->click(); });
        walk.keepNewWindows = false;
        if (objectName == QLatin1String("previewImages")) {
            // Back to the start panel, as Images → Return to Main does.
            // Its folder panel comes once the browser has set itself up; cancelled, the workflow
            // window may go at once.
            spinUntil([&] { return walk.answerer().hasAnswered(); }, 10000);
            walk.addLateAnswers();
            if (workflowWindow->isVisible() && browser())
                browser()->performMenuAction(QStringLiteral("terminate:"), nullptr);
            ASSERT_TRUE(spinUntil([&] { return panel->isVisible(); })) << "the start panel did not come back";
        }
    }
    ImageBrowserViewControllerQV* images = browser();
    ASSERT_TRUE(images);
    walk.observe = [&] {
        ImageBrowserViewControllerQV* shown = browser();
        return shown ? QStringLiteral("customer %1, %2 photos, %3 marked")
                           .arg(shown->customerName())
                           .arg(shown->imagesAvailableForMarking().size())
                           .arg(shown->imageItemsMarked().size())
                     : QString();
    };
    ASSERT_TRUE(spinUntil([&] { return images->customerName() == kCustomer; })) << images->customerName().toStdString();
    ASSERT_TRUE(spinUntil([&] { return images->fileEvents().contains(ImageBrowserViewControllerQV::kFileEventsImagesHotKey); }))
        << "the hot folder is not watched; the log ends:\n" << logTail().toStdString();
    ASSERT_TRUE(dropPhotos(1, 3));
    ASSERT_TRUE(waitForPhotos(3)) << "the browser lists " << images->imagesAvailableForMarking().size() << " photos; the log ends:\n"
                                  << logTail().toStdString();
    // Where the sitting's photos are kept: another customer of the day joins them later.
    const QString sittingFolder = QFileInfo(images->imagesAvailableForMarking().first()->URL().toLocalFile()).absolutePath();

    // Commands that take photos away (remove, trash) leave the next command fewer: fresh photos
    // arrive through the hot folder and the state's marks are set again.
    int nextPhoto = 4;
    int marksOfState = 0;
    auto restoreState = [&] {
        ImageBrowserViewControllerQV* shown = browser();
        if (!shown || shown->customerName() != kCustomer)
            return;
        const int missing = 3 - int(shown->imagesAvailableForMarking().size());
        if (missing > 0 && dropPhotos(nextPhoto, missing)) {
            nextPhoto += missing;
            waitForPhotos(3);
        }
        if (int(shown->imageItemsMarked().size()) != marksOfState) {
            QSet<qsizetype> marks;
            for (int index = 0; index < marksOfState; ++index)
                marks.insert(index);
            if (marks.isEmpty())
                shown->unmarkAllImages(nullptr);
            else
                shown->markImagesInIndexSet(marks, true);
            spinUntil([&] { return int(shown->imageItemsMarked().size()) == marksOfState; }, 5000);
        }
    };

    // ---- The main menu, validated as opening each menu does, in the states that enable its items.
    QMenuBar* bar = delegate->mainMenu();
    ASSERT_TRUE(bar);
    QMap<QString, QString> pendingMenuItems;   // key -> name
    auto walkMenuBar = [&](const QString& state, bool last) {
        for (QAction* top : bar->actions()) {
            QMenu* menu = top->menu();
            if (!menu || !top->isVisible())
                continue;
            Q_EMIT menu->aboutToShow();
            // A menu refilled as it opens deletes the rows it added before.
            QList<QPointer<QAction>> items;
            for (QAction* item : menu->actions())
                items.append(item);
            for (QAction* item : items) {
                // A disabled row without a command is a heading ("Today's Customers").
                if (!item || item->isSeparator() || !item->isVisible() || item->menu() || (!item->isEnabled() && item->data().isNull()))
                    continue;
                const QString name = plain(menu->title()) + QStringLiteral(" → ") + plain(item->text());
                // Items that rename themselves ("Undo Remove …") are known by their command.
                const QString key = item->data().toString().isEmpty() ? name
                                                                      : plain(menu->title()) + QStringLiteral(" → ") + item->data().toString();
                // Commands that end the sitting (even when their panel is cancelled) are walked last.
                const QString action = item->data().toString();
                const bool quits = action == QLatin1String("psuedoQuit:");
                const bool endsSitting = quits || kEndSitting.contains(action);
                if (walk.wasTriggered(kMainMenu, key) || (endsSitting && !last))
                    continue;
                if (quits && item->text().startsWith(QLatin1String("Quit"))) {
                    walk.listPresence(kMainMenu, name, presenceReason(kMainMenu, QStringLiteral("Quit")));
                    continue;
                }
                if (!item->isEnabled()) {
                    pendingMenuItems.insert(key, name);
                    continue;
                }
                pendingMenuItems.remove(key);
                walk.markTriggered(kMainMenu, key);
                QPointer<QAction> guarded(item);
                walk.trigger(kMainMenu, state, name, item, [guarded] {
                    if (guarded)
                        guarded->trigger();
                });
                if (!last)
                    restoreState();
                Q_EMIT menu->aboutToShow();
            }
            Q_EMIT menu->aboutToHide();
        }
    };
    // The Edit menu follows the active window, as the window system reports it.
    QAVO_EditMenu::windowDidBecomeActive(workflowWindow);
    walkMenuBar(QStringLiteral("sitting, 3 photos"), false);
    marksOfState = 1;
    restoreState();
    ASSERT_EQ(images->imageItemsMarked().size(), 1) << "customer " << images->customerName().toStdString() << ", "
                                                    << images->imagesAvailableForMarking().size() << " photos";
    walkMenuBar(QStringLiteral("sitting, 1 photo marked"), false);

    // ---- A photo cell's context menu. Move to Trash takes the photo away: it comes last.
    restoreState();
    // One command at a time: a command may take the cell away, the next one opens the menu of the
    // first cell anew.
    auto walkCellMenu = [&](const QString& state, bool last) {
        for (;;) {
            const QList<QAVO_WorkflowItem*> shown = photoCells();
            QMenu* menu = shown.isEmpty() ? nullptr : shown.first()->contextMenu();
            if (!menu) {
                walk.problem(QStringLiteral("no photo cell with a context menu"));
                return;
            }
            Q_EMIT menu->aboutToShow();
            QAction* next = nullptr;
            for (QAction* item : menu->actions()) {
                // Rows without an action name are the photo's information, not commands.
                const QString action = item->property("qavoActionName").toString();
                if (item->isSeparator() || item->menu() || (!item->isEnabled() && action.isEmpty()))
                    continue;
                const QString name = plain(item->text());
                const bool trashes = action == QLatin1String("moveToTrash:");
                if (walk.wasTriggered(kPhotoCell, name) || trashes != last)
                    continue;
                if (!item->isEnabled()) {
                    disabledEverywhere.insert(name, kPhotoCell);
                    continue;
                }
                disabledEverywhere.remove(name);
                next = item;
                break;
            }
            Q_EMIT menu->aboutToHide();
            if (!next)
                return;
            QPointer<QAction> guarded(next);
            walk.trigger(kPhotoCell, state, plain(next->text()), next, [guarded] {
                if (guarded)
                    guarded->trigger();
            });
            restoreState();
        }
    };
    walkCellMenu(QStringLiteral("sitting, 1 photo marked"), false);
    // The cell's removal of saved settings left a step to undo (and, once undone, to redo) in the
    // workflow window, active again now that the windows the cell opened are closed.
    QAVO_EditMenu::windowDidBecomeActive(workflowWindow);
    walkMenuBar(QStringLiteral("sitting, a step to undo"), false);
    walkMenuBar(QStringLiteral("sitting, a step to redo"), false);

    // ---- The template area's context menu, on the photo slot of the template it shows.
    auto visibleCanvas = [&]() -> QAVO_TemplateEditorView2* {
        for (auto* view : workflowWindow->findChildren<QAVO_TemplateEditorView2*>())
            if (view->isVisible())
                return view;
        return nullptr;
    };
    auto* canvas = visibleCanvas();
    if (!canvas) {
        walk.problem(QStringLiteral("the workflow window shows no template area"));
    } else {
        QMenu menu(QStringLiteral("Template Context Menu"));
        canvas->menuNeedsUpdate(&menu, QPointF(canvas->width() / 2.0, canvas->height() / 2.0));
        if (QAVO_WorkflowCanvasOwner* owner = canvas->workflowOwner())
            owner->canvasMenuNeedsUpdate(&menu);
        if (menu.isEmpty())
            walk.problem(QStringLiteral("the template area's context menu is empty in the middle of the template"));
        for (QAction* item : menu.actions()) {
            if (item->isSeparator() || item->menu() || !item->isEnabled())
                continue;
            QPointer<QAction> guarded(item);
            walk.trigger(kTemplateArea, QStringLiteral("sitting, template shown"), plain(item->text()), item, [guarded] {
                if (guarded)
                    guarded->trigger();
            });
        }
    }

    // ---- The workflow window's buttons: first as the sitting stands, then with the cart holding
    // a job (the package button puts the marked photo's job there).
    // Its Return to Main ends the sitting: it comes last.
    auto returnsToMain = [](QAbstractButton* button) { return button->objectName() == QLatin1String("buttonReturnToMain"); };
    // The package pane's configure command draws the package-button editor's layout in place of
    // the station's set, whose package button the cart's walk needs: it comes with the last pass.
    auto drawsTheEditorsButtons = [](QAbstractButton* button) { return button->property("action").toString() == QLatin1String("configure:"); };
    auto leavesTheSitting = [&](QAbstractButton* button) { return returnsToMain(button) || drawsTheEditorsButtons(button); };
    restoreState();
    buttonsOf(workflowWindow, kWorkflow, QStringLiteral("sitting, 1 photo marked"), leavesTheSitting);
    // The layout switches walked above hid the templates and the column: walked again, they show
    // them, and the template takes a photo again.
    restoreState();
    buttonsOf(workflowWindow, kWorkflow, QStringLiteral("sitting, templates hidden"), leavesTheSitting);
    restoreState();
    // A photo clicked goes into the template: the package buttons can make its order.
    auto* workflow = qobject_cast<WorkflowViewControllerQV*>(delegate->vcqv());
    // One click on the strip's first photo, once the strip shows it after the layout switches.
    auto putPhotoInTemplate = [&] {
        if (!workflow || !spinUntil([&] { return !photoCells().isEmpty(); }))
            return false;
        QAVO_WorkflowItem* first = photoCells().first();
        QTest::mouseClick(first, Qt::LeftButton, {}, first->rect().center());
        return spinUntil([&] { return workflow->canOutputImages(); }, 20000);
    };
    if (!putPhotoInTemplate())
        walk.problem(QStringLiteral("a photo clicked does not go into the template: the package buttons stay disabled"));
    // The template's photo with settings of its own: they can be applied to the other photos.
    if (const QUrl shown = browser() ? browser()->urlImage() : QUrl(); shown.isLocalFile()) {
        if (!NSURL_QAVOXMP::setQavoXMP(shown, QVariantMap{{QStringLiteral("image1"), QVariantMap{{QStringLiteral("rotation"), 0.5}}}}))
            walk.problem(QStringLiteral("the settings of the template's photo could not be written"));
        walkMenuBar(QStringLiteral("sitting, template photo has settings"), false);
    } else {
        walk.problem(QStringLiteral("a photo clicked into the template is not the browser's current photo"));
    }
    // ---- The zoom/shift pane: its photo controls act on the photo that has the focus in the
    // template and are off while none has it. A click on the template's photo gives it the focus
    // (and, in the cart's layout, shows the pane in its popover). Its Close comes last.
    auto* pane = workflowWindow->findChild<ZoomShiftViewController*>();
    if (QAVO_TemplateEditorView2* shown = visibleCanvas(); !pane || !shown) {
        walk.problem(QStringLiteral("the workflow window has no zoom/shift pane"));
    } else {
        const QString enabledBy = QStringLiteral("a click on the template's photo");
        if (!pane->hasPhoto()) {
            for (QAbstractButton* button : pane->findChildren<QAbstractButton*>())
                if (!button->isEnabledTo(pane))
                    walk.listDisabled(kZoomShift, QStringLiteral("sitting, no photo focused in the template"), buttonName(button), enabledBy);
        }
        // The canvas's Zoom/Shift mode, which the mode buttons walked above may have left.
        if (auto* mode = workflowWindow->findChild<QAbstractButton*>(QStringLiteral("ZoomShift")); mode && mode->isVisible() && mode->isEnabled())
            mode->click();
        QTest::mouseClick(shown, Qt::LeftButton, {}, shown->rect().center());
        if (!spinUntil([&] { return pane->hasPhoto() && pane->isVisible(); }, 20000)) {
            walk.problem(QStringLiteral("%1 gives the zoom/shift pane no photo (mode %2, pane %3, photo %4)")
                             .arg(enabledBy)
                             .arg(shown->workflowOwner() ? shown->workflowOwner()->operationMode() : -1)
                             .arg(pane->isVisible() ? QStringLiteral("shown") : QStringLiteral("hidden"))
                             .arg(pane->hasPhoto() ? QStringLiteral("focused") : QStringLiteral("none")));
        } else {
            const QString focused = QStringLiteral("sitting, a photo focused in the template");
            auto closes = [](QAbstractButton* button) { return plain(button->text()) == QLatin1String("Close"); };
            // The settings the photo's layer keeps in the template file are walked apart, in the
            // order save, load, remove: loading and removing need some kept, and saving and
            // removing rewrite the file, which the templates list loads again (the photo then goes
            // into the fresh template and gets the focus again).
            const auto keepsTemplateSettings = [](QAbstractButton* button) {
                const QString action = button->property("action").toString();
                return action == QLatin1String("saveSettingsToTemplate:") || action == QLatin1String("loadSettingsFromTemplate:")
                       || action == QLatin1String("removeSettingsFromTemplate:");
            };
            buttonsOf(pane, kZoomShift, focused, [&](QAbstractButton* button) { return closes(button) || keepsTemplateSettings(button); });
            for (QAbstractButton* button : pane->findChildren<QAbstractButton*>())
                if (!button->isEnabledTo(pane) && !keepsTemplateSettings(button))
                    walk.problem(QStringLiteral("zoom/shift pane: %1 stays disabled with a photo focused").arg(buttonName(button)));
            QAVO_TemplateViewController* area = workflow ? workflow->templateViewController() : nullptr;
            const auto focusAgainInTheReloadedTemplate = [&](const QAVO_TemplatePtr& before) {
                if (!area || !spinUntil([&] { return area->templateObject() && area->templateObject() != before; }, 20000))
                    return false;
                return spinUntil(
                    [&] {
                        QList<QAVO_WorkflowItem*> cells = photoCells();
                        QAVO_TemplateEditorView2* reloaded = visibleCanvas();
                        if (cells.isEmpty() || !reloaded)
                            return false;
                        QTest::mouseClick(cells.first(), Qt::LeftButton, {}, cells.first()->rect().center());
                        QTest::mouseClick(reloaded, Qt::LeftButton, {}, reloaded->rect().center());
                        return spinUntil([&] { return pane->hasPhoto() && pane->isVisible(); }, 5000);
                    },
                    60000);
            };
            for (const QString& action : {QStringLiteral("saveSettingsToTemplate:"), QStringLiteral("loadSettingsFromTemplate:"),
                                          QStringLiteral("removeSettingsFromTemplate:")}) {
                const QAVO_TemplatePtr before = area ? area->templateObject() : nullptr;
                const bool rewritesTheFile = action != QLatin1String("loadSettingsFromTemplate:");
                buttonsOf(pane, kZoomShift,
                          action == QLatin1String("saveSettingsToTemplate:") ? focused
                                                                             : QStringLiteral("sitting, the photo's layer keeps settings"),
                          [&action](QAbstractButton* button) { return button->property("action").toString() != action; });
                if (rewritesTheFile && !focusAgainInTheReloadedTemplate(before))
                    walk.problem(QStringLiteral("zoom/shift pane: after %1 the template is not loaded again with the photo focused").arg(action));
            }
            buttonsOf(pane, kZoomShift, focused, nullptr);
        }
    }
    // The cart's own buttons are walked with a job selected there, whether or not the package
    // button's job has reached the cart by the time the walk comes to them.
    QTableView* cart = nullptr;
    for (auto* table : workflowWindow->findChildren<QTableView*>())
        if (table->isVisible() && table->parent() && table->parent()->inherits("ShoppingCartViewController"))
            cart = table;
    QWidget* cartView = cart ? cart->parentWidget() : nullptr;
    buttonsOf(workflowWindow, kWorkflow, QStringLiteral("sitting, a photo in the template"),
              [&](QAbstractButton* button) { return leavesTheSitting(button) || (cartView && cartView->isAncestorOf(button)); });
    QAbstractButton* package = nullptr;
    for (QAbstractButton* button : visibleButtons(workflowWindow))
        if (!package && buttonName(button) == QLatin1String("Starter Package"))
            package = button;
    // A job in the cart, selected: the package button puts one there when the cart is empty.
    auto selectJobInCart = [&] {
        restoreState();
        if (!cart || !package) {
            walk.problem(QStringLiteral("the workflow window shows no cart or no package button"));
            return false;
        }
        if (cart->model()->rowCount() == 0) {
            if (!putPhotoInTemplate() || !spinUntil([&] { return package->isEnabled(); })) {
                walk.problem(QStringLiteral("the package button stays disabled with a photo in the template"));
                return false;
            }
            package->click();
            if (!spinUntil([&] { return cart->model()->rowCount() > 0; })) {
                walk.problem(QStringLiteral("the package button put no job into the cart"));
                return false;
            }
        }
        cart->selectRow(0);
        return spinUntil([&] { return cart->selectionModel() && cart->selectionModel()->hasSelection(); });
    };
    // One button at a time, each with a job selected; Remove All, which empties the cart, last.
    if (cartView) {
        const QList<QAbstractButton*> cartButtons = visibleButtons(cartView);
        QList<QPointer<QAbstractButton>> order;
        for (QAbstractButton* button : cartButtons)
            if (plain(button->text()) != QLatin1String("Remove All"))
                order.append(button);
        for (QAbstractButton* button : cartButtons)
            if (plain(button->text()) == QLatin1String("Remove All"))
                order.append(button);
        for (const QPointer<QAbstractButton>& next : order) {
            if (!next || !selectJobInCart())
                continue;
            const QString name = plain(next->text());
            const int rows = cart->model()->rowCount();
            buttonsOf(cartView, kWorkflow, QStringLiteral("sitting, a job selected in the cart"),
                      [&](QAbstractButton* button) { return button != next; });
            // The cart lists what its folder holds: a removal shows once the job has left it, and
            // the next button finds no job that is gone already.
            if (name.startsWith(QLatin1String("Remove")) && !spinUntil([&] { return cart->model()->rowCount() < rows; }, 20000))
                walk.problem(QStringLiteral("the cart's %1 left its job in the cart").arg(name));
        }
    } else {
        walk.problem(QStringLiteral("the workflow window shows no cart"));
    }
    // The cart is walked: the package pane's configure command may now draw the editor's layout.
    buttonsOf(workflowWindow, kWorkflow, QStringLiteral("sitting, the cart walked"),
              [&](QAbstractButton* button) { return !drawsTheEditorsButtons(button); });
    {
        bool walked = false;
        for (QAbstractButton* button : workflowWindow->findChildren<QAbstractButton*>())
            walked = walked || (drawsTheEditorsButtons(button) && walk.wasTriggered(kWorkflow, buttonName(button)));
        if (!walked)
            walk.problem(QStringLiteral("the package pane's configure command was not walked"));
    }
    // The customer queue and the customer information (names from the information layout) belong
    // to their modes: switched on for one walk of the main menu, then back.
    {
        Defaults& defaults = Defaults::standard();
        const QVariant baseNameMode = defaults.objectForKey(QStringLiteral("prefBaseNameMode"));
        defaults.setBool(QStringLiteral("prefCustomerNameQueueMode"), true);
        defaults.setObject(QStringLiteral("prefBaseNameMode"), 3);
        const auto inModes = [&](bool on) {
            ImageBrowserViewControllerQV* shown = browser();
            return shown && shown->customerQueueMode() == on && (shown->modeBaseName() == 3) == on;
        };
        if (spinUntil([&] { return inModes(true); }, 10000)) {
            walkMenuBar(QStringLiteral("sitting, queue and information modes"), false);
            // The browser's customer-information button shows in the information mode.
            buttonsOf(workflowWindow, kWorkflow, QStringLiteral("sitting, queue and information modes"), leavesTheSitting);
            defaults.setBool(QStringLiteral("prefShowCustomerInfo"), true);
        } else
            walk.problem(QStringLiteral("the sitting does not enter the customer queue and information modes"));
        defaults.setBool(QStringLiteral("prefCustomerNameQueueMode"), false);
        defaults.setObject(QStringLiteral("prefBaseNameMode"), baseNameMode.isValid() ? baseNameMode : QVariant(0));
        spinUntil([&] { return inModes(false); }, 10000);
        restoreState();
    }

    // ---- Then what takes the photo away and what ends the sitting.
    walkCellMenu(QStringLiteral("sitting, 1 photo marked"), true);
    buttonsOf(workflowWindow, kWorkflow, QStringLiteral("sitting"), nullptr);
    walkMenuBar(QStringLiteral("sitting"), true);

    // ---- Last, the preferences window (its switches change the station's layout), tab by tab; a control disabled until something is chosen is
    // tried again with the first row of the tab's lists selected.
    // Over the workflow window they are a sheet: the walk leaves them open while it walks them. A
    // control that closes them (the window goes with its controls) has them opened anew.
    QPointer<QWidget> preferences;
    QPointer<QTabWidget> tabs;
    auto openPreferences = [&] {
        if (preferences && preferences->isVisible())
            return true;
        preferences = delegate->panelPreferences();
        walk.keepOpen.insert(preferences);
        walk.answerer().leaveOpen.insert(preferences);
        delegate->showPreferencesWindow(nullptr);
        tabs = preferences->findChild<QTabWidget*>(QStringLiteral("tabView"));
        return spinUntil([&] { return preferences && preferences->isVisible(); }) && tabs;
    };
    // An alternate images folder, chosen once the sitting is over (it may take the sitting's
    // photos): the preferences can reveal it.
    QDir().mkpath(QDir(scratch.path()).filePath(QStringLiteral("alternate")));
    QAVO_SavedFolderPath::withURL(QUrl::fromLocalFile(QDir(scratch.path()).filePath(QStringLiteral("alternate"))))
        .saveToUserDefaultsWithKey(QAVO_prefsHotFolder::kMainImagesAlternateKey);
    ASSERT_TRUE(openPreferences());
    // Closing buttons leave the window: they come last.
    auto closes = [](QAbstractButton* button) { return button->text().contains(QLatin1String("Close")); };
    for (int index = 0; openPreferences() && index < tabs->count(); ++index) {
        tabs->setCurrentIndex(index);
        spinFor(100);
        const QString window = QStringLiteral("preferences: %1").arg(plain(tabs->tabText(index)));
        buttonsOf(tabs->widget(index), window, QStringLiteral("preferences open"), closes);
        if (!openPreferences())
            break;
        tabs->setCurrentIndex(index);
        QWidget* page = tabs->widget(index);
        for (QAbstractItemView* view : page->findChildren<QAbstractItemView*>()) {
            if (!view->isVisible() || !view->model() || view->model()->rowCount() == 0)
                continue;
            const QModelIndex first = view->model()->index(0, 0);
            view->setCurrentIndex(first);
            if (view->selectionModel())
                view->selectionModel()->select(first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        }
        spinFor(100);
        buttonsOf(page, window, QStringLiteral("preferences, a row selected"), closes);
    }
    if (openPreferences())
        buttonsOf(preferences, QStringLiteral("preferences"), QStringLiteral("preferences open"),
                  [&](QAbstractButton* button) { return tabs && tabs->isAncestorOf(button); });
    // Edit → Cut takes the selection of a text field in the active window: a field of the
    // preferences holds a selected text.
    if (openPreferences()) {
        QLineEdit* field = nullptr;
        for (QLineEdit* line : preferences->findChildren<QLineEdit*>())
            if (!field && line->isVisible() && line->isEnabled() && !line->isReadOnly() && line->echoMode() == QLineEdit::Normal)
                field = line;
        preferences->activateWindow();
        if (!field || !spinUntil([&] { return QApplication::activeWindow() == preferences->window(); }, 5000)) {
            walk.problem(QStringLiteral("the preferences show no text field to select in, or do not become active"));
        } else {
            field->setFocus(Qt::OtherFocusReason);
            field->setText(QStringLiteral("walk"));
            field->selectAll();
            QAVO_EditMenu::windowDidBecomeActive(preferences);
            walkMenuBar(QStringLiteral("preferences, a text selected"), false);
        }
    }
    walk.answerer().leaveOpen.clear();
    walk.keepOpen.remove(preferences);
    if (preferences && preferences->isVisible())
        delegate->closePreferencesWindow(nullptr);
    // Without the sitting they are a window of their own, which the command leaves open: closed
    // as its close box does.
    if (preferences && preferences->isVisible())
        preferences->window()->close();

    // ---- Last, previewing the day's photos, with a second customer beside the walk's: the day's
    // customers can be gone through, and in multi-code mode more customers added.
    {
        const QString other = QDir(sittingFolder).filePath(QStringLiteral("OTHR_0001.jpg"));
        if (!QavoTest::makeJpeg(other, {300, 200}))
            walk.problem(QStringLiteral("no photo of a second customer could be written"));
        Defaults& defaults = Defaults::standard();
        defaults.setBool(QStringLiteral("prefGoDirectlyToTodaysFolder"), true);
        defaults.setBool(QStringLiteral("prefMultiCodeMode"), true);
        if (!spinUntil([&] { return !preferences || !preferences->isVisible(); }))
            walk.problem(QStringLiteral("the preferences do not close"));
        {
            // Preview Images, as the start panel and the Images menu give it.
            delegate->previewImages(nullptr);
            const auto previewing = [&] {
                ImageBrowserViewControllerQV* shown = browser();
                return shown && shown->operationMode() == ImageBrowserViewController::kOperationModePreviewImages
                       && shown->todaysCustomersSorted().size() >= 2;
            };
            if (!spinUntil(previewing, 20000)) {
                ImageBrowserViewControllerQV* shown = browser();
                walk.problem(QStringLiteral("previewing the day does not list its two customers (mode %1, customers %2, preferences %3)")
                                 .arg(shown ? shown->operationMode() : -1)
                                 .arg(shown ? shown->todaysCustomersSorted().join(u',') : QString())
                                 .arg(preferences && preferences->isVisible() ? QStringLiteral("still shown") : QStringLiteral("closed")));
            } else {
                // Twice: the customer one command leaves is where the other one can go on from.
                QAVO_EditMenu::windowDidBecomeActive(workflowWindow);
                walkMenuBar(QStringLiteral("previewing a day of 2 customers"), false);
                walkMenuBar(QStringLiteral("previewing a day of 2 customers"), false);
            }
        }
    }

    for (auto it = pendingMenuItems.cbegin(); it != pendingMenuItems.cend(); ++it)
        if (!walk.wasTriggered(kMainMenu, it.key()))
            disabledEverywhere.insert(it.value(), kMainMenu);
    for (auto it = disabledEverywhere.cbegin(); it != disabledEverywhere.cend(); ++it) {
        if (walk.wasTriggered(it.value(), it.key()))
            continue;
        const QString enabledBy = kEnabledElsewhere.value(it.key());
        walk.listDisabled(it.value(), QStringLiteral("every state walked"), it.key(), enabledBy.isEmpty() ? QStringLiteral("?") : enabledBy);
        if (enabledBy.isEmpty())
            walk.problem(QStringLiteral("%1: %2 stayed disabled in every state the walk reached").arg(it.value(), it.key()));
    }

    for (const QString& problem : walk.problems())
        ADD_FAILURE() << problem.toStdString();
    for (const QString& known : kKnownDead)
        EXPECT_TRUE(walk.deadItems().contains(known)) << known.toStdString() << " is listed as dead but is not any more";
}
