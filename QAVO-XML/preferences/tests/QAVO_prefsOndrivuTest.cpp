// The default-template popover: the two pop-ups of the shared choice under their menu identifiers,
// and its send-on buttons.
#include "QAVO_prefsOndrivu.h"

#include "QAVO_PreviewTemplateChoice.h"

#include "ControlSnapshot.h"
#include "SpinUntil.h"

#include "QAVOPackageButton.h"

#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

// The popover is opened through its host button, as a user would get it, and the callback hands
// the test the instance made. The checks then read its two pop-ups and look its send-on buttons up
// by object name.
TEST(PrefsOndrivu, ShowsTheSharedChoiceAndItsSendOnButtons)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* host = new QPushButton(QStringLiteral("Default Template…"), &window);
    layout->addWidget(host);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // A QPointer turns null when its object is destroyed, so the assertion after opening covers
    // both cases: the callback never ran, or the popover is already gone.
    QPointer<QAVO_prefsOndrivu> popover;
    PopoverHostedViewController::showPopoverForHostingView<QAVO_prefsOndrivu>(host, [&](QAVO_prefsOndrivu* made) { popover = made; }, {});
    ASSERT_TRUE(popover);
    EXPECT_EQ(popover->popupCategory()->objectName(), QStringLiteral("defaultPreviewTemplateCategory"));
    EXPECT_EQ(popover->popupTemplate()->objectName(), QStringLiteral("defaultPreviewTemplate"));
    // With no templates yet, both fall back on "Last Used Value".
    ASSERT_TRUE(spinUntil([&] { return popover->popupTemplate()->currentText() == QAVO_PreviewTemplateChoice::kLastUsedValue; }));
    // Read without a wait of its own, because the wait on the template pop-up has already given
    // the popover time to fill.
    EXPECT_EQ(popover->popupCategory()->currentText(), QAVO_PreviewTemplateChoice::kLastUsedValue);
    EXPECT_TRUE(popover->findChild<QAVOPackageButton*>(QStringLiteral("SetNewCustomer")));
    EXPECT_TRUE(popover->findChild<QAVOPackageButton*>(QStringLiteral("ReturnToMain")));
    EXPECT_FALSE(saveControlSnapshot(popover->popover(), QStringLiteral("QAVO_prefsOndrivu")).isEmpty());
    popover->closePopover();
}
