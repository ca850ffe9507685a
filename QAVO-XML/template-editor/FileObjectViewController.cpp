/*
 * Keeps the files of one folder as a filtered, sorted list with a selection. setUrlFolder starts a
 * watch whose reports reach catalogueChanged; that calls rearrange, which rebuilds m_arranged
 * inside a model reset, restores the selection and schedules the reselection of the last used
 * file. Selection changes run the other way, through selectionDidChange and setSelectedObjects to
 * chooseObject, which emits objectChosen. The object maker and the file type are read when a watch
 * starts, so they have to be set before setUrlFolder. The last folder, the recent folders and the
 * last used files are kept in Defaults.
 */
#include "FileObjectViewController.h"

#include "Logger.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_FileEvent.h"
#include "QAVO.h"
#include "QAVO_TemplateFileCommands.h"

#include "Defaults.h"
#include "DispatchQueue.h"
#include "Uti.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QMenu>

#include <algorithm>

const QString FileObjectViewController::kLastFolderKeyPrefix = QStringLiteral("lastFolder.");
const QString FileObjectViewController::kRecentFoldersKeyPrefix = QStringLiteral("recentFolders.");
const QString FileObjectViewController::kLastUsedKeyFormat = QStringLiteral("lastUsed%@");
const QString FileObjectViewController::kDefaultSubfolderKey = QStringLiteral("prefDefaultPreviewTemplatesSubfolder");
const QString FileObjectViewController::kDefaultFilenameKey = QStringLiteral("prefDefaultPreviewTemplateFilename");

namespace {

const QString kObjectsKeyPath = QStringLiteral("objects");
const QString kFoldersKeyPath = QStringLiteral("foldersTemplate");

// Gives one spelling per folder, so that paths can be compared and used as dictionary keys:
// "/a/b/" and "/a/./b" both become "/a/b". A URL that is not a file URL gives an empty string,
// which the callers take as "no folder".
QString cleanPath(const QUrl& url)
{
    return url.isLocalFile() ? QDir::cleanPath(url.toLocalFile()) : QString();
}

// Names as people read them: case aside, runs of digits by their value.
int compareNumerically(const QString& a, const QString& b)
{
    // Each thread builds its collator once and keeps it. The fixed locale makes the order
    // independent of the user's settings. "page 2" sorts before "page 10", while "Page 2" and
    // "page 2" compare as 0, so callers that need a definite order must break such ties
    // themselves.
    static thread_local const QCollator collator = [] {
        QCollator made{QLocale(QLocale::English, QLocale::UnitedStates)};
        made.setNumericMode(true);
        made.setCaseSensitivity(Qt::CaseInsensitive);
        return made;
    }();
    return collator.compare(a, b);
}

// Case folded, accents dropped.
QString folded(const QString& text)
{
    // Decomposition splits an accented letter into its base letter and combining marks; the loop
    // then drops the marks, so "Résumé" becomes "resume".
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString result;
    result.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() == QChar::Mark_NonSpacing || c.category() == QChar::Mark_SpacingCombining || c.category() == QChar::Mark_Enclosing)
            continue;
        // Folding goes one QChar at a time and never changes the length, so "ß" stays "ß" and is
        // not found by "ss".
        result.append(c.toCaseFolded());
    }
    return result;
}

} // namespace

// The arranged objects as rows.
class FileObjectViewController::Model : public QAbstractListModel
{
public:
    explicit Model(FileObjectViewController* owner) : QAbstractListModel(owner), m_owner(owner) {}

    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(m_owner->m_arranged.size()); }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_owner->m_arranged.size())
            return {};
        const FileObjectPtr& object = m_owner->m_arranged.at(index.row());
        switch (role) {
        case Qt::DisplayRole:
            // Only the last extension is cut: "a.b.xml" shows as "a.b".
            return QFileInfo(object->url.toLocalFile()).completeBaseName();
        case Qt::ToolTipRole:
            return object->url.toLocalFile();
        case Qt::DecorationRole:
            return m_owner->m_decoration ? m_owner->m_decoration(object) : QVariant();
        case kURLRole:
            return object->url;
        case kObjectRole:
            return QVariant::fromValue(object);
        default:
            return {};
        }
    }
    // The rows live in the owner's m_arranged, so any assignment to that list has to happen inside
    // `change`. Otherwise views and the selection model would hold indexes into rows that no
    // longer exist.
    void reset(const std::function<void()>& change)
    {
        beginResetModel();
        change();
        endResetModel();
    }
    // No roles are named, so views read every role of the row again.
    void rowChanged(int row) { Q_EMIT dataChanged(index(row), index(row)); }

