/*
 * Keeps one ordered list of named folder sets per class, in memory and in the user defaults. The
 * first use of a list decodes it under m_makeMutex and applies the class's rules; after that it is
 * read through the guard queue and replaced in barriers on it. A set is a handle on shared data,
 * so a setter changes the very object in the list, announces the change and asks the class for a
 * save. Saves are gathered and written later on the main queue; the changed defaults key then
 * leads, after another short wait, to the observers' blocks.
 */
#include "QAVO_FolderSet.h"
#include "QAVO_FolderSet_p.h"
#include "QAVO_PrintToFileSet.h"

#include "AppDelegate.h"
#include "Defaults.h"
#include "KeyedArchiver.h"
#include "Logger.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_NSString.h"
#include "Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QThread>
#include <QUuid>

const QString QAVO_FolderSet::kClassName = QStringLiteral("QAVO_FolderSet");
// The key of the name inside each archived set, while kNameValueKey is what the signals carry.
// Changing this one would leave the names in stored lists unread.
const QString QAVO_FolderSet::kNameKey = QStringLiteral("self.name");

namespace {

const QString kFolderSetsKey = QStringLiteral("folderSets");
const QString kFolderSetNamesKey = QStringLiteral("folderSetNames");
const QString kNameValueKey = QStringLiteral("name");
const QString kShouldSaveKey = QStringLiteral("shouldSave");

// The cached names of the print-to-file sets, cleared whenever any list is replaced, added to or
// removed from (on the guard queue).
struct NamesCache
{
    QMutex mutex;
    bool isValid = false;
    QStringList names;
};

// Every kind's class object, for the save at quit. They live for the process.
QList<QAVO_FolderSetClass*>& allClasses()
{
    static auto* classes = new QList<QAVO_FolderSetClass*>;
    return *classes;
}

QMutex& allClassesMutex()
{
    static auto* mutex = new QMutex;
    return *mutex;
}

QStringList printToFileSetNames()
{
    QStringList names;
    for (const QAVO_PrintToFileSet& set : QAVO_PrintToFileSet::folderSets())
        names.append(set.name());
    return names;
}

NamesCache& namesCache()
{
    static NamesCache* cache = new NamesCache;   // outlives every static user
    return *cache;
}

void moveToMainThread(QObject* object)
{
    // A QObject can only be pushed away from the thread it lives on, so this is called right after
    // construction, by the creating thread. Without an application object the notifier stays where
    // it was made.
    if (QCoreApplication::instance() && object->thread() != QCoreApplication::instance()->thread())
        object->moveToThread(QCoreApplication::instance()->thread());
}

// Deletes a notifier on its own thread.
void disposeNotifier(QAVO_FolderSetNotifier* notifier)
{
    if (!notifier)
        return;
    // The last handle on a set may go away on any thread. deleteLater() leaves the deletion to the
    // notifier's own event loop; with no application object left it is deleted directly.
    if (QThread::currentThread() == notifier->thread() || !QCoreApplication::instance())
        delete notifier;
    else
        notifier->deleteLater();
}

QString nameForComparing(const QString& name)
{
    return name.isNull() ? QString(QLatin1String("")) : name;
}

} // namespace

// ---- Data -------------------------------------------------------------------------------------

QAVO_FolderSet::Data::Data() : notifier(new QAVO_FolderSetNotifier)
{
    moveToMainThread(notifier);
}

QAVO_FolderSet::Data::~Data()
{
    disposeNotifier(notifier);
}

// ---- class objects ----------------------------------------------------------------------------

QAVO_FolderSetClass::QAVO_FolderSetClass(const QStringList& classes, const QString& defaultsKey,
                                         const QStringList& allowedClasses)
    : m_classes(classes), m_defaultsKey(defaultsKey), m_allowedClasses(allowedClasses)
{
    moveToMainThread(this);
    {
        QMutexLocker lock(&allClassesMutex());
        allClasses().append(this);
    }
    // Only the first class object tries to connect, so the application object must exist by then
    // for the save at quit to take place.
    static std::once_flag quitting;
    std::call_once(quitting, [] {
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, &QAVO_FolderSetClass::saveAllPendingNow,
                             Qt::DirectConnection);
    });
}

