#pragma once

#include "QAVO_FolderSet.h"

// A folder set without fields or defaults of its own: its list starts empty and is stored under
// its class name.
class QAVO_CustomName : public QAVO_FolderSet
{
public:
    static const QString kClassName;   // "QAVO_CustomName"

    QAVO_CustomName();
    QAVO_CustomName(const QString& name, const QUrl& url);
    explicit QAVO_CustomName(const QString& name);

    static QAVO_FolderSetClass* classObject();
    static QList<QAVO_CustomName> folderSets();
    static void setFolderSets(const QList<QAVO_CustomName>& sets);
    static void addFolderSet(const QAVO_CustomName& set) { classObject()->addFolderSet(set); }
    static void removeFolderSet(const QAVO_CustomName& set) { classObject()->removeFolderSet(set); }
    static QAVO_CustomName folderSetWithName(const QString& name) { return cast(classObject()->folderSetWithName(name)); }
    static QString validateName(const QString& name) { return classObject()->validateName(name); }
    static void saveFolderSets() { classObject()->saveFolderSets(); }
    static void updateFolderSets() { classObject()->updateFolderSets(); }
    static void addObserver(QObject* observer, std::function<void(const QList<QAVO_CustomName>&)> block)
    {
        classObject()->addObserver(observer, folderSetListBlock<QAVO_CustomName>(std::move(block)));
    }
    static void removeObserver(QObject* observer) { classObject()->removeObserver(observer); }
    static QString keyForSavedFolderSets() { return classObject()->keyForSavedFolderSets(); }

    // The set as a custom name, or a null handle when it is of another kind.
    static QAVO_CustomName cast(const QAVO_FolderSet& set);

private:
    explicit QAVO_CustomName(std::shared_ptr<Data> data) : QAVO_FolderSet(std::move(data)) {}
};

Q_DECLARE_METATYPE(QAVO_CustomName)
