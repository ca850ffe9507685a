/*
 * Keeps the layout settings and the enabled state of the package buttons; a bound workflow
 * controller feeds the state through setCanOutputImages(), while layout changes go to the virtual
 * layoutButtonGroups().
 */
#include "PackageButtonsViewController.h"

#include "QAVOPackageButton.h"

PackageButtonsViewController::PackageButtonsViewController(QWidget* parent)
    : QWidget(parent)
{
}

PackageButtonsViewController::~PackageButtonsViewController() = default;

void PackageButtonsViewController::setLayoutGroupsHorizontally(bool horizontally)
{
    if (horizontally == m_layoutGroupsHorizontally)
        return;
    m_layoutGroupsHorizontally = horizontally;
    layoutButtonGroups();
}

void PackageButtonsViewController::setWidthGrid(double width)
{
    m_widthGrid = width;
    layoutButtonGroups();
}

void PackageButtonsViewController::setCanOutputImages(bool canOutputImages)
{
    // Done even for an unchanged value, so that buttons added since the last call take the state;
    // the signal still needs a real change.
    for (QAVOPackageButton* button : findChildren<QAVOPackageButton*>())
        button->setEnabled(canOutputImages);
    if (canOutputImages == m_canOutputImages)
        return;
    m_canOutputImages = canOutputImages;
    Q_EMIT canOutputImagesChanged(canOutputImages);
}

void PackageButtonsViewController::bindCanOutputImages(WorkflowViewControllerQV* workflow)
{
    m_binding.bind(this, workflow, [this](bool canOutputImages) { setCanOutputImages(canOutputImages); });
}

void PackageButtonsViewController::unbindCanOutputImages()
{
    m_binding.unbind();
}

// Only asks for new geometry and a repaint; placing the buttons is left to subclasses.
void PackageButtonsViewController::layoutButtonGroups()
{
    updateGeometry();
    update();
}
