/*
 * Helpers that build the application's version text, find script files, run shell commands and
 * decode Base64 payloads. The script lookup and the decoders answer failure with a null string,
 * which the decoders keep apart from an empty result. getBookingID() builds on this: it decodes,
 * parses JSON and picks an id, and falls back to its input when a step yields nothing. The
 * functions share no state, though the version text is also stored in the defaults.
 */
#include "QavoNSStringAdditions.h"

#include "Base64.h"
#include "Defaults.h"
#include "Logger.h"
#include "MRVKLN_NSBundle.h"
#include "MRVKLN_plist.h"
#include "MRVKLN_shell.h"
#include "Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>
#include <QStringList>

#include <syslog.h>

const QString QavoNSStringAdditions::kAppVersionKey = QStringLiteral("prefAppVersion");

namespace {

// The message is passed as an argument, not as the format, so percent signs in it are printed as
// they are.
void systemLog(const QString& message)
{
    syslog(LOG_NOTICE, "%s", message.toUtf8().constData());
}

QString infoString(const QString& key)
{
    const QString value = MRVKLN_NSBundle::infoDictionary().value(key).toString();
    return value.isEmpty() ? QStringLiteral("??") : value;
}

// Strict decoding: bytes such as C3 28, which are not valid UTF-8, give null instead of text with
// replacement characters. Empty input that decoded well gives an empty, non-null string, so
// callers can test isNull() for failure.
QString utf8OrNull(const QByteArray& bytes, bool ok)
{
    if (!ok)
        return {};
    QStringDecoder decoder(QStringConverter::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {};
    return text.isNull() ? QStringLiteral("") : text;
}

} // namespace

QString QavoNSStringAdditions::getAppVersionString()
{
    const QVariantMap info = MRVKLN_NSBundle::infoDictionary();
    QString name = info.value(QStringLiteral("CFBundleDisplayName")).toString();
    if (name.isEmpty())
        name = MRVKLN_NSBundle::bundleName();
    const QString version = QStringLiteral("%1 - v%2 [XC-%3 sdk-%4]")
                                .arg(name, MRVKLN_NSBundle::shortVersion(),
                                     infoString(MRVKLN_NSBundle::kBuildToolsKey),
                                     infoString(MRVKLN_NSBundle::kSDKNameKey));
    Defaults::standard().setString(kAppVersionKey, version);
    return version;
}

// Accepts an absolute path to an existing file, or a bare file name found directly in the
// resources folder. A relative path with a slash, such as "tools/run.sh", is refused even if the
// file exists.
QString QavoNSStringAdditions::getPathToScript(const QString& name)
{
    const QString resources = Paths::resourcesFolder();
    systemLog(QStringLiteral("bundlePath is %1").arg(Logger::escaped(resources)));
    if (name.isEmpty())
        return {};
    if (QDir::isAbsolutePath(name)) {
        if (QFileInfo(name).isFile()) {
            systemLog(QStringLiteral("FOUND alternate path for shell script at: %1").arg(Logger::escaped(name)));
            return name;
        }
    } else if (!name.contains(u'/') && name != QLatin1String("..") && !resources.isEmpty()) {
        // The resources folder must not be empty here: QDir takes an empty path for the current
        // directory, and the name would be looked up there.
        const QString inResources = QDir(resources).filePath(name);
        if (QFileInfo(inResources).isFile())
            return inResources;
    }
    systemLog(QStringLiteral("\n\nrunShellScript FAILED => UNABLE to find script named: [%1]!\n\n").arg(Logger::escaped(name)));
    return {};
}

// The whole line is one argument of "sh -c", so the shell interprets its pipes, quotes and
// variables; callers must quote the values they insert.
QString QavoNSStringAdditions::runAsShellCmd2(const QString& commandLine)
{
    if (commandLine.isEmpty())
        return {};
    return MRVKLN_shell::runAndCollectOutput(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), commandLine},
                                             commandLine, commandLine);
}

QString QavoNSStringAdditions::decodeFromBase64ToPlainString(const QString& text)
{
    systemLog(QStringLiteral("Inside %1 => %2...").arg(QLatin1String("QavoNSStringAdditions"),
                                                        QLatin1String("decodeFromBase64ToPlainString")));
    QString payload = text.trimmed();
    if (payload.isEmpty())
        return {};
    // Exactly one comma marks a data URL, whatever its prefix: "data:text/plain;base64,SGk="
    // leaves "SGk=", which decodes to "Hi". With no comma or several, the text is decoded whole.
    const QStringList parts = payload.split(u',');
    if (parts.size() == 2)
        payload = parts.at(1);
    bool ok = false;
    const QByteArray bytes = Base64::decodeIgnoringUnknownCharacters(payload, &ok);
    return utf8OrNull(bytes, ok);
}

QString QavoNSStringAdditions::decodeFromBase64ToPlainStringOLD(const QString& text)
{
    systemLog(QStringLiteral("Inside %1 => %2...").arg(QLatin1String("QavoNSStringAdditions"),
                                                        QLatin1String("decodeFromBase64ToPlainStringOLD")));
    QString payload = text.trimmed();
    if (payload.isEmpty())
        return {};
    // Scanners that type like a keyboard may send function-key characters.
    payload.remove(QChar(0xF701));
    payload.remove(QChar(0xF739));
    // Unlike decodeFromBase64ToPlainString(), only this prefix, in any letter case, leads to the
    // part after the comma; other data URLs go to the decoder unchanged.
    if (payload.toLower().startsWith(QLatin1String("data:application/json"))) {
        const QStringList parts = payload.split(u',');
        if (parts.size() == 2)
            payload = parts.at(1);
    }
    bool ok = false;
    const QByteArray bytes = Base64::decode(payload, &ok);
    return utf8OrNull(bytes, ok);
}

// Callers may pass a plain id as well as an encoded one, because text that does not decode to a
// JSON object comes back unchanged, surrounding spaces included.
QString QavoNSStringAdditions::getBookingID(const QString& text)
{
    const QString plain = decodeFromBase64ToPlainString(text);
    if (plain.isNull())
        return text;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(plain.toUtf8(), &parseError);
    // Valid JSON that is not an object, such as an array, has no keys to look up and counts as a
    // failure too.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        systemLog(QStringLiteral("Inside %1 => %2...UNABLE to convert from JSON to Dictioanry...")
                      .arg(QLatin1String("QavoNSStringAdditions"), QLatin1String("getBookingID")));
        return text;
    }
    const QVariantMap info = document.toVariant().toMap();
    systemLog(QStringLiteral("Inside %1 => %2...jsonInfo[%3] = %4")
                  .arg(QLatin1String("QavoNSStringAdditions"), QLatin1String("getBookingID"),
                       QString::number(info.size()), Logger::escaped(QString::fromUtf8(document.toJson(QJsonDocument::Compact)))));
    // The order matters: "booking_id" wins when both keys hold a usable value. "eyJiIjoiWDcifQ=="
    // decodes to {"b":"X7"}, where only the second key is present.
    for (const QString& key : {QStringLiteral("booking_id"), QStringLiteral("b")}) {
        const QString id = MRVKLN_plist::jsonScalarText(info.value(key));
        if (!id.isNull()) {
            systemLog(QStringLiteral("%1 -> bookingid: %2")
                          .arg(QLatin1String("-[NSString(QavoNSStringAdditions) getBookingID]"), Logger::escaped(id)));
            return id;
        }
    }
    return text;
}
