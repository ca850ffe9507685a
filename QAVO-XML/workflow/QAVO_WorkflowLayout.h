#pragma once

#include <QRectF>
#include <QSizeF>

// The geometry of the workflow window's regions, computed from the root view's size, the named
// sizes and which arrangement is in force. The window was designed as groups of layout constraints
// switched on and off; Qt has none, so the groups are flags here and their rules are solved by hand.
// Pure: no widget is touched. All lengths are in points, origin top-left.
class QAVO_WorkflowLayout
{
public:
    static constexpr double kViewPadding = 9;
    // The platform's standard spacing between neighbouring controls.
    static constexpr double kSpacing = 8;
    static constexpr double kMinimumPackageButtonsWidth = 309;
    static constexpr double kTemplatesListWidth = 150;
    static constexpr double kButtonRowHeight = 23;
    static constexpr double kToggleGap = 3;
    static constexpr double kMinimumPackageTabsHeight = 133;
    static constexpr double kCartWidening = 133;
    static constexpr double kPortraitCartMinimumWidth = 450;
    static constexpr double kPortraitCartMaximumWidth = 550;
    static constexpr double kWindowInsetPortrait = 6;
    // Custom layout 1.
    static constexpr double kCustomMargin = 40;
    static constexpr double kCustomImageBrowserWidth = 250;
    static constexpr double kCustomButtonHeight = 60;
    static constexpr double kAdminButtonSize = 30;
    static constexpr double kScanCodeHeight = 44;
    static constexpr double kCountLabelGap = 20;
    // The scene's own sizes: the image browser's height and the tab container's (zoom/shift) height.
    static constexpr double kSceneImageBrowserHeight = 170;
    static constexpr double kSceneTabContainerHeight = 230;

    enum class Arrangement { Standard, Custom1 };
    // Which of the landscape and portrait groups is in force (none before the window first appears,
    // which lays the regions out as landscape).
    enum class Orientation { None, Landscape, Portrait };
    // The layout-mode group in force: mode 0 lets the image browser span the whole width, mode 1 runs
    // the right-hand column from the top. None while custom layout 1 is active.
    enum class ModeGroup { None, Mode0, Mode1 };

    struct Input
    {
        QSizeF root;
        Arrangement arrangement = Arrangement::Standard;
        Orientation orientation = Orientation::None;
        ModeGroup modeGroup = ModeGroup::Mode1;
        bool navigationPanelShown = true;

        // The held constants.
        double rhsColumnWidth = 2 * kViewPadding + kMinimumPackageButtonsWidth;   // viewPadding when closed
        double rhsColumnWidthPadded = kMinimumPackageButtonsWidth;
        double templatesListLeading = 0;      // minus the list's width while it is closed
        double shoppingCartTopOffset = 0;     // 0 keeps the cart below the window's bottom edge
        double shoppingCartLeading = 0;       // -133 while the cart is widened
        double portraitPanelWidth = 2 * kViewPadding + kMinimumPackageButtonsWidth;
        double shoppingCartHeight = 0;
        double packageTabsPreferredHeight = 0;   // weak: 0.8 of the root's height at load

        // The scene's sizes and the controls' own sizes.
        double imageBrowserHeight = kSceneImageBrowserHeight;
        double tabContainerHeight = kSceneTabContainerHeight;
        QSizeF customControlSize{120, 30};   // take photo, next customer, settings, return to main (standard)
        QSizeF storeLabelSize{0, 23};
        double countLabelHeight = 23;
    };

    // Rectangles in the root view. A null rectangle leaves that view where it is (it is hidden in
    // that arrangement, or nothing places it).
    struct Frames
    {
        QRectF imageBrowser;
        QRectF buttonRow;
        QRectF previewTemplatesToggle;
        QRectF rhsColumnToggle;
        QRectF templatesList;
        QRectF templateArea;
        QRectF packageTabsPlaceholder;
        QRectF packageTabs;
        QRectF tabContainer;
        QRectF shoppingCart;
        QRectF takePhoto;
        QRectF nextCustomer;
        QRectF settings;
        QRectF returnToMain;
        QRectF administrator;
        QRectF storeLabel;
        QRectF countLabel;
        QRectF scanCode;
        // In the image browser's own coordinates: only x and width are the window's to give.
        double navigationPanelX = 0;
        double navigationPanelWidth = kTemplatesListWidth;
    };

    static Frames frames(const Input& input);

    // The named sizes.
    static double widthRHSColumnForPackageButtonsWidth(double packageButtonsWidth);
    static double paddedWidthRHSColumn(double widthRHSColumn);
    static double portraitPanelWidthConstant(double widthPanelPortrait, double widthRHSColumn);
    // A visible screen frame narrower than high is a portrait screen; a height of 0 counts as 1.
    static bool isPortraitScreen(const QRectF& visibleFrame);
    // The visible frame inset by 10 % of its width left and right and of its height top and bottom.
    static QRectF insetVisibleFrame(const QRectF& visibleFrame);

private:
    static void standardFrames(const Input& input, Frames& frames);
    static void customFrames(const Input& input, Frames& frames);
};
