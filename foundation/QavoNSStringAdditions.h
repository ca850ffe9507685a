#pragma once

#include <QString>

// String helpers of the main application: its version text, the scripts it ships, and the booking
// code in scanned Base64 texts. Their messages go to the system log.
class QavoNSStringAdditions
{
public:
    static const QString kAppVersionKey;   // "prefAppVersion"

    // "<display name> - v<short version> [XC-<DTXcode> sdk-<DTSDKName>]" ("??" for a missing build
    // key); also stored in the user defaults under "prefAppVersion".
    static QString getAppVersionString();

    // The path of the script named `name`: an absolute path the operator configured, when it names
    // an existing file, else the file of that name in the application's own resources folder. Null
    // when there is none. Never a folder the user can write to, so no planted copy runs instead.
    static QString getPathToScript(const QString& name);

    // A fixed command line of the system through "/bin/sh" "-c"; its standard output.
    static QString runAsShellCmd2(const QString& commandLine);

    // Trimmed; of "<prefix>,<payload>" the payload; Base64 decoded skipping foreign characters; as
    // UTF-8. Null when nothing is left or the text is no Base64.
    static QString decodeFromBase64ToPlainString(const QString& text);
    // The older, strict form: function-key characters removed, the prefix cut only after
    // "data:application/json", and any character outside the alphabet fails.
    static QString decodeFromBase64ToPlainStringOLD(const QString& text);

    // The text of "booking_id" (else "b") of the decoded JSON object; the text itself otherwise.
    static QString getBookingID(const QString& text);
};
