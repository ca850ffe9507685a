/*
 * Drives the display modes of a workflow controller, mostly by writing preference keys, and reads
 * back the window, the browser and the layout state. The fixture supplies the window and
 * makeWorkflow, and the fakes count calls such as layouts, deselects and refreshes. Tests that
 * depend on the shape of the screen inject a screen provider first, so their numbers do not depend
 * on the real monitor. Most effects are checked directly after the write; window showing, the
 * browser refresh and coalesced layout switches need the event loop and are waited for.
 */
#include "WorkflowFakes.h"

#include "QAVO_WindowFrameAutosave.h"

#include <QElapsedTimer>
#include <QLineEdit>

namespace {

// Both frames of the pair are the same rectangle, so the expected geometries need no allowance for
// a difference between them. The lambda keeps its own copy and ignores the widget it is asked
// about.
WorkflowViewControllerQV::ScreenProvider screenOf(const QRect& frame)
{
    return [frame](const QWidget*) { return WorkflowViewControllerQV::ScreenFrames{frame, frame}; };
}

// The expected geometries below are derived from these two sizes, so changing one means
// recalculating them.
const QRect kModesLandscape(0, 0, 1920, 1080);
const QRect kPortrait(0, 0, 1080, 1920);

} // namespace

// The exclusion is checked in both directions and in the store itself: setting one key to true has
// to write false into the other, not just outrank it.
TEST_F(WorkflowTest, PreviewerModeAndCustomLayout1ExcludeEachOther)
{
    WorkflowViewControllerQV* workflow = makeWorkflow();
    workflow->setScreenProvider(screenOf(kModesLandscape));
    Defaults::standard().setBool(QStringLiteral("prefCustomSittingLayoutOndv"), true);
    EXPECT_TRUE(workflow->isCustomLayoutActive());
    Defaults::standard().setBool(QStringLiteral("prefQavoPreviewerMode"), true);
    EXPECT_FALSE(Defaults::standard().boolForKey(QStringLiteral("prefCustomSittingLayoutOndv")));
    EXPECT_TRUE(workflow->qavoPreviewerMode());
    EXPECT_FALSE(workflow->isCustomLayoutActive());
    Defaults::standard().setBool(QStringLiteral("prefCustomSittingLayoutOndv"), true);
    EXPECT_FALSE(Defaults::standard().boolForKey(QStringLiteral("prefQavoPreviewerMode")));
    EXPECT_FALSE(workflow->qavoPreviewerMode());
    EXPECT_TRUE(workflow->isCustomLayoutActive());
}

// The keys still exclude each other in this operation mode, but neither may take the browser out
// of the workflow or activate the custom group.
TEST_F(WorkflowTest, PreviewerModeOutsideASittingLeavesTheBrowserInTheWindow)
{
    WorkflowViewControllerQV* workflow = makeWorkflow();
    // Set before the keys are written, so that both changes are handled with the browser already
    // in this mode.
    browserOf(workflow)->setOperationMode(ImageBrowserViewController::kOperationModePreviewImages);
    Defaults::standard().setBool(QStringLiteral("prefCustomSittingLayoutOndv"), true);
    Defaults::standard().setBool(QStringLiteral("prefQavoPreviewerMode"), true);
    EXPECT_FALSE(Defaults::standard().boolForKey(QStringLiteral("prefCustomSittingLayoutOndv")));
    EXPECT_EQ(workflow->viewImageBrowser(), workflow->imageBrowserViewController());
    EXPECT_FALSE(workflow->previewerWindow());
    EXPECT_FALSE(workflow->isCustomGroupActive());
}

// Runs the switch on and off twice, first with the window hidden and then shown, because only the
// shown case creates the full-screen window.
TEST_F(WorkflowTest, PreviewerModeShowsTheBrowserFullScreen)
{
    WorkflowViewControllerQV* workflow = makeWorkflow();
    FakeBrowser* browser = browserOf(workflow);
    // Before the window is shown the browser only leaves it.
    Defaults::standard().setBool(QStringLiteral("prefQavoPreviewerMode"), true);
    // The browser object still exists at this point; it is only no longer the view that the
    // workflow answers with.
    EXPECT_NE(workflow->viewImageBrowser(), browser);
    EXPECT_FALSE(browser->isVisible());
    Defaults::standard().setBool(QStringLiteral("prefQavoPreviewerMode"), false);
    EXPECT_EQ(workflow->viewImageBrowser(), browser);
    // Being the current view again is not enough: the widget also has to be a child of the
    // workflow again, or it would not be laid out and shown with it.
    EXPECT_EQ(browser->parentWidget(), workflow);

    // Shown: the browser fills a full-screen window of its own and the workflow window goes.
    window->show();
    // The second half tests the shown case, so the test stops here if the window does not become
    // visible within two seconds.
    ASSERT_TRUE(spinUntil([&] { return workflow->isVisible(); }, 2000));
    Defaults::standard().setBool(QStringLiteral("prefQavoPreviewerMode"), true);
    ASSERT_TRUE(workflow->previewerWindow());
    EXPECT_TRUE(workflow->previewerWindow()->isFullScreen());
    EXPECT_EQ(browser->window(), workflow->previewerWindow());
    // The fake counts from its creation, so the earlier hidden switch may have contributed; only
    // the minimum is checked.
    EXPECT_GE(browser->deselects, 1);
    EXPECT_FALSE(window->isVisible());
    Defaults::standard().setBool(QStringLiteral("prefQavoPreviewerMode"), false);
    EXPECT_FALSE(workflow->previewerWindow());
    EXPECT_EQ(workflow->viewImageBrowser(), browser);
    // The browser's top-level window is the workflow's own window again, which proves that it left
    // the full-screen one.
    EXPECT_EQ(browser->window(), window.get());
    EXPECT_TRUE(window->isVisible());
}

