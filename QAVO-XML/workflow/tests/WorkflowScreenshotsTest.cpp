/*
 * Puts up the workflow window in the standard arrangement and then in custom layout 1, saving a
 * snapshot of each. The tests check that the pictures were saved and that the layout switched, not
 * what the pictures show.
 */
#include "WorkflowFakes.h"

#include "ControlSnapshot.h"

// The two arrangements with stand-in children, saved for a look by eye (test-artifacts).
TEST_F(WorkflowTest, SnapshotsOfTheStandardAndCustomLayout1Arrangements)
{
    QAVO_Output::setSupportedPhotoEffectsHook([] { return QStringList{QStringLiteral("none"), QStringLiteral("noir")}; });
    WorkflowViewControllerQV* workflow = makeWorkflow({1280, 800});
    const QRect screen(0, 0, 1280, 800);
    // The provider reports a screen of exactly the window's size, so the arrangement does not
    // depend on the monitor of the machine.
    workflow->setScreenProvider([screen](const QWidget*) { return WorkflowViewControllerQV::ScreenFrames{screen, screen}; });
    Defaults::standard().setString(QStringLiteral("prefPackageUploaderLocationID"), QStringLiteral("Pier 39"));
    browserOf(workflow)->setCount(12);
    window->setGeometry(screen);
    window->show();
    ASSERT_TRUE(spinUntil([&] { return workflow->isVisible(); }, 2000));
    spinFor(700);
    EXPECT_FALSE(saveControlSnapshot(window.get(), QStringLiteral("workflow-standard")).isEmpty());

    Defaults::standard().setBool(QStringLiteral("prefCustomSittingLayoutOndv"), true);
    // The key change is picked up by the running workflow; the wait gives the rearrangement time
    // to finish before the picture.
    spinFor(800);
    ASSERT_TRUE(workflow->isCustomLayoutActive());
    EXPECT_FALSE(saveControlSnapshot(window.get(), QStringLiteral("workflow-custom-layout-1")).isEmpty());
    Defaults::standard().setBool(QStringLiteral("prefCustomSittingLayoutOndv"), false);
    spinFor(700);
}
