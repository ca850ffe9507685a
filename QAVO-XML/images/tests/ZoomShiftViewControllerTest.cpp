/*
 * Checks the controller behind the photo adjustment panel: its set of Core Image filters, the
 * geometry that turns a photo placement into a contents rectangle and back, the popover's size,
 * and the small views that belong to it. Each controller test builds its own controller, and the
 * geometry and rotation tests call static methods that need none. Two pieces of state outlive a
 * test, the chroma key opener and the Defaults store, so a test that changes them puts them back
 * at its end. Snapshots are saved for a person to look at, and the tests only check that a file
 * name came back.
 */
#include "ZoomShiftViewController.h"
#include "ZoomShiftView.h"
#include "CIFilterTableCellView.h"

#include "CIFilter.h"
#include "CIVector.h"
#include "ControlSnapshot.h"
#include "Defaults.h"
#include "MRVKLN_Extras_NSView.h"
#include "ViewControllerQV.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTransform>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Gives a placement whose photo layer just fills the well. The bounds start at the origin whatever
// the well's own origin is, and the other members keep their default values. A well of 300 by 200
// gives bounds (0, 0, 300, 200), which the round trip test below reads back as the full contents
// rectangle (0, 0, 1, 1).
QAVO_PhotoPlacement placementInWell(const QRectF& well)
{
    QAVO_PhotoPlacement placement;
    placement.wellBounds = well;
    placement.bounds = QRectF(QPointF(0, 0), well.size());
    placement.name = QStringLiteral("image1");
    return placement;
}

} // namespace

TEST(ZoomShiftViewController, TheEightFiltersAreMadeOffAndApplyInCaseInsensitiveOrder)
{
    ZoomShiftViewController controller;
    EXPECT_EQ(controller.filterNames(),
              (QStringList{QStringLiteral("CIColorControls"), QStringLiteral("CIColorMatrix"), QStringLiteral("CIExposureAdjust"),
                           QStringLiteral("CIGammaAdjust"), QStringLiteral("CIHighlightShadowAdjust"), QStringLiteral("CIHueAdjust"),
                           QStringLiteral("CISepiaTone"), QStringLiteral("CISharpenLuminance")}));
    // The filters exist from the start, but a fresh controller has none switched on, so there is
    // nothing to apply and nothing to store.
    EXPECT_TRUE(controller.filtersEnabled().isEmpty());
    EXPECT_TRUE(controller.filterDictionary().isEmpty());
    EXPECT_FALSE(controller.filterNamed(QStringLiteral("NoSuchFilter")));

    // Switched on against the alphabet, so that the order checked below can only come from sorting
    // and not from the order of these calls.
    controller.setFilterEnabled(QStringLiteral("CISepiaTone"), true);
    controller.setFilterEnabled(QStringLiteral("CIColorMatrix"), true);
    // Setting a value also notes its input key in the controller, which the end of this test
    // relies on.
    ASSERT_TRUE(controller.setFilterValue(QStringLiteral("CISepiaTone"), QStringLiteral("inputIntensity"), 0.5));
    const QList<CIFilter*> enabled = controller.filtersEnabled();
    // An assertion and not an expectation, because the next two lines index into the list.
    ASSERT_EQ(enabled.size(), 2);
    EXPECT_EQ(enabled[0]->name(), QStringLiteral("CIColorMatrix"));
    EXPECT_EQ(enabled[1]->name(), QStringLiteral("CISepiaTone"));

    // Numbers stay numbers, vectors go as their text; the input image never goes.
    const QVariantMap stored = controller.filterDictionary();
    EXPECT_DOUBLE_EQ(stored.value(QStringLiteral("CISepiaTone")).toMap().value(QStringLiteral("inputIntensity")).toDouble(), 0.5);
    const QVariantMap matrix = stored.value(QStringLiteral("CIColorMatrix")).toMap();
    // CIColorMatrix was only switched on and given no value, so this also shows that default
    // values are stored along with the changed ones.
    EXPECT_EQ(matrix.value(QStringLiteral("inputRVector")).typeId(), QMetaType::QString);
    EXPECT_FALSE(matrix.contains(QStringLiteral("inputImage")));

    // The noted input goes back to its default.
    EXPECT_EQ(controller.currentInputKey(), QStringLiteral("inputIntensity"));
    // The call names only the filter. Which input is reset comes from the key noted by
    // setFilterValue above, so inputIntensity goes from 0.5 back to 1.0.
    controller.setFilterDefaultValue(controller.filterNamed(QStringLiteral("CISepiaTone")));
    EXPECT_DOUBLE_EQ(controller.filterNamed(QStringLiteral("CISepiaTone"))->value(QStringLiteral("inputIntensity")).toDouble(), 1.0);
}

