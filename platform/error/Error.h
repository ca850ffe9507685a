#pragma once

#include <QDebug>
#include <QString>
#include <QVariantMap>

#include <memory>

// An error value in the system's own shape: a domain, a code and a user-info dictionary with a
// localized description and an optional recovery suggestion. A default-constructed Error means
// "no error". Errors are passed by value and never thrown across a library or process boundary.
class Error
{
public:
    // User-info keys, spelled as the stored and exchanged dictionaries spell them.
    static const QString kLocalizedDescriptionKey;       // "NSLocalizedDescription"
    static const QString kLocalizedFailureReasonKey;     // "NSLocalizedFailureReason"
    static const QString kLocalizedRecoverySuggestionKey; // "NSLocalizedRecoverySuggestion"
    static const QString kFilePathKey;                   // "NSFilePath"
    static const QString kURLKey;                        // "NSURL"
    static const QString kUnderlyingErrorKey;            // "NSUnderlyingError"

    // Domains of the platform that the system's errors are reported in beside its own.
    static const QString kCocoaDomain;   // "NSCocoaErrorDomain"
    static const QString kPOSIXDomain;   // "NSPOSIXErrorDomain"
    static const QString kURLDomain;     // "NSURLErrorDomain"
    static const QString kOSStatusDomain; // "NSOSStatusErrorDomain"

    Error() = default;
    Error(const QString& domain, qint64 code, const QVariantMap& userInfo = {});
    Error(const QString& domain, qint64 code, const QString& localizedDescription,
          const QString& recoverySuggestion = {});

    // An error from errno (domain NSPOSIXErrorDomain), with strerror's text and, when given, the path.
    static Error fromErrno(int errnoValue, const QString& path = {});

    bool isNull() const { return m_domain.isEmpty(); }
    explicit operator bool() const { return !isNull(); }

    QString domain() const { return m_domain; }
    qint64 code() const { return m_code; }
    QVariantMap userInfo() const { return m_userInfo; }
    QVariant userInfoValue(const QString& key) const { return m_userInfo.value(key); }
    void setUserInfoValue(const QString& key, const QVariant& value);

    // The description from the user info, else the platform's generic sentence naming domain and code.
    QString localizedDescription() const;
    QString localizedFailureReason() const;
    QString localizedRecoverySuggestion() const;

    // The error this one was caused by, if any (kept as a value, not in the user info).
    std::shared_ptr<const Error> underlyingError() const { return m_underlying; }
    void setUnderlyingError(const Error& underlying);

    bool is(const QString& domain, qint64 code) const { return m_domain == domain && m_code == code; }
    bool operator==(const Error& other) const;
    bool operator!=(const Error& other) const { return !(*this == other); }

    // One line for the log: "domain code: description".
    QString toLogString() const;

private:
    QString m_domain;
    qint64 m_code = 0;
    QVariantMap m_userInfo;
    std::shared_ptr<const Error> m_underlying;
};

QDebug operator<<(QDebug debug, const Error& error);

// Sets *error (when given) and answers false, so a failing path reads `return fail(error, ...);`.
bool fail(Error* error, const QString& domain, qint64 code, const QString& localizedDescription = {},
          const QString& recoverySuggestion = {});
bool fail(Error* error, const Error& value);
