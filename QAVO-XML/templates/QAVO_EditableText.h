#pragma once

#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>

class QAVO_EditableText;
using QAVO_EditableTextPtr = std::shared_ptr<QAVO_EditableText>;

// Short station-wide texts that the operator sets once and that text layers and stamps of every
// template show (a layer keyed "3" or "text_3" shows text "3"). They live in one dictionary kept in
// the user default "QAVO_EditableText": slot keys to texts, and for each text whose prompt is skipped
// when an order is placed, "skip_prompting_for_<key>" = "Y". Objects of this class name one text by
// its key for menus and tables; the text itself is always read from and written to the store.
//
// Threads: the store is guarded by a mutex, so render threads may read texts while the main thread
// changes them; every reader gets a copy. Changes are announced on classObject() under
// "editableTextObjects" and written to the user defaults at once.
class QAVO_EditableText : public QObject
{
    Q_OBJECT
public:
    static const QString kDefaultsKey;              // "QAVO_EditableText"
    static const QString kSkipPromptingPrefix;      // "skip_prompting_for_"
    static const QString kShowValuesInMenuKey;      // "prefShowEditTextValuesInMenu"
    static const QString kObjectsKey;               // "editableTextObjects", the announced change
    static constexpr int kDefaultSlotCount = 20;

    explicit QAVO_EditableText(const QString& key = {});
    ~QAVO_EditableText() override;

    // The object on which changes of the whole set are announced; lives on the main thread.
    static QAVO_EditableText* classObject();

    // ---- The store
    // The text stored under the key, else, for a key "text_<n>", the text of "<n>"; null when none.
    static QString editableTextForKey(const QString& key);
    // Stores the text (an empty one for null).
    static void setEditableText(const QString& text, const QString& key);
    // Announces a change of editableTextObjects around `change` (may be empty) and writes the store
    // to the user defaults.
    static void saveEditableText(const std::function<void()>& change);
    // One new object per text key (prompt flags left out), "2" before "10".
    static QList<QAVO_EditableTextPtr> editableTextObjects();
    // Keeps the texts of these keys and the prompt flags of those that remain; drops the rest.
    static void setEditableTextObjects(const QList<QAVO_EditableTextPtr>& objects);
    // The keys whose prompt is not skipped.
    static QSet<QString> removeSkippedKeys(const QStringList& keys);
    // The object that stands for "no editable text" in menus.
    static QAVO_EditableTextPtr editableTextNULL();
    // A copy of the whole store.
    static QVariantMap privateStorage();
    // The saved editable-text file; a file that is not one shows the error alert (code 6) and
    // leaves the texts as they were.
    static bool saveToURL(const QUrl& url);
    static bool loadFromURL(const QUrl& url);
    // Forgets the store; the next use makes it again from the user default (tests start afresh).
    static void discardStorage();

    // ---- One text
    QString key() const;
    void setKey(const QString& key);
    // The stored text, or "" when none.
    QString value() const;
    void setValue(const QString& text);
    QString keyForSkipPrompting() const;
    bool skipForPrompting() const;
    void setSkipForPrompting(bool skip);
    // "Normal Text" without a key, else "Editable Text <key> - <text>" (the text left out when
    // "prefShowEditTextValuesInMenu" is on).
    QString description() const;

Q_SIGNALS:
    void willChangeValueForKey(const QString& key);
    void didChangeValueForKey(const QString& key);

private:
    mutable QMutex m_keyMutex;
    QString m_key;
};