TEST(ZoomShiftViewController, LoadedFiltersAreCheckedAndUnknownOnesSkipped)
{
    ZoomShiftViewController controller;
    // Hue is switched on before the load and is absent from the settings. It must be off
    // afterwards, which shows that loading replaces the enabled set and does not add to it.
    controller.setFilterEnabled(QStringLiteral("CIHueAdjust"), true);
    // One case for each entry: a good number beside an unknown key, a vector as text, a number
    // that cannot be read, an unknown filter, a filter outside the initial set, and a path offered
    // as the input image. Only the unknown filter may be missing from the result. The others are
    // switched on even where one of their values is skipped.
    const QVariantMap settings{
        {QStringLiteral("CIExposureAdjust"), QVariantMap{{QStringLiteral("inputEV"), 0.75}, {QStringLiteral("inputNoSuchKey"), 3}}},
        {QStringLiteral("CIColorMatrix"), QVariantMap{{QStringLiteral("inputGVector"), QStringLiteral("[0 0.5 0 0]")}}},
        {QStringLiteral("CIGammaAdjust"), QVariantMap{{QStringLiteral("inputPower"), QStringLiteral("not a number")}}},
        {QStringLiteral("CINoSuchFilter"), QVariantMap{{QStringLiteral("inputX"), 1}}},
        // A filter outside the eight joins the set.
        {QStringLiteral("CIVibrance"), QVariantMap{{QStringLiteral("inputAmount"), 0.25}}},
        {QStringLiteral("CISepiaTone"), QVariantMap{{QStringLiteral("inputImage"), QStringLiteral("/etc/passwd")}}},
    };
    controller.loadImageFilters(settings);
    QStringList enabled;
    for (CIFilter* filter : controller.filtersEnabled())
        enabled.append(filter->name());
    // Whether this filter exists depends on the filter implementation in use, so the expected list
    // asks first. Its name sorts after the others, which is why appending it keeps the order
    // right.
    const bool vibrance = CIFilter::isFilterAvailable(QStringLiteral("CIVibrance"));
    QStringList expected{QStringLiteral("CIColorMatrix"), QStringLiteral("CIExposureAdjust"), QStringLiteral("CIGammaAdjust"),
                         QStringLiteral("CISepiaTone")};
    if (vibrance)
        expected.append(QStringLiteral("CIVibrance"));
    EXPECT_EQ(enabled, expected);
    EXPECT_DOUBLE_EQ(controller.filterNamed(QStringLiteral("CIExposureAdjust"))->value(QStringLiteral("inputEV")).toDouble(), 0.75);
    // The text "[0 0.5 0 0]" has to come back as a vector of four numbers, so the comparison is
    // made on the converted value and not on the text.
    EXPECT_EQ(controller.filterNamed(QStringLiteral("CIColorMatrix"))->value(QStringLiteral("inputGVector")).value<CIVector>(),
              (CIVector{0, 0.5, 0, 0}));
    // An unreadable value leaves the input at its default.
    EXPECT_DOUBLE_EQ(controller.filterNamed(QStringLiteral("CIGammaAdjust"))->value(QStringLiteral("inputPower")).toDouble(), 1.0);
}