private:
    FileObjectViewController* m_owner;
};

FileObjectViewController::FileObjectViewController(const QString& key, const QString& lastUsedName, QObject* parent)
    : QObject(parent), m_key(key), m_lastUsedName(lastUsedName), m_utType(Uti::kXML)
{
    m_model = new Model(this);
    // The selection model is bound to m_model and therefore comes after it. Clicks in a view and
    // calls of selectArrangedRows both arrive at the same connection below.
    m_selection = new QItemSelectionModel(m_model, this);
    connect(m_selection, &QItemSelectionModel::selectionChanged, this, [this] { selectionDidChange(); });
}

FileObjectViewController::~FileObjectViewController() = default;

QString FileObjectViewController::lastUsedKey() const
{
    // Works on a copy because replace changes the string in place; a name of "Foo" gives the key
    // "lastUsedFoo".
    QString format = kLastUsedKeyFormat;
    return format.replace(QStringLiteral("%@"), m_lastUsedName);
}

// ---- The folder tree

void FileObjectViewController::configureFoldersTemplate(const QUrl& root)
{
    // A fresh container for each call also serves as the identity of the watch: the report below
    // counts only while m_foldersObjectItems is still the container it was started with. The
    // QPointer turns null when the controller is destroyed, so a late report does nothing.
    m_foldersObjectItems = std::make_shared<QAVO_Catalogue>();
    QPointer<FileObjectViewController> self(this);
    const QAVO_CataloguePtr container = m_foldersObjectItems;
    auto watcher = QAVO::configureFolder(
        root, false, container, QStringLiteral("%1.%2").arg(m_lastUsedName, kFoldersKeyPath), Uti::kFolder,
        [](const QUrl& url) -> QAVO_Catalogue::Object { return std::make_shared<QUrl>(url); },
        [self, container](const QAVO_Catalogue::Entries&, const QAVO_Catalogue::Entries&) {
            if (self && self->m_foldersObjectItems == container)
                Q_EMIT self->foldersTemplateChanged();
        });
    if (watcher)
        m_fileEvents.insert(kFoldersKeyPath, std::move(watcher));
}

QList<QUrl> FileObjectViewController::foldersTemplate() const
{
    QList<QUrl> folders;
    // The cast relies on the maker in configureFoldersTemplate, which puts nothing but QUrl
    // objects into this container.
    for (const QAVO_Catalogue::Object& object : m_foldersObjectItems->entries())
        folders.append(*std::static_pointer_cast<const QUrl>(object));
    std::sort(folders.begin(), folders.end(), [](const QUrl& a, const QUrl& b) {
        const int order = compareNumerically(a.toLocalFile(), b.toLocalFile());
        // Paths that differ only in case collate as equal; the plain comparison then gives them a
        // fixed order.
        return order != 0 ? order < 0 : a.toLocalFile() < b.toLocalFile();
    });
    return folders;
}

void FileObjectViewController::removeRecentFolder(const QString& path)
{
    // The path must be spelled as setUrlFolder stored it, cleaned and without a trailing slash;
    // "/a/b/" would not remove "/a/b".
    m_recentFolders.removeAll(path);
    Defaults::standard().setObject(kRecentFoldersKeyPrefix + m_key, m_recentFolders);
}

// ---- The folder shown

void FileObjectViewController::resetTemplatesList()
{
    Defaults& defaults = Defaults::standard();
    QUrl folder = defaults.urlForKey(kDefaultSubfolderKey);
    // A candidate counts only if it is a file URL; anything else falls through to the next one.
    if (!folder.isLocalFile())
        folder = defaults.urlForKey(kLastFolderKeyPrefix + m_key);
    if (!folder.isLocalFile())
        folder = m_defaultFolder;
    setUrlFolder(folder);
    // Needed even after setUrlFolder, which returns early when the folder is already shown and
    // then schedules nothing. When both schedule a reselection, only the later one runs.
    resetToLastUsed();
}

