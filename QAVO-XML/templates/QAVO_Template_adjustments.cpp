// The colour adjustments of earlier versions: a flat table of adjustment names and numbers turned
// into the chain of filters that the image object applies.
#include "QAVO_Template.h"

#include "Logger.h"
#include "MRVKLN_AffineTransform.h"

#include "CIFilter.h"
#include "CIVector.h"
#include "Plist.h"

#include <algorithm>

namespace {

// First letter upper case, every following one lower case: "noir" and "NOIR" give "Noir".
QString capitalised(const QString& word)
{
    return word.left(1).toUpper() + word.mid(1).toLower();
}

// "exposureAdjust", "exposure" and "EXPOSURE" all name "Exposure".
QString normalisedAdjustmentName(const QString& key)
{
    // The search for "Adjust" is case-sensitive and runs before the case is evened out:
    // "exposureAdjust" is cut at 8 to "exposure", while a key without it is used whole.
    const qsizetype adjust = key.indexOf(QLatin1String("Adjust"));
    return capitalised(adjust < 0 ? key : key.left(adjust));
}

struct InputEntry
{
    const char* name;
    const char* filter;
    const char* input;
    int vectorComponent; // -1: the number itself; 0..2: a colour-matrix row with the number there
};

// Names have to be in the form normalisedAdjustmentName gives, or the row never matches. Rows that
// name the same filter set inputs of one shared instance.
constexpr InputEntry kInputEntries[] = {
    {"Exposure", "CIExposureAdjust", "inputEV", -1},
    {"Sepia", "CISepiaTone", "inputIntensity", -1},
    {"Highlight", "CIHighlightShadowAdjust", "inputHighlightAmount", -1},
    {"Shadow", "CIHighlightShadowAdjust", "inputShadowAmount", -1},
    {"Hue", "CIHueAdjust", "inputAngle", -1},
    {"Gamma", "CIGammaAdjust", "inputPower", -1},
    {"Sharpness", "CISharpenLuminance", "inputSharpness", -1},
    {"Brightness", "CIColorControls", "inputBrightness", -1},
    {"Contrast", "CIColorControls", "inputContrast", -1},
    {"Saturation", "CIColorControls", "inputSaturation", -1},
    {"Red", "CIColorMatrix", "inputRVector", 0},
    {"Green", "CIColorMatrix", "inputGVector", 1},
    {"Blue", "CIColorMatrix", "inputBVector", 2},
};

// The lower-case e is what capitalised() makes of "photoEffect".
const QString kPhotoEffectName = QStringLiteral("Photoeffect");

} // namespace

QList<std::shared_ptr<CIFilter>> QAVO_Template::filtersForOLDQAVOColorAdjustments(const QVariantMap& adjustments) const
{
    QMap<QString, std::shared_ptr<CIFilter>> filters;
    const auto filterNamed = [&filters](const QString& name) -> CIFilter* {
        if (const auto found = filters.constFind(name); found != filters.constEnd())
            return found->get();
        std::shared_ptr<CIFilter> filter = CIFilter::filterWithName(name);
        if (!filter)
            return nullptr;
        // Defaults go in when the filter is created, before any adjustment; set later, they would
        // overwrite values already stored by another key of the same filter.
        filter->setDefaults();
        return filters.insert(name, filter)->get();
    };

    // The map is walked in key order, so of "exposure" and "exposureAdjust", which both name
    // Exposure, the second overwrites the first.
    for (auto it = adjustments.cbegin(); it != adjustments.cend(); ++it) {
        const QVariant& value = it.value();
        const bool isText = value.typeId() == QMetaType::QString;
        if (!isText && !Plist::isNumberType(value.typeId())) {
            Logger::error(QStringLiteral("bad value type (%1) passed via plist into %2 for key %3")
                              .arg(QLatin1String(value.isValid() ? value.typeName() : "nil"),
                                   QStringLiteral("-[QAVO_Template filtersForOLDQAVOColorAdjustments:]"), Logger::escaped(it.key())));
            continue;
        }
        const QString name = normalisedAdjustmentName(it.key());
        if (name == kPhotoEffectName) {
            // The effect is chosen by a word, not a number: "noir" selects CIPhotoEffectNoir. A
            // numeric value leaves the word empty and adds no filter.
            const QString word = isText ? value.toString() : QString();
            if (!word.isEmpty())
                filterNamed(QStringLiteral("CIPhotoEffect") + capitalised(word));
            continue;
        }
        const auto entry = std::find_if(std::begin(kInputEntries), std::end(kInputEntries),
                                        [&name](const InputEntry& e) { return name == QLatin1String(e.name); });
        if (entry == std::end(kInputEntries))
            continue;
        CIFilter* filter = filterNamed(QLatin1String(entry->filter));
        if (!filter)
            continue;
        const double number = isText ? MRVKLN_AffineTransform::leadingDouble(value.toString()) : value.toDouble();
        QVariant input(number);
        // Each colour touches only its own row: "green" with 0.8 gives inputGVector the row 0,
        // 0.8, 0, 0, and the red and blue rows keep their values.
        if (entry->vectorComponent >= 0) {
            QList<double> row(4, 0.0);
            row[entry->vectorComponent] = number;
            input = QVariant::fromValue(CIVector(row));
        }
        Error refused;
        // A refused value loses only this input; the filter stays in the chain with its defaults
        // and whatever else was set.
        if (!filter->setStoredValue(QLatin1String(entry->input), input, &refused))
            Logger::error(QStringLiteral("colour adjustment %1 skipped: %2").arg(Logger::escaped(it.key()), Logger::escaped(refused.localizedDescription())));
    }

    QList<std::shared_ptr<CIFilter>> ordered = filters.values();
    // The result of a filter chain depends on its order, so it is fixed by name, whatever order
    // the table or the keys have. CIColorControls comes before CIColorMatrix, and both before
    // CIExposureAdjust.
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return a->name().compare(b->name(), Qt::CaseInsensitive) < 0;
    });
    return ordered;
}