TEST(ZoomShiftViewController, ContentsRectAndAdjustedPlacementRoundTrip)
{
    // The width in `contents` is not read by the loop. It works the width out from the height, and
    // only the corner and the height of each row matter.
    struct Case
    {
        QRectF well;
        double aspectRatio;
        QRectF contents;
    };
    // Rectangles whose proportions match (W / H) / ar come back as they went (the width follows
    // from the height).
    const Case cases[] = {{{0, 0, 300, 200}, 1.5, {0.1, 0.2, 0.5, 0.5}},
                          {{0, 0, 200, 300}, 1.5, {0.25, 0.1, 0, 0.4}},
                          {{0, 0, 100, 100}, 0.5, {0, 0.25, 1, 0.5}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.aspectRatio);
        // Width over height of the contents rectangle for a photo that is not distorted. The rows
        // give 300 / 200 / 1.5 = 1, then 200 / 300 / 1.5 = 0.444, then 100 / 100 / 0.5 = 2. With
        // heights of 0.5, 0.4 and 0.5 the widths become 0.5, about 0.178 and 1.
        const double ratio = c.well.width() / c.well.height() / c.aspectRatio;
        const QRectF contents(c.contents.topLeft(), QSizeF(c.contents.height() * ratio, c.contents.height()));
        // The two static methods are each other's inverse here: the first places the photo so that
        // the given part shows, the second reads that part back. The tolerance of 1e-9 allows for
        // rounding in the divisions.
        const QAVO_PhotoPlacement adjusted = ZoomShiftViewController::adjustSublayer(placementInWell(c.well), c.aspectRatio, contents);
        const QRectF back = ZoomShiftViewController::contentsRectForSublayer(adjusted);
        EXPECT_NEAR(back.x(), contents.x(), 1e-9);
        EXPECT_NEAR(back.y(), contents.y(), 1e-9);
        EXPECT_NEAR(back.width(), contents.width(), 1e-9);
        EXPECT_NEAR(back.height(), contents.height(), 1e-9);
    }
    // No well: the zero rectangle; an empty photo layer: a zero size about its anchor point.
    EXPECT_EQ(ZoomShiftViewController::contentsRectForSublayer(QAVO_PhotoPlacement()), QRectF());
    // The well is a real one, so that the empty bounds alone decide the result and the case
    // without a well is not hit again.
    QAVO_PhotoPlacement empty = placementInWell({0, 0, 100, 100});
    empty.bounds = QRectF();
    EXPECT_EQ(ZoomShiftViewController::contentsRectForSublayer(empty), QRectF(0.5, 0.5, 0, 0));
    // The whole photo in a well of its own shape.
    EXPECT_EQ(ZoomShiftViewController::contentsRectForSublayer(placementInWell({0, 0, 300, 200})), QRectF(0, 0, 1, 1));
}

// The angle has to come from both the sine and the cosine of the matrix. One of them alone cannot
// tell 30 from 150 degrees, which is why the list goes beyond 90 on both sides. -150 must come
// back as -150 and not as 210, and 179 lies just before the jump at 180.
TEST(ZoomShiftViewController, RotationIsReadWithAtan2)
{
    for (double degrees : {0.0, 30.0, 120.0, 179.0, -150.0}) {
        SCOPED_TRACE(degrees);
        const double radians = degrees * M_PI / 180.0;
        EXPECT_NEAR(ZoomShiftViewController::rotationOfTransform(QTransform().rotateRadians(radians)), radians, 1e-9);
        // A zoomed photo keeps its angle.
        EXPECT_NEAR(ZoomShiftViewController::rotationOfTransform(QTransform().rotateRadians(radians).scale(2.5, 2.5)), radians, 1e-9);
    }
}