void QAVO_FolderSetClass::saveAllPendingNow()
{
    // The list is copied so that the lock is free during the writes: a class object constructed
    // meanwhile registers itself under the same mutex, which is not recursive.
    QList<QAVO_FolderSetClass*> classes;
    {
        QMutexLocker lock(&allClassesMutex());
        classes = allClasses();
    }
    for (QAVO_FolderSetClass* cls : std::as_const(classes)) {
        if (cls->m_savePending.exchange(false))
            cls->writeFolderSets();
    }
}

QAVO_FolderSetClass::~QAVO_FolderSetClass() = default;

void QAVO_FolderSetClass::applyListRules(QList<QAVO_FolderSet>& sets, bool nothingStored)
{
    Q_UNUSED(sets);
    Q_UNUSED(nothingStored);
}

void QAVO_FolderSetClass::registerArchiveClass()
{
    std::call_once(m_registered, [this] { QAVO_FolderSet::registerArchiveClassOf(this); });
}

// Makes the list once. Other threads wait at the mutex; the making thread may come back in through
// applyListRules(), finds m_isMaking set and returns at once, so it works with the list as it
// stands instead of starting over.
void QAVO_FolderSetClass::ensureList()
{
    QMutexLocker lock(&m_makeMutex);
    if (m_isMade || m_isMaking)
        return;
    m_isMaking = true;
    makeList();
    m_isMaking = false;
    m_isMade = true;
    // m_isMade is already set and the lock released, so didMakeList() can use the list, and other
    // threads may be using it before the hook has finished.
    lock.unlock();
    didMakeList();
}

QList<QAVO_FolderSet> QAVO_FolderSetClass::decodeSavedData(bool* unreadable) const
{
    if (unreadable)
        *unreadable = false;
    const QByteArray data = Defaults::standard().dataForKey(m_defaultsKey);
    // Nothing stored is not an error: the result is empty and *unreadable stays false.
    if (data.isEmpty())
        return {};
    Error error;
    const QVariant decoded = KeyedUnarchiver::unarchivedObject(data, m_allowedClasses, &error);
    QList<QAVO_FolderSet> sets;
    if (decoded.typeId() == QMetaType::QVariantList) {
        for (const QVariant& value : decoded.toList()) {
            const QAVO_FolderSet set = fromVariant(value);
            if (!set.isNull())
                sets.append(set);
        }
        return sets;
    }
    if (!error.isNull())
        Logger::error(QStringLiteral("%1 cannot read the stored %2: %3")
                          .arg(className(), m_defaultsKey, Logger::escaped(error.localizedDescription())));
    else
        Logger::error(QStringLiteral("%1 cannot read the stored %2: not a list").arg(className(), m_defaultsKey));
    if (unreadable)
        *unreadable = true;
    return {};
}

void QAVO_FolderSetClass::makeList()
{
    registerArchiveClass();
    // Taken from the raw data, because decodeSavedData() returns an empty list both when nothing
    // is stored and when a list without sets is stored. Only the first case should bring in the
    // defaults.
    const bool nothingStored = Defaults::standard().dataForKey(m_defaultsKey).isEmpty();
    bool unreadable = false;
    QList<QAVO_FolderSet> sets = decodeSavedData(&unreadable);
    // Sets that cannot be read would otherwise leave the class without its default sets for good.
    if (unreadable)
        Logger::error(QStringLiteral("%1: the stored sets are unreadable; using the default sets").arg(className()));
    // m_list does not hold these sets yet, so a name validated in the rules would not be compared
    // with them.
    applyListRules(sets, nothingStored || unreadable);
    // syncBarrier waits for its block, which is why the local list can be captured by reference
    // and why the list is in place before ensureList() sets m_isMade.
    QAVO_FolderSet::syncQueue().syncBarrier([this, &sets] { m_list = sets; });
    invalidateNames();
    // Saving changes the key too, so observers hear of every saved change.
    m_defaultsObservation = Defaults::standard().observe(m_defaultsKey, this, [this](const QVariant&) {
        updateFolderSets();
    });
}

