/*
 * Checks how a StyledButton looks by default and how it answers mouse, touch and hover. Most tests
 * use ShownButton, a shown window with the button at a fixed place, and feed it events. They then
 * read the pressed and entered state, the layer and glow opacities and the count of clicked
 * signals. A press and its release form one sequence, and whether the pointer is inside at the
 * release decides if the action is sent.
 */
#include "StyledButton.h"

#include "ControlSnapshot.h"
#include "UiSpin.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct ShownButton
{
    QWidget window;
    StyledButton* button = nullptr;
    ShownButton()
    {
        window.resize(200, 100);
        button = new StyledButton(QStringLiteral("Print now"), &window);
        // The button covers 50 to 150 across and 30 to 70 down, so the window point (100, 50) is
        // its own (50, 20), the middle.
        button->setGeometry(50, 30, 100, 40);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
};

} // namespace

TEST(StyledButton, DefaultLookAndStyleValues)
{
    StyledButton button(QStringLiteral("Print"));
    EXPECT_EQ(button.cornerRadius(), 3);
    EXPECT_EQ(button.borderWidth(), 1);
    EXPECT_EQ(button.font().pointSizeF(), 13);
    EXPECT_FALSE(button.backgroundColor().isValid());
    // Without a fill of its own the light appearance fills with EFEFEF.
    EXPECT_EQ(button.effectiveBackgroundColor(), QColor(0xEF, 0xEF, 0xEF));

    QPalette dark;
    dark.setColor(QPalette::Window, Qt::black);
    dark.setColor(QPalette::WindowText, Qt::white);
    button.setPalette(dark);
    // The button takes its appearance from its palette, so a black window with white text is
    // enough to make it dark.
    EXPECT_TRUE(button.isDark());
    EXPECT_NE(button.effectiveBackgroundColor(), QColor(0xEF, 0xEF, 0xEF));

    button.setTextColor(Qt::yellow);
    button.setTextColor(QColor());   // no colour leaves the title as it was
    EXPECT_EQ(button.textColor(), QColor(Qt::yellow));
}

TEST(StyledButton, ReleaseInsideSendsTheActionReleaseOutsideDoesNot)
{
    ShownButton shown;
    StyledButton* button = shown.button;
    QSignalSpy clicked(button, &QAbstractButton::clicked);

    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(50, 20));
    EXPECT_TRUE(button->isMouseDown());
    EXPECT_EQ(button->layerOpacity(), StyledButton::kPressedOpacity);
    EXPECT_EQ(button->glowOpacity(), 0);
    // The button is 100 wide, so x = 150 is outside. The pressed look goes while the press itself
    // is still held.
    QTest::mouseMove(button, QPoint(150, 20));
    EXPECT_FALSE(button->isMouseEntered());
    EXPECT_EQ(button->layerOpacity(), 1.0);
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(150, 20));
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_FALSE(button->isMouseDown());

    // Out and back in before releasing sends it.
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(50, 20));
    QTest::mouseMove(button, QPoint(-20, 20));
    QTest::mouseMove(button, QPoint(40, 20));
    EXPECT_TRUE(button->isMouseEntered());
    EXPECT_EQ(button->layerOpacity(), StyledButton::kPressedOpacity);
    EXPECT_FALSE(saveControlSnapshot(&shown.window, QStringLiteral("StyledButton-pressed")).isEmpty());
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(40, 20));
    EXPECT_EQ(clicked.count(), 1);
}

TEST(StyledButton, TouchDrivesTheSamePress)
{
    ShownButton shown;
    StyledButton* button = shown.button;
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    // Touch points are in window coordinates here, unlike the mouse points above.
    QTest::touchEvent(&shown.window, touchScreen()).press(0, QPoint(100, 50));
    EXPECT_TRUE(button->isMouseDown());
    // This is (140, 60) for the button, past its 100 by 40 area.
    QTest::touchEvent(&shown.window, touchScreen()).move(0, QPoint(190, 90));
    EXPECT_FALSE(button->isMouseEntered());
    QTest::touchEvent(&shown.window, touchScreen()).release(0, QPoint(190, 90));
    EXPECT_EQ(clicked.count(), 0);

    QTest::touchEvent(&shown.window, touchScreen()).press(0, QPoint(100, 50));
    QTest::touchEvent(&shown.window, touchScreen()).release(0, QPoint(100, 50));
    EXPECT_EQ(clicked.count(), 1);
}

TEST(StyledButton, HoverGlowsAndDisabledIsFaintAndDeaf)
{
    ShownButton shown;
    StyledButton* button = shown.button;
    // The enter event is sent by hand, so the glow does not depend on where the real pointer is.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(60, 40));
    QApplication::sendEvent(button, &enter);
    EXPECT_DOUBLE_EQ(button->glowOpacity(), 0.5);
    EXPECT_FALSE(saveControlSnapshot(&shown.window, QStringLiteral("StyledButton-hover")).isEmpty());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
    EXPECT_EQ(button->glowOpacity(), 0);

    // A button given a dark look of its own glows brighter.
    QPalette dark;
    dark.setColor(QPalette::Window, Qt::black);
    dark.setColor(QPalette::WindowText, Qt::white);
    button->setPalette(dark);
    QApplication::sendEvent(button, &enter);
    // The same event gives 0.8 in place of the light look's 0.5.
    EXPECT_DOUBLE_EQ(button->glowOpacity(), 0.8);
    QApplication::sendEvent(button, &leave);

    QSignalSpy clicked(button, &QAbstractButton::clicked);
    button->setEnabled(false);
    EXPECT_DOUBLE_EQ(button->layerOpacity(), StyledButton::kDisabledOpacity);
    QTest::mouseClick(button, Qt::LeftButton);
    // Neither a click nor a held press may come from a disabled button.
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_FALSE(button->isMouseDown());
    EXPECT_FALSE(saveControlSnapshot(&shown.window, QStringLiteral("StyledButton-disabled")).isEmpty());

    // Enabled again first, so the snapshot shows the new style without the disabled fading.
    button->setEnabled(true);
    button->setBackgroundColor(QColor(0x20, 0x60, 0xC0));
    button->setTextColor(Qt::white);
    button->setCornerRadius(12);
    button->setBorderWidth(3);
    button->setBorderColor(Qt::white);
    EXPECT_FALSE(saveControlSnapshot(&shown.window, QStringLiteral("StyledButton-styled")).isEmpty());
}
