#pragma once

#include "QAVO_CanOutputImagesBinding.h"

#include <QWidget>

// The package buttons of the workflow window, a point-of-sale controller and the first child of the
// package-canvas tabs. The point-of-sale library derives the real grid from this class and registers
// it for the scene "PackageButtonsViewController"; its buttons send sendToProcessor() to the
// workflow controller with themselves as the sender. The controller is its own view. Main thread only.
class PackageButtonsViewController : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool canOutputImages READ canOutputImages WRITE setCanOutputImages NOTIFY canOutputImagesChanged)
public:
    explicit PackageButtonsViewController(QWidget* parent = nullptr);
    ~PackageButtonsViewController() override;

    // The button groups side by side (true) or stacked; a change lays the current group out again.
    bool layoutGroupsHorizontally() const { return m_layoutGroupsHorizontally; }
    void setLayoutGroupsHorizontally(bool horizontally);
    // The width available to the button grid; setting it lays the view out again.
    double widthGrid() const { return m_widthGrid; }
    void setWidthGrid(double width);

    // Package buttons work exactly while this is true: every package button inside is enabled by it.
    bool canOutputImages() const { return m_canOutputImages; }
    void setCanOutputImages(bool canOutputImages);
    // Follows the workflow controller's canOutputImages (the parent of its tab controller).
    void bindCanOutputImages(WorkflowViewControllerQV* workflow);
    void unbindCanOutputImages();
    bool isCanOutputImagesBound() const { return m_binding.isBound(); }

Q_SIGNALS:
    void canOutputImagesChanged(bool canOutputImages);

protected:
    // Lays the current button group out for layoutGroupsHorizontally() and widthGrid().
    virtual void layoutButtonGroups();

private:
    bool m_layoutGroupsHorizontally = false;
    double m_widthGrid = 0;
    bool m_canOutputImages = false;
    QAVO_CanOutputImagesBinding m_binding;
};
