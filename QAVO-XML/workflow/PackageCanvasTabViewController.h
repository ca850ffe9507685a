#pragma once

#include <QList>
#include <QWidget>

class QTabWidget;

// The tabs of the package buttons and the print canvas in the workflow window's right-hand column
// (scene "PackageButtons"). Its children are made from the scenes "PackageButtonsViewController"
// and "PrintCanvasViewController", in that order; a scene without a maker gives no tab. Main thread only.
class PackageCanvasTabViewController : public QWidget
{
    Q_OBJECT
public:
    static const QString kStoryboardName;            // "PackageButtons"
    static const QString kPackageButtonsSceneName;   // "PackageButtonsViewController"
    static const QString kPrintCanvasSceneName;      // "PrintCanvasViewController"

    explicit PackageCanvasTabViewController(QWidget* parent = nullptr);
    ~PackageCanvasTabViewController() override;

    // The child controllers, one per tab, in tab order.
    QList<QWidget*> childViewControllers() const;
    int tabViewItemCount() const;
    int selectedTabViewItemIndex() const;
    void setSelectedTabViewItemIndex(int index);

private:
    QTabWidget* m_tabs = nullptr;
};
