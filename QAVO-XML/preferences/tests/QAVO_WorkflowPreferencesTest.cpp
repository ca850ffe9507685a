// The preferences window: only the seven tabs, the remembered tab, and the undo history its
// editors share.
#include "QAVO_WorkflowPreferences.h"

#include "ControlSnapshot.h"
#include "SpinUntil.h"

#include "Defaults.h"

#include <QAction>
#include <QBoxLayout>
#include <QLabel>
#include <QTabWidget>
#include <QTest>
#include <QUndoStack>

#include <gtest/gtest.h>

namespace {

// Puts the window through its life with throwaway tab items: which items it keeps, which tab is
// current after hiding and showing, and how one undo stack serves its actions. page() uses one
// text for both names of an item and a plain label as its content, so two of the tests need no
// real editor. The remembered tab goes through the shared defaults, written on hide and read on
// show, which is why a test sets that key while the window is hidden.
QAVO_WorkflowPreferences::TabItem page(const char* identifier)
{
    return {QLatin1String(identifier), QLatin1String(identifier),
            [](QWidget* parent) -> QWidget* { return new QLabel(QStringLiteral("page"), parent); }};
}

// A command that counts how often it is done and undone.
class CountingCommand : public QUndoCommand
{
public:
    explicit CountingCommand(int* value) : QUndoCommand(QStringLiteral("Count")), m_value(value) {}
    // QUndoStack::push() calls redo() itself, so pushing the command already counts as doing it
    // once.
    void redo() override { ++*m_value; }
    void undo() override { --*m_value; }

private:
    // Borrowed from the test; it has to be alive for each undo or redo, but destroying the command
    // does not touch it.
    int* m_value;
};

} // namespace

TEST(WorkflowPreferences, OnlyTheSevenIdentifiersAreKeptInTheSceneOrder)
{
    // Six items go in and two stay: "general" fails on case and "Server " on its trailing space.
    // Effects stays ahead of General because it was passed first.
    QAVO_WorkflowPreferences window({page("Effects"), page("Bogus"), page(""), page("general"), page("General"), page("Server ")});
    EXPECT_EQ(window.tabIdentifiers(), QStringList({"Effects", "General"}));
    EXPECT_EQ(window.tabView()->count(), 2);
    // The content is a top-to-bottom box holding the tab view, for the close button beneath it.
    auto* box = qobject_cast<QBoxLayout*>(window.layout());
    // Fatal, because the next checks dereference the box.
    ASSERT_TRUE(box);
    EXPECT_EQ(box->direction(), QBoxLayout::TopToBottom);
    EXPECT_GE(box->indexOf(window.tabView()), 0);
}

TEST(WorkflowPreferences, TheTabSelectedAtClosingIsSelectedAtTheNextOpening)
{
    // Overwrites whatever an earlier window stored, before this one is shown and looks the key up.
    Defaults::standard().setString(QAVO_WorkflowPreferences::kSelectedPaneKey, QString());
    QAVO_WorkflowPreferences window;
    EXPECT_EQ(window.tabIdentifiers(), QAVO_WorkflowPreferences::allowedIdentifiers());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // First opening: the scene's first tab.
    EXPECT_EQ(window.selectedIdentifier(), QStringLiteral("General"));
    for (const QString& identifier : window.tabIdentifiers()) {
        // Makes each page current in turn so that its real content is shown and drawn; the
        // identifier in the snapshot name keeps the pictures apart.
        window.tabView()->setCurrentWidget(window.tabContent(identifier));
        EXPECT_FALSE(saveControlSnapshot(&window, QStringLiteral("Preferences-") + identifier).isEmpty());
    }
    window.tabView()->setCurrentWidget(window.tabContent(QStringLiteral("Effects")));
    // Hiding is the step that stores the current tab.
    window.hide();
    EXPECT_EQ(Defaults::standard().stringForKey(QAVO_WorkflowPreferences::kSelectedPaneKey), QStringLiteral("Effects"));
    // Moves away from Effects while hidden; otherwise the next check would pass even if show()
    // never read the stored identifier.
    window.tabView()->setCurrentIndex(0);
    window.show();
    EXPECT_EQ(window.selectedIdentifier(), QStringLiteral("Effects"));
    window.hide();

    // Identifiers compare exactly; a stored one that matches nothing leaves the selection alone.
    for (const char* stored : {"effects", "Packages2", ""}) {
        Defaults::standard().setString(QAVO_WorkflowPreferences::kSelectedPaneKey, QLatin1String(stored));
        // Index 2 is Operations, neither the first tab nor the Effects stored before, so a wrong
        // match or a fallback to the first tab would show.
        window.tabView()->setCurrentIndex(2);
        window.show();
        EXPECT_EQ(window.selectedIdentifier(), QStringLiteral("Operations")) << stored;
        window.tabView()->setCurrentIndex(2);
        // Hiding stores the current tab again, so each round has to write its own value first.
        window.hide();
    }
}

TEST(WorkflowPreferences, UndoAndRedoFollowTheWindowsStackOnTheirKeys)
{
    QAVO_WorkflowPreferences window({page("General")});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    int value = 0;
    QUndoStack* stack = QAVO_WorkflowPreferences::undoStackFor(window.tabContent(QStringLiteral("General")));
    // A widget inside a tab leads to the window's own stack, so editors on different tabs share
    // one history.
    ASSERT_EQ(stack, window.undoStack());
    // The stack takes ownership of the command and runs it at once: value goes from 0 to 1.
    stack->push(new CountingCommand(&value));
    EXPECT_EQ(value, 1);
    EXPECT_EQ(window.undoAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Z));
    // Spelled out as keys, since Qt's standard redo shortcut differs between platforms.
    EXPECT_EQ(window.redoAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    EXPECT_TRUE(window.undoAction()->isEnabled());
    EXPECT_FALSE(window.redoAction()->isEnabled());
    window.undoAction()->trigger();
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(window.redoAction()->isEnabled());
    window.redoAction()->trigger();
    EXPECT_EQ(value, 1);
    // A null widget gives a null stack, so callers have to check the result.
    EXPECT_EQ(QAVO_WorkflowPreferences::undoStackFor(nullptr), nullptr);
}
