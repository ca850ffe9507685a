/*
 * Computes the rectangles of the window's regions from one Input value. The arrangement decides
 * which of two solvers fills the Frames, and each leaves the rectangles it does not place null;
 * the navigation panel is set afterwards for both. The standard solver fixes the columns first,
 * then the rows, and splits on orientation for the tabs and the cart. Later rectangles are derived
 * from earlier ones, so the order of the steps matters.
 */
#include "QAVO_WorkflowLayout.h"

#include <algorithm>

namespace {

// Takes edges instead of sizes. Crossed edges give size 0 at the given left and top: left 100 and
// right 80 become x 100, width 0.
QRectF span(double left, double top, double right, double bottom)
{
    return QRectF(left, top, std::max(0.0, right - left), std::max(0.0, bottom - top));
}

} // namespace

// Buttons 200 wide are raised to 309 and give 327; buttons 400 wide give 418.
double QAVO_WorkflowLayout::widthRHSColumnForPackageButtonsWidth(double packageButtonsWidth)
{
    return 2 * kViewPadding + std::max(kMinimumPackageButtonsWidth, packageButtonsWidth);
}

// Undoes the padding added above: 327 gives 309. There is no lower bound, so a width under 18
// gives a negative result.
double QAVO_WorkflowLayout::paddedWidthRHSColumn(double widthRHSColumn)
{
    return widthRHSColumn - 2 * kViewPadding;
}

double QAVO_WorkflowLayout::portraitPanelWidthConstant(double widthPanelPortrait, double widthRHSColumn)
{
    // A panel width of 300 gives 318. Zero or less means no width of its own, and the column's
    // width is used unchanged because it already includes the padding.
    return widthPanelPortrait > 0 ? widthPanelPortrait + 2 * kViewPadding : widthRHSColumn;
}

bool QAVO_WorkflowLayout::isPortraitScreen(const QRectF& visibleFrame)
{
    const double height = visibleFrame.height() == 0 ? 1 : visibleFrame.height();
    // A square frame gives exactly 1 and is not portrait.
    return visibleFrame.width() / height < 1;
}

QRectF QAVO_WorkflowLayout::insetVisibleFrame(const QRectF& visibleFrame)
{
    // A frame of 1000 by 800 moves in by 100 and 80 on each side and keeps 800 by 640.
    const double dx = visibleFrame.width() * 0.1;
    const double dy = visibleFrame.height() * 0.1;
    return visibleFrame.adjusted(dx, dy, -dx, -dy);
}

QAVO_WorkflowLayout::Frames QAVO_WorkflowLayout::frames(const Input& input)
{
    Frames frames;
    if (input.arrangement == Arrangement::Custom1)
        customFrames(input, frames);
    else
        standardFrames(input, frames);
    frames.navigationPanelWidth = kTemplatesListWidth;
    // When hidden, the panel lies one full width to the left, at -150.
    frames.navigationPanelX = input.navigationPanelShown ? 0 : -kTemplatesListWidth;
    return frames;
}

