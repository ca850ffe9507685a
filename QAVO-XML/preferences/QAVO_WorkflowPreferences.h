#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QAction;
class QMenuBar;
class QTabWidget;
class QUndoStack;

// The preferences window: seven tabs of station settings over one tab view, made once per process
// by the application delegate, shown as a sheet (or beside the start panel as a window of its own).
// Its content is a top-to-bottom box holding the tab view, so that the delegate's "Close
// Preferences" button goes right under it. Only tabs whose identifier is one of the seven are kept;
// the tab selected when the window last went away is selected again when it shows. The window owns
// the undo history its editors share, with Undo and Redo on the usual keys and in an Edit menu of
// its own. Main thread only.
class QAVO_WorkflowPreferences : public QWidget
{
    Q_OBJECT
public:
    // The one list of allowed identifiers: "General", "Sitting", "Operations", "Packages",
    // "EditText", "Effects", "Server".
    static const QStringList& allowedIdentifiers();
    static const QString kSelectedPaneKey;   // "workflowPrefsPaneSelectedID"

    // One tab of the scene: its identifier, its label and the maker of its content.
    struct TabItem
    {
        QString identifier;
        QString label;
        std::function<QWidget*(QWidget* parent)> make;
    };
    // The seven tabs in their order.
    static QList<TabItem> defaultScene();

    // Registers this window as the delegate's preferences window and the service-code panel as the
    // workflow's; called once at start-up.
    static void install();

    explicit QAVO_WorkflowPreferences(const QList<TabItem>& scene = defaultScene(), QWidget* parent = nullptr);
    ~QAVO_WorkflowPreferences() override;

    QTabWidget* tabView() const { return m_tabView; }
    // The identifiers of the tabs kept, in order.
    QStringList tabIdentifiers() const;
    QString selectedIdentifier() const;
    // The content of the tab with that identifier; null when there is none.
    QWidget* tabContent(const QString& identifier) const;

    // The undo history of the window, and of the window a view lies in (null outside one).
    QUndoStack* undoStack() const { return m_undoStack; }
    static QUndoStack* undoStackFor(const QWidget* view);
    QAction* undoAction() const { return m_undoAction; }
    QAction* redoAction() const { return m_redoAction; }
    // The window's own menu bar with its Edit menu: Undo and Redo carry the step's name.
    QMenuBar* menuBar() const { return m_menuBar; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Removes every tab whose identifier is not allowed (exact comparison); the rest keep their order.
    void pruneTabItems();
    void selectRememberedTab();
    void rememberSelectedTab();

    QTabWidget* m_tabView = nullptr;
    QUndoStack* m_undoStack = nullptr;
    QAction* m_undoAction = nullptr;
    QAction* m_redoAction = nullptr;
    QMenuBar* m_menuBar = nullptr;
};
