#include "QAVO_WorkflowLayout.h"

#include <gtest/gtest.h>

using Layout = QAVO_WorkflowLayout;

namespace {

Layout::Input standardInput(const QSizeF& root, double packageButtonsWidth = 0)
{
    Layout::Input input;
    input.root = root;
    input.orientation = Layout::Orientation::Landscape;
    input.rhsColumnWidth = Layout::widthRHSColumnForPackageButtonsWidth(packageButtonsWidth);
    input.rhsColumnWidthPadded = Layout::paddedWidthRHSColumn(input.rhsColumnWidth);
    input.shoppingCartHeight = 200;
    return input;
}

} // namespace

struct ColumnCase
{
    double packageButtonsWidth;
    double column;
    double tabContainer;
};

class RightHandColumn : public testing::TestWithParam<ColumnCase>
{
};

TEST_P(RightHandColumn, IsTwicePaddingPastTheWiderOfTheMinimumAndTheButtons)
{
    const auto [buttons, column, container] = GetParam();
    EXPECT_EQ(Layout::widthRHSColumnForPackageButtonsWidth(buttons), column);
    const Layout::Frames frames = Layout::frames(standardInput({1200, 800}, buttons));
    EXPECT_DOUBLE_EQ(1200 - frames.templateArea.right(), column);
    EXPECT_DOUBLE_EQ(frames.tabContainer.width(), container);
    EXPECT_DOUBLE_EQ(frames.tabContainer.left(), frames.templateArea.right() + Layout::kViewPadding);
    EXPECT_EQ(frames.packageTabs.left(), frames.tabContainer.left());
    EXPECT_EQ(frames.packageTabs.width(), container);
}

// A missing width reads as 0.
INSTANTIATE_TEST_SUITE_P(Widths, RightHandColumn,
                         testing::Values(ColumnCase{0, 327, 309}, ColumnCase{300, 327, 309}, ColumnCase{309, 327, 309},
                                         ColumnCase{400, 418, 400}));

TEST(QAVO_WorkflowLayout, PortraitPanelWidthFollowsItsOwnWidthOrTheColumn)
{
    EXPECT_EQ(Layout::portraitPanelWidthConstant(0, 327), 327);
    EXPECT_EQ(Layout::portraitPanelWidthConstant(300, 327), 318);
    EXPECT_EQ(Layout::portraitPanelWidthConstant(300, 418), 318);

    // On a window where the cart's width limits leave it free, the panel is that wide, the cart
    // fills the rest beside it and both sit under the template area.
    Layout::Input input = standardInput({850, 1500});
    input.orientation = Layout::Orientation::Portrait;
    input.rhsColumnWidth = Layout::kViewPadding;   // the column is closed in portrait
    input.portraitPanelWidth = Layout::portraitPanelWidthConstant(300, 327);
    const Layout::Frames frames = Layout::frames(input);
    EXPECT_EQ(frames.packageTabs.width(), 318);
    EXPECT_EQ(frames.packageTabs.left(), Layout::kViewPadding);
    EXPECT_EQ(frames.shoppingCart.left(), frames.packageTabs.right() + Layout::kViewPadding);
    EXPECT_EQ(frames.shoppingCart.right(), frames.templateArea.right());
    EXPECT_EQ(frames.packageTabs.top(), frames.templateArea.bottom() + Layout::kViewPadding);
    EXPECT_EQ(frames.packageTabs.bottom(), 1500 - Layout::kViewPadding);
    EXPECT_EQ(frames.shoppingCart.top(), frames.packageTabs.top());

    // A wide window: the cart stops at 550 and the panel takes what is left.
    input.root = {1080, 1920};
    const Layout::Frames wide = Layout::frames(input);
    EXPECT_EQ(wide.shoppingCart.width(), 550);
    EXPECT_EQ(wide.packageTabs.width(), 1080 - 3 * Layout::kViewPadding - 550);
}

TEST(QAVO_WorkflowLayout, CustomLayout1PutsTheBrowserInAColumnOnTheRight)
{
    Layout::Input input = standardInput({1280, 800});
    input.arrangement = Layout::Arrangement::Custom1;
    input.modeGroup = Layout::ModeGroup::None;
    input.orientation = Layout::Orientation::None;
    const Layout::Frames frames = Layout::frames(input);

    EXPECT_EQ(frames.imageBrowser.width(), 250);
    EXPECT_EQ(1280 - frames.imageBrowser.right(), 40);
    EXPECT_EQ(frames.takePhoto.height(), 60);
    EXPECT_EQ(frames.takePhoto.top(), frames.templateArea.top());
    EXPECT_EQ(frames.takePhoto.left(), frames.imageBrowser.left());
    EXPECT_EQ(frames.takePhoto.width(), 250);
    EXPECT_EQ(frames.imageBrowser.top(), frames.takePhoto.bottom() + Layout::kSpacing);
    EXPECT_EQ(frames.nextCustomer.bottom(), frames.templateArea.bottom());
    EXPECT_EQ(frames.nextCustomer.height(), 60);
    EXPECT_EQ(frames.nextCustomer.top(), frames.imageBrowser.bottom() + Layout::kSpacing);
    EXPECT_EQ(frames.scanCode.top(), frames.nextCustomer.top());
    EXPECT_EQ(frames.scanCode.height(), 44);
    // The template area: 40 from the left and the bottom, 40 before the browser, under the buttons.
    EXPECT_EQ(frames.templateArea.left(), 40);
    EXPECT_EQ(800 - frames.templateArea.bottom(), 40);
    EXPECT_EQ(frames.imageBrowser.left() - frames.templateArea.right(), 40);
    EXPECT_EQ(frames.templateArea.top(), frames.settings.bottom() + 2 * Layout::kSpacing);
    // The administrator button covers the settings button; return-to-main is three spacings on.
    EXPECT_EQ(frames.administrator, frames.settings);
    EXPECT_EQ(frames.settings, QRectF(8, 8, 30, 30));
    EXPECT_EQ(frames.returnToMain.left(), frames.settings.right() + 3 * Layout::kSpacing);
    EXPECT_EQ(frames.countLabel.left(), frames.imageBrowser.left());
    EXPECT_EQ(frames.countLabel.width(), 250);
    EXPECT_EQ(frames.countLabel.center().y(), frames.settings.center().y());
    // The standard regions are left alone (they are hidden).
    EXPECT_TRUE(frames.templatesList.isNull());
    EXPECT_TRUE(frames.buttonRow.isNull());
}

