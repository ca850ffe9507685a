#pragma once

#include "QAVO_Catalogue.h"

#include <QAbstractListModel>
#include <QHash>
#include <QIcon>
#include <QItemSelectionModel>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class MRVKLN_FileEvent;
class QAction;
class QMenu;
class QUndoStack;
class QWidget;

// The list of the document files of one folder as objects, kept current while files come, change
// and go, filtered by a search text and switched between the folders of a folder tree; it remembers
// per folder the object last used and selects it again. It is the model and the selection of a
// list view, not a view itself: a view controller owns it and shows `model()` with
// `selectionModel()` (the templates list of the workflow window is one). Objects are made for new
// or changed files only (a file's entry key is its path and modification time), off the main
// thread; the list changes on the main thread, all at once. Main thread only.
class FileObjectViewController : public QObject
{
    Q_OBJECT

public:
    // One listed file: its URL and the object made from it.
    struct FileObject
    {
        QUrl url;
        QAVO_Catalogue::Object object;
    };
    using FileObjectPtr = std::shared_ptr<const FileObject>;
    using Entries = QMap<QString, FileObjectPtr>;

    // The object of a file, or none to leave it out (any thread).
    using ObjectInit = std::function<QAVO_Catalogue::Object(const QUrl& url)>;
    // After each change of the list: what went and what came (main thread).
    using ObjectReload = std::function<void(const QList<FileObjectPtr>& removed, const QList<FileObjectPtr>& added)>;

    static const QString kLastFolderKeyPrefix;      // "lastFolder."
    static const QString kRecentFoldersKeyPrefix;   // "recentFolders."
    static const QString kLastUsedKeyFormat;        // "lastUsed%@"
    static const QString kDefaultSubfolderKey;      // "prefDefaultPreviewTemplatesSubfolder"
    static const QString kDefaultFilenameKey;       // "prefDefaultPreviewTemplateFilename"
    // Reselection waits this long after the last change of the arranged list.
    static constexpr double kResetToLastUsedWait = 0.3;

    // `key` names the kind of object ("fileObjectDefault", "template"); `lastUsedName` the class
    // whose name forms the last-used key.
    FileObjectViewController(const QString& key, const QString& lastUsedName, QObject* parent = nullptr);
    ~FileObjectViewController() override;

    QString key() const { return m_key; }
    QString lastUsedKey() const;
    QUrl urlFolder() const { return m_urlFolder; }
    QUrl defaultFolder() const { return m_defaultFolder; }
    void setDefaultFolder(const QUrl& folder) { m_defaultFolder = folder; }
    QString utType() const { return m_utType; }
    void setUtType(const QString& type) { m_utType = type; }
    void setObjectInit(ObjectInit init) { m_objectInit = std::move(init); }
    void setObjectReload(ObjectReload reload) { m_objectReload = std::move(reload); }

    // ---- The folder tree
    // Watches the folders below `root` (kept in foldersTemplate()).
    void configureFoldersTemplate(const QUrl& root);
    QList<QUrl> foldersTemplate() const;
    QStringList recentFolders() const { return m_recentFolders; }
    void removeRecentFolder(const QString& path);

    // ---- The folder shown
    // The folder under "prefDefaultPreviewTemplatesSubfolder", else the last one, else the default
    // one; then the last used object is selected again.
    void resetTemplatesList();
    // Another folder than the one shown is watched and listed (the list empties and fills anew),
    // becomes the last folder and heads the recent ones. Anything but a file URL is ignored.
    void setUrlFolder(const QUrl& folder);

    // ---- Objects
    QList<FileObjectPtr> objects() const;
    // The objects the filter keeps, in the sort order: file names compared regardless of case,
    // numbers by value, descending unless isAscendingSort.
    QList<FileObjectPtr> arrangedObjects() const { return m_arranged; }
    QString filter() const { return m_filter; }
    void setFilter(const QString& filter);
    bool isAscendingSort() const { return m_ascending; }
    void setAscendingSort(bool ascending);
    // Whether a file name passes a filter: a substring regardless of case and accents.
    static bool nameMatchesFilter(const QString& name, const QString& filter);
    // "<count> <Key>s" ("1 Template", "12 Templates").
    QString title2() const;

