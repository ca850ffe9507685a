#pragma once

#include "QAVO_XML_object.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

class Error;

// The category and sub-folder choice of the template lists: the template editor window and the
// template pickers show the templates lying directly in one folder, chosen by a category (preview
// templates by sub-folder, print templates, nodes) and, for preview templates, a sub-folder. The
// choice is remembered in the user defaults the two share, so both reopen on the same folder. The
// sub-folder lists follow the shell's live catalogues. Main thread only.
class QAVO_TemplateCategories : public QObject
{
    Q_OBJECT

public:
    enum Category : quint64 { CategoryNone = 0, CategoryPreview = 1, CategoryPrint = 2, CategoryNodes = 3 };

    static const QString kCategoryKey;            // "prefsTemplateEditorTemplateCategory"
    static const QString kSubfolderKeyPrefix;     // "prefsTemplateEditorCategory:"
    static const QString kDefaultCategoryName;    // "Default"
    // The key that remembers the sub-folder name of a category.
    static QString subfolderKey(quint64 category);

    // With `keepsDefaultCategory` the preview category always has a folder: "Default" is made
    // whenever the Preview Templates folder has none.
    explicit QAVO_TemplateCategories(bool keepsDefaultCategory, QObject* parent = nullptr);
    ~QAVO_TemplateCategories() override;

    // ---- The choice
    quint64 indexPopupTemplateCategory() const { return m_category; }
    // Stores and remembers the category; for preview templates the remembered sub-folder is chosen.
    void setIndexPopupTemplateCategory(quint64 category);
    quint64 indexPopupTemplateSubfolder() const { return m_subfolder; }
    // Stores and remembers the sub-folder (its name under the category's key).
    void setIndexPopupTemplateSubfolder(quint64 index);
    // Chooses the remembered sub-folder of the category (the first when it is gone), without
    // writing the defaults.
    void synchronizeExtraPopup();
    // The name of the chosen preview sub-folder; empty for other categories or no choice.
    QString stringValuePopupSubfolder() const;
    // Only preview templates have sub-folders to choose from.
    bool isHiddenPopupTemplateSubfolder() const { return m_category != CategoryPreview; }
    // Chooses the sub-folder entry of that folder when it is listed (true), else changes nothing.
    bool chooseSubfolder(const QUrl& folder);

    // ---- Folders
    QList<QUrl> subfoldersTemplateCategoryPreview() const { return m_preview; }
    QList<QUrl> subfoldersTemplateCategoryOutput() const { return m_output; }
    QList<QUrl> subfoldersTemplateCategoryNodes() const { return m_nodes; }
    // The sub-folder list of the chosen category (empty for a category outside 1 to 3).
    QList<QUrl> subfoldersTemplateCategoryCurrent() const;
    // The names the sub-folder pop-up shows, in list order.
    QStringList valuesPopupTemplateCategorySubfolders() const;
    // The folder whose templates are shown: the chosen preview sub-folder, the Print Templates
    // folder or the Nodes folder; none for another category or a sub-folder out of range.
    QUrl templateFolderCurrent() const;
    // Where a new template goes: the shown folder, else the Preview Templates folder for preview
    // templates; none for another category.
    QUrl templateFolderForSaving() const;
    // Whether a document lies directly in the shown folder (nothing passes when none is shown).
    bool isInTemplateFolderCurrent(const QAVO_XML_objectPtr& object) const;
    // A sub-folder to choose as soon as the catalogue lists it.
    QUrl switchToThisNow() const { return m_switchToThisNow; }
    void setSwitchToThisNow(const QUrl& folder);

    // Makes a preview category. The name must be one path component (no "/", not "." or "..", no
    // leading dot, no control characters) and the folder made must resolve inside the Preview
    // Templates folder; the folder's URL, or none with the reason.
    static QUrl makeFolderInPreviewTemplatesNamed(const QString& name, Error* error = nullptr);

Q_SIGNALS:
    void categoryChanged();
    void subfolderChanged();
    // The sub-folder lists (and so the pop-up's names) changed.
    void subfoldersChanged();
    // templateFolderCurrent may have changed.
    void folderChanged();

private:
    // Announces folderChanged when the shown folder is another than the one last announced.
    void announceFolderIfChanged();
    void setSubfoldersTemplateCategoryPreview(const QList<QUrl>& folders);
    void reloadSubfolders(const QString& key);
    void setSubfolderIndexSilently(quint64 index);
    void makeDefaultCategoryIfNone();

    bool m_keepsDefaultCategory;
    quint64 m_category = CategoryNone;
    quint64 m_subfolder = 0;
    QList<QUrl> m_preview;
    QList<QUrl> m_output;
    QList<QUrl> m_nodes;
    QUrl m_switchToThisNow;
    QUrl m_lastFolder;
};
