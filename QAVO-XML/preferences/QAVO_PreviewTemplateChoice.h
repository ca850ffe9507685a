#pragma once

#include <QComboBox>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

// The default preview template as two pop-ups, a category folder of the preview templates and a
// template file in it, each ending with "-" (a separator) and "Last Used Value". The lists and the
// selected indices are derived from the stored keys, the folders and the templates whenever one of
// them changes; the indices are published one turn of the main queue later and never written back.
// Choosing an entry stores it (the last entry: the category key is removed, the text "Last Used
// Value" is stored as the file name). The operations tab and the default-template popover each
// have one, so a choice in either shows in the other. Main thread only.
class QAVO_PreviewTemplateChoice : public QObject
{
    Q_OBJECT
public:
    // The stored choice lives under the templates list's keys, FileObjectViewController::
    // kDefaultSubfolderKey (a folder URL) and kDefaultFilenameKey (a file name).
    static const QString kLastUsedValue;    // "Last Used Value"
    static const QString kSeparator;        // "-"

    explicit QAVO_PreviewTemplateChoice(QObject* parent = nullptr);
    ~QAVO_PreviewTemplateChoice() override;

    // The inputs (followed from the catalogues and the keys; settable for tests).
    QList<QUrl> subfoldersInTemplatesPreview() const { return m_subfolders; }
    void setSubfoldersInTemplatesPreview(const QList<QUrl>& folders);
    QList<QUrl> templatesPreview() const { return m_templates; }
    void setTemplatesPreview(const QList<QUrl>& templateFiles);
    QUrl urlSelected() const { return m_urlSelected; }
    void setUrlSelected(const QVariant& urlOrPath);

    QStringList valuesPopupTemplateCategories() const { return m_categoryTitles; }
    QStringList valuesPopupTemplates() const { return m_templateTitles; }
    int indexSelectedDefaultPreviewTemplateCategory() const { return m_categoryIndex; }
    int indexSelectedDefaultPreviewTemplate() const { return m_templateIndex; }
    void chooseCategory(int index);
    void chooseTemplate(int index);

    // Fills the pop-ups from the lists ("-" as a separator) and selects the published indices; a
    // choice made in them is stored.
    void attach(QComboBox* category, QComboBox* templates);

Q_SIGNALS:
    void categoriesChanged();
    void templatesChanged();
    void selectedCategoryIndexChanged(int index);
    void selectedTemplateIndexChanged(int index);

private:
    void resetPopupValues();
    void updateSelectedTemplateCategoryIndex();
    void reloadFromCatalogues(const QString& key);
    static void fill(QComboBox* popup, const QStringList& titles, int selected);

    QList<QUrl> m_subfolders;
    QList<QUrl> m_templates;
    QUrl m_urlSelected;
    QStringList m_categoryTitles;
    QStringList m_templateTitles;
    int m_categoryIndex = -1;
    int m_templateIndex = -1;
    quint64 m_categoryGeneration = 0;
    quint64 m_templateGeneration = 0;
    bool m_isTearingDown = false;
    QComboBox* m_categoryPopup = nullptr;
    QComboBox* m_templatePopup = nullptr;
};