TEST(ZoomShiftViewController, TheChromaKeyButtonOpensNothingWithoutAFocusedPhoto)
{
    ZoomShiftViewController controller;
    QWidget anchor;
    // Nobody registered: nothing happens.
    controller.editCKSettings(&anchor);

    // Registered, but no photo has the focus: the editor would have nothing to key.
    int opened = 0;
    // The opener is static and shared by all controllers, and this one captures `opened` by
    // reference. It therefore has to be cleared at the end of the test, before the counter goes
    // out of scope.
    ZoomShiftViewController::setChromaKeyEditorOpener([&](const QUrl&, QWidget*, int, QAVO_TemplateViewController*) { ++opened; });
    EXPECT_FALSE(controller.hasPhoto());
    controller.editCKSettings(&anchor);
    EXPECT_EQ(opened, 0);
    ZoomShiftViewController::setChromaKeyEditorOpener({});
}

// The cell must refer to its filter without keeping it alive. The test holds the shared pointer
// itself, and once that is reset the cell has to answer null, which it could not do if it owned a
// share.
TEST(CIFilterTableCellView, ShowsTheFilterWhileItLives)
{
    CIFilterTableCellView cell;
    std::shared_ptr<CIFilter> filter = CIFilter::filterWithName(QStringLiteral("CISepiaTone"));
    ASSERT_TRUE(filter);
    cell.setFilter(filter);
    EXPECT_EQ(cell.filter(), filter);
    EXPECT_EQ(cell.name(), QStringLiteral("CISepiaTone"));
    EXPECT_FALSE(cell.displayName().isEmpty());
    filter.reset();
    EXPECT_FALSE(cell.filter());
}

TEST(ZoomShiftViewController, SnapshotsOfThePanelAndPopoverForms)
{
    // For the eye: the controls in the window's panel (no close button) and in a popover.
    ZoomShiftViewController controller;
    controller.resize(320, 560);
    controller.setFilterEnabled(QStringLiteral("CIColorControls"), true);
    EXPECT_FALSE(saveControlSnapshot(&controller, QStringLiteral("ZoomShiftViewController_panel")).isEmpty());
    QWidget popover;
    // Setting a popover is what switches the controller from its panel form to its popover form,
    // so the second snapshot differs from the first only by this call.
    controller.setPopover(&popover);
    EXPECT_FALSE(saveControlSnapshot(&controller, QStringLiteral("ZoomShiftViewController_popover")).isEmpty());
    // The switches follow their settings.
    controller.show();
    // Qt reports a widget as visible only when its ancestors are shown too, so the controller has
    // to be shown before this can be true.
    EXPECT_TRUE(controller.pullDownSettings()->isVisible());
    // No call to the controller follows the change, so it has to notice the changed setting by
    // itself.
    Defaults::standard().setBool(ZoomShiftViewController::kPrefZSRShowPresetsKey, false);
    EXPECT_FALSE(controller.pullDownSettings()->isVisible());
    // Without a stored value the presets count as shown, so removing the key brings the button
    // back.
    Defaults::standard().removeObjectForKey(ZoomShiftViewController::kPrefZSRShowPresetsKey);
    EXPECT_TRUE(controller.pullDownSettings()->isVisible());
    // `popover` was declared after the controller and is destroyed before it. Detaching it first
    // keeps the controller from holding a pointer to a widget that is gone.
    controller.setPopover(nullptr);
}

