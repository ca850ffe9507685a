/*
 * Exercises the popover that holds the zoom/shift editor: when it is allowed, what it tracks while
 * open, and where it appears. In these tests shopping cart mode is what turns the popover on;
 * without it a request to show is only logged. Showing moves the editor into the popover, and
 * hiding clears the template area's edit focus and drops the close button. The popover is created
 * by the first showing and reused afterwards, which makes the first showing differ from later
 * ones.
 */
#include "WorkflowFakes.h"

#include "CapturedStderr.h"
#include "Logger.h"

#include <QEnterEvent>
#include <QPushButton>

namespace {

// Adds a count of focus clearings, so a test can check that each closing of the popover causes
// exactly one.
class FocusedArea : public FakeTemplateArea
{
public:
    void clearTemplateEditFocus() override { ++focusCleared; }
    int focusCleared = 0;
};

class ZoomShiftPopoverTest : public WorkflowTest
{
protected:
    void SetUp() override
    {
        WorkflowTest::SetUp();
        // Has to be registered before makeWorkflow builds the template area, because the tests
        // cast that area to FocusedArea without a check.
        QAVO_Storyboard::registerController(WorkflowViewControllerQV::kTemplateStoryboard, [] { return new FocusedArea; });
    }
    static FakeZoomShift* zoomShiftOf(WorkflowViewControllerQV* w) { return static_cast<FakeZoomShift*>(w->zoomShiftViewController()); }
};

} // namespace

TEST_F(ZoomShiftPopoverTest, ALayoutWithoutThePopoverOnlyLogs)
{
    WorkflowViewControllerQV* workflow = makeWorkflow();
    ASSERT_FALSE(workflow->wantsZoomShiftInPopover());
    const qint64 level = Logger::logLevel();
    // The level is a global setting, so the old one is saved first and put back before the
    // expectations run.
    Logger::setLogLevel(1);
    CapturedStderr captured;
    workflow->showPopoverZSRForRect(QRectF(10, 20, 30, 40));
    const QString log = captured.text();
    Logger::setLogLevel(level);
    EXPECT_EQ(workflow->popoverZSR(), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("showPopoverZSRForRect"))) << log.toStdString();
}

TEST_F(ZoomShiftPopoverTest, TheFirstShowingFollowsItsStateAndTracksTheCloseButtonUntilItCloses)
{
    WorkflowViewControllerQV* workflow = makeWorkflow();
    window->show();
    workflow->setShoppingCartMode(true);
    ASSERT_TRUE(workflow->wantsZoomShiftInPopover());
    auto* close = new QPushButton(QStringLiteral("x"));
    // Goes null when the button is destroyed, which the plain pointer cannot show. After the
    // popover is hidden, only this one may be used.
    QPointer<QPushButton> closeButton(close);
    workflow->setCloseButtonPopoverZSR(close);
    // Remembered so that the check after showing sees an adjustment caused by the showing, not one
    // from building the workflow.
    const int adjustmentsBefore = zoomShiftOf(workflow)->adjustments;

    workflow->showPopoverZSRForRect(QRectF(10, 20, 30, 40));
    QWidget* popover = workflow->popoverZSR();
    ASSERT_TRUE(popover);
    EXPECT_TRUE(popover->isVisible());
    EXPECT_TRUE(workflow->shownPopoverZSR());
    EXPECT_EQ(zoomShiftOf(workflow)->popover(), popover);
    EXPECT_EQ(zoomShiftOf(workflow)->parentWidget(), popover);
    EXPECT_GT(zoomShiftOf(workflow)->adjustments, adjustmentsBefore);

    // The close button's hover: in the group on entry, out of it on exit.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    // Hover events are sent directly, so the test does not depend on where the real mouse pointer
    // is.
    QCoreApplication::sendEvent(close, &enter);
    EXPECT_TRUE(workflow->mouseInGroup(close));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(close, &leave);
    EXPECT_FALSE(workflow->mouseInGroup(close));

    // Closing ends the template area's edit focus, the shown binding and the close button.
    workflow->hidePopoverZSR();
    EXPECT_FALSE(popover->isVisible());
    EXPECT_FALSE(workflow->shownPopoverZSR());
    EXPECT_EQ(static_cast<FocusedArea*>(areaOf(workflow))->focusCleared, 1);
    EXPECT_EQ(workflow->closeButtonPopoverZSR(), nullptr);
    // The workflow forgets the button at once, but its destruction may need the event loop, hence
    // the wait.
    EXPECT_TRUE(spinUntil([&] { return closeButton.isNull(); }));

    // Later showings reuse the popover and no longer change the shown state.
    workflow->showPopoverZSRForRect(QRectF(0, 0, 5, 5));
    EXPECT_EQ(workflow->popoverZSR(), popover);
    EXPECT_TRUE(popover->isVisible());
    EXPECT_FALSE(workflow->shownPopoverZSR());
    workflow->hidePopoverZSR();
    EXPECT_EQ(static_cast<FocusedArea*>(areaOf(workflow))->focusCleared, 2);
}

// The popover opens to the right of the photo, centred on it; where the screen has no room there,
// on its left; in every case inside the screen.
TEST_F(ZoomShiftPopoverTest, ThePopoverOpensBesideThePhotoInsideTheScreen)
{
    WorkflowViewControllerQV* workflow = makeWorkflow();
    window->show();
    workflow->setShoppingCartMode(true);
    QWidget* area = areaOf(workflow);
    ASSERT_TRUE(area && area->screen());
    const QRect screen = area->screen()->availableGeometry();
    const struct
    {
        const char* where;
        QRect photo;   // global
        bool onTheRight;
    } cases[] = {
        {"left of the screen", QRect(screen.left() + 20, screen.center().y() - 20, 40, 40), true},
        {"at the screen's right edge", QRect(screen.right() - 45, screen.center().y() - 20, 40, 40), false},
        {"at the screen's bottom edge", QRect(screen.left() + 20, screen.bottom() - 30, 40, 20), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        // The cases are placed in screen coordinates, while the popover call takes a rectangle
        // local to the template area.
        const QRectF local(area->mapFromGlobal(c.photo.topLeft()), QSizeF(c.photo.size()));
        workflow->showPopoverZSRForRect(local);
        QWidget* popover = workflow->popoverZSR();
        ASSERT_TRUE(popover && popover->isVisible());
        const QRect frame = popover->geometry();
        EXPECT_TRUE(screen.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        // QRect::right() is the last column inside, so touching edges differ by 1. In the
        // right-edge case the photo leaves only 6 free columns, so the popover has to go to the
        // left.
        if (c.onTheRight)
            EXPECT_EQ(frame.left(), c.photo.right() + 1);
        else
            EXPECT_EQ(frame.right(), c.photo.left() - 1);
        // Closed after each case, so that the next showing has to place the popover anew.
        workflow->hidePopoverZSR();
    }
}
