/*
 * Keeps the chosen category and sub-folder index, and derives the shown folder from them on each
 * request. Catalogue changes reach reloadSubfolders, which replaces one cached list and then finds
 * the sub-folder again, while user choices come through the two index setters, which also write
 * the defaults. Both routes end in announceFolderIfChanged, which compares with m_lastFolder so
 * that one folder is not announced twice in a row. Sub-folders are remembered by name, because an
 * index loses its meaning once a list changes. New preview folders are made on disk here but enter
 * the list only through the catalogue.
 */
#include "QAVO_TemplateCategories.h"

#include "QAVO.h"

#include "Logger.h"
#include "MRVKLN_Extras_NSURL.h"

#include "Defaults.h"
#include "Error.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

const QString QAVO_TemplateCategories::kCategoryKey = QStringLiteral("prefsTemplateEditorTemplateCategory");
const QString QAVO_TemplateCategories::kSubfolderKeyPrefix = QStringLiteral("prefsTemplateEditorCategory:");
const QString QAVO_TemplateCategories::kDefaultCategoryName = QStringLiteral("Default");

namespace {

// Compared with the key that didChangeValueForKey delivers; reloadSubfolders ignores a key that
// matches none of the three.
const QString kPreviewKey = QStringLiteral("subfoldersInTemplatesPreview");
const QString kOutputKey = QStringLiteral("subfoldersInTemplatesOutput");
const QString kNodesKey = QStringLiteral("subfoldersInNodes");

QString cleanFolderPath(const QUrl& folder)
{
    // An empty or non-local URL gives an empty string, which most callers test as "no folder".
    // Cleaning also drops a trailing slash, so "/T/Default/" and "/T/Default" compare equal.
    return folder.isLocalFile() ? QDir::cleanPath(folder.toLocalFile()) : QString();
}

QString lastPathComponent(const QUrl& folder)
{
    // Without the cleaning, a folder URL ending in a slash would give an empty file name.
    return QFileInfo(cleanFolderPath(folder)).fileName();
}

} // namespace

QString QAVO_TemplateCategories::subfolderKey(quint64 category)
{
    // The preview category, number 1, gives "prefsTemplateEditorCategory:1".
    return kSubfolderKeyPrefix + QString::number(category);
}

QAVO_TemplateCategories::QAVO_TemplateCategories(bool keepsDefaultCategory, QObject* parent)
    : QObject(parent)
    , m_keepsDefaultCategory(keepsDefaultCategory)
{
    // The lists follow the shell's catalogues, which announce every change on the main thread.
    connect(QAVO::classObject(), &QAVO::didChangeValueForKey, this, &QAVO_TemplateCategories::reloadSubfolders);
    m_output = QAVO::subfoldersInTemplatesOutput();
    m_nodes = QAVO::subfoldersInNodes();
    setSubfoldersTemplateCategoryPreview(QAVO::subfoldersInTemplatesPreview());
    // Read without writing the default back.
    m_category = quint64(qMax<qint64>(0, Defaults::standard().integerForKey(kCategoryKey)));
    // Needs both the preview list and the category set above. A negative stored category has
    // become 0 by now, which leaves index 0.
    synchronizeExtraPopup();
    // Taken last as the baseline, so the first folderChanged reports a real move away from the
    // restored folder.
    m_lastFolder = templateFolderCurrent();
}

QAVO_TemplateCategories::~QAVO_TemplateCategories() = default;

void QAVO_TemplateCategories::reloadSubfolders(const QString& key)
{
    if (key == kPreviewKey) {
        setSubfoldersTemplateCategoryPreview(QAVO::subfoldersInTemplatesPreview());
    } else if (key == kOutputKey) {
        m_output = QAVO::subfoldersInTemplatesOutput();
        Q_EMIT subfoldersChanged();
    } else if (key == kNodesKey) {
        m_nodes = QAVO::subfoldersInNodes();
        Q_EMIT subfoldersChanged();
    } else {
        return;
    }
    // The index matters only for preview templates, so the other categories skip this step.
    if (m_category == CategoryPreview) {
        // A folder waited for is chosen as soon as it is listed; otherwise the remembered name
        // stays chosen wherever the new list puts it.
        if (m_switchToThisNow.isEmpty() || !chooseSubfolder(m_switchToThisNow))
            synchronizeExtraPopup();
    }
    announceFolderIfChanged();
}

