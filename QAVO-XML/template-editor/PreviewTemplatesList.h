#pragma once

#include "TemplatesList.h"

class QAVO_TemplateCategories;
class QComboBox;

// The popover list of every template, by category (preview templates by sub-folder, print
// templates, nodes) and searched by file name within the shown folder. The category and sub-folder
// are the template editor window's: chosen here, the window reopens on them, and the other way
// round. Opened on a template, the list shows that template's own sub-folder. Main thread only.
class PreviewTemplatesList : public TemplatesList
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit PreviewTemplatesList(QWidget* parent = nullptr);
    ~PreviewTemplatesList() override;

    void setTemplate2(const QAVO_TemplatePtr& templateObject) override;

    QAVO_TemplateCategories* categories() const { return m_categories; }
    QComboBox* popupTemplateCategory() const { return m_popupCategory; }
    QComboBox* popupTemplateSubfolder() const { return m_popupSubfolder; }

protected:
    void viewDidLoad() override;
    void reloadContent() override;
    bool accepts(const QAVO_TemplatePtr& templateObject) const override;

private:
    void reloadPopups();

    QAVO_TemplateCategories* m_categories = nullptr;
    QComboBox* m_popupCategory = nullptr;
    QComboBox* m_popupSubfolder = nullptr;
};
