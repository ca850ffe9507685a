#pragma once

#include "PopoverHostedViewController.h"

#include <memory>

class QAVO_DocumentArrayController;
class QAVO_DocumentListModel;
class QAVO_Template;
class QLineEdit;
class QTableView;
class QVBoxLayout;
using QAVO_TemplatePtr = std::shared_ptr<QAVO_Template>;

// The popover list of the print templates (those lying directly in the Print Templates folder),
// searched by file name regardless of case and accents. The opener's configure block gives the
// template in use (setTemplate2), which opens selected; Return or Enter chooses the selected
// template, Delete or Forward Delete chooses none, and either closes the popover, after which the
// close block reads template(). A list that closes without a template (Return with no row
// selected, a click outside) changes nothing for its opener; only Delete says "none" on purpose
// (choseNone). Main thread only.
class TemplatesList : public PopoverHostedViewController
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit TemplatesList(QWidget* parent = nullptr);
    ~TemplatesList() override;

    QAVO_TemplatePtr templateObject() const { return m_template; }
    // Whether the operator chose none with Delete or Forward Delete (not a close without a choice).
    bool choseNone() const { return m_choseNone; }
    // Chooses: stores the template (none included) and closes the popover.
    void setTemplate(const QAVO_TemplatePtr& templateObject);
    // Stores the template in use without closing.
    virtual void setTemplate2(const QAVO_TemplatePtr& templateObject);

    // "(lastPathComponent like[cd] '*typed*')" on the template file's name; none for no text.
    std::function<bool(const QVariant&)> predicate() const override;

    QTableView* tableView() const { return m_tableView; }
    QLineEdit* searchField() const { return m_searchField; }
    QAVO_DocumentArrayController* controller() const { return m_controller; }
    // The template of the first selected row, or none.
    QAVO_TemplatePtr selectedTemplate() const;

protected:
    void viewDidLoad() override;
    void keyPressEvent(QKeyEvent* event) override;
    // The templates the list offers, and what passes its filter.
    virtual void reloadContent();
    virtual bool accepts(const QAVO_TemplatePtr& templateObject) const;
    // Re-applies the filter.
    void rearrange();
    // Makes the table the focus and selects the chosen template, a turn after loading.
    void selectInitialTemplate();
    QVBoxLayout* contentLayout() const { return m_layout; }
    QAVO_DocumentListModel* model() const { return m_model; }

private:
    QAVO_TemplatePtr m_template;
    bool m_choseNone = false;
    QVBoxLayout* m_layout = nullptr;
    QLineEdit* m_searchField = nullptr;
    QTableView* m_tableView = nullptr;
    QAVO_DocumentListModel* m_model = nullptr;
    QAVO_DocumentArrayController* m_controller = nullptr;
};