TEST(QAVO_WorkflowLayout, StandardRegionsFollowLayoutModeListAndCart)
{
    Layout::Input input = standardInput({1024, 768});
    input.modeGroup = Layout::ModeGroup::Mode1;
    Layout::Frames frames = Layout::frames(input);
    // Layout mode 1: the column runs from the top and the browser stops at the template area.
    EXPECT_EQ(frames.imageBrowser.right(), frames.templateArea.right());
    EXPECT_EQ(frames.packageTabsPlaceholder.top(), 0);
    EXPECT_EQ(frames.buttonRow.top(), frames.imageBrowser.bottom());
    EXPECT_EQ(frames.templateArea.top(), frames.buttonRow.bottom() + Layout::kViewPadding);
    EXPECT_EQ(frames.templatesList.top(), frames.buttonRow.top());
    EXPECT_EQ(frames.templatesList.bottom(), frames.templateArea.bottom());
    EXPECT_EQ(frames.templateArea.left(), frames.templatesList.right() + Layout::kViewPadding);
    EXPECT_EQ(frames.previewTemplatesToggle.left(), frames.templatesList.right() + 3);
    EXPECT_EQ(frames.buttonRow.left(), frames.previewTemplatesToggle.right() + 3);
    EXPECT_EQ(frames.rhsColumnToggle.left(), frames.buttonRow.right() + 3);
    EXPECT_EQ(frames.rhsColumnToggle.right(), frames.templateArea.right() + 3);
    EXPECT_EQ(frames.rhsColumnToggle.width(), frames.rhsColumnToggle.height());
    // Cart mode off: the cart's top lies on the window's bottom edge.
    EXPECT_EQ(frames.shoppingCart.top(), 768);
    EXPECT_EQ(frames.tabContainer.bottom(), 768 - Layout::kViewPadding);

    // Layout mode 0: the browser spans the width, the column starts just below the row's top.
    input.modeGroup = Layout::ModeGroup::Mode0;
    frames = Layout::frames(input);
    EXPECT_EQ(frames.imageBrowser.right(), 1024);
    EXPECT_EQ(frames.packageTabsPlaceholder.top(), frames.buttonRow.top() + 1);

    // The list slides out to the left; cart mode with an offset of 40 lifts the cart's bottom to 40
    // above the edge; widened, it reaches 133 further left.
    input.templatesListLeading = -Layout::kTemplatesListWidth;
    input.shoppingCartTopOffset = 200 + 40;
    input.shoppingCartLeading = -Layout::kCartWidening;
    frames = Layout::frames(input);
    EXPECT_EQ(frames.templatesList.right(), 0);
    EXPECT_EQ(frames.templateArea.left(), Layout::kViewPadding);
    EXPECT_EQ(frames.shoppingCart.bottom(), 768 - 40);
    EXPECT_EQ(frames.shoppingCart.left(), frames.tabContainer.left() - 133);
    EXPECT_EQ(frames.shoppingCart.right(), frames.tabContainer.right());
    EXPECT_EQ(frames.tabContainer.bottom(), frames.shoppingCart.top() - Layout::kViewPadding);

    // The navigation panel is as wide as the list and lies just out of sight when off.
    input.navigationPanelShown = false;
    frames = Layout::frames(input);
    EXPECT_EQ(frames.navigationPanelX, -150);
    EXPECT_EQ(frames.navigationPanelWidth, 150);
}

TEST(QAVO_WorkflowLayout, PackageTabsKeepTheirMinimumHeight)
{
    Layout::Input input = standardInput({1024, 400});
    input.shoppingCartTopOffset = 220;
    const Layout::Frames frames = Layout::frames(input);
    EXPECT_EQ(frames.packageTabs.height(), Layout::kMinimumPackageTabsHeight);
    EXPECT_GE(frames.templateArea.height(), 0);
}

TEST(QAVO_WorkflowLayout, ScreenAspect)
{
    EXPECT_TRUE(Layout::isPortraitScreen(QRectF(0, 0, 1080, 1920)));
    EXPECT_FALSE(Layout::isPortraitScreen(QRectF(0, 0, 1920, 1080)));
    EXPECT_FALSE(Layout::isPortraitScreen(QRectF(0, 0, 1080, 1080)));
    // A height of 0 counts the width as the ratio.
    EXPECT_FALSE(Layout::isPortraitScreen(QRectF(0, 0, 2, 0)));
    EXPECT_TRUE(Layout::isPortraitScreen(QRectF(0, 0, 0.5, 0)));
    EXPECT_EQ(Layout::insetVisibleFrame(QRectF(0, 20, 1000, 500)), QRectF(100, 70, 800, 400));
}