// A round trip: whatever entering changes (geometry, frame, movability, border, visible regions)
// is compared again after leaving.
TEST_F(WorkflowTest, CustomLayout1TurnsTheWindowIntoAKiosk)
{
    WorkflowViewControllerQV* workflow = makeWorkflow({1280, 800});
    workflow->setScreenProvider(screenOf(kModesLandscape));
    // This frame differs from the screen's, so the check after leaving can tell a restored window
    // from one left at kiosk size.
    window->setGeometry(100, 100, 1280, 800);
    resizeWorkflow(workflow, {1280, 800});
    FakeBrowser* browser = browserOf(workflow);
    FakeTemplateArea* area = areaOf(workflow);
    Defaults::standard().setBool(QStringLiteral("prefCustomSittingLayoutOndv"), true);
    ASSERT_TRUE(workflow->isCustomLayoutActive());
    EXPECT_TRUE(browser->customLayout);
    EXPECT_EQ(area->border, (std::pair<double, double>(6, 15)));
    EXPECT_TRUE(area->placeholder.toLocalFile().endsWith(QStringLiteral("ImageLayer.pdf")));
    EXPECT_TRUE(workflow->isKioskPresentation());
    EXPECT_EQ(window->geometry(), kModesLandscape);
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(WorkflowViewControllerQV::isWindowMovable(window.get()));
    // The standard regions are hidden; the kiosk's own controls show.
    EXPECT_TRUE(workflow->viewButtons()->isHidden());
    EXPECT_TRUE(workflow->viewTemplatesList()->isHidden());
    EXPECT_TRUE(workflow->buttonNextCustomer()->isHidden());
    EXPECT_FALSE(workflow->viewScanCode()->isHidden());
    EXPECT_FALSE(workflow->labelImageCount()->isHidden());
    // The zoom/shift editor moves to its popover.
    EXPECT_NE(workflow->viewZoomShift(), workflow->zoomShiftViewController());
    // Lays the workflow out at 1920 x 1080 explicitly, so the positions checked next do not wait
    // for the window's own resize.
    resizeWorkflow(workflow, kModesLandscape.size());
    EXPECT_EQ(browser->width(), 250);
    // QRect::right() is left + width - 1, hence the extra 1. A browser 250 wide with a margin of
    // 40 starts at 1630 and has right() 1879, and 1920 - 1879 - 1 = 40.
    EXPECT_EQ(workflow->width() - browser->geometry().right() - 1, 40);
    EXPECT_EQ(workflow->buttonTakePhoto()->geometry().top(), area->geometry().top());

    Defaults::standard().setBool(QStringLiteral("prefCustomSittingLayoutOndv"), false);
    EXPECT_FALSE(workflow->isKioskPresentation());
    EXPECT_EQ(window->geometry(), QRect(100, 100, 1280, 800));
    EXPECT_TRUE(WorkflowViewControllerQV::isWindowMovable(window.get()));
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(area->border, (std::pair<double, double>(0, 0)));
    EXPECT_FALSE(workflow->viewButtons()->isHidden());
    EXPECT_TRUE(workflow->viewScanCode()->isHidden());
    EXPECT_EQ(workflow->viewZoomShift(), workflow->zoomShiftViewController());
    // Unlike the checks above, the refresh may come later through the event loop, so it is waited
    // for.
    EXPECT_TRUE(spinUntil([&] { return browser->refreshes > 0; }, 2000));
}

