/*
 * Sends one full-screen image view synthetic keys, mouse events, timed waits and user-default
 * changes, then checks its state and the callbacks it ran. Tests about input and timing pass their
 * view and a set of tallies to a shared helper that wires every callback to its own count. The
 * others read colours, transition filters or rendered pixels straight from the view. Each test
 * declares the defaults guard before anything else, so it is destroyed last, after the view has
 * written its values back.
 */
#include "QAVO_FullScreenImageView.h"

#include "CIContext.h"
#include "CIFilter.h"
#include "CIImage.h"
#include "CIVector.h"
#include "ControlSnapshot.h"
#include "Defaults.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace {

// Views write their transition name and colours back to the user defaults; each test leaves them
// as it found them.
struct ViewDefaultsReset {
    // A failed ASSERT returns from the test early, and the destructor still runs then, so a
    // failure doesn't pass its settings on to the next test.
    ~ViewDefaultsReset()
    {
        // Removal leaves the keys unset instead of set to some neutral value, so a later view
        // starts from its built-in choices, such as the black background.
        for (QLatin1String key : {kPrefSlideshowTransitionNameKey, kPrefFullScreenPreviewColorCodeBackgroundKey,
                                  kPrefSlideshowColorCodeBackgroundKey})
            Defaults::standard().removeObjectForKey(key);
    }
};

// Each field tallies one callback from zero. Tests compare with exact numbers, so a callback that
// runs twice fails just as one that never runs.
struct Counters {
    int next = 0, previous = 0, exiting = 0, single = 0, doubled = 0, screens = 0, updates = 0;
};

// The callbacks hold a reference to the tallies, not a copy, so the struct must be alive whenever
// one of them runs.
void countInto(QAVO_FullScreenImageView& view, Counters& counters)
{
    view.setImageNext([&counters] { ++counters.next; });
    view.setImagePrevious([&counters] { ++counters.previous; });
    view.setOnExitingFullScreen([&counters] { ++counters.exiting; });
    view.setOnSingleClick([&counters] { ++counters.single; });
    view.setOnDoubleClick([&counters] { ++counters.doubled; });
    view.setAfterScreenParameterChange([&counters] { ++counters.screens; });
    view.setUpdateImage([&counters] { ++counters.updates; });
}

// A picture with a coloured frame, so that its placement shows in a screenshot.
QImage makePicture(QSize size)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(QColor(40, 120, 200));
    QPainter painter(&picture);
    // The pen is 12 wide and centred on a rectangle inset by 6, so the stroke reaches from the
    // picture's edge to about 12 pixels inside it and isn't clipped.
    painter.setPen(QPen(QColor(250, 200, 30), 12));
    painter.drawRect(picture.rect().adjusted(6, 6, -6, -6));
    painter.drawLine(0, 0, size.width(), size.height());
    return picture;
}

} // namespace

