#pragma once

#include "Error.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

// Small secrets in the user's keyring (the Secret Service, through libsecret) as generic-password
// items. Two interfaces: class operations that read and write one password by account and service,
// and an item object bound to the library's own item (found by its generic identifier) whose
// attributes and secret it mirrors in a dictionary. Secrets never go into the log.
class MRVKLN_Keychain
{
public:
    // Attribute keys of the item dictionary, spelled as the keychain spells them.
    static const QString kLabelKey;         // "labl"
    static const QString kDescriptionKey;   // "desc"
    static const QString kAccountKey;       // "acct"
    static const QString kServiceKey;       // "svce"
    static const QString kCommentKey;       // "icmt"
    static const QString kGenericKey;       // "gena"
    static const QString kValueDataKey;     // "v_Data", the secret as text
    static const QString kClassKey;         // "class"
    static const QString kClassGenericPassword;   // "genp"

    static const QString kDefaultAccount;   // "any"
    static const QString kItemIdentifier;   // "com.morvikalune.keychain.id"
    static const QString kPlaceholderSecret;

    // The service used when a service argument is null; "com.morvikalune.keychain" unless set.
    static QString defaultService();
    static void setDefaultService(const QString& service);

    // The password stored for the account and service (null ones: "any", the default service); no
    // value when there is none (not logged) or the keyring fails (logged with its code).
    static std::optional<QString> passwordForAccount(const QString& account, const QString& service);
    // Stores the password; an item that exists for the account and service is updated.
    static bool setPassword(const QString& password, const QString& account, const QString& service,
                            Error* error = nullptr);
    static bool setData(const QByteArray& data, const QString& account, const QString& service,
                        Error* error = nullptr);
    // Reserved: always no value.
    static std::optional<QVariantMap> dictionaryForAccount(const QString& account, const QString& service);

    // An attribute (or the secret, under kValueDataKey) of the library's own item.
    static QVariant passwordForKey(const QString& key);
    static void setPasswordForKey(const QString& password, const QString& key);

    // Loads the library's own item, or the values of a fresh one when there is none.
    MRVKLN_Keychain();

    QVariant myObjectForKey(const QString& key) const { return m_keychainData.value(key); }
    // Stores the value and writes the item; null values and unchanged ones are ignored.
    void mySetObject(const QVariant& value, const QString& key);
    // Deletes the stored item (when one was loaded) and starts again from the fresh values.
    void resetKeychainItem();
    bool writeToKeychain(Error* error = nullptr);
    static QByteArray keychainItemID();

    QVariantMap genericPasswordQuery() const { return m_genericPasswordQuery; }
    QVariantMap keychainData() const { return m_keychainData; }

private:
    QVariantMap m_genericPasswordQuery;
    QVariantMap m_keychainData;
};