    // ---- Selection
    QAbstractItemModel* model() const { return m_model; }
    QItemSelectionModel* selectionModel() const { return m_selection; }
    QList<FileObjectPtr> selectedObjects() const { return m_selectedObjects; }
    void selectArrangedRows(const QList<int>& rows);
    int rowOfURL(const QUrl& url, Qt::CaseSensitivity sensitivity = Qt::CaseSensitive) const;
    // The object chosen last (one selected object chooses it).
    FileObjectPtr object() const { return m_object; }
    // Chooses it again (a view's double click; the subclass makes a fresh copy).
    void chooseObject(const FileObjectPtr& object);

    // ---- Last used objects
    // The file of "prefDefaultPreviewTemplateFilename" when it is an XML file in the folder, else
    // the path recorded for the folder; empty when neither.
    QUrl lastUsedObjectForFolder(const QUrl& folder) const;
    void setLastUsedObject(const QString& path, const QUrl& folder);
    // Selects the last used object of the folder shown, kResetToLastUsedWait after the last call.
    void resetToLastUsed();

    // ---- Context menu and file commands
    // Gives the menu's items the files of the clicked row (or of the selection, when the clicked
    // row is one of several selected) and titles its reveal and trash items.
    void updateContextMenu(QMenu* menu, int row);
    // Reveals the folder (or file) in the file manager.
    void revealFolder(const QUrl& url) const;

    // The model's roles beside the display text (the file name without its extension).
    static constexpr int kURLRole = Qt::UserRole + 1;
    static constexpr int kObjectRole = Qt::UserRole + 2;
    // The decoration of a row (for example a thumbnail); none by default.
    using Decoration = std::function<QVariant(const FileObjectPtr& object)>;
    void setDecoration(Decoration decoration) { m_decoration = std::move(decoration); }
    // A row's decoration changed (its thumbnail came).
    void decorationChanged(const FileObjectPtr& object);

Q_SIGNALS:
    // The object chosen (subclasses make what they need of it).
    void objectChosen(const FileObjectViewController::FileObjectPtr& object);
    void titleChanged(const QString& title);
    void urlFolderChanged(const QUrl& folder);
    void foldersTemplateChanged();
    void arrangedObjectsChanged();

private:
    class Model;
    void catalogueChanged(const QAVO_Catalogue::Entries& removed, const QAVO_Catalogue::Entries& added);
    void rearrange();
    void setSelectedObjects(const QList<FileObjectPtr>& selected);
    void selectionDidChange();
    void countArrangedObjectsChanged();

    QString m_key;
    QString m_lastUsedName;
    QUrl m_urlFolder;
    QUrl m_defaultFolder;
    QString m_utType;
    ObjectInit m_objectInit;
    ObjectReload m_objectReload;
    Decoration m_decoration;
    QAVO_CataloguePtr m_objectItems = std::make_shared<QAVO_Catalogue>();
    QAVO_CataloguePtr m_foldersObjectItems = std::make_shared<QAVO_Catalogue>();
    // Key path ("objects", "foldersTemplate") -> its watcher.
    QHash<QString, std::shared_ptr<MRVKLN_FileEvent>> m_fileEvents;
    QStringList m_recentFolders;
    QString m_filter;
    bool m_ascending = false;
    QList<FileObjectPtr> m_arranged;
    QList<FileObjectPtr> m_selectedObjects;
    FileObjectPtr m_object;
    QAbstractListModel* m_model = nullptr;   // a Model
    QItemSelectionModel* m_selection = nullptr;
    bool m_rearranging = false;
    // Each watch started takes the next number; reports of a replaced one are dropped.
    std::shared_ptr<quint64> m_watchGeneration = std::make_shared<quint64>(0);
    quint64 m_resetGeneration = 0;
    qsizetype m_lastCount = -1;
};

Q_DECLARE_METATYPE(FileObjectViewController::FileObjectPtr)