void QAVO_WorkflowLayout::standardFrames(const Input& input, Frames& frames)
{
    const double width = input.root.width();
    const double height = input.root.height();
    const double p = kViewPadding;
    const double rowSide = kButtonRowHeight;

    // Across: the templates list, the template area up to the right-hand column, the column.
    const double templateRight = width - input.rhsColumnWidth;
    // With a root 1200 wide and the default input, the list runs from 0 to 150 and the template
    // area from 159 to 873. A leading of -150 puts the list outside and starts the template area
    // at 9.
    const double listLeft = input.templatesListLeading;
    const double listRight = listLeft + kTemplatesListWidth;
    const double templateLeft = listRight + p;

    // Down: the image browser, the button row, the template area.
    const double browserBottom = input.imageBrowserHeight;
    // Only mode 0 widens the browser; None is laid out like mode 1.
    const double browserRight = input.modeGroup == ModeGroup::Mode0 ? width : templateRight;
    frames.imageBrowser = span(0, 0, browserRight, browserBottom);
    const double rowTop = browserBottom;
    frames.previewTemplatesToggle = QRectF(listRight + kToggleGap, rowTop, rowSide, rowSide);
    // Reaches 3 points past the template area's right edge: with that edge at 873 it covers 853 to
    // 876.
    frames.rhsColumnToggle = QRectF(templateRight + kToggleGap - rowSide, rowTop, rowSide, rowSide);
    frames.buttonRow = span(frames.previewTemplatesToggle.right() + kToggleGap, rowTop,
                            frames.rhsColumnToggle.left() - kToggleGap, rowTop + rowSide);
    const double templateTop = rowTop + rowSide + p;

    // The right-hand column: tabs, tab container, cart.
    const double columnLeft = templateRight + p;
    const double columnRight = columnLeft + input.rhsColumnWidthPadded;
    // In mode 0 the browser covers the top of the column, so the tabs start one point below it.
    const double tabsTop = input.modeGroup == ModeGroup::Mode0 ? rowTop + 1 : 0;

    double templateBottom = height - p;
    if (input.orientation == Orientation::Portrait) {
        const double panelHeight = std::max(kMinimumPackageTabsHeight, input.shoppingCartHeight);
        const double panelTop = height - p - panelHeight;
        templateBottom = panelTop - p;
        const double room = templateRight - p - p;
        // The tabs get their wanted width only while the cart stays within 450 to 550. With room
        // 873 and a panel width of 327 the cart gets 546 and the tabs 327; with room 700 the cart
        // is held at 450 and the tabs shrink to 250.
        const double cartWidth = std::clamp(room - input.portraitPanelWidth, kPortraitCartMinimumWidth, kPortraitCartMaximumWidth);
        const double tabsWidth = std::max(0.0, room - cartWidth);
        frames.packageTabs = QRectF(p, panelTop, tabsWidth, panelHeight);
        frames.shoppingCart = QRectF(p + tabsWidth + p, panelTop, cartWidth, panelHeight);
        // The column is closed here; its container keeps its place beyond the right edge.
        const double containerBottom = height - p;
        frames.tabContainer = span(columnLeft, containerBottom - input.tabContainerHeight, columnRight, containerBottom);
        frames.packageTabsPlaceholder = span(columnLeft, tabsTop, columnRight, frames.tabContainer.top() - p);
    } else {
        // An offset of 0 puts the cart's top on the window's bottom edge, out of view. A larger
        // offset raises the cart, and the tab container and tabs move up with it, since they are
        // stacked from here upwards.
        const double cartTop = height - input.shoppingCartTopOffset;
        frames.shoppingCart = span(columnLeft + input.shoppingCartLeading, cartTop, columnRight,
                                   cartTop + input.shoppingCartHeight);
        const double containerBottom = cartTop - p;
        frames.tabContainer = span(columnLeft, containerBottom - input.tabContainerHeight, columnRight, containerBottom);
        frames.packageTabsPlaceholder = span(columnLeft, tabsTop, columnRight, frames.tabContainer.top() - p);
        frames.packageTabs = frames.packageTabsPlaceholder;
        // Only the tabs are held at the minimum; the placeholder keeps the height that is really
        // free. The tabs grow downwards, so a free height of 100 makes them overlap the container
        // by 24.
        if (frames.packageTabs.height() < kMinimumPackageTabsHeight)
            frames.packageTabs.setHeight(kMinimumPackageTabsHeight);
    }
    frames.templateArea = span(templateLeft, templateTop, templateRight, templateBottom);
    frames.templatesList = span(listLeft, rowTop, listRight, templateBottom);

    // The controls of custom layout 1 wait just off the left edge.
    const QSizeF control = input.customControlSize;
    frames.takePhoto = QRectF(-control.width(), 0, control.width(), control.height());
    frames.nextCustomer = frames.takePhoto;
    frames.settings = QRectF(-kAdminButtonSize, 0, kAdminButtonSize, kAdminButtonSize);
    frames.returnToMain = frames.settings;
    frames.administrator = frames.settings;
}

void QAVO_WorkflowLayout::customFrames(const Input& input, Frames& frames)
{
    const double width = input.root.width();
    const double height = input.root.height();
    const double s = kSpacing;
    const double m = kCustomMargin;
    const double side = kAdminButtonSize;

    frames.settings = QRectF(s, s, side, side);
    frames.administrator = frames.settings;
    frames.returnToMain = QRectF(frames.settings.right() + 3 * s, s, side, side);
    // The store and count labels are centred on this line, level with the buttons.
    const double centreY = frames.settings.center().y();
    frames.storeLabel = QRectF(frames.returnToMain.right() + 3 * s, centreY - input.storeLabelSize.height() / 2,
                               input.storeLabelSize.width(), input.storeLabelSize.height());

    const double templateTop = frames.settings.bottom() + 2 * s;
    const double templateBottom = height - m;
    const double browserRight = width - m;
    // In a root of 1200 by 800 the browser column runs from 910 to 1160 and the template area from
    // 40 to 870.
    const double browserLeft = browserRight - kCustomImageBrowserWidth;
    frames.templateArea = span(m, templateTop, browserLeft - m, templateBottom);

    frames.takePhoto = QRectF(browserLeft, templateTop, kCustomImageBrowserWidth, kCustomButtonHeight);
    frames.nextCustomer = QRectF(browserLeft, templateBottom - kCustomButtonHeight, kCustomImageBrowserWidth, kCustomButtonHeight);
    // The browser fills what the two buttons leave: at height 800 they cover 54 to 114 and 700 to
    // 760, so it runs from 122 to 692.
    const double browserTop = frames.takePhoto.bottom() + s;
    const double browserBottom = frames.nextCustomer.top() - s;
    frames.imageBrowser = span(browserLeft, browserTop, browserRight, browserBottom);
    // Shares its top left corner with the next-customer button, so the two overlap when both are
    // shown.
    frames.scanCode = QRectF(browserLeft, frames.nextCustomer.top(), kCustomImageBrowserWidth, kScanCodeHeight);
    frames.countLabel = QRectF(browserLeft, centreY - input.countLabelHeight / 2, kCustomImageBrowserWidth, input.countLabelHeight);
}
