/*
 * Stores secrets in the desktop keyring through libsecret, in two ways. The static password and
 * data calls address an item by service and account and go straight to the keyring. An instance
 * instead works on an item marked with a fixed identifier: construction loads it into a
 * dictionary, or fills in defaults when none exists, and a changed value writes the item back from
 * that dictionary. Both ways store through the same helper and schema. The default service name is
 * mutable state shared by all callers, and a mutex guards it.
 */
#include "MRVKLN_Keychain.h"

#include "Logger.h"

#include <QMutex>

#include <libsecret/secret.h>

#include <memory>

// These are keys of the in-memory dictionary, not the attribute names used in the keyring.
// dictionaryOfItem and itemAttributes translate between the two, for example kServiceKey to
// "service", so a new attribute needs an entry in both and in the schema.
const QString MRVKLN_Keychain::kLabelKey = QStringLiteral("labl");
const QString MRVKLN_Keychain::kDescriptionKey = QStringLiteral("desc");
const QString MRVKLN_Keychain::kAccountKey = QStringLiteral("acct");
const QString MRVKLN_Keychain::kServiceKey = QStringLiteral("svce");
const QString MRVKLN_Keychain::kCommentKey = QStringLiteral("icmt");
const QString MRVKLN_Keychain::kGenericKey = QStringLiteral("gena");
const QString MRVKLN_Keychain::kValueDataKey = QStringLiteral("v_Data");
const QString MRVKLN_Keychain::kClassKey = QStringLiteral("class");
const QString MRVKLN_Keychain::kClassGenericPassword = QStringLiteral("genp");
const QString MRVKLN_Keychain::kDefaultAccount = QStringLiteral("any");
// Stored as the "generic" attribute of the instance's item and used to find it again. With another
// value, items already stored would no longer be found by ownItems.
const QString MRVKLN_Keychain::kItemIdentifier = QStringLiteral("com.morvikalune.keychain.id");
const QString MRVKLN_Keychain::kPlaceholderSecret = QStringLiteral("password");

