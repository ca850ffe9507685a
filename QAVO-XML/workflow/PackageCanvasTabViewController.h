#pragma once

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QTabWidget;

// The tabs of the package buttons and the print canvas in the workflow window's right-hand column
// (scene "PackageButtons"). Its children are made from the scenes "PackageButtonsViewController"
// and "PrintCanvasViewController", in that order; a scene without a maker gives no tab. The tabs
// are known by the identifiers "packages" and "canvas"; the canvas tab goes while
// "prefOperationsWindowHideCanvasTab" is on and comes back as the last tab when it is off, and the
// tab selected when the pane last went away is selected again when it shows. Main thread only.
class PackageCanvasTabViewController : public QWidget
{
    Q_OBJECT
public:
    static const QString kStoryboardName;            // "PackageButtons"
    static const QString kPackageButtonsSceneName;   // "PackageButtonsViewController"
    static const QString kPrintCanvasSceneName;      // "PrintCanvasViewController"
    static const QString kPackagesIdentifier;        // "packages"
    static const QString kCanvasIdentifier;          // "canvas"
    static const QString kHideCanvasTabKey;          // "prefOperationsWindowHideCanvasTab"
    static const QString kSelectedPaneKey;           // "workflowPkgCanvasPaneSelectedID"

    explicit PackageCanvasTabViewController(QWidget* parent = nullptr);
    ~PackageCanvasTabViewController() override;

    // The child controllers, one per tab, in tab order.
    QList<QWidget*> childViewControllers() const;
    int tabViewItemCount() const;
    int selectedTabViewItemIndex() const;
    void setSelectedTabViewItemIndex(int index);
    // The identifier of the tab at the index; null outside the tabs.
    QString tabViewItemIdentifier(int index) const;
    QStringList tabViewItemIdentifiers() const;

    bool hideCanvasTab() const { return m_hideCanvasTab; }
    void setHideCanvasTab(bool hide);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTabWidget* m_tabs = nullptr;
    // The canvas tab, kept while it is removed.
    QPointer<QWidget> m_canvasTabViewItem;
    QString m_canvasTabTitle;
    bool m_hideCanvasTab = false;
};