// Returns a copy of the list, but its handles share their data with the list's own sets: renaming
// a set taken from the copy renames it in the list.
QList<QAVO_FolderSet> QAVO_FolderSetClass::currentList() const
{
    QList<QAVO_FolderSet> sets;
    QAVO_FolderSet::syncQueue().sync([this, &sets] { sets = m_list; });
    return sets;
}

QList<QAVO_FolderSet> QAVO_FolderSetClass::folderSets()
{
    ensureList();
    return currentList();
}

void QAVO_FolderSetClass::invalidateNames()
{
    NamesCache& cache = namesCache();
    QMutexLocker lock(&cache.mutex);
    cache.isValid = false;
}

// Returns before the list is replaced; a folderSets() call made afterwards queues behind the
// barrier and sees the new list. Names are not made unique here and no save is requested. The
// signals are emitted inside the barrier, so directly connected slots run on the guard queue.
void QAVO_FolderSetClass::setFolderSets(const QList<QAVO_FolderSet>& sets)
{
    ensureList();
    QAVO_FolderSet::syncQueue().asyncBarrier([this, sets] {
        Q_EMIT willChangeValueForKey(kFolderSetsKey);
        Q_EMIT willChangeValueForKey(kFolderSetNamesKey);
        m_list = sets;
        invalidateNames();
        Q_EMIT didChangeValueForKey(kFolderSetsKey);
        Q_EMIT didChangeValueForKey(kFolderSetNamesKey);
    });
}

namespace {

// Walks the list until the candidate matches no set but `self` (ignoring case), numbering it.
QString uniqueName(const QString& name, const QList<QAVO_FolderSet>& sets, const QAVO_FolderSet* self)
{
    // With nothing to clash with, or a null name, the name comes back unchanged.
    if (sets.isEmpty() || name.isNull())
        return name;
    QString candidate = name;
    bool matched = true;
    // After each numbering the whole list is searched again, since the new candidate may match a
    // set already passed. If "Scans" is taken and numbering gives "Scans 2", a set "scans 2"
    // earlier in the list is found on the next round and the name is numbered once more.
    while (matched) {
        matched = false;
        for (const QAVO_FolderSet& set : sets) {
            // Tested by identity and not with ==, which compares names and would also skip the
            // other sets that really clash.
            if (self && set.isSameObject(*self))
                continue;
            if (nameForComparing(set.name()).compare(candidate, Qt::CaseInsensitive) == 0) {
                candidate = MRVKLN_NSString::withNumericIncrement(candidate);
                matched = true;
                break;
            }
        }
    }
    return candidate;
}

} // namespace

void QAVO_FolderSetClass::addFolderSet(const QAVO_FolderSet& set)
{
    if (set.isNull())
        return;
    ensureList();
    QAVO_FolderSet::syncQueue().asyncBarrier([this, set] {
        QAVO_FolderSet added = set;
        // The name is chosen inside the barrier and against m_list itself, so of two sets "Scans"
        // added in quick succession the second sees the first and gets numbered. `added` shares
        // its data with the caller's handle, so the caller's set takes the new name too.
        added.setNameWithoutValidating(uniqueName(added.name(), m_list, nullptr));
        Q_EMIT willChangeValueForKey(kFolderSetsKey);
        Q_EMIT willChangeValueForKey(kFolderSetNamesKey);
        m_list.append(added);
        invalidateNames();
        Q_EMIT didChangeValueForKey(kFolderSetsKey);
        Q_EMIT didChangeValueForKey(kFolderSetNamesKey);
    });
    // Only schedules the write, which reads the list later through the guard queue and so finds
    // the set added above.
    saveFolderSets();
}