void QAVO_TemplateCategories::announceFolderIfChanged()
{
    // Measured against what was announced, not against the folder before this change: a new list
    // can move another folder under the chosen index.
    const QUrl folder = templateFolderCurrent();
    if (folder == m_lastFolder)
        return;
    // Stored before the signal, so a slot that changes the choice again is measured against the
    // new folder.
    m_lastFolder = folder;
    Q_EMIT folderChanged();
}

void QAVO_TemplateCategories::setSubfoldersTemplateCategoryPreview(const QList<QUrl>& folders)
{
    m_preview = folders;
    Q_EMIT subfoldersChanged();
    if (m_preview.isEmpty() && m_keepsDefaultCategory)
        makeDefaultCategoryIfNone();
}

void QAVO_TemplateCategories::makeDefaultCategoryIfNone()
{
    // The catalogue answers nothing until its first scan: the folder itself decides.
    const QString preview = cleanFolderPath(QAVO::qavoDirectoryTemplatesPreviewTemplates());
    if (preview.isEmpty())
        return;
    // Plain files and hidden folders do not count, so a folder holding only those still gets the
    // default category.
    if (!QDir(preview).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty())
        return;
    Error error;
    if (makeFolderInPreviewTemplatesNamed(kDefaultCategoryName, &error).isEmpty())
        Logger::error(QStringLiteral("no preview category %1: %2").arg(kDefaultCategoryName, Logger::escaped(error.localizedDescription())));
}

void QAVO_TemplateCategories::setIndexPopupTemplateCategory(quint64 category)
{
    // The category is set first because the sub-folder lookup and the folder comparison both read
    // it. For other categories m_subfolder keeps its old value, which they ignore.
    m_category = category;
    Defaults::standard().setInteger(kCategoryKey, qint64(category));
    if (category == CategoryPreview)
        synchronizeExtraPopup();
    Q_EMIT categoryChanged();
    Q_EMIT subfoldersChanged();
    announceFolderIfChanged();
}

void QAVO_TemplateCategories::setIndexPopupTemplateSubfolder(quint64 index)
{
    // Must precede the write, since the stored name is looked up through m_subfolder. An index out
    // of range stores an empty name, which synchronizeExtraPopup treats as nothing remembered.
    m_subfolder = index;
    Defaults::standard().setString(subfolderKey(m_category), stringValuePopupSubfolder());
    Q_EMIT subfolderChanged();
    announceFolderIfChanged();
}

void QAVO_TemplateCategories::setSubfolderIndexSilently(quint64 index)
{
    // Silent towards the defaults and folderChanged, not towards subfolderChanged;
    // reloadSubfolders and setIndexPopupTemplateCategory announce the folder afterwards.
    const bool changed = index != m_subfolder;
    m_subfolder = index;
    if (changed)
        Q_EMIT subfolderChanged();
}

void QAVO_TemplateCategories::synchronizeExtraPopup()
{
    quint64 index = 0;
    if (m_category == CategoryPreview) {
        const QString remembered = Defaults::standard().stringForKey(subfolderKey(m_category));
        // With "B" remembered, the list A, B gives 1, and after a new folder makes it A, Aa, B it
        // gives 2. A name no longer listed gives 0, and its stored value stays, so it is chosen
        // again if it returns.
        const qsizetype found = remembered.isEmpty() ? -1 : valuesPopupTemplateCategorySubfolders().indexOf(remembered);
        if (found >= 0)
            index = quint64(found);
    }
    setSubfolderIndexSilently(index);
}

bool QAVO_TemplateCategories::chooseSubfolder(const QUrl& folder)
{
    // Taken before the loop because reloadSubfolders passes m_switchToThisNow itself, which is
    // cleared on a match.
    const QString wanted = cleanFolderPath(folder);
    const QList<QUrl> current = subfoldersTemplateCategoryCurrent();
    for (qsizetype i = 0; i < current.size(); ++i) {
        if (cleanFolderPath(current.at(i)) == wanted) {
            m_switchToThisNow.clear();
            setIndexPopupTemplateSubfolder(quint64(i));
            return true;
        }
    }
    return false;
}

QString QAVO_TemplateCategories::stringValuePopupSubfolder() const
{
    if (m_category != CategoryPreview)
        return {};
    const QStringList names = valuesPopupTemplateCategorySubfolders();
    return m_subfolder < quint64(names.size()) ? names.at(qsizetype(m_subfolder)) : QString();
}

