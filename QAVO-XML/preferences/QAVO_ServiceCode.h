#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// The daily service code of the kiosk layout: six digits, a fixed part of four that support staff
// also hold, followed by the day of the month in two digits. The fixed part is a secret of the
// installation: it is read at each check from the file secretFilePath() when that file exists (a
// private file of the user, for stations whose keyring stays locked at an automatic login), else
// from the user's keyring, and kept nowhere else. Neither the code nor the fixed part is ever
// shown, stored or logged. Main thread (the keyring is asked synchronously).
class QAVO_ServiceCode
{
public:
    static constexpr int kCodeLength = 6;
    static constexpr int kFixedPartLength = 4;
    // The keyring item: `secret-tool store --label='QAVO service code' xdg:schema
    // com.morvikalune.keychain.GenericPassword service com.vantorel.QAVO.serviceCode account fixedPart`
    static const QString kKeyringService;   // "com.vantorel.QAVO.serviceCode"
    static const QString kKeyringAccount;   // "fixedPart"

    // $XDG_CONFIG_HOME/qavo/service-code: taken only when it is a regular file of this user that no
    // one else may read or write (mode 0600 or stricter).
    static QString secretFilePath();

    // The four digits, or none when no source holds four digits; a refused or missing source is
    // logged by its name only.
    static std::optional<QString> fixedPart();
    static bool isConfigured() { return fixedPart().has_value(); }

    // The fixed part followed by the day of `date` (in the date's own time zone), two digits.
    static QString codeForDate(const QDateTime& date, const QString& fixedPart);
    // Whether `entry` is the code of `now` in the station's local time, compared in constant time.
    static bool matches(const QString& entry, const QDateTime& now);
    static bool matches(const QString& entry) { return matches(entry, QDateTime::currentDateTime()); }
};