void FileObjectViewController::setUrlFolder(const QUrl& folder)
{
    const QString path = cleanPath(folder);
    // Both sides are compared in cleaned form, so another spelling of the folder shown does not
    // restart the watch or reorder the recent folders.
    if (path.isEmpty() || path == cleanPath(m_urlFolder))
        return;
    m_urlFolder = QUrl::fromLocalFile(path);

    // A new container per folder: reports of the replaced watch can only reach the old one.
    const quint64 generation = ++*m_watchGeneration;
    m_objectItems = std::make_shared<QAVO_Catalogue>();
    QPointer<FileObjectViewController> self(this);
    // The report holds the counter itself, so it can compare numbers without going through the
    // controller.
    const std::shared_ptr<quint64> current = m_watchGeneration;
    // The maker runs off the main thread, so it gets its own copy instead of reading the member. A
    // later setObjectInit affects only the next folder.
    const ObjectInit init = m_objectInit;
    // The old watcher goes first. Rearranging over the new, still empty container then clears the
    // rows at once, so files of the previous folder are not shown under the new one.
    m_fileEvents.remove(kObjectsKeyPath);
    rearrange();
    if (init) {
        auto watcher = QAVO::configureFolder(
            m_urlFolder, true, m_objectItems, QStringLiteral("%1.%2").arg(m_lastUsedName, kObjectsKeyPath), m_utType,
            [init](const QUrl& url) -> QAVO_Catalogue::Object {
                QAVO_Catalogue::Object object = init(url);
                // A file without an object is left out of the list. The others are wrapped
                // together with their URL as a FileObject, the type that objects() casts back to.
                if (!object)
                    return nullptr;
                return std::make_shared<FileObject>(FileObject{url, std::move(object)});
            },
            [self, current, generation](const QAVO_Catalogue::Entries& removed, const QAVO_Catalogue::Entries& added) {
                // After switching from a first folder to a second, the counter is 2, so a late
                // report carrying 1 is dropped.
                if (self && *current == generation)
                    self->catalogueChanged(removed, added);
            });
        if (watcher)
            m_fileEvents.insert(kObjectsKeyPath, std::move(watcher));
        else
            Logger::error(QStringLiteral("-[FileObjectViewController setUrlFolder:] cannot watch %1").arg(Logger::escaped(path)));
    }

    // Moves the folder to the front without a duplicate: [A, B, C] becomes [B, A, C] when B is
    // shown. This happens even if the folder could not be watched.
    m_recentFolders.removeAll(path);
    m_recentFolders.prepend(path);
    Defaults& defaults = Defaults::standard();
    defaults.setObject(kRecentFoldersKeyPrefix + m_key, m_recentFolders);
    defaults.setURL(kLastFolderKeyPrefix + m_key, m_urlFolder);
    Q_EMIT urlFolderChanged(m_urlFolder);
}

// ---- Objects

QList<FileObjectViewController::FileObjectPtr> FileObjectViewController::objects() const
{
    QList<FileObjectPtr> all;
    for (const QAVO_Catalogue::Object& object : m_objectItems->entries())
        all.append(std::static_pointer_cast<const FileObject>(object));
    return all;
}

void FileObjectViewController::catalogueChanged(const QAVO_Catalogue::Entries& removed, const QAVO_Catalogue::Entries& added)
{
    // Comes before the callback, so that m_objectReload already finds the new arranged list and
    // selection.
    rearrange();
    if (!m_objectReload)
        return;
    QList<FileObjectPtr> gone, came;
    for (const QAVO_Catalogue::Object& object : removed)
        gone.append(std::static_pointer_cast<const FileObject>(object));
    for (const QAVO_Catalogue::Object& object : added)
        came.append(std::static_pointer_cast<const FileObject>(object));
    m_objectReload(gone, came);
}

bool FileObjectViewController::nameMatchesFilter(const QString& name, const QString& filter)
{
    return filter.isEmpty() || folded(name).contains(folded(filter));
}

void FileObjectViewController::setFilter(const QString& filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    rearrange();
}

void FileObjectViewController::setAscendingSort(bool ascending)
{
    if (ascending == m_ascending)
        return;
    m_ascending = ascending;
    rearrange();
}

