#pragma once

#include "PackageButtonGroup.h"
#include "PackageButtonsViewController.h"
#include "QAVO_Package.h"

#include <QPointer>
#include <QVariant>

#include <functional>
#include <optional>

class GridView;
class QAbstractButton;
class QComboBox;
class QAVOPackagePopupButton;
class QScrollArea;
class QVariantAnimation;

// The package buttons of the station's workflow window: the current button set of the user
// defaults drawn as groups of package buttons, a chooser of the sets, and an optional pop-up of all
// packages. Its buttons order through the workflow controller and work only while it can output
// images. Registered for the scene "PackageButtonsViewController". Main thread only.
class PosPackageButtonsViewController : public PackageButtonsViewController
{
    Q_OBJECT
    Q_PROPERTY(QVariant dictPackagesButtons READ dictPackagesButtons WRITE setDictPackagesButtons)
    Q_PROPERTY(QVariant arrayPackageButtonSets READ arrayPackageButtonSets WRITE setArrayPackageButtonSets)
    Q_PROPERTY(QVariant includeAllPackagesPopup READ includeAllPackagesPopupValue WRITE setIncludeAllPackagesPopup)
public:
    static const QString kTitle;                  // "Packages"
    static const QString kAllPackagesName;        // "  All Packages"
    static constexpr double kColumnSizingDelay = 0.1;
    static constexpr int kMinimumButtonWidth = 10;

    // Registers the controller for its scene.
    static void install();

    explicit PosPackageButtonsViewController(QWidget* parent = nullptr);
    ~PosPackageButtonsViewController() override;

    QWidget* gridHolder() const { return m_gridHolder; }
    QComboBox* setChooser() const { return m_setChooser; }
    QAVOPackagePopupButton* buttonExtraPackages() const { return m_buttonExtraPackages; }
    // Beside the set chooser: its action "configure:" draws the package-button editor's layout.
    QAbstractButton* buttonConfigure() const { return m_buttonConfigure; }

    // The sets of "packagesButtonSets" and the one chosen.
    QList<PackageButtonGroup> buttonGroups() const { return m_buttonGroups; }
    std::optional<PackageButtonGroup> selectedButtonGroup() const { return m_selectedButtonGroup; }
    void setSelectedButtonGroup(std::optional<PackageButtonGroup> group);

    QVariant dictPackagesButtons() const { return m_dictPackagesButtons; }
    void setDictPackagesButtons(const QVariant& layout) { m_dictPackagesButtons = layout; }
    QVariant arrayPackageButtonSets() const { return m_arrayPackageButtonSets; }
    void setArrayPackageButtonSets(const QVariant& sets);
    bool includeAllPackagesPopup() const { return m_includeAllPackagesPopup; }
    QVariant includeAllPackagesPopupValue() const { return m_includeAllPackagesPopup; }
    void setIncludeAllPackagesPopup(const QVariant& include);

    // The packages of the data folder and the "  All Packages" entry, by name.
    QList<QAVO_PackagePtr> packagesInQavoDirectory() const { return m_packagesInQavoDirectory; }
    void setPackagesInQavoDirectory(const QList<QAVO_PackagePtr>& packages);
    QVariant selectedExtraPackage() const { return m_selectedExtraPackage; }

    // Draws a set into the holder; false (and nothing drawn) for a set with an empty layout.
    bool setCurrentButtonGroup(const std::optional<PackageButtonGroup>& group, QWidget* view);
    // The set chooser's action: draws the chosen set and stores its name as current.
    void setButtonGroup();
    // The extra pop-up's action: orders the chosen package through the workflow controller.
    void addExtraPackage();
    // Draws "packagesButtonsCurrent" (or the sample layout), shortly after the last call.
    void configurePackagesButtons();
    // Column sizing, shortly after the last call (one debounce for all controllers).
    void viewDidLayout();
    void viewDidAppear();

    // Sizes the button columns of the grids to the available width (see the class comment of
    // the layout); `portraitWidth` is the stored side-by-side width.
    static void sizeColumns(const QList<GridView*>& grids, double availableWidth, bool horizontal, double portraitWidth);

    // Hosts the editing grid in the holder in place of the drawing (the bridge registers how).
    using HostedGridMaker = std::function<QWidget*(const QVariantMap& layout)>;
    static void setHostedGridMaker(HostedGridMaker maker);
    // A new grid for `layout` from the registered maker, or null without one. The caller owns it.
    static QWidget* makeHostedGrid(const QVariantMap& layout);
    void setupButtonsViewForDict(const QVariantMap& layout);
    QWidget* buttonGridVC() const { return m_buttonGridVC; }

protected:
    void layoutButtonGroups() override;
    void showEvent(QShowEvent* event) override;

private:
    void redrawSelected();
    void sizeColumnsNow();
    void fillSetChooser();
    void fillExtraPackages();

    QPointer<QWidget> m_holderContainer;
    QPointer<QWidget> m_gridHolder;
    QComboBox* m_setChooser = nullptr;
    QAVOPackagePopupButton* m_buttonExtraPackages = nullptr;
    QAbstractButton* m_buttonConfigure = nullptr;
    QVariantAnimation* m_extraPackagesAnimation = nullptr;
    QPointer<QWidget> m_buttonGridVC;

    QVariant m_dictPackagesButtons;
    QVariant m_arrayPackageButtonSets;
    bool m_includeAllPackagesPopup = false;
    QList<QAVO_PackagePtr> m_packagesInQavoDirectory;
    QVariant m_selectedExtraPackage;
    QList<PackageButtonGroup> m_buttonGroups;
    std::optional<PackageButtonGroup> m_selectedButtonGroup;
    bool m_drawnHorizontally = false;
    bool m_appeared = false;
};
