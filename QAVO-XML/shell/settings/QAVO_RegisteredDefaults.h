#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <span>
#include <variant>

// The user defaults registered at start with their default values: one constant table that the
// registration, the Save Preferences key list and the Load Preferences check all read.
class QAVO_RegisteredDefaults
{
public:
    // The kind of value a key holds. URLs are registered as file URLs and stored as their text; a
    // path is a folder's path as text. Both are given by their macOS paths and registered as the
    // places those paths have on this machine.
    enum class Type { Boolean, Integer, Real, String, Path, URL, Date, Data, Array, Dictionary };

    // Values that depend on the machine or the moment, made when the dictionary is built.
    enum class Computed {
        WatermarkURL,          // "watermark.png" in the data tree's Graphics folder
        LaunchDayMidnight,     // today at 00:00
        BaseNameTokens,        // the default pattern archive of each token-pattern class
        ExtraTagTokens,
        SittingFolderTokens,
    };

    // A literal value (URL and path entries hold a macOS path), a computed one, or none for the
    // empty data, array and dictionary.
    using Value = std::variant<std::monostate, bool, qint64, double, const char*, Computed>;

    struct Entry
    {
        QLatin1String key;
        Type type;
        Value value;
    };

    // The registered keys, 159 of them.
    static std::span<const Entry> entries();
    static QStringList keys();
    static const Entry* entryForKey(const QString& key);

    // The registration dictionary: every entry's value, computed ones made now. Paths are the data
    // tree's places on this machine.
    static QVariantMap dictionary();
    static QVariant valueOfEntry(const Entry& entry);

    // Keys a saved preferences file carries beside the registered ones.
    static const QString kSavedJobFoldersKey;    // "QAVO_savedJobFolders" (a keyed archive)
    static const QString kEditableTextKey;       // "QAVO_EditableText" (a dictionary)
    static const QString kIncludeEditTextKey;    // "prefSavedPrefsInclude_editText"

    // Whether a value read from a preferences file may be stored under `key`: the key is registered
    // (or one of the two above) and the value is of its kind. Booleans, integers and reals are all
    // numbers here, because every reader takes any of them. `reason` says why not.
    static bool isLoadablePreference(const QString& key, const QVariant& value, QString* reason = nullptr);
    static bool valueIsOfType(const QVariant& value, Type type);
};