// Rebuilds the arranged list from the catalogue; a new folder, a catalogue report, a new filter
// and a new sort direction all end here.
void FileObjectViewController::rearrange()
{
    QList<FileObjectPtr> arranged;
    for (const FileObjectPtr& object : objects()) {
        // The filter sees the full file name with its extension, although the rows show it
        // without: "xml" keeps every .xml file.
        if (nameMatchesFilter(object->url.fileName(), m_filter))
            arranged.append(object);
    }
    const bool ascending = m_ascending;
    // Names equal by collation are ordered by plain comparison. Descending order tests for greater
    // instead of negating the ascending result, because equal elements must compare false both
    // ways for the sort to be valid.
    std::stable_sort(arranged.begin(), arranged.end(), [ascending](const FileObjectPtr& a, const FileObjectPtr& b) {
        int order = compareNumerically(a->url.fileName(), b->url.fileName());
        if (order == 0)
            order = a->url.fileName().compare(b->url.fileName());
        return ascending ? order < 0 : order > 0;
    });
    // The selection survives a rearrangement: the objects still listed stay selected.
    const QList<FileObjectPtr> previouslySelected = m_selectedObjects;
    // Holds selectionDidChange back while the rows are reset and reselected. It then runs once
    // below, and if the same objects are selected in the same order, nothing is chosen again.
    m_rearranging = true;
    static_cast<Model*>(m_model)->reset([this, &arranged] { m_arranged = arranged; });
    QItemSelection kept;
    for (const FileObjectPtr& object : previouslySelected) {
        // Objects are matched by pointer. A file that was modified comes back as a new object, so
        // it loses its selection here.
        const qsizetype row = m_arranged.indexOf(object);
        if (row >= 0)
            kept.select(m_model->index(int(row)), m_model->index(int(row)));
    }
    m_selection->select(kept, QItemSelectionModel::ClearAndSelect);
    m_rearranging = false;
    selectionDidChange();
    Q_EMIT arrangedObjectsChanged();
    countArrangedObjectsChanged();
}

QString FileObjectViewController::title2() const
{
    const qsizetype count = m_arranged.size();
    // Only the first letter is raised, the rest stays: no rows with the key "fileObjectDefault"
    // give "0 FileObjectDefaults".
    const QString name = m_key.isEmpty() ? m_key : m_key.left(1).toUpper() + m_key.mid(1);
    return QStringLiteral("%1 %2%3").arg(count).arg(name, count == 1 ? QString() : QStringLiteral("s"));
}

// Runs after each rearrangement, even if the count stayed the same. Every run starts the
// reselection wait anew, so a burst of reports ends in one reselection.
void FileObjectViewController::countArrangedObjectsChanged()
{
    Q_EMIT titleChanged(title2());
    resetToLastUsed();
}

// ---- Selection

void FileObjectViewController::selectArrangedRows(const QList<int>& rows)
{
    // Replaces the whole selection: rows out of range are skipped, and an empty list clears it.
    QItemSelection selection;
    for (int row : rows)
        if (row >= 0 && row < m_arranged.size())
            selection.select(m_model->index(row), m_model->index(row));
    m_selection->select(selection, QItemSelectionModel::ClearAndSelect);
    // Makes the last row given the current one, where keyboard movement starts. NoUpdate keeps
    // this from altering the selection just made.
    if (!rows.isEmpty())
        m_selection->setCurrentIndex(m_model->index(rows.last()), QItemSelectionModel::NoUpdate);
}

int FileObjectViewController::rowOfURL(const QUrl& url, Qt::CaseSensitivity sensitivity) const
{
    const QString path = cleanPath(url);
    if (path.isEmpty())
        return -1;
    // Cleaned paths are compared, and the first match wins. The result is -1 if nothing matches or
    // the URL is not a file URL.
    for (qsizetype row = 0; row < m_arranged.size(); ++row)
        if (QDir::cleanPath(m_arranged.at(row)->url.toLocalFile()).compare(path, sensitivity) == 0)
            return int(row);
    return -1;
}

void FileObjectViewController::selectionDidChange()
{
    if (m_rearranging)
        return;
    QList<int> rows;
    for (const QModelIndex& index : m_selection->selectedRows())
        rows.append(index.row());
    // The selection model does not promise row order. Sorting puts the objects in list order and
    // lets setSelectedObjects recognise an unchanged selection.
    std::sort(rows.begin(), rows.end());
    QList<FileObjectPtr> selected;
    for (int row : rows)
        selected.append(m_arranged.value(row));
    setSelectedObjects(selected);
}

// Chooses an object only when exactly one is selected. An empty or multiple selection leaves
// m_object at the object chosen before, while going from two selected objects to one chooses the
// one that remains.
void FileObjectViewController::setSelectedObjects(const QList<FileObjectPtr>& selected)
{
    if (selected == m_selectedObjects)
        return;
    m_selectedObjects = selected;
    if (selected.size() == 1)
        chooseObject(selected.first());
}

void FileObjectViewController::chooseObject(const FileObjectPtr& object)
{
    if (!object)
        return;
    // There is no check for the same object, so choosing it again emits the signal again. The
    // member is set first, so receivers that call object() get the new one.
    m_object = object;
    Q_EMIT objectChosen(object);
}

// ---- Last used objects

