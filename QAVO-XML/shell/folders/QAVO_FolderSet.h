#pragma once

#include "DispatchQueue.h"
#include "QAVO_SavedFolderPath.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QAVO_FolderSet;
class QWidget;

// Change announcements of one object, sent as the key of the value that changes: a folder set's
// "name", "shouldSave" or "jobs", a class's "folderSets", "folderSetNames", "enabledFolders",
// "jobsPending" or "isProcessing". They may come from any thread; connect with a context object.
class QAVO_FolderSetNotifier : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void willChangeValueForKey(const QString& key);
    void didChangeValueForKey(const QString& key);
};

// What one kind of folder set shares across the process: its ordered list, stored in the user
// defaults as a keyed archive under the class's key, saved 0.5 s after the last change and
// announced to observers 0.1 s after each stored change. One object per class, living on the main
// thread; every list is read and replaced on the one guard queue "com.morvikalune.QAVO.getterSetter".
class QAVO_FolderSetClass : public QAVO_FolderSetNotifier
{
    Q_OBJECT
public:
    using ListBlock = std::function<void(const QList<QAVO_FolderSet>& sets)>;

    // `classes`: the class name, then its bases ("QAVO_FolderSet", "QAVO_SavedFolderPath", "NSObject").
    QAVO_FolderSetClass(const QStringList& classes, const QString& defaultsKey, const QStringList& allowedClasses);
    ~QAVO_FolderSetClass() override;

    QString className() const { return m_classes.value(0); }
    QStringList classes() const { return m_classes; }
    QString keyForSavedFolderSets() const { return m_defaultsKey; }
    QStringList allowedClasses() const { return m_allowedClasses; }

    // The class's own rules applied to the stored list when it is made (defaults, fixed names,
    // roles); `nothingStored` also when the stored data could not be read. Rules must not rename
    // with validation (the list is being made): use setNameWithoutValidating.
    virtual void applyListRules(QList<QAVO_FolderSet>& sets, bool nothingStored);
    // Run once the list exists (the processor's job folders start watching here).
    virtual void didMakeList() {}
    virtual bool usesOldQAVONames() const { return false; }
    virtual QAVO_FolderSet folderSetWithName(const QString& name);
    // A new empty set of this class, and the conversions of a set of this class to and from the
    // value that travels in archives.
    virtual QAVO_FolderSet makeSet() const = 0;
    virtual QVariant toVariant(const QAVO_FolderSet& set) const = 0;
    virtual QAVO_FolderSet fromVariant(const QVariant& value) const = 0;
    virtual int metaTypeId() const = 0;

    QList<QAVO_FolderSet> folderSets();
    void setFolderSets(const QList<QAVO_FolderSet>& sets);
    void addFolderSet(const QAVO_FolderSet& set);
    void removeFolderSet(const QAVO_FolderSet& set);
    QString validateName(const QString& name);
    // Same as validateName, but `self` (the set being renamed) is not compared with itself.
    QString validateNameFor(const QString& name, const QAVO_FolderSet& self);
    void saveFolderSets();
    // Stores every list whose coalesced save is still due; runs when the application quits, so a
    // change made just before quitting is kept.
    static void saveAllPendingNow();
    void updateFolderSets();
    void addObserver(QObject* observer, ListBlock block);
    void removeObserver(QObject* observer);
    void updateFromSavedData();
    // The stored list decoded; empty (with *unreadable set and the error logged) when data is
    // present but cannot be decoded.
    QList<QAVO_FolderSet> decodeSavedData(bool* unreadable = nullptr) const;

    // The list as it is now, without making it: for the list rules and name validation.
    QList<QAVO_FolderSet> currentList() const;

    // Registers the class in the keyed-archive table (once).
    void registerArchiveClass();

    // Forgets the list, so that the next use makes it again from the stored data (tests only).
    void forgetListForTesting();

protected:
    void ensureList();

private:
    void makeList();
    void invalidateNames();

