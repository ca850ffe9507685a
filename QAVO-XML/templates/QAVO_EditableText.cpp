/*
 * Keeps the editable texts and their prompt flags in one in-memory dictionary, filled from the
 * user defaults on first use and written back after each change. Readers take a short lock and
 * leave with a copy. Changes go through saveEditableText, which announces, runs the change through
 * changeStore, writes the whole dictionary and announces again. The locks are taken in a fixed
 * order, writer before mutex, and the mutex is never held while signals are emitted or the user
 * defaults are called. The objects hold only a key, so several objects with the same key see the
 * same text.
 */
#include "QAVO_EditableText.h"

#include "Logger.h"
#include "MRVKLN_AlertNotification.h"
#include "MRVKLN_NSString.h"
#include "QAVO_SavedSettings.h"
#include "StatusImageTransformer.h"

#include "Defaults.h"

#include <QCoreApplication>
#include <QRecursiveMutex>

#include <algorithm>
#include <mutex>

const QString QAVO_EditableText::kDefaultsKey = QStringLiteral("QAVO_EditableText");
const QString QAVO_EditableText::kSkipPromptingPrefix = QStringLiteral("skip_prompting_for_");
const QString QAVO_EditableText::kShowValuesInMenuKey = QStringLiteral("prefShowEditTextValuesInMenu");
const QString QAVO_EditableText::kObjectsKey = QStringLiteral("editableTextObjects");

namespace {

const QString kClassName = QStringLiteral("QAVO_EditableText");
const QString kNotValidFile = QStringLiteral("Not a valid 'saved Editable Text' file");
const QString kTextKeyPrefix = QStringLiteral("text_");
const QString kSkipped = QStringLiteral("Y");
// More texts than any station keeps: a file with more is not one of ours.
constexpr qsizetype kMaxEntries = 10000;

// The process-wide store, made on first use and never destroyed (render threads may read it while
// the process ends).
struct Store
{
    QMutex mutex;
    QVariantMap texts;
    // False until ensureMade has filled texts, and again after discardStorage. It is separate from
    // texts being empty, because an emptied set is a valid state that must not be refilled.
    bool made = false;
    // Serialises the changes with their writes to the user defaults, so the last change is the one
    // stored. Recursive: an observer of the change may change a text again.
    QRecursiveMutex writer;
};

Store& store()
{
    static Store* shared = new Store;
    return *shared;
}

// Only texts: whatever else a stored dictionary holds is not an editable text.
QVariantMap textsOnly(const QVariantMap& dictionary)
{
    QVariantMap texts;
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
        if (it.value().typeId() == QMetaType::QString)
            texts.insert(it.key(), it.value());
    }
    return texts;
}

// Must run before texts is touched. Two threads may both get past the first check and prepare a
// dictionary; the second check lets only the first one install it, so a late thread cannot
// overwrite changes made since.
void ensureMade()
{
    Store& shared = store();
    {
        QMutexLocker locker(&shared.mutex);
        if (shared.made)
            return;
    }
    // Read outside the lock: the user defaults take locks of their own.
    QVariantMap texts = textsOnly(Defaults::standard().dictionaryForKey(QAVO_EditableText::kDefaultsKey));
    // The size counts every entry, prompt flags and custom keys included. With "1", "2" and "name"
    // stored, slots "3" to "20" are added and the set has 21 entries; with 20 or more entries
    // nothing is added. The placeholders reach the user defaults only with the next change.
    if (texts.size() < QAVO_EditableText::kDefaultSlotCount) {
        for (int slot = 1; slot <= QAVO_EditableText::kDefaultSlotCount; ++slot) {
            const QString key = QString::number(slot);
            if (!texts.contains(key))
                texts.insert(key, QStringLiteral("Editable Text #%1").arg(slot));
        }
    }
    QMutexLocker locker(&shared.mutex);
    if (!shared.made) {
        shared.texts = texts;
        shared.made = true;
    }
}

// Runs the change with the store locked. The mutex is not recursive, so the change must work on
// the map it is given: calling editableTextForKey or privateStorage from inside it would deadlock.
template<class Change>
void changeStore(Change&& change)
{
    ensureMade();
    Store& shared = store();
    QMutexLocker locker(&shared.mutex);
    change(shared.texts);
}

