#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// Fills the partner uploader's settings from the first credentials file with a main account pair,
// at every start, and tells which file the current settings came from.
class QAVO_CredentialPrefsApplier
{
public:
    // The uploader settings (user defaults, strings).
    static inline const QString kPhotographerKey = QStringLiteral("prefPackageUploaderPhotographer");
    static inline const QString kLocationIDKey = QStringLiteral("prefPackageUploaderLocationID");
    static inline const QString kSourcePathKey = QStringLiteral("prefPackageUploaderCredentialSourcePath");
    static inline const QString kSourceAccountKey = QStringLiteral("prefPackageUploaderCredentialSourceAccount");
    static inline const QString kSourceLocationIDKey = QStringLiteral("prefPackageUploaderCredentialSourceLocationID");

    // Scans the default places on a utility queue and writes the five settings on the main queue when
    // a file with a main pair is found. Returns at once.
    static void applyFirstBQ5();
    // The keys the server preference pane observes.
    static QStringList observedDefaultsKeys();
    // The credentials file behind the current uploader values, or an empty URL.
    static QUrl sourceURL();
};