    QStringList m_classes;
    QString m_defaultsKey;
    QStringList m_allowedClasses;
    QRecursiveMutex m_makeMutex;   // other threads wait while the list is made; the maker may re-enter
    bool m_isMade = false;
    bool m_isMaking = false;
    std::once_flag m_registered;
    QList<QAVO_FolderSet> m_list;   // on the guard queue
    struct Observer
    {
        QPointer<QObject> owner;
        ListBlock block;
    };
    QList<Observer> m_observers;   // guarded by m_observersMutex
    mutable std::mutex m_observersMutex;
    QMetaObject::Connection m_defaultsObservation;
    std::atomic_bool m_savePending{false};
    void writeFolderSets();

    friend class QAVO_FolderSet;
};

// A named saved folder path with options, kept in its class's list. Names are unique within a list,
// ignoring case. Changing a value that is stored (name, folder, enabled, options) saves the list of
// the set's class half a second after the last change.
class QAVO_FolderSet : public QAVO_SavedFolderPath
{
public:
    static const QString kClassName;   // "QAVO_FolderSet"
    static const QString kNameKey;     // "self.name"

    QAVO_FolderSet();
    QAVO_FolderSet(const QString& name, const QUrl& url);
    explicit QAVO_FolderSet(const QString& name);   // on "~/Desktop"
    ~QAVO_FolderSet() override;

    // Class operations of the base class's own list.
    static QAVO_FolderSetClass* classObject();
    static QList<QAVO_FolderSet> folderSets() { return classObject()->folderSets(); }
    static void setFolderSets(const QList<QAVO_FolderSet>& sets) { classObject()->setFolderSets(sets); }
    static void addFolderSet(const QAVO_FolderSet& set) { classObject()->addFolderSet(set); }
    static void removeFolderSet(const QAVO_FolderSet& set) { classObject()->removeFolderSet(set); }
    static QAVO_FolderSet folderSetWithName(const QString& name) { return classObject()->folderSetWithName(name); }
    static QString validateName(const QString& name) { return classObject()->validateName(name); }
    static void saveFolderSets() { classObject()->saveFolderSets(); }
    static void updateFolderSets() { classObject()->updateFolderSets(); }
    static void addObserver(QObject* observer, QAVO_FolderSetClass::ListBlock block) { classObject()->addObserver(observer, std::move(block)); }
    static void removeObserver(QObject* observer) { classObject()->removeObserver(observer); }
    static void updateFromSavedData() { classObject()->updateFromSavedData(); }
    static QString keyForSavedFolderSets() { return classObject()->keyForSavedFolderSets(); }
    static bool usesOldQAVONames() { return classObject()->usesOldQAVONames(); }

    // The names of the print-to-file sets in list order, whichever class is asked; cached until a
    // list is next replaced, added to or removed from, or a set is renamed.
    static QStringList folderSetNames();
    // The one guard queue of every list.
    static DispatchQueue syncQueue();

    // The class whose list this set belongs to.
    QAVO_FolderSetClass* setClass() const;
    bool isKindOfClass(const QAVO_FolderSetClass* cls) const;

    QString name() const override;
    // Stores the name made unique within the list (the set itself is not compared with itself).
    void setName(const QString& name);
    void setNameWithoutValidating(const QString& name);
    // Made on first read; not archived, so it changes at every launch.
    QString uuid() const;
    bool shouldSave() const { return true; }
    bool willSave() const;
    void setWillSave(bool willSave);

    void setURL(const QUrl& url) override;
    void setEnabled(bool enabled) override;

    // A new object of the same class with the stored values and name.
    QAVO_FolderSet copy() const;

    // Equal: the other is of this set's class (or a subclass) and the names match ignoring case.
    bool operator==(const QAVO_FolderSet& other) const;
    bool operator!=(const QAVO_FolderSet& other) const { return !(*this == other); }
    QString description() const;

    QAVO_FolderSetNotifier* notifier() const;

    // The actions the preferences offer on a set (QAVO_FolderSet_actions.cpp).
    void choose(QWidget* sender);
    void reveal(QWidget* sender);
    void showNetworkStatus(QWidget* sender);

    static QAVO_FolderSet cast(const QAVO_FolderSet& set) { return set; }
    // The folder new sets get when none is given: "~/Desktop".
    static QUrl desktopURL();

