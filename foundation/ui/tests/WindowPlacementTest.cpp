// Small windows belong to their window and stay above it; placed windows keep to the screen.
#include "WindowPlacement.h"

#include "UiSpin.h"

#include <QDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

struct MainWindow
{
    QMainWindow window;
    MainWindow()
    {
        WindowPlacement::keepDialogsAboveTheirWindows();
        window.resize(400, 300);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
};

} // namespace

TEST(WindowPlacement, AnAlertWithoutAParentBelongsToTheActiveWindowAndComesForward)
{
    MainWindow main;
    EXPECT_TRUE(WindowPlacement::isKeepingDialogsAboveTheirWindows());
    QMessageBox alert;
    alert.setText(QStringLiteral("The Main Images Folder is not set!"));
    alert.setWindowModality(Qt::ApplicationModal);
    alert.show();
    ASSERT_TRUE(alert.windowHandle());
    EXPECT_EQ(alert.windowHandle()->transientParent(), main.window.windowHandle());
    EXPECT_TRUE(spinUntil([&] { return alert.isActiveWindow(); }));
}

TEST(WindowPlacement, ASheetComesBackAboveItsWindowWhenTheWindowComesForward)
{
    MainWindow main;
    QDialog sheet(&main.window);
    sheet.setWindowModality(Qt::WindowModal);
    sheet.open();
    ASSERT_TRUE(spinUntil([&] { return sheet.isActiveWindow(); }));
    EXPECT_EQ(sheet.windowHandle()->transientParent(), main.window.windowHandle());

    // The window raised, maximized or made full-screen after the sheet opened.
    for (const auto& bringForward : std::initializer_list<std::function<void()>>{
             [&] { main.window.activateWindow(); }, [&] { main.window.showMaximized(); },
             [&] { main.window.showFullScreen(); }}) {
        bringForward();
        EXPECT_TRUE(spinUntil([&] { return sheet.isActiveWindow() && sheet.isVisible(); }));
    }

    // A window that is not modal is raised too but leaves the focus where the operator put it.
    sheet.done(0);
    QDialog panel(&main.window, Qt::Tool);
    panel.show();
    main.window.activateWindow();
    ASSERT_TRUE(spinUntil([&] { return main.window.isActiveWindow(); }));
    spinFor(50);
    EXPECT_TRUE(main.window.isActiveWindow());
    EXPECT_TRUE(panel.isVisible());
}

TEST(WindowPlacement, PlacedWindowsKeepToTheAvailableArea)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    using Edge = WindowPlacement::Edge;
    struct Case
    {
        const char* what;
        QRect anchor;
        QSize size;
        Edge edge;
    };
    const Case cases[] = {
        {"above an anchor at the top", {area.center().x(), area.top(), 40, 20}, {200, 100}, Edge::Above},
        {"below an anchor at the bottom", {area.center().x(), area.bottom() - 19, 40, 20}, {200, 100}, Edge::Below},
        {"left of an anchor at the left", {area.left(), area.center().y(), 40, 20}, {200, 100}, Edge::Left},
        {"right of an anchor at the right", {area.right() - 39, area.center().y(), 40, 20}, {200, 100}, Edge::Right},
        {"no room on either side", {area.left(), area.top(), area.width(), area.height()}, {200, 100}, Edge::Above},
        {"larger than the screen", {area.center().x(), area.center().y(), 40, 20}, area.size() + QSize(50, 50), Edge::Below},
    };
    for (const Case& c : cases) {
        const QRect frame = WindowPlacement::besideAnchor(c.anchor, c.size, c.edge, 6, screen);
        EXPECT_TRUE(area.contains(frame)) << c.what;
        EXPECT_EQ(frame.size(), c.size.boundedTo(area.size())) << c.what;
    }
    // With room on the preferred side the window opens there, centred on the anchor.
    const QRect anchor(area.center(), QSize(40, 20));
    const QRect below = WindowPlacement::besideAnchor(anchor, {100, 50}, Edge::Below, 6, screen);
    EXPECT_EQ(below.top(), anchor.bottom() + 7);
    EXPECT_NEAR(below.center().x(), anchor.center().x(), 1);
    // Without a screen nothing is moved.
    EXPECT_EQ(WindowPlacement::insideAvailableArea(QRect(-100, -100, 10, 10), nullptr), QRect(-100, -100, 10, 10));
}
