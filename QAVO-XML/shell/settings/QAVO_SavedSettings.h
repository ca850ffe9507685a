#pragma once

#include "Error.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>

class QObject;

// The data tree's saved settings files, as class operations of QAVO: a dictionary of settings saved
// for later loading (exported preferences, editable texts, image adjustments, chroma-key settings).
//
// The file is a property list {"value", "meta"}: both one line of Base64 of a binary property list,
// "value" the settings, "meta" {"saveDate", "key", "class", "bundleID"}. The record type names the
// kind of settings, "bundleID" the writing application, and "key" is a piece of the "value" text
// itself, so that a file of another kind, of another application or with a damaged payload is
// refused. Files are written to a temporary file and renamed into place.
//
// The panels run on the main thread; the URL operations may be called from it without a panel.
class QAVO_SavedSettings
{
public:
    static const QString kErrorDomain;   // "QAVO_errors"
    static constexpr qint64 kNothingToSaveError = 5;   // also: a file of another application
    static constexpr qint64 kNotValidFileError = 6;

    static const QString kValueKey;      // "value"
    static const QString kMetaKey;       // "meta"
    static const QString kSaveDateKey;   // "saveDate"
    static const QString kCheckKeyKey;   // "key"
    static const QString kClassKey;      // "class"
    static const QString kBundleIDKey;   // "bundleID"

    // Writes the file; on failure shows the error alert and answers false (with the error).
    static bool saveDictionary(const QVariantMap& dictionary, const QString& recordType, const QUrl& url,
                               Error* error = nullptr);
    // The settings of a file of that record type, or nothing. A file of another application, when
    // the bundle identifier is required, shows the error alert; other refusals are silent.
    static std::optional<QVariantMap> dictForClass(const QString& recordType, const QUrl& url, bool requiresBundleID);
    // The check key of a "value" text: null for a text shorter than 3 characters.
    static QString keyFromEncoded(const QString& encoded);

    // Exported user defaults. The panel variants ask for the file and act 0.25 s after the answer.
    using KeysBlock = std::function<QStringList()>;
    static void saveDefaultsForClass(const QString& recordType, KeysBlock keys, QObject* receiver = nullptr);
    static bool saveDefaultsForClassToURL(const QString& recordType, const QStringList& keys, const QUrl& url,
                                          Error* error = nullptr);
    static void loadDefaultsForClass(const QString& recordType, QObject* receiver = nullptr);
    // Stores the file's preferences in the running program's user defaults. Only settings of this
    // application (QAVO_RegisteredDefaults::isLoadablePreference) are taken; any other key is
    // skipped and logged by its name. A file that gives nothing shows the code 6 alert.
    static bool loadDefaultsForClassFromURL(const QString& recordType, const QUrl& url, Error* error = nullptr);

    // The proposed name of an exported preferences file at that moment.
    static QString proposedPreferencesFileName(const QDateTime& date);
};
