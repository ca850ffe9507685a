#pragma once

#include <QMetaObject>
#include <QWidget>

#include <memory>

class QAVO_Template;
class QTableWidget;
class TemplateLayersView;
using QAVO_TemplatePtr = std::shared_ptr<QAVO_Template>;

// A panel of the workflow window: the layers of a template (set from outside), last layer first,
// with a button that reverts the template to its saved file through the window that holds the
// panel. Main thread only.
class TemplateLayersViewController : public QWidget
{
    Q_OBJECT

public:
    explicit TemplateLayersViewController(QWidget* parent = nullptr);
    ~TemplateLayersViewController() override;

    QAVO_TemplatePtr templateObject() const { return m_template; }
    void setTemplate(const QAVO_TemplatePtr& templateObject);
    QTableWidget* tableView() const { return m_tableView; }
    TemplateLayersView* view() const { return m_view; }

    // Walks up to the topmost window controller that holds the panel and asks it to revert to the
    // saved template; a panel that no such controller holds reverts nothing.
    void revertTemplate();
    // What a panel without a reverting holder does: nothing.
    virtual void revertToSaved();

private:
    void reload();

    QAVO_TemplatePtr m_template;
    QMetaObject::Connection m_templateConnection;
    TemplateLayersView* m_view = nullptr;
    QTableWidget* m_tableView = nullptr;
};