void QAVO_FolderSetClass::removeFolderSet(const QAVO_FolderSet& set)
{
    Logger::debug(QStringLiteral("%1:sender %2").arg(QStringLiteral("+[%1 removeFolderSet:]").arg(className()), Logger::escaped(set.description())));
    ensureList();
    QAVO_FolderSet::syncQueue().asyncBarrier([this, set] {
        Q_EMIT willChangeValueForKey(kFolderSetsKey);
        Q_EMIT willChangeValueForKey(kFolderSetNamesKey);
        // Matches by kind and name, not by identity, so a copy of a set removes the original.
        // `set` stands on the left because == accepts members of its class or of a subclass.
        m_list.removeIf([&set](const QAVO_FolderSet& member) { return set == member; });
        invalidateNames();
        Q_EMIT didChangeValueForKey(kFolderSetsKey);
        Q_EMIT didChangeValueForKey(kFolderSetNamesKey);
    });
    saveFolderSets();
}

// Gives the first match in list order, ignoring case, or a null handle when no name matches.
// Callers must test isNull() before reading the result.
QAVO_FolderSet QAVO_FolderSetClass::folderSetWithName(const QString& name)
{
    ensureList();
    for (const QAVO_FolderSet& set : currentList())
        if (nameForComparing(set.name()).compare(nameForComparing(name), Qt::CaseInsensitive) == 0)
            return set;
    return QAVO_FolderSet(std::shared_ptr<QAVO_FolderSet::Data>());
}

QString QAVO_FolderSetClass::validateName(const QString& name)
{
    ensureList();
    return uniqueName(name, currentList(), nullptr);
}

QString QAVO_FolderSetClass::validateNameFor(const QString& name, const QAVO_FolderSet& self)
{
    ensureList();
    return uniqueName(name, currentList(), &self);
}

void QAVO_FolderSetClass::saveFolderSets()
{
    // Coalesced per class, so lists of different classes changed together are each saved.
    m_savePending = true;
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(QStringLiteral("saveFolderSets:") + className(), DispatchQueue::main(), 0.5,
                                               [this] {
        // The flag is false when saveAllPendingNow() has stored the list already. It is cleared
        // before the write, so a change made during the write sets it again and gets a save of its
        // own.
        if (m_savePending.exchange(false))
            writeFolderSets();
    });
}

void QAVO_FolderSetClass::writeFolderSets()
{
    registerArchiveClass();
    QVariantList values;
    // folderSets() makes the list first if need be, so this must not run while holding a lock that
    // list making needs.
    for (const QAVO_FolderSet& set : folderSets())
        values.append(toVariant(set));
    Error error;
    const QByteArray data = KeyedArchiver::archivedData(QVariant(values), &error);
    if (data.isEmpty()) {
        // The stored value stays as it was.
        Logger::debug(QStringLiteral("%1 not saved: %2").arg(className(), Logger::escaped(error.localizedDescription())));
        return;
    }
    Defaults::standard().setObject(m_defaultsKey, data);
    if (AppDelegate* delegate = AppDelegate::shared())
        delegate->setDefaultObject(data, m_defaultsKey);
}

void QAVO_FolderSetClass::updateFolderSets()
{
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(QStringLiteral("updateFolderSets:") + className(), DispatchQueue::main(), 0.1,
                                               [this] {
        Logger::verbose(QStringLiteral("+[%1 updateFolderSets]").arg(className()));
        QList<Observer> observers;
        {
            // The observers are copied under the lock and called without it, because a block may
            // call addObserver() or removeObserver(), which take the same non-recursive mutex.
            std::lock_guard lock(m_observersMutex);
            m_observers.removeIf([](const Observer& observer) { return observer.owner.isNull(); });
            observers = m_observers;
        }
        const QList<QAVO_FolderSet> sets = folderSets();
        for (const Observer& observer : observers)
            if (observer.owner && observer.block)
                observer.block(sets);
    });
}

