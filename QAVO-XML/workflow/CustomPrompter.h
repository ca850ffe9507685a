#pragma once

#include "PopoverHostedViewController.h"
#include "QAVO_RegisteredEditor.h"

// Shows a package's custom prompt (its title) before the package is submitted. A popover editor of order
// submission: the point-of-sale library registers the real editor, a subclass (setEditorClass); until then
// this class stands in. Main thread only.
class CustomPrompter : public PopoverHostedViewController, public QAVO_RegisteredEditor<CustomPrompter>
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit CustomPrompter(QWidget* parent = nullptr);
    ~CustomPrompter() override;

    // Shows the registered editor (this class until one is registered).
    using QAVO_RegisteredEditor<CustomPrompter>::showPopoverForHostingView;

    QString title() const { return m_title; }
    virtual void setTitle(const QString& title) { m_title = title; }

protected:
    void viewDidLoad() override;

private:
    QString m_title;
};