bool isPromptFlag(const QString& key)
{
    return key.startsWith(QAVO_EditableText::kSkipPromptingPrefix);
}

} // namespace

QAVO_EditableText::QAVO_EditableText(const QString& key) : m_key(key) {}

QAVO_EditableText::~QAVO_EditableText() = default;

QAVO_EditableText* QAVO_EditableText::classObject()
{
    static QAVO_EditableText* object = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        object = new QAVO_EditableText;   // lives for the process, like the class it stands for
        // The first caller may be a render thread. moveToThread works here because the object
        // still belongs to the thread that just created it; without an application object it stays
        // on that thread.
        if (QCoreApplication* app = QCoreApplication::instance(); app && object->thread() != app->thread())
            object->moveToThread(app->thread());
    });
    return object;
}

// ---- The store

QString QAVO_EditableText::editableTextForKey(const QString& key)
{
    ensureMade();
    Store& shared = store();
    QMutexLocker locker(&shared.mutex);
    auto found = shared.texts.constFind(key);
    // An entry stored under the full key wins. Otherwise "text_3" loses its five-character prefix
    // and "3" is looked up.
    if (found == shared.texts.constEnd() && key.startsWith(kTextKeyPrefix))
        found = shared.texts.constFind(key.mid(kTextKeyPrefix.size()));
    return found == shared.texts.constEnd() ? QString() : found.value().toString();
}

void QAVO_EditableText::setEditableText(const QString& text, const QString& key)
{
    // A null result from editableTextForKey means there is no entry, so a null text is stored as
    // an empty one to keep the two cases apart.
    const QString stored = text.isNull() ? QStringLiteral("") : text;
    saveEditableText([&] { changeStore([&](QVariantMap& texts) { texts.insert(key, stored); }); });
}

// Both signals are emitted on the calling thread, outside the writer lock, so an observer can read
// or change texts without holding up other writers. An empty change still announces and writes the
// current store.
void QAVO_EditableText::saveEditableText(const std::function<void()>& change)
{
    QAVO_EditableText* announcer = classObject();
    Q_EMIT announcer->willChangeValueForKey(kObjectsKey);
    {
        QMutexLocker writer(&store().writer);
        if (change)
            change();
        // The copy is taken while the writer lock is held. Otherwise a thread could copy, be
        // overtaken by a newer change and its write, and then store its older copy on top.
        Defaults::standard().setObject(kDefaultsKey, privateStorage());
    }
    Q_EMIT announcer->didChangeValueForKey(kObjectsKey);
}

QList<QAVO_EditableTextPtr> QAVO_EditableText::editableTextObjects()
{
    QStringList keys;
    const QVariantMap texts = privateStorage();
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
        if (!isPromptFlag(it.key()))
            keys.append(it.key());
    }
    // The map yields "1", "10", "2", hence the numerical sort. Being stable, it keeps keys that
    // compare equal, such as "Name" and "name", in the map's order.
    std::stable_sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) {
        return MRVKLN_NSString::compareCaseInsensitiveNumerical(a, b) < 0;
    });
    QList<QAVO_EditableTextPtr> objects;
    objects.reserve(keys.size());
    for (const QString& key : std::as_const(keys))
        objects.append(std::make_shared<QAVO_EditableText>(key));
    return objects;
}

void QAVO_EditableText::setEditableTextObjects(const QList<QAVO_EditableTextPtr>& objects)
{
    // Keys are collected before the store is locked, so an object's key lock is not taken inside
    // the store's. Null objects and null keys are skipped, and duplicates merge in the map below.
    QStringList keys;
    for (const QAVO_EditableTextPtr& object : objects) {
        if (object && !object->key().isNull())
            keys.append(object->key());
    }
    saveEditableText([&] {
        changeStore([&](QVariantMap& texts) {
            // Built beside the old map, which is still being read, and swapped in at the end. From
            // "1" = "A", "2" = "B" and flags for both, the keys "1" and "9" leave "1" = "A", "9" =
            // "" and the flag of "1".
            QVariantMap kept;
            for (const QString& key : std::as_const(keys)) {
                kept.insert(key, texts.value(key, QStringLiteral("")));
                // The prompt flag of a text that stays stays with it.
                const QString flag = kSkipPromptingPrefix + key;
                if (texts.contains(flag))
                    kept.insert(flag, texts.value(flag));
            }
            texts = kept;
        });
    });
}

