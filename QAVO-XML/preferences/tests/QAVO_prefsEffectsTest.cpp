// The effects tab: resets and identity values, the settings' names passed on, the filter loaded
// for each variant, and the editors opened as popovers.
#include "QAVO_prefsEffects.h"

#include "PrefsTestSupport.h"

#include "ControlSnapshot.h"

#include "ImageFilterEditor.h"
#include "PhotoEffectEditor.h"

#include "CIFilter.h"
#include "CIPlugIn.h"
#include "Defaults.h"
#include "Paths.h"

#include <QPushButton>

#include <gtest/gtest.h>

using prefstest::ShownTab;

// Checks the effects tab mostly through its static methods, which work on the shared defaults and
// need no window. The settings come in two families, plain and Sepia, each with its own reset, and
// filterForVariant() turns them into filter inputs, 0 for the plain variant and 1 for sepia. The
// last test goes through the buttons instead and finds the editors among the application's
// windows.
TEST(PrefsEffects, ResetsAndIdentityValuesTouchOnlyTheirKeys)
{
    Defaults& defaults = Defaults::standard();
    // 0.77 is none of the reset values, so a key that a reset leaves alone can be told from one it
    // writes.
    for (const char* key : {"prefOldTimeR", "prefOldTimeG", "prefOldTimeB", "prefOldTimeEV", "prefOldTimeSepiaR", "prefOldTimeSepiaG",
                            "prefOldTimeSepiaB"})
        defaults.setDouble(QLatin1String(key), 0.77);
    QAVO_prefsEffects::resetDefaults();
    EXPECT_DOUBLE_EQ(defaults.doubleForKey(QStringLiteral("prefOldTimeR")), 0.43);
    EXPECT_DOUBLE_EQ(defaults.doubleForKey(QStringLiteral("prefOldTimeG")), -0.09);
    EXPECT_DOUBLE_EQ(defaults.doubleForKey(QStringLiteral("prefOldTimeB")), -0.31);
    EXPECT_DOUBLE_EQ(defaults.doubleForKey(QStringLiteral("prefOldTimeEV")), 0.2);
    // The plain reset must not reach the Sepia family, so the marker value is still there.
    EXPECT_DOUBLE_EQ(defaults.doubleForKey(QStringLiteral("prefOldTimeSepiaR")), 0.77);
    QAVO_prefsEffects::resetDefaultsSepia();
    EXPECT_DOUBLE_EQ(defaults.doubleForKey(QStringLiteral("prefOldTimeSepiaB")), -0.31);
    // Writes 0.0 to the named key alone; green keeps the -0.09 that the sepia reset gave it.
    QAVO_prefsEffects::setIdentityValueForSetting(QStringLiteral("prefOldTimeSepiaB"));
    EXPECT_DOUBLE_EQ(defaults.doubleForKey(QStringLiteral("prefOldTimeSepiaB")), 0.0);
    EXPECT_DOUBLE_EQ(defaults.doubleForKey(QStringLiteral("prefOldTimeSepiaG")), -0.09);

    QAVO_prefsEffects tab;
    // Asked for a setting, the tab answers with the setting's name, not the stored 0.43; a real
    // property such as objectName still gives its value.
    EXPECT_EQ(tab.valueForKey(QStringLiteral("prefOldTimeR")), QVariant(QStringLiteral("prefOldTimeR")));
    EXPECT_EQ(tab.valueForKey(QStringLiteral("objectName")), QVariant(tab.objectName()));
    // The preset overwrites the reset value: green goes from -0.09 to -0.15.
    QAVO_prefsEffects::applyPreset(QStringLiteral("tobrin"));
    EXPECT_DOUBLE_EQ(defaults.doubleForKey(QStringLiteral("prefOldTimeG")), -0.15);
}

TEST(PrefsEffects, FilterVariantsTakeTheStoredNumbersOnly)
{
    // Zero is accepted here; the availability check after it is what the rest depends on.
    ASSERT_GE(CIPlugIn::loadPlugInsFromFolder(Paths::resourcesFolder(), {QStringLiteral("QAVOOldTimeSepia")}), 0);
    ASSERT_TRUE(CIFilter::isFilterAvailable(QAVO_prefsEffects::kFilterName));
    Defaults& defaults = Defaults::standard();
    defaults.setDouble(QStringLiteral("prefOldTimeEV"), 0.6);
    defaults.setDouble(QStringLiteral("prefOldTimeSepiaR"), 0.11);
    // Stored as text on purpose: only real numbers are taken over, so green must come out as the
    // filter's -0.09 and not as 0.5.
    defaults.setString(QStringLiteral("prefOldTimeSepiaG"), QStringLiteral("0.5"));
    const std::shared_ptr<CIFilter> sepia = QAVO_prefsEffects::filterForVariant(1);
    ASSERT_TRUE(sepia);
    // The stored 0.6 belongs to the plain variant; sepia gets 0.0 here, while variant 0 below
    // receives the 0.6.
    EXPECT_DOUBLE_EQ(sepia->value(QStringLiteral("inputHowMuch")).toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(sepia->value(QStringLiteral("inputAdjustRed")).toDouble(), 0.11);
    EXPECT_DOUBLE_EQ(sepia->value(QStringLiteral("inputAdjustGreen")).toDouble(), -0.09);   // the filter's default
    const std::shared_ptr<CIFilter> oldTime = QAVO_prefsEffects::filterForVariant(0);
    EXPECT_DOUBLE_EQ(oldTime->value(QStringLiteral("inputHowMuch")).toDouble(), 0.6);
}

TEST(PrefsEffects, EditorsOpenAsPopoversEvenWithoutTheFilter)
{
    ShownTab<QAVO_prefsEffects> shown;
    EXPECT_FALSE(saveControlSnapshot(shown.window.get(), QStringLiteral("QAVO_prefsEffects")).isEmpty());
    auto* sepia = shown.tab->findChild<QPushButton*>(QStringLiteral("buttonFilterEditorSepia"));
    ASSERT_TRUE(sepia);
    // The tag equals the number filterForVariant() uses for sepia.
    EXPECT_EQ(sepia->property("tag").toInt(), 1);
    sepia->click();
    ImageFilterEditor* editor = nullptr;
    // The popover is a top-level window of its own and may appear after click() returns, so the
    // search is repeated until a visible one holds the editor.
    ASSERT_TRUE(spinUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* found = top->findChild<ImageFilterEditor*>(); found && top->isVisible())
                editor = found;
        return editor != nullptr;
    }));
    // No plug-in is loaded in this test, so whether the filter exists depends on what ran earlier
    // in the process; the editor has to open either way.
    if (CIFilter::isFilterAvailable(QAVO_prefsEffects::kFilterName)) {
        ASSERT_TRUE(editor->imageFilter());
        EXPECT_DOUBLE_EQ(editor->imageFilter()->value(QStringLiteral("inputHowMuch")).toDouble(), 0.0);
    } else {
        EXPECT_FALSE(editor->imageFilter());
    }
    // Closes the first popover before the other button opens its own.
    editor->closePopover();
    shown.tab->findChild<QPushButton*>(QStringLiteral("buttonPhotoEffects"))->click();
    ASSERT_TRUE(spinUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->findChild<PhotoEffectEditor*>())
                return true;
        return false;
    }));
}
