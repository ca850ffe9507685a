#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

// The customer's contact information, sent beside an order to the partner upload service: the
// contact record first ("/api/userdata"), then, once the service answers "ok", the e-mail
// ("/upload/email") and the phone number ("/upload/text") each on its own. Its outcome changes
// nothing in the order and is only logged.
//
// Customer data goes only over https: an address set as http receives nothing (logged). The
// installation's upload access code lives in the keyring; a code still kept in the settings is moved
// there once and removed from the settings file. The code is never logged.
class QAVO_ContactUpload
{
public:
    static const QString kPrefAccessCodeKey;     // "prefPackageUploaderAccessCode", read once for the move
    static const QString kPrefPhotographerKey;   // "prefPackageUploaderPhotographer"
    static const QString kPrefLocationIDKey;     // "prefPackageUploaderLocationID"
    // Where the keyring keeps the access code.
    static const QString kKeyringService;        // "com.vantorel.qavo.packageUploader"
    static const QString kKeyringAccount;        // "prefPackageUploaderAccessCode"

    // Moves an access code kept in the settings into the keyring; the setting is removed only once
    // the keyring holds the code. False when a code is left in the settings.
    static bool moveAccessCodeIntoKeyring();
    // The access code: the keyring's, else (when the keyring cannot take it) the setting's.
    static std::optional<QString> accessCode();

    // The record of the first upload; an empty e-mail or phone is left out of "userdata", and so is
    // every value that is missing.
    static QVariantMap record(const QString& customerCode, const QString& email, const QString& phone);
    // Whether the partner address kept under the key is reached over https (an address without a
    // scheme is); false for http and when the key holds no address.
    static bool isSecureAddress(const QString& key);

    // Starts the uploads; false when nothing was sent (an address that is not https, or no value).
    static bool start(const QString& customerCode, const QString& email, const QString& phone);
};
