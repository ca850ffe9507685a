// The package/canvas pane: its tab identifiers, the canvas tab hidden and brought back by its
// setting, and the tab remembered between appearances.
#include "WorkflowFakes.h"

#include "PackageCanvasTabViewController.h"

#include <QTabWidget>

class PackageCanvasTabs : public WorkflowTest
{
protected:
    void SetUp() override
    {
        WorkflowTest::SetUp();
        for (const QString& key : {PackageCanvasTabViewController::kHideCanvasTabKey, PackageCanvasTabViewController::kSelectedPaneKey})
            Defaults::standard().removeObjectForKey(key);
    }
    void TearDown() override
    {
        for (const QString& key : {PackageCanvasTabViewController::kHideCanvasTabKey, PackageCanvasTabViewController::kSelectedPaneKey})
            Defaults::standard().removeObjectForKey(key);
        WorkflowTest::TearDown();
    }
};

TEST_F(PackageCanvasTabs, CanvasTabGoesAndComesBackAsTheLastTab)
{
    PackageCanvasTabViewController pane;
    EXPECT_EQ(pane.tabViewItemIdentifiers(), QStringList({"packages", "canvas"}));
    QWidget* canvas = pane.childViewControllers().value(1);
    Defaults::standard().setBool(PackageCanvasTabViewController::kHideCanvasTabKey, true);
    EXPECT_EQ(pane.tabViewItemIdentifiers(), QStringList({"packages"}));
    EXPECT_TRUE(pane.hideCanvasTab());
    Defaults::standard().setBool(PackageCanvasTabViewController::kHideCanvasTabKey, false);
    EXPECT_EQ(pane.tabViewItemIdentifiers(), QStringList({"packages", "canvas"}));
    EXPECT_EQ(pane.childViewControllers().value(1), canvas);
    // Off again while it is there changes nothing.
    Defaults::standard().setBool(PackageCanvasTabViewController::kHideCanvasTabKey, false);
    EXPECT_EQ(pane.tabViewItemCount(), 2);

    // A pane made while the setting is on starts without the canvas tab.
    Defaults::standard().setBool(PackageCanvasTabViewController::kHideCanvasTabKey, true);
    PackageCanvasTabViewController hidden;
    EXPECT_EQ(hidden.tabViewItemIdentifiers(), QStringList({"packages"}));
}

TEST_F(PackageCanvasTabs, ReopensOnTheTabSelectedWhenItLastWentAway)
{
    PackageCanvasTabViewController pane;
    pane.show();
    pane.setSelectedTabViewItemIndex(1);
    pane.hide();
    EXPECT_EQ(Defaults::standard().stringForKey(PackageCanvasTabViewController::kSelectedPaneKey), QStringLiteral("canvas"));
    pane.setSelectedTabViewItemIndex(0);
    pane.show();
    EXPECT_EQ(pane.selectedTabViewItemIndex(), 1);
    pane.hide();

    // The remembered canvas tab is hidden meanwhile: the selection stays as it is.
    Defaults::standard().setBool(PackageCanvasTabViewController::kHideCanvasTabKey, true);
    pane.setSelectedTabViewItemIndex(0);
    Defaults::standard().setString(PackageCanvasTabViewController::kSelectedPaneKey, QStringLiteral("canvas"));
    pane.show();
    EXPECT_EQ(pane.selectedTabViewItemIndex(), 0);
}
