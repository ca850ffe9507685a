#pragma once

#include "PopoverHostedViewController.h"
#include "QAVO_RegisteredEditor.h"

#include <QSet>
#include <QString>

class QAVO_TemplateViewController;

// Lets the customer edit the editable texts of the template area before a package is submitted. A popover
// editor of order submission: the point-of-sale library registers the real editor, a subclass
// (setEditorClass); until then this class stands in. Main thread only.
class EditTextEditor : public PopoverHostedViewController, public QAVO_RegisteredEditor<EditTextEditor>
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit EditTextEditor(QWidget* parent = nullptr);
    ~EditTextEditor() override;

    // Shows the registered editor (this class until one is registered).
    using QAVO_RegisteredEditor<EditTextEditor>::showPopoverForHostingView;

    QAVO_TemplateViewController* templateViewController() const { return m_templateViewController; }
    void setTemplateViewController(QAVO_TemplateViewController* controller) { m_templateViewController = controller; }
    // The editable-text keys to offer.
    QSet<QString> activeItems() const { return m_activeItems; }
    virtual void setActiveItems(const QSet<QString>& items) { m_activeItems = items; }
    bool hideInactiveItems() const { return m_hideInactiveItems; }
    virtual void setHideInactiveItems(bool hide) { m_hideInactiveItems = hide; }

protected:
    void viewDidLoad() override;

private:
    QAVO_TemplateViewController* m_templateViewController = nullptr;
    QSet<QString> m_activeItems;
    bool m_hideInactiveItems = false;
};
