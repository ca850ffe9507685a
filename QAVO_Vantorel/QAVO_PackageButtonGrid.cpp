/*
 * Fills a BGContainerViewController with package buttons from a layout dictionary and offers that
 * grid to two hosts through registered makers. install() registers both: one wraps the controller
 * in a QAVO_PackageButtonGridView that forwards to it, the other builds a bare controller for the
 * station and fills it at once. Either way the layout goes through configurePackageButtonVC, which
 * splits it into groups, sizes them, makes the buttons and adds each finished group to the
 * controller. No grid exists until a host calls its maker.
 */
#include "QAVO_PackageButtonGrid.h"

#include "BGButtonCellProxy.h"
#include "BGButtonGroupProxy.h"
#include "BGContainerViewController.h"
#include "PackageButtonAction.h"
#include "PosPackageButtonsViewController.h"
#include "QAVO.h"
#include "QAVOPackageButton.h"
#include "QAVO_Package.h"
#include "QAVO_PackageButtonGridView.h"
#include "QAVO_PackageButtonLayout.h"

#include <QVBoxLayout>

namespace {

// The preferences' package button grid, backed by the station's grid controller.
class BridgedPackageButtonGrid : public QAVO_PackageButtonGridView
{
public:
    explicit BridgedPackageButtonGrid(QWidget* parent)
        : QAVO_PackageButtonGridView(parent)
        , m_controller(new BGContainerViewController(false, this))
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_controller);
        // Passes the model's change on through the interface, so a host that holds only the
        // QAVO_PackageButtonGridView still hears of it.
        connect(m_controller->viewModel(), &ButtonGridViewModel::isEditingChanged, this,
                &QAVO_PackageButtonGridView::isEditingChanged);
    }

    bool isEditing() const override { return m_controller->isEditing(); }
    void setIsEditing(bool isEditing) override { m_controller->setIsEditing(isEditing); }
    void setMakeButton(MakeButton makeButton) override { m_controller->setMakeButton(std::move(makeButton)); }
    void setDidEndEditing(DidEndEditing didEndEditing) override { m_controller->setDidEndEditing(std::move(didEndEditing)); }
    void fillFromLayout(QObject* target, const QByteArray& action, const QVariantMap& layout) override
    {
        QAVO_PackageButtonGrid::configurePackageButtonVC(m_controller, target, action, layout);
    }
    // Reads the groups from the model as they stand now, not from the layout that was last filled
    // in, so edits are included.
    QVariantList currentGroups() const override
    {
        return BGContainerViewController::toVariantLayout(m_controller->viewModel()->exportLayout());
    }

private:
    // Owned by Qt: the constructor makes it a child of this widget, so it lives exactly as long as
    // the view needs it.
    BGContainerViewController* m_controller;
};

} // namespace

void QAVO_PackageButtonGrid::install()
{
    QAVO_PackageButtonGridView::setMaker([](QWidget* parent) { return new BridgedPackageButtonGrid(parent); });
    // The controller is made without a parent, so the host that asked for it has to take it over.
    PosPackageButtonsViewController::setHostedGridMaker([](const QVariantMap& layout) -> QWidget* {
        auto* grid = new BGContainerViewController(false);
        grid->setMinimumHeight(200);
        // Serves slots the grid creates by itself, such as those of a new group. Such a button
        // starts without a package but already sends the station's action.
        grid->setMakeButton([]() -> QAbstractButton* {
            QAVOPackageButton* button = QAVOPackageButton::buttonForPackage(nullptr);
            PackageButtonAction::setTargetAction(button, nullptr, PackageButtonAction::kSendToProcessor);
            return button;
        });
        configurePackageButtonVC(grid, nullptr, PackageButtonAction::kSendToProcessor, layout);
        return grid;
    });
}

void QAVO_PackageButtonGrid::configurePackageButtonVC(BGContainerViewController* controller, QObject* target,
                                                      const QByteArray& action, const QVariantMap& layout)
{
    if (!controller)
        return;
    // Cleared before the layout is read, so an empty layout leaves an empty grid rather than the
    // earlier groups.
    controller->removeAllGroups();
    const QAVO_PackageButtonLayout::Split split = QAVO_PackageButtonLayout::splitLayout(layout);
    for (const QString& groupKey : split.groupOrder()) {
        const QVariantMap cells = split.cellsByGroup.value(groupKey);
        // A group with no filled cell is skipped below, label and all. With "0.3.2" as its
        // furthest cell a group gets 4 rows and 3 columns, since positions count from zero.
        const QAVO_PackageButtonLayout::CellsSize size = QAVO_PackageButtonLayout::sizeOfCells(cells);
        if (!size.anyFilled)
            continue;
        BGButtonGroupProxy group(split.labels.value(groupKey).toString(), size.columns, size.rows);
        for (auto cell = cells.cbegin(); cell != cells.cend(); ++cell) {
            int row = 0;
            int column = 0;
            QAVO_PackageButtonLayout::slotPosition(cell.key(), &row, &column);
            if (row < 0 || column < 0 || row >= size.rows || column >= size.columns)
                continue;   // names no slot of the grid
            const QString pluCode = cell.value().toString();
            // An empty code is not looked up; it gives the same package-less button as a code
            // without a package.
            QAVOPackageButton* button = QAVOPackageButton::buttonForPackage(pluCode.isEmpty() ? nullptr : QAVO::packageForPLU(pluCode));
            // Keeps the code on the button, so that an exported layout still names "LOST" although
            // no package answers to it.
            if (!button->package())
                QAVO_PackageButtonLayout::setMadeForPLU(button, pluCode);
            PackageButtonAction::setTargetAction(button, target, action);
            // With a target the empty slot stays visible, because there a click on it has a
            // receiver.
            if (!target && pluCode.isEmpty())
                button->setHidden(true);
            group.setCell(BGButtonCellProxy(button, 1), row, column);
        }
        controller->addGroup(group);
    }
}