// Calls the kiosk switch directly instead of through the preference key, to check what is
// remembered across repeated entries and exits.
TEST_F(WorkflowTest, KioskEnteredTwiceRestoresTheFirstFrame)
{
    WorkflowViewControllerQV* workflow = makeWorkflow();
    workflow->setScreenProvider(screenOf(kModesLandscape));
    window->setGeometry(50, 60, 900, 700);
    // Gives the movable flag a known value, since entering has to remember it and leaving has to
    // bring it back.
    WorkflowViewControllerQV::setWindowMovable(window.get(), true);
    workflow->setKioskPresentationForCustomLayout(true);
    EXPECT_TRUE(workflow->kioskWindowWasMovable());
    EXPECT_EQ(window->geometry(), kModesLandscape);
    // A second entry keeps what the first remembered.
    workflow->setKioskPresentationForCustomLayout(true);
    // One exit ends the kiosk after two entries, so entries are not counted. Had the second entry
    // saved the frame again, the full screen would be restored here.
    workflow->setKioskPresentationForCustomLayout(false);
    EXPECT_EQ(window->geometry(), QRect(50, 60, 900, 700));
    EXPECT_TRUE(WorkflowViewControllerQV::isWindowMovable(window.get()));
    // Leaving again without an entry does nothing.
    window->setGeometry(10, 10, 300, 300);
    // The frame set just before differs from both the remembered one and the screen, so a stray
    // restore would show.
    workflow->setKioskPresentationForCustomLayout(false);
    EXPECT_EQ(window->geometry(), QRect(10, 10, 300, 300));

    // Without a saved frame the window takes the visible frame inset by a tenth.
    workflow->setKioskPresentationForCustomLayout(true);
    // Removes the saved frame while the kiosk is on, so the exit below finds nothing to restore.
    Defaults::standard().removeObjectForKey(QAVO_WindowFrameAutosave::defaultsKey(WorkflowViewControllerQV::kFrameBeforeKioskName));
    workflow->setKioskPresentationForCustomLayout(false);
    // A tenth of 1920 x 1080 is 192 and 108. Taken off on both sides, this leaves 1920 - 384 =
    // 1536 by 1080 - 216 = 864.
    EXPECT_EQ(window->geometry(), QRect(192, 108, 1536, 864));

    // No screen: nothing happens.
    workflow->setScreenProvider([](const QWidget*) { return std::optional<WorkflowViewControllerQV::ScreenFrames>(); });
    workflow->setKioskPresentationForCustomLayout(true);
    EXPECT_FALSE(workflow->isKioskPresentation());
}

// The same controller sees a portrait and then a landscape screen, so the flag has to be worked
// out anew on each call and may not stick.
TEST_F(WorkflowTest, ScreenAspectDecidesThePortraitDisplay)
{
    WorkflowViewControllerQV* workflow = makeWorkflow();
    workflow->setScreenProvider(screenOf(kPortrait));
    workflow->setLayoutForScreenAspect();
    EXPECT_TRUE(workflow->hasPortraitDisplay());
    // On a portrait screen the window takes the visible frame inset by 6.
    EXPECT_EQ(window->geometry(), kPortrait.adjusted(6, 6, -6, -6));
    workflow->setScreenProvider(screenOf(kModesLandscape));
    workflow->setLayoutForScreenAspect();
    EXPECT_FALSE(workflow->hasPortraitDisplay());
}