TEST(QAVO_FullScreenImageView, KeysActOnlyAsTheyShouldInAndOutOfFullScreen)
{
    const ViewDefaultsReset reset;
    // fullScreen is the state before the key and stillFullScreen the one after it; the three
    // numbers are how often each callback should have run.
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool fullScreen;
        int next, previous, exiting;
        bool marked, stillFullScreen;
    };
    // Space and Escape appear in both states because they should act only in full screen. The
    // arrows appear with and without Alt: plain Right counts one next, Alt with Right counts
    // nothing.
    const Case cases[] = {
        {Qt::Key_Space, Qt::NoModifier, true, 0, 0, 0, true, true},
        {Qt::Key_Space, Qt::NoModifier, false, 0, 0, 0, false, false},
        {Qt::Key_Escape, Qt::NoModifier, true, 0, 0, 1, false, false},
        {Qt::Key_Escape, Qt::NoModifier, false, 0, 0, 0, false, false},
        {Qt::Key_Right, Qt::NoModifier, true, 1, 0, 0, false, true},
        {Qt::Key_Left, Qt::NoModifier, true, 0, 1, 0, false, true},
        {Qt::Key_Right, Qt::AltModifier, true, 0, 0, 0, false, true},
        {Qt::Key_Left, Qt::AltModifier, true, 0, 0, 0, false, true},
        {Qt::Key_Up, Qt::NoModifier, true, 0, 0, 0, false, true},
        {Qt::Key_Down, Qt::NoModifier, true, 0, 0, 0, false, true},
        {Qt::Key_Backspace, Qt::NoModifier, true, 0, 0, 0, false, true},
        {Qt::Key_Delete, Qt::NoModifier, true, 0, 0, 0, false, true},
    };
    for (const Case& c : cases) {
        // QTest::toString hands over a string the caller frees.
        const std::unique_ptr<char[]> keyName(QTest::toString(c.key));
        SCOPED_TRACE(keyName.get());
        // A new view for each row keeps a mark or a closed window from one key out of the next
        // row's result.
        QAVO_FullScreenImageView view;
        Counters counters;
        countInto(view, counters);
        if (c.fullScreen) {
            ASSERT_TRUE(view.enterFullScreenMode(nullptr));
        }
        // keyClick sends a press and a release, so a count of 1 also shows that the release
        // doesn't trigger the action again.
        QTest::keyClick(&view, c.key, c.modifiers);
        EXPECT_EQ(counters.next, c.next);
        EXPECT_EQ(counters.previous, c.previous);
        EXPECT_EQ(counters.exiting, c.exiting);
        EXPECT_EQ(view.marked(), c.marked);
        EXPECT_EQ(view.isInFullScreenMode(), c.stillFullScreen);
    }

    // Without callbacks the keys do nothing and nothing fails.
    QAVO_FullScreenImageView bare;
    ASSERT_TRUE(bare.enterFullScreenMode(nullptr));
    // Escape comes last because it ends full screen, and the arrows have to be tried while it is
    // still on.
    for (Qt::Key key : {Qt::Key_Right, Qt::Key_Left, Qt::Key_Escape})
        QTest::keyClick(&bare, key);
    EXPECT_FALSE(bare.isInFullScreenMode());
}

TEST(QAVO_FullScreenImageView, AnAutoExitLeftByEscapeFirstStaysClosedAndReportsOnce)
{
    const ViewDefaultsReset reset;
    QAVO_FullScreenImageView view;
    Counters counters;
    countInto(view, counters);
    view.setAutoExitDelay(1.0);
    ASSERT_TRUE(view.enterFullScreenMode(nullptr));
    EXPECT_TRUE(view.isAutoExitPending());
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_EQ(counters.exiting, 1);
    EXPECT_FALSE(view.isAutoExitPending());
    // The delay is in seconds, so 1400 ms outlasts the 1.0 set above by 400 ms. A timer that
    // survived Escape would fire within this wait and raise the count to 2.
    QTest::qWait(1400);
    EXPECT_EQ(counters.exiting, 1);
    EXPECT_FALSE(view.isVisible());
    EXPECT_FALSE(view.isInFullScreenMode());
}

TEST(QAVO_FullScreenImageView, TheDelayLeavesFullScreenOnlyWhenAboveZero)
{
    const ViewDefaultsReset reset;
    struct Case {
        std::optional<double> delay;
        int exiting;
    };
    // Zero, a negative delay and no delay at all should each behave alike: nothing pending and no
    // exit.
    for (const Case& c : {Case{0.05, 1}, Case{0.0, 0}, Case{-1.0, 0}, Case{std::nullopt, 0}}) {
        // -99 labels the row without a delay in failure output; no other row uses that number.
        SCOPED_TRACE(c.delay.value_or(-99));
        QAVO_FullScreenImageView view;
        Counters counters;
        countInto(view, counters);
        view.setAutoExitDelay(c.delay);
        ASSERT_TRUE(view.enterFullScreenMode(nullptr));
        EXPECT_EQ(view.isAutoExitPending(), c.exiting == 1);
        // An expected exit is polled for, so the test goes on as soon as it comes. An exit that
        // must not happen can't be polled for, so those rows wait a fixed 300 ms, six times the 50
        // ms of the first row.
        if (c.exiting)
            EXPECT_TRUE(QTest::qWaitFor([&] { return counters.exiting > 0; }, 5000));
        else
            QTest::qWait(300);
        EXPECT_EQ(counters.exiting, c.exiting);
        EXPECT_EQ(view.isInFullScreenMode(), c.exiting == 0);
    }
}