    struct Data;
    // The shared state, for the casts between the kinds of sets.
    std::shared_ptr<Data> sharedData() const;

protected:
    explicit QAVO_FolderSet(std::shared_ptr<Data> data);
    Data* data() const;
    // Stores an option of `properties` and, when it changed, announces it and saves the list.
    void setOption(const QString& key, const QVariant& value);
    // A stored value changed: announce "shouldSave" and save the class's list (bound willSave).
    void noteStoredValueChanged();
    void copyFolderSetValuesInto(QAVO_FolderSet& target) const;

    // Registers a class chain for archiving with the folder-set keys (name after the base's four).
    static void registerArchiveClassOf(const QAVO_FolderSetClass* cls);

    friend class QAVO_FolderSetClass;
};

// The class object of each kind: the conversions follow from the handle class T.
template <class T>
class QAVO_FolderSetClassOf : public QAVO_FolderSetClass
{
public:
    using QAVO_FolderSetClass::QAVO_FolderSetClass;
    QAVO_FolderSet makeSet() const override { return T(); }
    QVariant toVariant(const QAVO_FolderSet& set) const override { return QVariant::fromValue(T::cast(set)); }
    QAVO_FolderSet fromVariant(const QVariant& value) const override { return value.value<T>(); }
    int metaTypeId() const override { return qMetaTypeId<T>(); }
};

// The hash of the lower-cased name, matching equality.
size_t qHash(const QAVO_FolderSet& set, size_t seed = 0);

Q_DECLARE_METATYPE(QAVO_FolderSet)

// Observers of a typed list: the block gets the sets as the observed class's handles.
template <class T>
QAVO_FolderSetClass::ListBlock folderSetListBlock(std::function<void(const QList<T>& sets)> block)
{
    return [block = std::move(block)](const QList<QAVO_FolderSet>& sets) {
        QList<T> typed;
        for (const QAVO_FolderSet& set : sets)
            typed.append(T::cast(set));
        block(typed);
    };
}

// The class operations every kind of folder set offers on its own list, typed as the kind's handle
// T. T defines `static QAVO_FolderSetClass* classObject()` and befriends this template so it can make
// handles from shared state.
template <class T>
class QAVO_FolderSetKind : public QAVO_FolderSet
{
public:
    static QList<T> folderSets()
    {
        QList<T> sets;
        for (const QAVO_FolderSet& set : T::classObject()->folderSets())
            sets.append(cast(set));
        return sets;
    }
    static void setFolderSets(const QList<T>& sets)
    {
        T::classObject()->setFolderSets(QList<QAVO_FolderSet>(sets.cbegin(), sets.cend()));
    }
    static void addFolderSet(const T& set) { T::classObject()->addFolderSet(set); }
    static void removeFolderSet(const T& set) { T::classObject()->removeFolderSet(set); }
    static T folderSetWithName(const QString& name) { return cast(T::classObject()->folderSetWithName(name)); }
    static QString validateName(const QString& name) { return T::classObject()->validateName(name); }
    static void saveFolderSets() { T::classObject()->saveFolderSets(); }
    static void updateFolderSets() { T::classObject()->updateFolderSets(); }
    static void addObserver(QObject* observer, std::function<void(const QList<T>&)> block)
    {
        T::classObject()->addObserver(observer, folderSetListBlock<T>(std::move(block)));
    }
    static void removeObserver(QObject* observer) { T::classObject()->removeObserver(observer); }
    static QString keyForSavedFolderSets() { return T::classObject()->keyForSavedFolderSets(); }
    static bool usesOldQAVONames() { return T::classObject()->usesOldQAVONames(); }

    // The set as a T, or a null handle when it is of another kind.
    static T cast(const QAVO_FolderSet& set)
    {
        if (set.isNull() || !set.isKindOfClass(T::classObject()))
            return T(std::shared_ptr<Data>());
        return T(set.sharedData());
    }

protected:
    using QAVO_FolderSet::QAVO_FolderSet;

    // T's class name, then its bases, as its class object takes them.
    static QStringList classChain()
    {
        return {T::kClassName, QAVO_FolderSet::kClassName, QAVO_SavedFolderPath::kClassName, QStringLiteral("NSObject")};
    }
};