// Two bursts with opposite rules: on a portrait screen the first request wins, on a landscape
// screen the last. The starting size of 1068 x 1908 is the portrait screen less 6 on each side.
TEST_F(WorkflowTest, PortraitSwitchesInCartModeAreCoalesced)
{
    // Portrait screen: the first call of a burst applies.
    WorkflowViewControllerQV* workflow = makeWorkflow({1068, 1908});
    workflow->setScreenProvider(screenOf(kPortrait));
    // Longer than the 0.05 seconds that join calls into a burst, so layout requests from building
    // the workflow do not count as the start of the next one.
    spinFor(150);
    FakePackageButtons* buttons = buttonsOf(workflow);
    QElapsedTimer burst;
    // Started before the first request, so the time covers the whole burst. The limit of 40 ms
    // below leaves a margin under the 50 ms of the rule.
    burst.start();
    Defaults::standard().setBool(QStringLiteral("prefShoppingCartMode"), true);   // asks for portrait
    // Read after the key was written, so layouts run during that write are not part of the
    // difference checked below.
    const int before = buttons->layouts;
    workflow->setPortraitLayout(false);
    workflow->setPortraitLayout(false);
    // A burst is calls less than 0.05 seconds apart; a machine too busy to make these calls within
    // that time cannot show what a burst does.
    if (burst.elapsed() >= 40)
        GTEST_SKIP() << "the calls of the burst were " << burst.elapsed() << " ms apart";
    ASSERT_TRUE(spinUntil([&] { return workflow->isPortraitGroupActive(); }, 2000));
    // Waits well past the burst interval, so that a landscape request applied late would show in
    // the next checks.
    spinFor(150);
    EXPECT_TRUE(workflow->isPortraitGroupActive());
    EXPECT_FALSE(workflow->isLandscapeGroupActive());
    EXPECT_TRUE(buttons->layoutGroupsHorizontally());
    EXPECT_EQ(buttons->widthGrid(), workflow->paddedWidthRHSColumn());
    EXPECT_LE(buttons->layouts - before, 2);   // one application: the grid width, the groups side by side
    // The column stays closed and the panel sits under the template area.
    EXPECT_EQ(workflow->rhsColumnWidthConstant(), 9);
    // QRect::bottom() is the last row inside the rectangle, so + 1 is the first row below it and +
    // 9 the gap.
    EXPECT_EQ(workflow->viewPackageCanvasTabViewActual()->geometry().top(), workflow->viewTVC()->geometry().bottom() + 1 + 9);

    // Landscape screen: only the last call of a burst applies, 0.05 seconds after it.
    workflow->setScreenProvider(screenOf(kModesLandscape));
    // Read before the burst this time, so every layout the three requests cause is counted.
    const int beforeLandscape = buttons->layouts;
    burst.restart();
    workflow->setLayoutForScreenAspect();   // asks for landscape
    // The opposite request in the middle makes the result depend on order: only if the last call
    // wins does landscape follow.
    workflow->setPortraitLayout(true);
    workflow->setPortraitLayout(false);
    if (burst.elapsed() >= 40)
        GTEST_SKIP() << "the calls of the burst were " << burst.elapsed() << " ms apart";
    EXPECT_FALSE(workflow->hasPortraitDisplay());
    // The screen's shape is known at once, while the switch of layout is still pending; applying
    // it immediately would fail here.
    EXPECT_FALSE(workflow->isLandscapeGroupActive());
    ASSERT_TRUE(spinUntil([&] { return workflow->isLandscapeGroupActive(); }, 2000));
    spinFor(150);
    EXPECT_FALSE(workflow->isPortraitGroupActive());
    EXPECT_FALSE(buttons->layoutGroupsHorizontally());
    // In landscape the grid takes the width of the right column less 16, where portrait uses the
    // padded width.
    EXPECT_EQ(buttons->widthGrid(), workflow->widthRHSColumn() - 16);
    EXPECT_LE(buttons->layouts - beforeLandscape, 2);
}

// Takes the key through three states: normal layout, custom layout 1, and back in the normal
// layout.
TEST_F(WorkflowTest, NavigationPanelFollowsItsKeyOutsideTheKiosk)
{
    WorkflowViewControllerQV* workflow = makeWorkflow();
    QWidget* panel = browserOf(workflow)->navigationPanel;
    Defaults::standard().setBool(QStringLiteral("prefShowThumbnailButtons"), true);
    EXPECT_TRUE(workflow->isNavigationPanelShown());
    EXPECT_EQ(panel->x(), 0);
    Defaults::standard().setBool(QStringLiteral("prefShowThumbnailButtons"), false);
    // With a width of 150, an x of -150 puts the whole panel just left of its parent's edge. It is
    // moved out of sight and keeps its width.
    EXPECT_EQ(panel->x(), -150);
    EXPECT_EQ(panel->width(), 150);
    // In custom layout 1 during a sitting the panel stays out of sight.
    Defaults::standard().setBool(QStringLiteral("prefCustomSittingLayoutOndv"), true);
    Defaults::standard().setBool(QStringLiteral("prefShowThumbnailButtons"), true);
    EXPECT_FALSE(workflow->isNavigationPanelShown());
    // Out of custom layout 1, in a sitting, the key shows it again.
    Defaults::standard().setBool(QStringLiteral("prefCustomSittingLayoutOndv"), false);
    // The key was last written as true under the custom layout, so it goes through false to make
    // the next write a real change.
    Defaults::standard().setBool(QStringLiteral("prefShowThumbnailButtons"), false);
    Defaults::standard().setBool(QStringLiteral("prefShowThumbnailButtons"), true);
    EXPECT_TRUE(workflow->isNavigationPanelShown());
    EXPECT_EQ(panel->x(), 0);
}

// In mode 0 the browser spans all 1200 pixels. In mode 1 it ends where the template column ends,
// which lets the package panel start at the very top.
TEST_F(WorkflowTest, LayoutModeDecidesWhetherTheBrowserSpansTheWidth)
{
    WorkflowViewControllerQV* workflow = makeWorkflow({1200, 800});
    Defaults::standard().setInteger(QStringLiteral("prefLayoutModeOperationsWindow"), 0);
    EXPECT_EQ(workflow->viewImageBrowser()->width(), 1200);
    Defaults::standard().setInteger(QStringLiteral("prefLayoutModeOperationsWindow"), 1);
    EXPECT_EQ(workflow->viewImageBrowser()->geometry().right(), workflow->viewTVC()->geometry().right());
    EXPECT_EQ(workflow->viewPackageCanvasTabViewActual()->geometry().top(), 0);
}
