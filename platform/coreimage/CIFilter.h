#pragma once

#include "Error.h"

#include <QLatin1String>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>

class CIImage;
struct FilterDescription;

// Keys of a filter's attribute dictionary, spelled as the system spells them.
inline constexpr QLatin1String kCIAttributeFilterName{"CIAttributeFilterName"};
inline constexpr QLatin1String kCIAttributeFilterDisplayName{"CIAttributeFilterDisplayName"};
inline constexpr QLatin1String kCIAttributeFilterCategories{"CIAttributeFilterCategories"};
inline constexpr QLatin1String kCIAttributeDescription{"CIAttributeDescription"};
inline constexpr QLatin1String kCIAttributeDisplayName{"CIAttributeDisplayName"};
inline constexpr QLatin1String kCIAttributeClass{"CIAttributeClass"};
inline constexpr QLatin1String kCIAttributeType{"CIAttributeType"};
inline constexpr QLatin1String kCIAttributeDefault{"CIAttributeDefault"};
inline constexpr QLatin1String kCIAttributeMin{"CIAttributeMin"};
inline constexpr QLatin1String kCIAttributeMax{"CIAttributeMax"};
inline constexpr QLatin1String kCIAttributeSliderMin{"CIAttributeSliderMin"};
inline constexpr QLatin1String kCIAttributeSliderMax{"CIAttributeSliderMax"};
inline constexpr QLatin1String kCIAttributeIdentity{"CIAttributeIdentity"};

inline constexpr QLatin1String kCIInputImageKey{"inputImage"};
inline constexpr QLatin1String kCIOutputImageKey{"outputImage"};

// Errors of the filter layer.
inline constexpr QLatin1String kCIFilterErrorDomain{"CIFilterErrorDomain"};
enum CIFilterErrorCode : int {
    kCIFilterUnknownName = 1,     // no filter of that name is registered
    kCIFilterUnknownKey = 2,      // the filter has no input of that key
    kCIFilterWrongValueType = 3,  // the value does not fit the input's class
    kCIFilterMalformedText = 4,   // a filter text without inputs or with an unreadable part
    kCIFilterPlugInUnloadable = 5,
    kCIFilterModeUnavailable = 6,
};

// A configured image filter, created by its registered name. Inputs are set and read by key as
// QVariant: numbers (double, int, bool), CIVector, QColor, CIImage, QString and QTransform.
// An instance is used by one thread at a time.
class CIFilter
{
public:
    ~CIFilter();
    CIFilter(const CIFilter&) = delete;
    CIFilter& operator=(const CIFilter&) = delete;

    // A new filter with its inputs at their defaults, or nullptr (with the error) for an unknown name.
    static std::unique_ptr<CIFilter> filterWithName(const QString& name, Error* error = nullptr);
    static QStringList filterNames();
    static bool isFilterAvailable(const QString& name);

    QString name() const;
    QStringList inputKeys() const;
    QStringList outputKeys() const;
    QVariantMap attributes() const;
    QVariantMap attributesForKey(const QString& key) const;

    // Resets every input that declares a default to it; images keep their values.
    void setDefaults();

    // The value of an input (invalid when unset), of "outputImage" or of a derived output.
    QVariant value(const QString& key) const;
    // Sets an input; an unknown key or a value of the wrong class is refused and not applied. An
    // invalid QVariant unsets the input.
    bool setValue(const QString& key, const QVariant& value, Error* error = nullptr);

    // Sets an input from stored data (records, sidecars, templates, settings files), checked so that
    // a crafted value costs no unbounded time or memory: only a declared input other than an image;
    // numbers finite (a text is read as a number); vectors as vectors, lists of numbers or their text
    // form, of at most kStoredVectorMaxCount finite components; colours as colours or their text;
    // transforms finite; radius- and size-like inputs held to the declared range (the slider's when
    // the input declares no range). A refused value is not applied and the input keeps its value.
    bool setStoredValue(const QString& key, const QVariant& value, Error* error = nullptr);
    static constexpr qsizetype kStoredVectorMaxCount = 16;
    static constexpr qsizetype kStoredTextMaxLength = 4096;

    QVariant operator[](const QString& key) const { return value(key); }

    CIImage outputImage();

    // Whether an adjustment set applies this filter (kept with the filter, as callers expect).
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }

    struct Private;

private:
    explicit CIFilter(const FilterDescription* description);

    std::unique_ptr<Private> d;
    bool m_enabled = true;
};
