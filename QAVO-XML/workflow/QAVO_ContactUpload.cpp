/*
 * Builds the contact record from the settings, the keyring and the caller's values and sends it in
 * two stages. start() checks the contact values and both partner addresses, then has record()
 * fetch the access code through accessCode(), which tries the move into the keyring first. The
 * record goes to the network session, whose reply handler sends the e-mail and the phone number as
 * separate requests built from the same record.
 */
#include "QAVO_ContactUpload.h"

#include "Defaults.h"
#include "Logger.h"
#include "MRVKLN_Keychain.h"
#include "MRVKLN_Network.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

const QString QAVO_ContactUpload::kPrefAccessCodeKey = QStringLiteral("prefPackageUploaderAccessCode");
const QString QAVO_ContactUpload::kPrefPhotographerKey = QStringLiteral("prefPackageUploaderPhotographer");
const QString QAVO_ContactUpload::kPrefLocationIDKey = QStringLiteral("prefPackageUploaderLocationID");
// Service and account together name the keyring entry; with either text changed, a code stored
// earlier would no longer be found.
const QString QAVO_ContactUpload::kKeyringService = QStringLiteral("com.vantorel.qavo.packageUploader");
const QString QAVO_ContactUpload::kKeyringAccount = QStringLiteral("prefPackageUploaderAccessCode");

namespace {

// The server's reply as one line of the log, or the error when there is none.
QString replyText(const QVariantMap& reply, const Error& error)
{
    // A non-empty reply is shown even when an error came with it; the error text serves only for
    // an empty reply.
    if (!reply.isEmpty()) {
        QVariantMap shown = reply;
        shown.remove(QStringLiteral("keypw"));   // a server that echoes the record must not put the code in the log
        return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(shown)).toJson(QJsonDocument::Compact));
    }
    return error ? error.localizedDescription() : QStringLiteral("(null)");
}

void insertUnlessEmpty(QVariantMap& record, const QString& key, const QString& value)
{
    if (!value.isEmpty())
        record.insert(key, value);
}

} // namespace

// True also when the settings hold no code, so calls after the move end at the first lookup.
bool QAVO_ContactUpload::moveAccessCodeIntoKeyring()
{
    Defaults& defaults = Defaults::standard();
    const QString kept = defaults.stringForKey(kPrefAccessCodeKey);
    if (kept.isEmpty())
        return true;
    Error error;
    // Keyring first, removal after: when the keyring refuses, the setting is still there and
    // accessCode() can fall back to it.
    if (!MRVKLN_Keychain::setPassword(kept, kKeyringAccount, kKeyringService, &error)) {
        // The code itself never reaches the log.
        Logger::error(QStringLiteral("The upload access code stays in the settings: the keyring did not take it (%1 %2)")
                          .arg(error.domain())
                          .arg(error.code()));
        return false;
    }
    defaults.removeObjectForKey(kPrefAccessCodeKey);
    Error written;
    // Writes the removal out to the settings file; a failed write is logged and does not change
    // the result.
    if (!defaults.synchronize(&written))
        Logger::error(QStringLiteral("The settings file could not be written after the upload access code moved into the keyring: %1")
                          .arg(Logger::escaped(written.localizedDescription())));
    Logger::debug(QStringLiteral("The upload access code moved from the settings into the keyring"));
    return true;
}

std::optional<QString> QAVO_ContactUpload::accessCode()
{
    // The result is not needed here: a code that could not be moved is picked up from the setting
    // below.
    moveAccessCodeIntoKeyring();
    if (std::optional<QString> stored = MRVKLN_Keychain::passwordForAccount(kKeyringAccount, kKeyringService))
        return stored;
    const QString kept = Defaults::standard().stringForKey(kPrefAccessCodeKey);
    if (!kept.isEmpty())
        return kept;
    return std::nullopt;
}