TEST(QAVO_FullScreenImageView, AViewTakenFromItsWindowGoesBackWhenFullScreenEnds)
{
    const ViewDefaultsReset reset;
    QWidget window;
    window.resize(300, 200);
    // The window owns the view as its child, so the test doesn't delete it.
    auto* view = new QAVO_FullScreenImageView(&window);
    view->setGeometry(10, 10, 100, 80);
    window.show();
    ASSERT_TRUE(view->enterFullScreenMode(nullptr));
    EXPECT_TRUE(view->isWindow());
    EXPECT_EQ(view->geometry(), QGuiApplication::primaryScreen()->geometry());
    view->exitFullScreenMode();
    EXPECT_EQ(view->parentWidget(), &window);
    // The geometry is again relative to the parent, exactly as set before entering, not the
    // screen-sized one used in between.
    EXPECT_EQ(view->geometry(), QRect(10, 10, 100, 80));
    EXPECT_TRUE(window.isVisible());

    // Leaving again, outside full screen, closes the window that holds the view.
    view->exitFullScreenMode();
    EXPECT_FALSE(window.isVisible());
}

TEST(QAVO_FullScreenImageView, ClicksScreenChangesAndTheUrlRunTheirCallbacks)
{
    const ViewDefaultsReset reset;
    QAVO_FullScreenImageView view;
    Counters counters;
    countInto(view, counters);
    ASSERT_TRUE(view.enterFullScreenMode(nullptr));

    // A double click arrives as press, release, double click, release: one single, then one double.
    const Qt::MouseButton left = Qt::LeftButton;
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                              QEvent::MouseButtonRelease}) {
        // Qt's buttons argument gives the state after the event, so a release passes NoButton
        // there while the button argument still names the left one.
        QMouseEvent event(type, QPointF(20, 20), view.mapToGlobal(QPointF(20, 20)), left,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : left, Qt::NoModifier);
        // sendEvent delivers at once and doesn't take ownership, which allows an event on the
        // stack and counts that can be checked right after the loop.
        QCoreApplication::sendEvent(&view, &event);
    }
    EXPECT_EQ(counters.single, 1);
    EXPECT_EQ(counters.doubled, 1);
    QTest::mouseClick(&view, Qt::RightButton);
    EXPECT_EQ(counters.single, 1);

    QScreen* screen = QGuiApplication::primaryScreen();
    // The signal is emitted by hand with the unchanged geometry, so the callback can be tested
    // without altering a real screen.
    Q_EMIT screen->geometryChanged(screen->geometry());
    EXPECT_EQ(counters.screens, 1);

    // Setting the URL is what runs the update callback. Here that callback only counts, so the
    // test itself needs no file at this path.
    view.setUrlImage(QUrl::fromLocalFile(QStringLiteral("/tmp/photo.jpg")));
    EXPECT_EQ(counters.updates, 1);
    EXPECT_EQ(view.urlImage().toLocalFile(), QStringLiteral("/tmp/photo.jpg"));
}

TEST(QAVO_FullScreenImageView, TheMarkMenuItemFollowsTheMarkUntilFullScreenEnds)
{
    const ViewDefaultsReset reset;
    QAVO_FullScreenImageView view;
    auto* menu = new QMenu;
    QAction* mark = menu->addAction(QStringLiteral("Mark Image"));
    view.setContextMenu(menu);
    // The binding works both ways: Space changes the mark and checks the item, then unchecking the
    // item clears the mark.
    view.bindMenuItemToMarked(mark);
    ASSERT_TRUE(view.enterFullScreenMode(nullptr));

    QTest::keyClick(&view, Qt::Key_Space);
    EXPECT_TRUE(mark->isChecked());
    mark->setChecked(false);
    EXPECT_FALSE(view.marked());

    view.exitFullScreenMode();
    view.setMarked(true);
    // The item was already unchecked before full screen ended, so it could only be checked now if
    // the binding were still in force.
    EXPECT_FALSE(mark->isChecked());
}

