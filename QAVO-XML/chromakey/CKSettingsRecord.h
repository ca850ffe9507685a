#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// The table of the chroma-key keys of a photo's settings record ("CKSettings" and "CKZorvanta") and
// the checks of values read from photo files and settings files. Values come from outside: a value
// of the wrong kind is dropped with a log line naming the key, numbers must be finite, texts are cut
// at fixed lengths before they are parsed, and the keyer's coefficient records are passed through
// unread but capped in size.
class CKSettingsRecord
{
public:
    enum class Kind { Number, Integer, Boolean, MaskingMap, BgRemovalMode, PointText, RectText, Coefficients };

    static constexpr qsizetype kMaxGeometryText = 256;
    // Coefficient records: nesting, values and bytes of text and data over all of them.
    static constexpr int kMaxCoefficientDepth = 8;
    static constexpr qsizetype kMaxCoefficientValues = 65536;
    static constexpr qsizetype kMaxCoefficientBytes = 4 * 1024 * 1024;

    // The kind of a key of either dictionary; nothing for a key the table does not hold.
    static std::optional<Kind> kindOfCKSettingsKey(const QString& key);
    static std::optional<Kind> kindOfZorvantaKey(const QString& key);

    // The value when it fits the kind (texts cut to their length), else nothing.
    static std::optional<QVariant> checkedValue(Kind kind, const QVariant& value);

    // The dictionary with every value of a known key that fits its kind; other known keys are
    // dropped with a log line naming them, unknown keys are kept as they are (they belong to
    // others). A value that is no dictionary gives an empty one, logged.
    static QVariantMap checkedCKSettings(const QVariant& dictionary, const QString& where);
    static QVariantMap checkedZorvanta(const QVariant& dictionary, const QString& where);

    // The two dictionaries of a record or a saved setting, those present, each checked as above.
    static QVariantMap checkedSettings(const QVariantMap& settings, const QString& where);

    // The photo's one set of override areas. Both tools write the same text into both dictionaries;
    // a record written before they did may differ, and is read as its print keyed it: the keyer's
    // copy when the photo is keyed by the keying service ("useMultiStep"), else the fast key's, each
    // falling back to the other's when it has none. The empty text when neither has a map.
    static QString overrideAreas(const QVariantMap& ckSettings, const QVariantMap& zorvanta);

    // A settings file's dictionary when it holds only the two dictionaries, only known keys and only
    // values of their kinds; nothing otherwise, with the reason.
    static std::optional<QVariantMap> checkedImport(const QVariantMap& settings, QString* reason);
};