QUrl FileObjectViewController::lastUsedObjectForFolder(const QUrl& folder) const
{
    const QString path = cleanPath(folder);
    if (path.isEmpty())
        return {};
    const QString name = Defaults::standard().stringForKey(kDefaultFilenameKey);
    // A name with a slash is a path that could lead out of the folder, so only plain file names
    // count.
    if (!name.isEmpty() && !name.contains(u'/')) {
        const QString file = QDir(path).filePath(name);
        if (QFileInfo(file).isFile() && Uti::conformsTo(Uti::typeOfFile(file), Uti::kXML))
            return QUrl::fromLocalFile(file);
    }
    // The dictionary maps a cleaned folder path to a file path. The file is not checked for
    // existence; if it is gone, resetToLastUsed finds no row for it.
    const QString recorded = Defaults::standard().dictionaryForKey(lastUsedKey()).value(path).toString();
    return recorded.isEmpty() ? QUrl() : QUrl::fromLocalFile(recorded);
}

void FileObjectViewController::setLastUsedObject(const QString& path, const QUrl& folder)
{
    const QString folderPath = cleanPath(folder);
    if (folderPath.isEmpty())
        return;
    Defaults& defaults = Defaults::standard();
    // The dictionary is read, extended and written back whole, so the entries of other folders
    // stay.
    QVariantMap used = defaults.dictionaryForKey(lastUsedKey());
    used.insert(folderPath, path);
    defaults.setObject(lastUsedKey(), used);
}

// Only the latest call takes effect. With a wait of 0.3, calls at 0 and 0.2 take the numbers 1 and
// 2; the first block wakes at 0.3, finds 2 and returns, and the second one selects at 0.5.
void FileObjectViewController::resetToLastUsed()
{
    const quint64 generation = ++m_resetGeneration;
    QPointer<FileObjectViewController> self(this);
    DispatchQueue::main().after(kResetToLastUsedWait, [self, generation] {
        if (!self || self->m_resetGeneration != generation)
            return;
        // The folder and the rows are read when the block runs, not when it was scheduled, so
        // files that arrived during the wait are found.
        const QUrl used = self->lastUsedObjectForFolder(self->m_urlFolder);
        int found = -1;
        for (qsizetype row = 0; row < self->m_arranged.size(); ++row)
            if (!used.isEmpty() && self->m_arranged.at(row)->url == used)
                found = int(row);   // the last match wins
        // Without a match the selection stays as it is; a match replaces it, even if several rows
        // were selected.
        if (found >= 0)
            self->selectArrangedRows({found});
    });
}

// ---- Context menu and file commands

void FileObjectViewController::updateContextMenu(QMenu* menu, int row)
{
    if (!menu)
        return;
    QList<QUrl> urls;
    bool several = false;
    if (row >= 0 && row < m_arranged.size()) {
        const QModelIndexList selected = m_selection->selectedRows();
        // With rows 1, 2 and 3 selected, a click on row 2 passes all three files, while a click on
        // row 5 passes only its own. A row out of range passes none.
        several = m_selection->isRowSelected(row, {}) && selected.size() > 1;
        if (several) {
            for (const QModelIndex& index : selected)
                if (index.row() < m_arranged.size() && m_arranged.at(index.row())->url.isLocalFile())
                    urls.append(m_arranged.at(index.row())->url);
        } else if (m_arranged.at(row)->url.isLocalFile()) {
            urls.append(m_arranged.at(row)->url);
        }
    }
    // Takes the first size of the first icon in the menu, so that new icons match those present;
    // 32 by 32 applies when no item has an icon or that icon lists no sizes.
    QSize iconSize(32, 32);
    for (QAction* item : menu->actions()) {
        if (!item->icon().isNull()) {
            const QList<QSize> sizes = item->icon().availableSizes();
            if (!sizes.isEmpty())
                iconSize = sizes.first();
            break;
        }
    }
    QAVO_TemplateFileCommands::titleContextMenu(menu, urls, QAVO_TemplateFileCommands::labelForURLs(urls, several), iconSize);
}

void FileObjectViewController::revealFolder(const QUrl& url) const
{
    if (url.isLocalFile())
        MRVKLN_Extras_NSURL::revealInFinder(url);
}

void FileObjectViewController::decorationChanged(const FileObjectPtr& object)
{
    // An object that has left the list, for instance while its thumbnail was being made, is
    // ignored.
    const qsizetype row = m_arranged.indexOf(object);
    if (row >= 0)
        static_cast<Model*>(m_model)->rowChanged(int(row));
}