QSet<QString> QAVO_EditableText::removeSkippedKeys(const QStringList& keys)
{
    // One snapshot serves all keys, so a change made meanwhile cannot give a mixed answer. The
    // result is a set: order and duplicates of the input are lost.
    const QVariantMap texts = privateStorage();
    QSet<QString> remaining;
    for (const QString& key : keys) {
        if (!StatusImageTransformer::boolValue(texts.value(kSkipPromptingPrefix + key)))
            remaining.insert(key);
    }
    return remaining;
}

QAVO_EditableTextPtr QAVO_EditableText::editableTextNULL()
{
    // One object shared by all callers; calling setKey on it would change it for everyone. Its
    // null key is what makes description() return "Normal Text".
    static const QAVO_EditableTextPtr null = std::make_shared<QAVO_EditableText>();
    return null;
}

QVariantMap QAVO_EditableText::privateStorage()
{
    ensureMade();
    Store& shared = store();
    QMutexLocker locker(&shared.mutex);
    return shared.texts;
}

bool QAVO_EditableText::saveToURL(const QUrl& url)
{
    return QAVO_SavedSettings::saveDictionary(privateStorage(), kClassName, url);
}

bool QAVO_EditableText::loadFromURL(const QUrl& url)
{
    const std::optional<QVariantMap> loaded = QAVO_SavedSettings::dictForClass(kClassName, url, false);
    // An unreadable file and one without any text both end up as an empty map, so the single check
    // below rejects either before the store is touched.
    const QVariantMap texts = loaded ? textsOnly(*loaded) : QVariantMap();
    if (texts.isEmpty() || texts.size() > kMaxEntries) {
        Logger::error(QStringLiteral("Tried to load %1 but %2").arg(kClassName, kNotValidFile));
        MRVKLN_AlertNotification::displayErrorAlert(Error(QAVO_SavedSettings::kErrorDomain, QAVO_SavedSettings::kNotValidFileError, kNotValidFile));
        return false;
    }
    // Replaces the whole store, prompt flags included, rather than merging. Missing default slots
    // are not filled in at this point, because the store is already made.
    saveEditableText([&] { changeStore([&](QVariantMap& stored) { stored = texts; }); });
    return true;
}

// Leaves the user default as it is and announces nothing.
void QAVO_EditableText::discardStorage()
{
    Store& shared = store();
    QMutexLocker locker(&shared.mutex);
    shared.texts.clear();
    shared.made = false;
}

// ---- One text

QString QAVO_EditableText::key() const
{
    QMutexLocker locker(&m_keyMutex);
    return m_key;
}

void QAVO_EditableText::setKey(const QString& key)
{
    QMutexLocker locker(&m_keyMutex);
    m_key = key;
}

QString QAVO_EditableText::value() const
{
    const QString text = editableTextForKey(key());
    return text.isNull() ? QStringLiteral("") : text;
}

void QAVO_EditableText::setValue(const QString& text)
{
    // Setting the same text causes no signal and no write. As value() returns "" for a missing
    // entry, setting an empty text on an unknown key creates none.
    if (text != value())
        setEditableText(text, key());
}

QString QAVO_EditableText::keyForSkipPrompting() const
{
    return kSkipPromptingPrefix + key();
}

bool QAVO_EditableText::skipForPrompting() const
{
    return StatusImageTransformer::boolValue(privateStorage().value(keyForSkipPrompting()));
}

void QAVO_EditableText::setSkipForPrompting(bool skip)
{
    const QString flag = keyForSkipPrompting();
    saveEditableText([&] {
        changeStore([&](QVariantMap& texts) {
            if (skip)
                texts.insert(flag, kSkipped);
            else
                texts.remove(flag);
        });
    });
}

QString QAVO_EditableText::description() const
{
    const QString own = key();
    // Tests for null, not empty: an object whose key is an empty but non-null string is still
    // labelled as an editable text.
    if (own.isNull())
        return QStringLiteral("Normal Text");
    QString text = QStringLiteral("Editable Text ") + own;
    if (!Defaults::standard().boolForKey(kShowValuesInMenuKey))
        text += QStringLiteral(" - ") + value();
    return text;
}
