#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

// One account pair of a credentials file.
struct VantorelCredentialPair
{
    QString account;
    QString location;

    bool operator==(const VantorelCredentialPair& other) const { return account == other.account && location == other.location; }
    bool operator!=(const VantorelCredentialPair& other) const { return !(*this == other); }
};
size_t qHash(const VantorelCredentialPair& pair, size_t seed = 0);

// One parsed, usable credentials file.
struct VantorelCredentialFile
{
    QUrl fileURL;
    QString setName;
    std::optional<QString> storeNumber;
    std::optional<QString> date;
    QMap<QString, VantorelCredentialPair> pairs;   // by slot key ("bq5", "bq5-2", "bq5-3")
    QMap<QString, QString> fields;                 // every value found, by tag name

    bool operator==(const VantorelCredentialFile& other) const;
    bool operator!=(const VantorelCredentialFile& other) const { return !(*this == other); }
};

// A place to look for credentials files, and whether to descend into its sub-folders.
struct VantorelCredentialScanLocation
{
    QUrl url;
    bool recursive = false;

    bool operator==(const VantorelCredentialScanLocation& other) const { return url == other.url && recursive == other.recursive; }
    bool operator!=(const VantorelCredentialScanLocation& other) const { return !(*this == other); }
};

// Finding and reading the credentials files that a support person leaves for the station. A file is
// read only when it is owned by root or the running user and nobody else may write it (the shared
// maker folder is open to every local user); a refused file is logged by path and reason and
// skipped. Other unusable files are passed over silently.
class VantorelCredentialScan
{
public:
    // Slot keys of the three account pairs.
    static inline const QString kSlotMain = QStringLiteral("bq5");
    static inline const QString kSlotSecond = QStringLiteral("bq5-2");
    static inline const QString kSlotThird = QStringLiteral("bq5-3");
    // The text that makes a file a credentials file.
    static inline const QString kMarker = QStringLiteral("<credentials>");

    // The user's home folder (there are no container homes here).
    static QString realHomeDirectory();
    // Desktop, Documents, Documents/Credentials (not descending), then the shared maker folder
    // /Users/Shared/Vantorel (descending).
    static QList<VantorelCredentialScanLocation> defaultScanLocations();
    // The credentials-named files of one place, hidden ones skipped, sorted by path.
    static QList<QUrl> candidateCredentialFiles(const VantorelCredentialScanLocation& location);
    // The file's values when it is a usable credentials file.
    static std::optional<VantorelCredentialFile> parseCredentialFile(const QUrl& fileURL);
    // "credentials_store_a.xml" -> "store_a"; a name without "_" parts gives the name itself.
    static QString credentialSetName(const QString& fileName);
    // Every usable file of the places in order, the first of each set name only.
    static QList<VantorelCredentialFile> allCredentialFiles(const QList<VantorelCredentialScanLocation>& locations);

    // Letters, marks, numbers and "-", with exactly 8 characters besides the dashes.
    static bool isValidLocation(const QString& location);
    // Whether the name (in lower case) begins with "credentials" and ends with ".xml" or ".txt".
    static bool isCredentialFileName(const QString& fileName);
};
