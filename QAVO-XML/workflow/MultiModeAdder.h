#pragma once

#include "PopoverHostedViewController.h"
#include "QAVO_RegisteredEditor.h"

#include <QPointer>

class ImageBrowserViewController;

// Adds more customers to a multi-customer sitting. A popover editor of order submission: the point-of-sale
// library registers the real editor, a subclass (setEditorClass); until then this class stands in. Main
// thread only.
class MultiModeAdder : public PopoverHostedViewController, public QAVO_RegisteredEditor<MultiModeAdder>
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit MultiModeAdder(QWidget* parent = nullptr);
    ~MultiModeAdder() override;

    // Shows the registered editor (this class until one is registered).
    using QAVO_RegisteredEditor<MultiModeAdder>::showPopoverForHostingView;

    ImageBrowserViewController* ibvc() const;
    void setIbvc(ImageBrowserViewController* browser);

protected:
    void viewDidLoad() override;

private:
    QPointer<QWidget> m_ibvc;
};