TEST(QAVO_FullScreenImageView, BackgroundColoursFollowTheirUserDefaults)
{
    const ViewDefaultsReset reset;
    Defaults& defaults = Defaults::standard();
    QAVO_FullScreenImageView view;
    EXPECT_EQ(view.backgroundColor(), QColor(Qt::black));
    // The code is six hex digits without a leading #. The view is not told of the change; it has
    // to pick it up from the defaults.
    defaults.setString(kPrefFullScreenPreviewColorCodeBackgroundKey, QStringLiteral("FF0000"));
    EXPECT_EQ(view.backgroundColor(), QColor(Qt::red));
    // Not a colour code: the colour stays.
    defaults.setObject(kPrefFullScreenPreviewColorCodeBackgroundKey, 12);
    // An unusable value keeps the last colour, red, whereas removing the key below goes back to
    // black.
    EXPECT_EQ(view.backgroundColor(), QColor(Qt::red));
    defaults.removeObjectForKey(kPrefFullScreenPreviewColorCodeBackgroundKey);
    EXPECT_EQ(view.backgroundColor(), QColor(Qt::black));
}

TEST(QAVO_FullScreenImageView, TransitionNamesIgnoreSpacesAndCase)
{
    const ViewDefaultsReset reset;
    QAVO_FullScreenImageView view;
    // A null filter means that the name should yield no filter.
    struct Case {
        const char* name;
        const char* filter;
    };
    // Tabs and newlines count as spaces, so the first name reduces to "pagecurl". A hyphen is
    // kept, so "page-curl" matches nothing. Of the two accordion spellings only "accordian" is
    // recognised, and names stored by users depend on these exact spellings.
    const Case cases[] = {
        {" Page \t Curl\n", "CIPageCurlTransition"},
        {"PAGECURL", "CIPageCurlTransition"},
        {"copier", "CICopyMachineTransition"},
        {"Copy Machine", "CICopyMachineTransition"},
        {"mod", "CIModTransition"},
        {"Ripple", "CIRippleTransition"},
        {"swipe", "CISwipeTransition"},
        {"dissolve ", "CIDissolveTransition"},
        {"FLASH", "CIFlashTransition"},
        {"accordian", "CIAccordionFoldTransition"},
        {"accordion", nullptr},
        {"", nullptr},
        {"page-curl", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<CIFilter> filter = view.transitionFilterForName(QString::fromUtf8(c.name));
        if (!c.filter) {
            EXPECT_FALSE(filter);
            continue;
        }
        ASSERT_TRUE(filter);
        EXPECT_EQ(filter->name(), QLatin1String(c.filter));
    }
}

TEST(QAVO_FullScreenImageView, AChosenFilterIsSetUpForTheScreen)
{
    const ViewDefaultsReset reset;
    QAVO_FullScreenImageView view;
    struct Case {
        const char* name;
        double angle;
    };
    // Angles are in radians: 3π/4 is 135 degrees and π/8 is 22.5.
    for (const Case& c : {Case{"pagecurl", 3 * std::numbers::pi / 4}, Case{"copier", 0}, Case{"mod", std::numbers::pi / 8}}) {
        SCOPED_TRACE(c.name);
        view.setFilterName(QLatin1String(c.name));
        // The view keeps ownership, and the pointer is fetched anew after every name change
        // because a new name can replace the filter or leave none.
        CIFilter* filter = view.contentsTransitionFilter();
        ASSERT_TRUE(filter);
        EXPECT_DOUBLE_EQ(filter->value(QStringLiteral("inputAngle")).toDouble(), c.angle);
        EXPECT_DOUBLE_EQ(filter->value(QStringLiteral("inputTime")).toDouble(), 2.0);
    }
    view.setFilterName(QStringLiteral("mod"));
    // The view has not entered full screen, and the expected centre is taken from the last screen
    // in the list, not the primary one.
    const QRect screen = QGuiApplication::screens().last()->geometry();
    const CIVector centre = view.contentsTransitionFilter()->value(QStringLiteral("inputCenter")).value<CIVector>();
    EXPECT_DOUBLE_EQ(centre.valueAtIndex(0), screen.width() / 2.0);
    EXPECT_DOUBLE_EQ(centre.valueAtIndex(1), screen.height() / 2.0);

    view.setFilterName(QStringLiteral("page curl"));
    EXPECT_FALSE(view.contentsTransitionFilter()->value(QStringLiteral("inputShadingImage")).value<CIImage>().isNull());

    view.setFilterName(QStringLiteral("nothing of the kind"));
    EXPECT_FALSE(view.contentsTransitionFilter());
    // An unknown name clears the filter but is still kept as the view's name.
    EXPECT_EQ(view.filterName(), QStringLiteral("nothing of the kind"));
}

TEST(QAVO_FullScreenImageView, TheShadingImageShinesInOneCornerOnly)
{
    const ViewDefaultsReset reset;
    const CIImage shading = QAVO_FullScreenImageView::shadingImageForScreen(nullptr);
    EXPECT_EQ(shading.extent(), QRectF(0, 0, 200, 200));
    const QImage pixels = CIContext::render(shading, shading.extent(), QImage::Format_RGBA8888);
    ASSERT_EQ(pixels.size(), QSize(200, 200));
    // Bitmap rows run top down: the filter's point (195, 5) is the bitmap's (195, 194).
    EXPECT_EQ(pixels.pixelColor(195, 194), QColor(255, 255, 255, 255));
    EXPECT_EQ(pixels.pixelColor(100, 100).alpha(), 0);
    // This is the corner diagonally opposite the bright one, so together with the middle it shows
    // the light fading out before the centre.
    EXPECT_EQ(pixels.pixelColor(5, 5).alpha(), 0);
}

TEST(QAVO_FullScreenImageView, ShowsThePictureFittedOnItsBackground)
{
    const ViewDefaultsReset reset;
    Defaults::standard().setString(kPrefFullScreenPreviewColorCodeBackgroundKey, QStringLiteral("202020"));
    QAVO_FullScreenImageView view;
    // The callback has to be in place before the URL is set, since setting the URL runs it. It
    // supplies a drawn picture, so the portrait file need not exist.
    view.setUpdateImage([&view] { view.setImage(makePicture({600, 800})); });
    view.setUrlImage(QUrl::fromLocalFile(QStringLiteral("/tmp/portrait.jpg")));
    ASSERT_TRUE(view.enterFullScreenMode(nullptr, {{kFullScreenModeAllScreensOption, true}}));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(view.size(), screen.size());

    const QImage shot = view.grab().toImage();
    EXPECT_FALSE(saveControlSnapshot(shot, QStringLiteral("QAVO_FullScreenImageView")).isEmpty());
    // A portrait picture fills the height, centred, with the background at the sides.
    EXPECT_EQ(shot.pixelColor(2, shot.height() / 2), QColor(0x20, 0x20, 0x20));
    // The sample avoids the diagonal line. With the picture's 600 by 800 shape, 30 to the right of
    // the centre the line lies 40 below it, while the sample is 60 above, at whatever scale the
    // picture is shown.
    const QColor middle = shot.pixelColor(shot.width() / 2 + 30, shot.height() / 2 - 60);
    // The tolerance of 4 allows for small colour shifts from scaling.
    EXPECT_NEAR(middle.blue(), 200, 4);
    EXPECT_NEAR(middle.red(), 40, 4);
    Defaults::standard().removeObjectForKey(kPrefFullScreenPreviewColorCodeBackgroundKey);
}