void QAVO_FolderSetClass::addObserver(QObject* observer, ListBlock block)
{
    if (!observer)
        return;
    std::lock_guard lock(m_observersMutex);
    // An observer has at most one block: adding it again replaces the earlier one. Entries whose
    // owner is gone are dropped on the way.
    m_observers.removeIf([observer](const Observer& entry) { return entry.owner.isNull() || entry.owner == observer; });
    m_observers.append({QPointer<QObject>(observer), std::move(block)});
}

void QAVO_FolderSetClass::removeObserver(QObject* observer)
{
    std::lock_guard lock(m_observersMutex);
    m_observers.removeIf([observer](const Observer& entry) { return entry.owner.isNull() || entry.owner == observer; });
}

// Replaces the list with newly decoded sets, without applying the list rules, so missing or
// unreadable data gives an empty list. Handles obtained earlier refer to the old objects, and
// changing those no longer changes the list.
void QAVO_FolderSetClass::updateFromSavedData()
{
    ensureList();
    const QList<QAVO_FolderSet> sets = decodeSavedData();
    QAVO_FolderSet::syncQueue().asyncBarrier([this, sets] {
        Q_EMIT willChangeValueForKey(kFolderSetsKey);
        m_list = sets;
        invalidateNames();
        Q_EMIT didChangeValueForKey(kFolderSetsKey);
    });
}

void QAVO_FolderSetClass::forgetListForTesting()
{
    QMutexLocker lock(&m_makeMutex);
    // makeList() observes the key anew, so the old observation has to go or each stored change
    // would be handled twice.
    QObject::disconnect(m_defaultsObservation);
    QAVO_FolderSet::syncQueue().syncBarrier([this] { m_list.clear(); });
    invalidateNames();
    m_isMade = false;
}

// ---- sets -------------------------------------------------------------------------------------

QAVO_FolderSet::QAVO_FolderSet() : QAVO_FolderSet(std::make_shared<Data>())
{
    data()->setClass = classObject();
}

QAVO_FolderSet::QAVO_FolderSet(std::shared_ptr<Data> data) : QAVO_SavedFolderPath(std::move(data))
{
    // A null handle is a valid result, for example of a failed lookup or cast, so the data is
    // touched only when there is some.
    if (d)
        this->data()->willSave = true;
}

QAVO_FolderSet::QAVO_FolderSet(const QString& name, const QUrl& url) : QAVO_FolderSet()
{
    // Written straight into the data, with no check for uniqueness. The set is in no list yet; it
    // joins one through addFolderSet() or setFolderSets().
    data()->name = name;
    setURL(url);
}

QAVO_FolderSet::QAVO_FolderSet(const QString& name) : QAVO_FolderSet(name, desktopURL())
{
}

QUrl QAVO_FolderSet::desktopURL()
{
    return QUrl::fromLocalFile(Paths::desktop());
}

std::shared_ptr<QAVO_FolderSet::Data> QAVO_FolderSet::sharedData() const
{
    // The downcast holds because every constructor of this class goes through the one that takes a
    // QAVO_FolderSet::Data.
    return std::static_pointer_cast<Data>(d);
}

QAVO_FolderSet::~QAVO_FolderSet() = default;

QAVO_FolderSet::Data* QAVO_FolderSet::data() const
{
    return static_cast<Data*>(d.get());
}

QAVO_FolderSetClass* QAVO_FolderSet::classObject()
{
    // The chain starts with the class's own name, which isKindOfClass() searches for; the second
    // kClassName is the defaults key. The last list is what the decoder accepts, so it has to
    // include the class itself.
    static QAVO_FolderSetClass* const object = new QAVO_FolderSetClassOf<QAVO_FolderSet>(
        {kClassName, QAVO_SavedFolderPath::kClassName, QStringLiteral("NSObject")}, kClassName,
        {QStringLiteral("NSArray"), QStringLiteral("NSDictionary"), QStringLiteral("NSURL"), kClassName});
    return object;
}

DispatchQueue QAVO_FolderSet::syncQueue()
{
    // The queue is concurrent: plain reads may overlap, while a barrier runs alone. It is never
    // deleted, so static objects can still use it while the process ends.
    static const DispatchQueue& queue = *new DispatchQueue(MRVKLN_Dispatch::dispatchQueueConcurrentWithDebugLabel(
        QStringLiteral("com.morvikalune.QAVO.getterSetter")));
    return queue;
}

