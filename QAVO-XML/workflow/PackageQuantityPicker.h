#pragma once

#include "PopoverHostedViewController.h"
#include "QAVO_RegisteredEditor.h"

#include "QAVO_Package.h"
#include <QVariant>

// Asks for the number of copies of a package. A popover editor of order submission: the point-of-sale
// library registers the real editor, a subclass (setEditorClass); until then this class stands in. Main
// thread only.
class PackageQuantityPicker : public PopoverHostedViewController, public QAVO_RegisteredEditor<PackageQuantityPicker>
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit PackageQuantityPicker(QWidget* parent = nullptr);
    ~PackageQuantityPicker() override;

    // Shows the registered editor (this class until one is registered).
    using QAVO_RegisteredEditor<PackageQuantityPicker>::showPopoverForHostingView;

    QAVO_PackagePtr package() const { return m_package; }
    virtual void setPackage(const QAVO_PackagePtr& package) { m_package = package; }
    // The number entered (its integer value is used); invalid until one is.
    QVariant quantity() const { return m_quantity; }
    virtual void setQuantity(const QVariant& quantity) { m_quantity = quantity; }

protected:
    void viewDidLoad() override;

private:
    QAVO_PackagePtr m_package;
    QVariant m_quantity;
};