// Calling this can change the settings, because accessCode() tries the move first. "userdata" is
// inserted even when both contact values are empty.
QVariantMap QAVO_ContactUpload::record(const QString& customerCode, const QString& email, const QString& phone)
{
    const Defaults& defaults = Defaults::standard();
    QVariantMap made;
    insertUnlessEmpty(made, QStringLiteral("keypw"), accessCode().value_or(QString()));
    insertUnlessEmpty(made, QStringLiteral("account"), defaults.stringForKey(kPrefPhotographerKey));
    insertUnlessEmpty(made, QStringLiteral("locationid"), defaults.stringForKey(kPrefLocationIDKey));
    insertUnlessEmpty(made, QStringLiteral("code"), customerCode);
    QVariantMap userdata;
    insertUnlessEmpty(userdata, QStringLiteral("fieldemail"), email);
    insertUnlessEmpty(userdata, QStringLiteral("fieldphone"), phone);
    made.insert(QStringLiteral("userdata"), userdata);
    return made;
}

bool QAVO_ContactUpload::isSecureAddress(const QString& key)
{
    const QString setting = Defaults::standard().stringForKey(key).trimmed();
    if (setting.isEmpty())
        return false;
    // As the HTTP client reads it: an address without a scheme is reached over https.
    const QUrl address(setting.contains(QLatin1String("://")) ? setting : QStringLiteral("https://") + setting);
    return address.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0;
}

bool QAVO_ContactUpload::start(const QString& customerCode, const QString& email, const QString& phone)
{
    if (email.isEmpty() && phone.isEmpty())
        return false;
    // Both hosts are checked before the first request, so an http upload host also holds back the
    // contact record.
    for (const QString& key : {MRVKLN_Network::kPartnerAPIHostKey, MRVKLN_Network::kPartnerUploadHostKey}) {
        const bool unset = Defaults::standard().stringForKey(key).trimmed().isEmpty();
        // An unset address is refused by the client itself, with its own log line.
        if (!unset && !isSecureAddress(key)) {
            Logger::error(QStringLiteral("The contact information for %1 is not sent: the partner address in \"%2\" is not https")
                              .arg(Logger::escaped(customerCode), Logger::escaped(key)));
            return false;
        }
    }
    const QVariantMap data = record(customerCode, email, phone);
    MRVKLN_Network::session().sendUserData(data, [data, customerCode, email, phone](const QVariantMap& reply, const Error& error) {
        Logger::debug(QStringLiteral("Uploaded user contact info for %1 ... received reply from server: %2")
                          .arg(Logger::escaped(customerCode), Logger::escaped(replyText(reply, error))));
        // A reply without a status reads as an empty string and ends here, so neither follow-up is
        // sent.
        if (reply.value(QStringLiteral("status")).toString().compare(QLatin1String("OK"), Qt::CaseInsensitive) != 0)
            return;
        // Account, location, customer code and access code go along again; only the contact values
        // are taken out.
        QVariantMap followUp = data;
        followUp.remove(QStringLiteral("userdata"));
        using Send = void (MRVKLN_Network::*)(const QVariantMap&, const MRVKLN_Network::DictionaryReply&);
        // Each value that counted goes on its own, as the record's only contact value.
        auto sendAlone = [&followUp, customerCode](const QString& key, const QString& value, Send send, const QString& what) {
            if (value.isEmpty())
                return;
            // A fresh copy for each call keeps the e-mail out of the phone request.
            QVariantMap alone = followUp;
            alone.insert(key, value);
            (MRVKLN_Network::session().*send)(alone, [customerCode, what](const QVariantMap& reply, const Error& error) {
                Logger::debug(QStringLiteral("Uploaded user %1 for %2 ... received reply from server: %3")
                                  .arg(Logger::escaped(what), Logger::escaped(customerCode), Logger::escaped(replyText(reply, error))));
            });
        };
        sendAlone(QStringLiteral("email"), email, &MRVKLN_Network::sendUserEmail, QStringLiteral("email"));
        sendAlone(QStringLiteral("mobilenumber"), phone, &MRVKLN_Network::sendUserPhone, QStringLiteral("phone"));
    });
    // True means that the record was handed to the network session, not that the server took it.
    return true;
}
