#pragma once

#include "Error.h"

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>

// User defaults of one program (a bundle identifier): a registered domain kept in memory and a
// persistent domain stored as an XML property list at $XDG_CONFIG_HOME/<bundle id>.plist. Stored
// values win over registered ones.
//
// Any thread may read and write. Writes are collected and saved about 0.1 s later (or at once by
// synchronize(), and at destruction): under an exclusive lock on "<id>.plist.lock" the file is read
// again, only the keys this object changed since are put into it, and it is replaced atomically, so
// that several processes writing different keys keep each other's values. Changes that another
// process saves are noticed through the file and announced like local ones.
//
// valueChanged(key) is emitted after the lock is released, for each key whose effective value
// (stored, else registered) changed: on the thread that changed the value, or for changes saved by
// another process, on the thread that read them (the object's own thread when the file watch
// notices them, the caller's in synchronize()). Automatic saving and the file watch need an event
// loop on the object's thread; without one, call synchronize().
//
// A file that cannot be read as a dictionary is logged and ignored (the registered values answer);
// it stays as it is until this program saves a value, which replaces it; a copy of the unreadable
// file is kept beside it as "<id>.plist.corrupt".
//
// Values are property-list values (string, bool, integers, double, date, data, arrays and
// dictionaries with string keys). A QUrl is stored as its text; dates keep whole seconds, as the
// XML form does; anything else is refused with a logged warning.
class Defaults : public QObject
{
    Q_OBJECT
public:
    // The running program's defaults (Paths::bundleIdentifier() at the first call), made on first
    // use and saved when the application quits.
    static Defaults& standard();

    // The defaults of the domain `suiteName` (a bundle identifier); empty names the running program.
    explicit Defaults(const QString& suiteName = {}, QObject* parent = nullptr);
    ~Defaults() override;

    QString domainName() const;
    QString filePath() const;   // where the persistent domain is stored

    void registerDefaults(const QVariantMap& registrationDictionary);
    QVariantMap volatileRegistrationDomain() const;

    QVariant objectForKey(const QString& key) const;   // invalid when neither domain has the key
    QString stringForKey(const QString& key) const;    // strings, and numbers as text; else null
    QVariantList arrayForKey(const QString& key) const;
    QStringList stringArrayForKey(const QString& key) const;   // empty unless every element is a string
    QVariantMap dictionaryForKey(const QString& key) const;
    QByteArray dataForKey(const QString& key) const;
    qint64 integerForKey(const QString& key) const;    // numbers, bools and the leading integer of a string
    double doubleForKey(const QString& key) const;
    bool boolForKey(const QString& key) const;         // "YES"/"true"/"NO"/"false" in any case, else number != 0
    QUrl urlForKey(const QString& key) const;          // a URL, or a path string ("~" expanded) as file URL

    // An invalid value removes the key, as removeObjectForKey does.
    void setObject(const QString& key, const QVariant& value);
    void setString(const QString& key, const QString& value) { setObject(key, value); }
    void setInteger(const QString& key, qint64 value) { setObject(key, value); }
    void setDouble(const QString& key, double value) { setObject(key, value); }
    void setBool(const QString& key, bool value) { setObject(key, value); }
    void setURL(const QString& key, const QUrl& url);
    void removeObjectForKey(const QString& key);

    // Both domains merged, stored values over registered ones.
    QVariantMap dictionaryRepresentation() const;

    // The stored domain of any program; this object's own domain includes its unsaved changes.
    QVariantMap persistentDomainForName(const QString& domainName) const;
    // Replaces a whole stored domain (this object's own, or another program's file at once).
    bool setPersistentDomain(const QVariantMap& domain, const QString& domainName, Error* error = nullptr);

    // Saves pending changes now and reads what other processes saved. False when saving failed.
    bool synchronize(Error* error = nullptr);

    // Calls `callback` with the key's new effective value after each change of that key, for as long
    // as `context` lives, on the context's thread (directly when that is the changing thread).
    QMetaObject::Connection observe(const QString& key, const QObject* context,
                                    std::function<void(const QVariant& newValue)> callback);

Q_SIGNALS:
    void valueChanged(const QString& key);

private:
    struct Private;
    std::unique_ptr<Private> d;

    void scheduleSave();
    void reloadFromFile();
    void emitChanges(const QStringList& keys);
};