namespace {

// One schema for every item of the library; item attributes in the keyring's own names.
const SecretSchema* schema()
{
    // The entry with the null name ends the attribute list, so further attributes go before it.
    // With SECRET_SCHEMA_NONE the schema name takes part in matching, and renaming it would hide
    // the items stored so far.
    static const SecretSchema kSchema = {
        "com.morvikalune.keychain.GenericPassword",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"generic", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"description", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"comment", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &kSchema;
}

struct GErrorDeleter { void operator()(GError* e) const { g_error_free(e); } };
struct HashTableDeleter { void operator()(GHashTable* t) const { g_hash_table_unref(t); } };
struct SecretValueDeleter { void operator()(SecretValue* v) const { secret_value_unref(v); } };
// Frees the list and drops its reference on each item, so an item needed after its list is gone
// must have a reference of its own.
struct ListDeleter { void operator()(GList* l) const { g_list_free_full(l, g_object_unref); } };
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
using HashTablePtr = std::unique_ptr<GHashTable, HashTableDeleter>;
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueDeleter>;
using ListPtr = std::unique_ptr<GList, ListDeleter>;

// Logs the keyring's failure by its code only, never with values, and hands it on.
Error keychainError(GError* error)
{
    // The error still belongs to the caller, whose GErrorPtr must outlive this call because the
    // message is read here. A null error gives code -1 and a fixed text.
    const int code = error ? error->code : -1;
    Logger::error(QStringLiteral("Keychain error %1").arg(code));
    return Error(Error::kOSStatusDomain, code,
                 error ? QString::fromUtf8(error->message) : QStringLiteral("The keyring failed."));
}

HashTablePtr attributesTable(const QList<QPair<const char*, QString>>& attributes)
{
    // The table owns copies of names and values and frees both. The values must be copied, since
    // each UTF-8 buffer is a temporary that ends with its statement.
    HashTablePtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    for (const auto& [name, value] : attributes)
        g_hash_table_insert(table.get(), g_strdup(name), g_strdup(value.toUtf8().constData()));
    return table;
}

QString serviceOrDefault(const QString& service)
{
    // Only a null string selects the default; an empty but non-null one is used as given.
    return service.isNull() ? MRVKLN_Keychain::defaultService() : service;
}

QString accountOrDefault(const QString& account)
{
    return account.isNull() ? MRVKLN_Keychain::kDefaultAccount : account;
}

bool store(const QByteArray& secret, const QByteArray& contentType, const QString& label,
           const QList<QPair<const char*, QString>>& attributes, Error* error)
{
    // The length is passed explicitly, so data containing zero bytes is stored whole.
    SecretValuePtr value(secret_value_new(secret.constData(), secret.size(), contentType.constData()));
    GError* raw = nullptr;
    const HashTablePtr table = attributesTable(attributes);
    // Storing under the same attributes replaces the stored item's secret.
    const gboolean stored = secret_password_storev_binary_sync(schema(), table.get(), SECRET_COLLECTION_DEFAULT,
                                                               label.toUtf8().constData(), value.get(), nullptr, &raw);
    GErrorPtr owned(raw);
    if (!stored)
        return fail(error, keychainError(raw));
    return true;
}

QMutex& serviceMutex()
{
    static QMutex mutex;
    return mutex;
}

// Hands out a reference, so serviceMutex must be held for as long as the reference is used.
QString& defaultServiceName()
{
    static QString name = QStringLiteral("com.morvikalune.keychain");
    return name;
}

// The library's own items (normally one), with their attributes and secrets.
ListPtr ownItems(GError** error)
{
    // Searches by the marker alone, so the item is found whatever its service or account, and
    // several can come back. A null list means either no match or a failure; only the error tells
    // them apart.
    const HashTablePtr table = attributesTable({{"generic", MRVKLN_Keychain::kItemIdentifier}});
    return ListPtr(secret_password_searchv_sync(
        schema(), table.get(), SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
        nullptr, error));
}

QVariantMap dictionaryOfItem(SecretRetrievable* item)
{
    // An attribute the item lacks becomes a null string, while a secret that cannot be retrieved
    // leaves kValueDataKey out altogether.
    QVariantMap dictionary;
    HashTablePtr attributes(secret_retrievable_get_attributes(item));
    const auto attribute = [&](const char* name) {
        return QString::fromUtf8(static_cast<const char*>(g_hash_table_lookup(attributes.get(), name)));
    };
    dictionary.insert(MRVKLN_Keychain::kServiceKey, attribute("service"));
    dictionary.insert(MRVKLN_Keychain::kAccountKey, attribute("account"));
    dictionary.insert(MRVKLN_Keychain::kDescriptionKey, attribute("description"));
    dictionary.insert(MRVKLN_Keychain::kCommentKey, attribute("comment"));
    gchar* label = secret_retrievable_get_label(item);
    dictionary.insert(MRVKLN_Keychain::kLabelKey, QString::fromUtf8(label));
    g_free(label);
    GError* raw = nullptr;
    SecretValuePtr secret(secret_retrievable_retrieve_secret_sync(item, nullptr, &raw));
    GErrorPtr owned(raw);
    if (secret) {
        gsize length = 0;
        const gchar* bytes = secret_value_get(secret.get(), &length);
        dictionary.insert(MRVKLN_Keychain::kValueDataKey, QString::fromUtf8(bytes, qsizetype(length)));
    }
    return dictionary;
}

// The marker comes from the constant, not the dictionary, so whatever is written can be found by
// ownItems. Label and secret are passed to store separately, because they are not attributes that
// identify the item.
QList<QPair<const char*, QString>> itemAttributes(const QVariantMap& data)
{
    return {{"service", data.value(MRVKLN_Keychain::kServiceKey).toString()},
            {"account", data.value(MRVKLN_Keychain::kAccountKey).toString()},
            {"generic", MRVKLN_Keychain::kItemIdentifier},
            {"description", data.value(MRVKLN_Keychain::kDescriptionKey).toString()},
            {"comment", data.value(MRVKLN_Keychain::kCommentKey).toString()}};
}

} // namespace

QString MRVKLN_Keychain::defaultService()
{
    // The returned copy is made before the lock is released.
    QMutexLocker lock(&serviceMutex());
    return defaultServiceName();
}

void MRVKLN_Keychain::setDefaultService(const QString& service)
{
    QMutexLocker lock(&serviceMutex());
    defaultServiceName() = service;
}

std::optional<QString> MRVKLN_Keychain::passwordForAccount(const QString& account, const QString& service)
{
    const HashTablePtr table = attributesTable({{"service", serviceOrDefault(service)},
                                                {"account", accountOrDefault(account)}});
    GError* raw = nullptr;
    SecretValuePtr value(secret_password_lookupv_binary_sync(schema(), table.get(), nullptr, &raw));
    GErrorPtr owned(raw);
    // Tested before the value, because a null value alone also stands for an item that does not
    // exist.
    if (raw) {
        keychainError(raw);
        return std::nullopt;
    }
    if (!value)
        return std::nullopt;   // no such item: not a failure
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return QString::fromUtf8(bytes, qsizetype(length));
}

// These items carry no "generic" attribute, so ownItems does not see them and resetKeychainItem
// does not remove them.
bool MRVKLN_Keychain::setPassword(const QString& password, const QString& account, const QString& service,
                                  Error* error)
{
    return store(password.toUtf8(), "text/plain", serviceOrDefault(service),
                 {{"service", serviceOrDefault(service)}, {"account", accountOrDefault(account)}}, error);
}

// Uses the same attributes as setPassword: for one service and account, the later of the two calls
// replaces what the earlier one stored.
bool MRVKLN_Keychain::setData(const QByteArray& data, const QString& account, const QString& service, Error* error)
{
    return store(data, "application/octet-stream", serviceOrDefault(service),
                 {{"service", serviceOrDefault(service)}, {"account", accountOrDefault(account)}}, error);
}

std::optional<QVariantMap> MRVKLN_Keychain::dictionaryForAccount(const QString&, const QString&)
{
    return std::nullopt;
}

QVariant MRVKLN_Keychain::passwordForKey(const QString& key)
{
    // A temporary instance loads the item anew for each call, so changes made elsewhere are seen,
    // at the price of a blocking keyring search.
    return MRVKLN_Keychain().myObjectForKey(key);
}

void MRVKLN_Keychain::setPasswordForKey(const QString& password, const QString& key)
{
    MRVKLN_Keychain().mySetObject(password, key);
}

MRVKLN_Keychain::MRVKLN_Keychain()
{
    m_genericPasswordQuery = {{kClassKey, kClassGenericPassword},
                              {kGenericKey, keychainItemID()},
                              {QStringLiteral("m_Limit"), QStringLiteral("m_LimitOne")},
                              {QStringLiteral("r_Attributes"), true}};
    GError* raw = nullptr;
    ListPtr items = ownItems(&raw);
    GErrorPtr owned(raw);
    if (raw) {
        keychainError(raw);   // the dictionary stays empty
        return;
    }
    // No error and no list means that the item does not exist yet. The dictionary is still empty
    // here, so the reset only fills in defaults and clears nothing.
    if (!items) {
        resetKeychainItem();
        return;
    }
    m_keychainData = dictionaryOfItem(SECRET_RETRIEVABLE(items->data));
}

// An invalid or null value is ignored, so it cannot be used to remove an entry. An unchanged value
// returns early and spares the keyring a write.
void MRVKLN_Keychain::mySetObject(const QVariant& value, const QString& key)
{
    if (!value.isValid() || value.isNull() || m_keychainData.value(key) == value)
        return;
    // The dictionary is changed first because writeToKeychain builds the item from it.
    m_keychainData.insert(key, value);
    writeToKeychain();
}

// Removes the stored item and puts defaults in memory only. Nothing is written back here; the
// keyring gets an item again with the next write, and until then the dictionary holds
// kPlaceholderSecret as its secret.
void MRVKLN_Keychain::resetKeychainItem()
{
    if (!m_keychainData.isEmpty()) {
        const HashTablePtr table = attributesTable({{"generic", kItemIdentifier}});
        GError* raw = nullptr;
        secret_password_clearv_sync(schema(), table.get(), nullptr, &raw);
        GErrorPtr owned(raw);
        if (raw)
            keychainError(raw);
    }
    m_keychainData = {{kLabelKey, QStringLiteral("Item label")},
                      {kDescriptionKey, QStringLiteral("Item description")},
                      {kAccountKey, QStringLiteral("Account")},
                      {kServiceKey, QStringLiteral("Service")},
                      {kCommentKey, QStringLiteral("Your comment here.")},
                      {kValueDataKey, kPlaceholderSecret}};
}

// If only the secret or the label changes, the attributes stay equal and the store replaces the
// item in place. If the comment changes from "a" to "b", the store adds a second item, and the
// loop below finds the one with "a" and deletes it.
bool MRVKLN_Keychain::writeToKeychain(Error* error)
{
    const QList<QPair<const char*, QString>> attributes = itemAttributes(m_keychainData);
    // The new state is stored first; only then are older versions of the item (other attributes)
    // removed, so a failed write leaves the stored item as it was.
    if (!store(m_keychainData.value(kValueDataKey).toString().toUtf8(), "text/plain",
               m_keychainData.value(kLabelKey).toString(), attributes, error))
        return false;
    GError* raw = nullptr;
    ListPtr items = ownItems(&raw);
    GErrorPtr owned(raw);
    for (GList* node = items.get(); node; node = node->next) {
        HashTablePtr stored(secret_retrievable_get_attributes(SECRET_RETRIEVABLE(node->data)));
        // An item counts as current only if every attribute is present and equal, which holds for
        // the one just stored and so keeps it from being deleted.
        bool same = true;
        for (const auto& [name, value] : attributes) {
            const char* storedValue = static_cast<const char*>(g_hash_table_lookup(stored.get(), name));
            same = same && storedValue && QString::fromUtf8(storedValue) == value;
        }
        // The search returns items through the general SecretRetrievable interface, while the
        // delete call takes a SecretItem, hence the type check.
        if (!same && SECRET_IS_ITEM(node->data)) {
            GError* deleteError = nullptr;
            secret_item_delete_sync(SECRET_ITEM(node->data), nullptr, &deleteError);
            GErrorPtr ownedDelete(deleteError);
            if (deleteError)
                keychainError(deleteError);
        }
    }
    return true;
}

QByteArray MRVKLN_Keychain::keychainItemID()
{
    const QByteArray identifier = kItemIdentifier.toUtf8();
    if (identifier == QByteArrayLiteral("com.morvikalune.keychain.id"))
        Logger::verbose(QStringLiteral("Keychain IDs are equal!"));
    return identifier;
}