QStringList QAVO_FolderSet::folderSetNames()
{
    NamesCache& cache = namesCache();
    {
        // The lock ends with this block because making the list calls invalidateNames(), which
        // takes the same non-recursive mutex and would block here for good.
        QMutexLocker lock(&cache.mutex);
        if (cache.isValid)
            return cache.names;
    }
    // Built outside the cache's lock: the print-to-file list is made on first use.
    const QStringList names = printToFileSetNames();
    QMutexLocker lock(&cache.mutex);
    cache.names = names;
    cache.isValid = true;
    return names;
}

QAVO_FolderSetClass* QAVO_FolderSet::setClass() const
{
    return d ? data()->setClass : nullptr;
}

bool QAVO_FolderSet::isKindOfClass(const QAVO_FolderSetClass* cls) const
{
    const QAVO_FolderSetClass* own = setClass();
    // Looks for the class's name in this set's own chain: a QAVO_CustomName set is of kind
    // QAVO_FolderSet, but a plain QAVO_FolderSet is not of kind QAVO_CustomName.
    return own && cls && own->classes().contains(cls->className());
}

QString QAVO_FolderSet::name() const
{
    // The handle must not be null here, unlike in setClass() and notifier().
    QMutexLocker lock(&d->mutex);
    return data()->name;
}

void QAVO_FolderSet::setName(const QString& name)
{
    QAVO_FolderSetClass* cls = setClass();
    // The set itself is not compared with itself: renaming it to its own name keeps the name.
    setNameWithoutValidating(cls ? cls->validateNameFor(name, *this) : name);
}

void QAVO_FolderSet::setNameWithoutValidating(const QString& name)
{
    {
        QMutexLocker lock(&d->mutex);
        // QString's == treats null and empty as equal, so the second test lets a change between
        // the two through.
        if (data()->name == name && data()->name.isNull() == name.isNull())
            return;
    }
    // The class's list holds this very set, so a new name changes the list's names too.
    QAVO_FolderSetClass* cls = setClass();
    // The signals are sent with the set's mutex released, so that a directly connected slot can
    // call name(): it reads the old name now and the new one after the did-change signals.
    Q_EMIT data()->notifier->willChangeValueForKey(kNameValueKey);
    if (cls)
        Q_EMIT cls->willChangeValueForKey(kFolderSetNamesKey);
    {
        QMutexLocker lock(&d->mutex);
        data()->name = name;
    }
    if (cls) {
        cls->invalidateNames();
        Q_EMIT cls->didChangeValueForKey(kFolderSetNamesKey);
    }
    Q_EMIT data()->notifier->didChangeValueForKey(kNameValueKey);
    noteStoredValueChanged();
}

QString QAVO_FolderSet::uuid() const
{
    // Check and creation share one lock, so threads asking for the first time together get the
    // same value.
    QMutexLocker lock(&d->mutex);
    if (data()->uuid.isEmpty())
        data()->uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return data()->uuid;
}

bool QAVO_FolderSet::willSave() const
{
    QMutexLocker lock(&d->mutex);
    return data()->willSave;
}

void QAVO_FolderSet::setWillSave(bool willSave)
{
    {
        QMutexLocker lock(&d->mutex);
        data()->willSave = willSave;
    }
    // There is no test for an unchanged value: noteStoredValueChanged() sets true again and again
    // and relies on each call to request a save.
    if (willSave && setClass())
        setClass()->saveFolderSets();
}

void QAVO_FolderSet::noteStoredValueChanged()
{
    Q_EMIT data()->notifier->willChangeValueForKey(kShouldSaveKey);
    Q_EMIT data()->notifier->didChangeValueForKey(kShouldSaveKey);
    // willSave is bound to shouldSave, which is always YES: the push saves the list.
    setWillSave(shouldSave());
}

