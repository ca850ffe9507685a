/*
 * Builds, reads and compares error values made of a domain, a code and a user-info map, with an
 * optional cause held beside the map. Whether a value counts as an error depends on the domain
 * alone, so code 0 in a named domain is still an error. Texts are looked up in the map on each
 * call, and the log form follows the chain of causes. The two fail() functions let a failing path
 * fill an optional Error and return false in one statement.
 */
#include "Error.h"

#include <cstring>

const QString Error::kLocalizedDescriptionKey = QStringLiteral("NSLocalizedDescription");
const QString Error::kLocalizedFailureReasonKey = QStringLiteral("NSLocalizedFailureReason");
const QString Error::kLocalizedRecoverySuggestionKey = QStringLiteral("NSLocalizedRecoverySuggestion");
const QString Error::kFilePathKey = QStringLiteral("NSFilePath");
const QString Error::kURLKey = QStringLiteral("NSURL");
const QString Error::kUnderlyingErrorKey = QStringLiteral("NSUnderlyingError");

const QString Error::kCocoaDomain = QStringLiteral("NSCocoaErrorDomain");
const QString Error::kPOSIXDomain = QStringLiteral("NSPOSIXErrorDomain");
const QString Error::kURLDomain = QStringLiteral("NSURLErrorDomain");
const QString Error::kOSStatusDomain = QStringLiteral("NSOSStatusErrorDomain");

Error::Error(const QString& domain, qint64 code, const QVariantMap& userInfo)
    : m_domain(domain), m_code(code), m_userInfo(userInfo)
{
}

Error::Error(const QString& domain, qint64 code, const QString& localizedDescription,
             const QString& recoverySuggestion)
    : m_domain(domain), m_code(code)
{
    // An empty text leaves its key out of the map. That shows in operator==, which compares the
    // maps.
    if (!localizedDescription.isEmpty())
        m_userInfo.insert(kLocalizedDescriptionKey, localizedDescription);
    if (!recoverySuggestion.isEmpty())
        m_userInfo.insert(kLocalizedRecoverySuggestionKey, recoverySuggestion);
}

Error Error::fromErrno(int errnoValue, const QString& path)
{
    // The number comes in as an argument, so the caller must pick up errno before another call can
    // overwrite it. strerror answers in the local 8-bit encoding, hence fromLocal8Bit.
    Error error(kPOSIXDomain, errnoValue, QString::fromLocal8Bit(std::strerror(errnoValue)));
    if (!path.isEmpty())
        error.setUserInfoValue(kFilePathKey, path);
    return error;
}

void Error::setUserInfoValue(const QString& key, const QVariant& value)
{
    // An invalid QVariant removes the key, so the map holds no invalid entry set through here.
    if (value.isValid())
        m_userInfo.insert(key, value);
    else
        m_userInfo.remove(key);
}

QString Error::localizedDescription() const
{
    const QString text = m_userInfo.value(kLocalizedDescriptionKey).toString();
    if (!text.isEmpty())
        return text;
    if (isNull())
        return {};
    // With domain "D", code 5 and no stored text, the sentence ends in "(D error 5.)".
    return QStringLiteral("The operation couldn\u2019t be completed. (%1 error %2.)").arg(m_domain).arg(m_code);
}

QString Error::localizedFailureReason() const
{
    return m_userInfo.value(kLocalizedFailureReasonKey).toString();
}

QString Error::localizedRecoverySuggestion() const
{
    return m_userInfo.value(kLocalizedRecoverySuggestionKey).toString();
}

void Error::setUnderlyingError(const Error& underlying)
{
    // The cause is copied together with its own cause, so later changes to the caller's object do
    // not show here. Passing a null Error clears the cause.
    m_underlying = underlying.isNull() ? nullptr : std::make_shared<const Error>(underlying);
}

bool Error::operator==(const Error& other) const
{
    // The cause is not compared: two errors that differ only in m_underlying are equal.
    return m_domain == other.m_domain && m_code == other.m_code && m_userInfo == other.m_userInfo;
}

QString Error::toLogString() const
{
    if (isNull())
        return QStringLiteral("no error");
    QString line = QStringLiteral("%1 %2: %3").arg(m_domain).arg(m_code).arg(localizedDescription());
    // Causes nest in brackets, as in "A 1: x (B 2: y)", until one has no cause of its own.
    if (m_underlying)
        line += QStringLiteral(" (") + m_underlying->toLogString() + QLatin1Char(')');
    return line;
}

QDebug operator<<(QDebug debug, const Error& error)
{
    QDebugStateSaver saver(debug);
    debug.nospace().noquote() << "Error(" << error.toLogString() << ')';
    return debug;
}

bool fail(Error* error, const QString& domain, qint64 code, const QString& localizedDescription,
          const QString& recoverySuggestion)
{
    if (error)
        *error = Error(domain, code, localizedDescription, recoverySuggestion);
    return false;
}

bool fail(Error* error, const Error& value)
{
    if (error)
        *error = value;
    return false;
}
