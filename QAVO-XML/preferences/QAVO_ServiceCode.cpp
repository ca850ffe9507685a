/*
 * Derives the expected code from a configured fixed part and a date, and compares an entry with
 * it. matches() calls fixedPart() at each check; that picks one source, the file or the keyring,
 * and passes on only text of four digits, to which codeForDate() appends the day. Nothing is
 * cached between calls, so a changed source counts from the next check.
 */
#include "QAVO_ServiceCode.h"

#include "Logger.h"
#include "MRVKLN_Keychain.h"
#include "MRVKLN_NSData.h"

#include "Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

const QString QAVO_ServiceCode::kKeyringService = QStringLiteral("com.vantorel.QAVO.serviceCode");
const QString QAVO_ServiceCode::kKeyringAccount = QStringLiteral("fixedPart");

namespace {

// The file holds four digits and perhaps a line break; anything longer is not such a file.
constexpr qint64 kMaxSecretFileBytes = 64;

// Callers trim the text first, because $ in this pattern also matches before a closing line break.
bool isFourDigits(const QString& text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{4}$"));
    return digits.match(text).hasMatch();
}

// The file's four digits; none (logged by path) when it is not private to this user or holds
// something else.
std::optional<QString> fixedPartFromFile(const QString& path)
{
    struct stat status = {};
    // lstat() describes a link itself and not its target, so a symbolic link fails the S_ISREG
    // test below.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    // The mask keeps the group and other bits: modes 0600 and 0400 leave 0 and pass, 0640 leaves
    // 040 and is refused.
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        Logger::error(QStringLiteral("Service code: %1 is ignored; it must be a regular file of this user with mode 0600").arg(Logger::escaped(path)));
        return std::nullopt;
    }
    QFile file(path);
    if (status.st_size > kMaxSecretFileBytes || !file.open(QIODevice::ReadOnly)) {
        Logger::error(QStringLiteral("Service code: %1 cannot be read as a fixed part").arg(Logger::escaped(path)));
        return std::nullopt;
    }
    const QString text = QString::fromLatin1(file.read(kMaxSecretFileBytes)).trimmed();
    if (!isFourDigits(text)) {
        Logger::error(QStringLiteral("Service code: %1 does not hold four digits").arg(Logger::escaped(path)));
        return std::nullopt;
    }
    return text;
}

} // namespace

QString QAVO_ServiceCode::secretFilePath()
{
    return Paths::userPreferences() + QStringLiteral("/qavo/service-code");
}

std::optional<QString> QAVO_ServiceCode::fixedPart()
{
    const QString path = secretFilePath();
    // exists() follows links and is false for a dangling one, so isSymLink() is asked too.
    // Whatever is found at the path decides: a refused file does not fall back to the keyring.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        return fixedPartFromFile(path);
    const std::optional<QString> stored = MRVKLN_Keychain::passwordForAccount(kKeyringAccount, kKeyringService);
    if (!stored) {
        Logger::error(QStringLiteral("Service code: no fixed part is configured (keyring item service %1 account %2, or the file %3)")
                          .arg(kKeyringService, kKeyringAccount, Logger::escaped(path)));
        return std::nullopt;
    }
    const QString text = stored->trimmed();
    if (!isFourDigits(text)) {
        Logger::error(QStringLiteral("Service code: the keyring item service %1 account %2 does not hold four digits")
                          .arg(kKeyringService, kKeyringAccount));
        return std::nullopt;
    }
    return text;
}

QString QAVO_ServiceCode::codeForDate(const QDateTime& date, const QString& fixedPart)
{
    // The day is padded to keep the length fixed: 1234 gives 123407 on the 7th and 123423 on the
    // 23rd.
    return fixedPart + QStringLiteral("%1").arg(date.date().day(), 2, 10, QLatin1Char('0'));
}

bool QAVO_ServiceCode::matches(const QString& entry, const QDateTime& now)
{
    const std::optional<QString> fixed = fixedPart();
    if (!fixed || entry.isEmpty())
        return false;
    // The conversion makes the code change at the station's own midnight, whatever time zone the
    // caller's date carries.
    const QString code = codeForDate(now.toLocalTime(), *fixed);
    return MRVKLN_NSData::isEqualInConstantTime(entry.toUtf8(), code.toUtf8());
}