QList<QUrl> QAVO_TemplateCategories::subfoldersTemplateCategoryCurrent() const
{
    switch (m_category) {
    case CategoryPreview: return m_preview;
    case CategoryPrint: return m_output;
    case CategoryNodes: return m_nodes;
    default: return {};
    }
}

QStringList QAVO_TemplateCategories::valuesPopupTemplateCategorySubfolders() const
{
    QStringList names;
    for (const QUrl& folder : subfoldersTemplateCategoryCurrent())
        names.append(lastPathComponent(folder));
    return names;
}

QUrl QAVO_TemplateCategories::templateFolderCurrent() const
{
    switch (m_category) {
    case CategoryPreview:
        return m_subfolder < quint64(m_preview.size()) ? m_preview.at(qsizetype(m_subfolder)) : QUrl();
    case CategoryPrint: return QAVO::qavoDirectoryTemplatesPrintTemplates();
    case CategoryNodes: return QAVO::qavoDirectoryNodes();
    default: return {};
    }
}

QUrl QAVO_TemplateCategories::templateFolderForSaving() const
{
    const QUrl shown = templateFolderCurrent();
    // With no sub-folder to show, a preview template can still be saved, one level higher.
    if (m_category == CategoryPreview && shown.isEmpty())
        return QAVO::qavoDirectoryTemplatesPreviewTemplates();
    return shown;
}

bool QAVO_TemplateCategories::isInTemplateFolderCurrent(const QAVO_XML_objectPtr& object) const
{
    const QString folder = cleanFolderPath(templateFolderCurrent());
    if (!object || folder.isEmpty())
        return false;
    const QUrl document = object->documentURL();
    // Compares the parent path only: with "/T/Default" shown, "/T/Default/a.xml" passes and
    // "/T/Default/x/a.xml" does not.
    return document.isLocalFile() && QFileInfo(QDir::cleanPath(document.toLocalFile())).path() == folder;
}

void QAVO_TemplateCategories::setSwitchToThisNow(const QUrl& folder)
{
    // Stored before the attempt, so a match clears it again and a miss leaves it for the next
    // reload. An empty URL cancels the wait.
    m_switchToThisNow = folder;
    // The catalogue may list it already.
    if (!folder.isEmpty() && m_category == CategoryPreview)
        chooseSubfolder(folder);
}

QUrl QAVO_TemplateCategories::makeFolderInPreviewTemplatesNamed(const QString& name, Error* error)
{
    if (const Error refused = MRVKLN_Extras_NSURL::checkPathComponent(name)) {
        fail(error, refused);
        return {};
    }
    const QString preview = cleanFolderPath(QAVO::qavoDirectoryTemplatesPreviewTemplates());
    // mkpath also succeeds when the folder already exists, and makes missing parents otherwise.
    if (preview.isEmpty() || !QDir().mkpath(preview)) {
        fail(error, QStringLiteral("QAVO_errors"), 2, QStringLiteral("There is no Preview Templates folder."));
        return {};
    }
    const QString target = QDir(preview).filePath(name);
    // Links resolved, the new folder must still lie directly in Preview Templates.
    const QString resolvedParent = QFileInfo(preview).canonicalFilePath();
    const QFileInfo existing(target);
    // exists() follows links and is false for a dangling one, so isSymLink is needed to catch a
    // name taken by such a link.
    if (existing.exists() || existing.isSymLink()) {
        // An existing folder directly inside is accepted and returned as if newly made; a file, or
        // a link leading elsewhere, is refused.
        if (!existing.isDir() || QFileInfo(existing.canonicalFilePath()).path() != resolvedParent) {
            fail(error, QStringLiteral("User Error"), 2, QStringLiteral("The name \"%1\" cannot be used.").arg(name.left(64)),
                 QStringLiteral("Something else of that name lies in the Preview Templates folder."));
            return {};
        }
    } else if (!QDir(preview).mkdir(name)) {
        fail(error, Error::fromErrno(errno, target));
        return {};
    }
    // Checked on the finished folder, so a newly made one meets the same rule as an existing one.
    if (QFileInfo(QFileInfo(target).canonicalFilePath()).path() != resolvedParent) {
        fail(error, QStringLiteral("User Error"), 2, QStringLiteral("The name \"%1\" cannot be used.").arg(name.left(64)),
             QStringLiteral("The folder would lie outside the Preview Templates folder."));
        return {};
    }
    // The trailing slash marks the URL as a folder; chooseSubfolder matches it with or without
    // one.
    return QUrl::fromLocalFile(QDir::cleanPath(target) + u'/');
}