void QAVO_FolderSet::setURL(const QUrl& url)
{
    QAVO_SavedFolderPath::setURL(url);
    noteStoredValueChanged();
}

void QAVO_FolderSet::setEnabled(bool enabled)
{
    QAVO_SavedFolderPath::setEnabled(enabled);
    noteStoredValueChanged();
}

void QAVO_FolderSet::setOption(const QString& key, const QVariant& value)
{
    // The validity test tells an option that is not set from one that is set to a value comparing
    // equal, so that setting it still counts as a change.
    if (propertyValue(key) == value && propertyValue(key).isValid() == value.isValid())
        return;
    setPropertyValue(key, value);
    noteStoredValueChanged();
}

void QAVO_FolderSet::copyFolderSetValuesInto(QAVO_FolderSet& target) const
{
    copyStoredValuesInto(target);
    // Read before the target is locked, so that the two sets' mutexes are not held together. The
    // name is then written without announcing it or requesting a save.
    const QString ownName = name();
    QMutexLocker lock(&target.d->mutex);
    target.data()->name = ownName;
}

QAVO_FolderSet QAVO_FolderSet::copy() const
{
    QAVO_FolderSetClass* cls = setClass();
    // Made through the class object so that the copy keeps its kind even when called on a
    // base-class handle. The copy keeps the name as it is and is not added to the list.
    QAVO_FolderSet object = cls ? cls->makeSet() : QAVO_FolderSet();
    copyFolderSetValuesInto(object);
    return object;
}

bool QAVO_FolderSet::operator==(const QAVO_FolderSet& other) const
{
    if (isNull() || other.isNull())
        return isNull() && other.isNull();
    // The order of the operands counts: a QAVO_FolderSet "Scans" equals a QAVO_CustomName "scans",
    // but not the other way round, because the base's chain lacks the subclass.
    if (!other.isKindOfClass(setClass()))
        return false;
    return nameForComparing(name()).compare(nameForComparing(other.name()), Qt::CaseInsensitive) == 0;
}

size_t qHash(const QAVO_FolderSet& set, size_t seed)
{
    return qHash(set.name().toLower(), seed);
}

QString QAVO_FolderSet::description() const
{
    if (isNull())
        return QStringLiteral("(null)");
    // All three values go into one arg() call, so a set named "%3" is printed as such and not
    // replaced by the path.
    return QStringLiteral("%1{name='%2';path='%3'}")
        .arg(setClass() ? setClass()->className() : kClassName, name(), URLWithoutResolving().toLocalFile());
}

QAVO_FolderSetNotifier* QAVO_FolderSet::notifier() const
{
    return d ? data()->notifier : nullptr;
}

// The coders keep the `cls` pointer, so the class object has to live as long as the process.
// Encoding and decoding handle the base's values first and then the name, under the same key on
// both sides.
void QAVO_FolderSet::registerArchiveClassOf(const QAVO_FolderSetClass* cls)
{
    Error error;
    const bool registered = KeyedArchiver::registerClass({cls->className(), cls->classes(), cls->metaTypeId(),
        [cls](const QVariant& object, KeyedArchiver& coder) {
            const QAVO_FolderSet set = cls->fromVariant(object);
            QAVO_SavedFolderPathArchive::encode(set, coder);
            coder.encodeObject(set.name(), kNameKey);
        },
        [cls](KeyedUnarchiver& coder) {
            QAVO_FolderSet set = cls->makeSet();
            QAVO_SavedFolderPathArchive::decode(coder, set);
            const QString name = coder.decodeObjectOfClasses(kNameKey, {QStringLiteral("NSString")}).toString();
            {
                // Set directly, because setNameWithoutValidating() would announce a change and
                // request a save for a set that is only being read back.
                QMutexLocker lock(&set.d->mutex);
                set.data()->name = name;
            }
            return cls->toVariant(set);
        }}, &error);
    if (!registered)
        Logger::error(QStringLiteral("%1: %2").arg(cls->className(), Logger::escaped(error.localizedDescription())));
}