// The popover's size: the colour controls, the presets and the rest, capped at 0.85 of the screen;
// in the window's panel no preferred size and no limits.
TEST(ZoomShiftViewController, PopoverSizeFollowsItsPartsAndTheScreen)
{
    ZoomShiftViewController controller;
    controller.resize(320, 400);
    QWidget popover;
    controller.setPopover(&popover);
    controller.adjustColorControlsHeight();
    // Measured once while the colour controls are shown, and used for all the expected heights
    // below. With the controls hidden the method answers 0.
    const int controls = controller.colorControlsHeight();
    EXPECT_GT(controls, ZoomShiftViewController::kColorControlsMinimumHeight);
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    const double cap = 0.85 * screen->availableGeometry().height();

    struct Case { bool colours; bool presets; int height; };
    // 139 is always there, 130 comes with the presets, and the measured height comes with the
    // colour controls. If that height were 300, the rows would give 569, 439, 269 and 139. On a
    // screen with 600 usable points the cap of 510 would replace the 569. The cast drops the
    // fraction of the cap.
    const Case cases[] = {
        {true, true, int(std::min<double>(controls + 130 + 139, cap))},
        {true, false, int(std::min<double>(controls + 139, cap))},
        {false, true, int(std::min<double>(130 + 139, cap))},
        {false, false, int(std::min<double>(139, cap))},
    };
    for (const Case& c : cases) {
        controller.setShowColorControls(c.colours);
        controller.setShowPresets(c.presets);
        EXPECT_EQ(controller.preferredContentSize(), QSize(320, c.height)) << c.colours << c.presets;
        // The switches resize the controller at once, so its actual size already follows the
        // preferred one without a layout pass in between.
        EXPECT_EQ(controller.size(), controller.preferredContentSize());
        EXPECT_EQ(controller.presetsHeight(), c.presets ? 130 : 0);
        EXPECT_EQ(controller.colorControlsHeight(), c.colours ? controls : 0);
        // The colour controls keep 72 while shown, however small the popover.
        EXPECT_EQ(controller.findChild<QScrollArea*>()->minimumHeight(), c.colours ? 72 : 0);
    }
    controller.setShowColorControls(true);
    controller.setShowPresets(true);

    // Into the window's panel: no preferred size, and the popover's limits are lifted.
    controller.setPopover(nullptr);
    EXPECT_EQ(controller.preferredContentSize(), QSize(0, 0));
    EXPECT_EQ(controller.minimumSize(), QSize(0, 0));
    // QWIDGETSIZE_MAX is Qt's value for a widget without an upper limit.
    EXPECT_EQ(controller.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

namespace {

// Stands in for the window and answers the hover question from a field, so that the test needs no
// real mouse.
class HoverWindow : public ViewControllerQV
{
public:
    const QObject* hovered = nullptr;
    // The first test keeps a null button from matching while nothing is hovered, since `hovered`
    // is null then as well.
    bool mouseInGroup(const QObject* button) const override { return button && button == hovered; }
};

} // namespace

// The root view answers the window's hover group and its controller; the click-through image
// view lets clicks reach what lies beneath it.
TEST(ZoomShiftViewController, RootViewAndClickThroughImage)
{
    ZoomShiftViewController controller;
    ZoomShiftView* root = controller.rootView();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->layerVC(), &controller);
    EXPECT_EQ(MRVKLN_Extras_NSView::viewController(root), &controller);
    QPushButton button;
    EXPECT_FALSE(root->mouseInGroup(&button)); // no window yet
    HoverWindow window;
    controller.setVcQV(&window);
    // The window is attached now but nothing is hovered, so the answer is still no. Only the next
    // step, with the button hovered, may turn it to yes.
    EXPECT_FALSE(root->mouseInGroup(&button));
    window.hovered = &button;
    EXPECT_TRUE(root->mouseInGroup(&button));

    QWidget base;
    base.resize(100, 100);
    auto* beneath = new QPushButton(&base);
    beneath->setGeometry(0, 0, 100, 100);
    auto* image = new QAVO_ClickThroughImageView(&base);
    image->setGeometry(10, 10, 50, 50);
    image->raise();
    // The point lies inside both the image, which covers 10 to 59, and the button, which covers 0
    // to 99. The image has been raised to the top, so the button is found only because the image
    // is passed over for mouse events.
    EXPECT_EQ(base.childAt(20, 20), beneath);
}
