// Layer style, text and barcode properties: typed accessors over the value table with their defaults.
#include "QAVO_Template.h"
#include "QAVO_Template_p.h"

#include "MRVKLN_CIFilter.h"
#include "MRVKLN_color.h"
#include "QAVO.h"
#include "StatusImageTransformer.h"

#include "Base64.h"
#include "CIFilter.h"
#include "Defaults.h"
#include "GeometryText.h"
#include "Plist.h"

#include <QFontDatabase>

#include <cmath>

const QString QAVO_Template::kOffsetKey = QStringLiteral("offset");
const QString QAVO_Template::kBlurKey = QStringLiteral("blur");
const QString QAVO_Template::kShadowColorKey = QStringLiteral("shadowcolor");
const QString QAVO_Template::kTextShadowKey = QStringLiteral("textshadow");
const QString QAVO_Template::kShadowEnabledKey = QStringLiteral("shadowEnabled");
const QString QAVO_Template::kBorderWidthKey = QStringLiteral("borderWidth");
const QString QAVO_Template::kBorderEnabledKey = QStringLiteral("borderEnabled");
const QString QAVO_Template::kClipsContentKey = QStringLiteral("clipsContent");
const QString QAVO_Template::kBorderColorKey = QStringLiteral("bordercolor");
const QString QAVO_Template::kBackgroundColorKey = QStringLiteral("backgroundcolor");
const QString QAVO_Template::kBackgroundEnabledKey = QStringLiteral("backgroundEnabled");
const QString QAVO_Template::kStringKey = QStringLiteral("string");
const QString QAVO_Template::kPrefixStringKey = QStringLiteral("prefixstring");
const QString QAVO_Template::kTextAlignmentKey = QStringLiteral("textAlignment");
const QString QAVO_Template::kColorKey = QStringLiteral("color");
const QString QAVO_Template::kFontKey = QStringLiteral("font");
const QString QAVO_Template::kSizeKey = QStringLiteral("size");
const QString QAVO_Template::kFontStyleKey = QStringLiteral("fontstyle");
const QString QAVO_Template::kStampFormatKey = QStringLiteral("stampFormat");
const QString QAVO_Template::kBarcodeKey = QStringLiteral("barcode");
const QString QAVO_Template::kPhotoEffectKey = QStringLiteral("photoEffect");
const QString QAVO_Template::kDoCKImageKey = QStringLiteral("doCKImage");
const QString QAVO_Template::kImageSettingsKey = QStringLiteral("imageSettings");
const QString QAVO_Template::kAlternatesKey = QStringLiteral("alternates");
const QString QAVO_Template::kExcludeFromPrintToFileKey = QStringLiteral("excludeFromPrintToFile");
const QString QAVO_Template::kExcludeFromPrintToPrinterKey = QStringLiteral("excludeFromPrintToPrinter");
const QString QAVO_Template::kHasMovableFrameKey = QStringLiteral("hasMovableFrame");
const QString QAVO_Template::kHasReplaceableContentKey = QStringLiteral("hasReplaceableContent");
const QString QAVO_Template::kHideExtensionKey = QStringLiteral("hideExtension");
const QString QAVO_Template::kHideImageNumberKey = QStringLiteral("hideImageNumber");
const QString QAVO_Template::kLastUsedColorBorderKey = QStringLiteral("qavoTemplateLastUsedColorBorder");
const QString QAVO_Template::kLastUsedOpacityBorderKey = QStringLiteral("qavoTemplateLastUsedOpacityBorder");
const QString QAVO_Template::kLastUsedColorBackgroundKey = QStringLiteral("qavoTemplateLastUsedColorBackground");
const QString QAVO_Template::kLastUsedOpacityBackgroundKey = QStringLiteral("qavoTemplateLastUsedOpacityBackground");
const QString QAVO_Template::kLastUsedColorTextKey = QStringLiteral("qavoTemplateLastUsedColorText");
const QString QAVO_Template::kLastUsedOpacityTextKey = QStringLiteral("qavoTemplateLastUsedOpacityText");

namespace {

const QString kYes = QStringLiteral("yes");
const QString kNo = QStringLiteral("no");
const QString kDefaultShadowColor = QStringLiteral("#00000055");
const QString kWhite = QStringLiteral("#FFFFFF");
const QString kBlack = QStringLiteral("#000000");
const QString kDefaultFontSize = QStringLiteral("48");
constexpr double kDefaultBlur = 9;
constexpr double kDefaultBorderWidth = 5;

const QString kOldTimeSepiaFilter = QStringLiteral("OldTimeSepia");
const QString kOldTimePhotoEffect = QStringLiteral("oldtimephoto");
const QString kSepiaEffect = QStringLiteral("sepia");

// The number value of a stored number or text ("12.5pt" reads 12.5, "abc" 0), or nothing.
std::optional<double> numberValue(const QVariant* value)
{
    if (!value)
        return std::nullopt;
    if (Plist::isNumberType(value->typeId()))
        return value->toDouble();
    switch (value->typeId()) {
    case QMetaType::QString:
        return QAVO_TemplatePrivate::numberFromText(*static_cast<const QString*>(value->constData()));
    default:
        return std::nullopt;
    }
}

QString alphaCompleted(const QString& code)
{
    // A shadow colour always carries an alpha: a third of full opacity when none was given.
    const bool hash = code.startsWith(u'#');
    if (code.size() == 6 || (code.size() == 7 && hash))
        return code + QStringLiteral("55");
    if (code.size() == 3 || (code.size() == 4 && hash))
        return code + u'5';
    return code;
}

Defaults& defaults()
{
    return Defaults::standard();
}

} // namespace

// ---- Value helpers

double QAVO_Template::numberOf(const QString& key, double absent, bool* present) const
{
    const std::optional<double> number = readValue(key, [](const QVariant* value) { return numberValue(value); });
    if (present)
        *present = number.has_value();
    return number.value_or(absent);
}

bool QAVO_Template::truthOf(const QString& key) const
{
    return readValue(key, [](const QVariant* value) { return value && StatusImageTransformer::boolValue(*value); });
}

void QAVO_Template::setFlagYesOrRemove(const QString& key, bool flag)
{
    setCounted(flag ? QVariant(kYes) : QVariant(), key);
}

// ---- Shadow

double QAVO_Template::shadowOffsetX() const
{
    return readValue(kOffsetKey, [](const QVariant* value) {
        return value && value->typeId() == QMetaType::QString ? GeometryText::pointFromString(*static_cast<const QString*>(value->constData())).x() : 0.0;
    });
}

double QAVO_Template::shadowOffsetY() const
{
    return readValue(kOffsetKey, [](const QVariant* value) {
        return value && value->typeId() == QMetaType::QString ? GeometryText::pointFromString(*static_cast<const QString*>(value->constData())).y() : 0.0;
    });
}

void QAVO_Template::setShadowOffsetX(double x)
{
    const double y = shadowOffsetY();
    setCounted(x == 0 && y == 0 ? QVariant() : QVariant(GeometryText::stringFromPoint(QPointF(x, y))), kOffsetKey);
}

void QAVO_Template::setShadowOffsetY(double y)
{
    const double x = shadowOffsetX();
    setCounted(x == 0 && y == 0 ? QVariant() : QVariant(GeometryText::stringFromPoint(QPointF(x, y))), kOffsetKey);
}

QSizeF QAVO_Template::shadowOffset() const
{
    const QSizeF stored = readValue(kOffsetKey, [](const QVariant* value) {
        return value && value->typeId() == QMetaType::QString ? GeometryText::sizeFromString(*static_cast<const QString*>(value->constData())) : QSizeF();
    });
    return {stored.width(), -stored.height()};
}

void QAVO_Template::setShadowOffset(const QSizeF& offset)
{
    QMutexLocker locker(&m_fieldsMutex);
    m_shadowOffset = offset;
}

double QAVO_Template::shadowBlur() const
{
    return numberOf(kBlurKey, kDefaultBlur);
}

void QAVO_Template::setShadowBlur(double blur)
{
    if (!(blur >= 0))
        return;
    setCounted(blur, kBlurKey);
}

QString QAVO_Template::shadowColorCode() const
{
    QString code = storedString(kShadowColorKey);
    if (code.isNull())
        code = storedString(kTextShadowKey);
    return alphaCompleted(code.isNull() ? kDefaultShadowColor : code);
}

void QAVO_Template::setShadowColorCode(const QString& code)
{
    setCounted(code.isNull() ? QVariant() : QVariant(code), kShadowColorKey);
}

double QAVO_Template::shadowOpacity() const
{
    return MRVKLN_color::alphaForHexcode(shadowColorCode());
}

void QAVO_Template::setShadowOpacity(double opacity)
{
    setCounted(MRVKLN_color::hexcodeForChangingAlpha(shadowColorCode(), opacity), kShadowColorKey);
}

bool QAVO_Template::hasShadow() const
{
    if (hasValue(kShadowEnabledKey))
        return truthOf(kShadowEnabledKey);
    return hasValue(kShadowColorKey) || hasValue(kTextShadowKey);
}

void QAVO_Template::setHasShadow(bool flag)
{
    if (flag)
        setCounted(kYes, kShadowEnabledKey);
    else
        setCounted(hasValue(kShadowColorKey) || hasValue(kBlurKey) ? QVariant(kNo) : QVariant(), kShadowEnabledKey);
}

// ---- Border

double QAVO_Template::borderWidth() const
{
    const double width = numberOf(kBorderWidthKey, kDefaultBorderWidth);
    const std::optional<double> factor = scale();
    return factor ? width * *factor : width;
}

void QAVO_Template::setBorderWidth(double width)
{
    setCounted(width, kBorderWidthKey);
}

bool QAVO_Template::hasBorder() const
{
    if (hasValue(kBorderEnabledKey))
        return truthOf(kBorderEnabledKey);
    return hasValue(kBorderColorKey);
}

void QAVO_Template::setHasBorder(bool flag)
{
    if (flag)
        setCounted(kYes, kBorderEnabledKey);
    else
        setCounted(hasValue(kBorderColorKey) || hasValue(kClipsContentKey) ? QVariant(kNo) : QVariant(), kBorderEnabledKey);
}

bool QAVO_Template::borderClipsContent() const
{
    return truthOf(kClipsContentKey);
}

void QAVO_Template::setBorderClipsContent(bool flag)
{
    setCounted(flag ? kYes : kNo, kClipsContentKey);
}

QString QAVO_Template::borderColorCode() const
{
    const QString stored = storedString(kBorderColorKey);
    if (!stored.isNull())
        return stored;
    const QString lastUsed = defaults().stringForKey(kLastUsedColorBorderKey);
    return lastUsed.isNull() ? kWhite : lastUsed;
}

void QAVO_Template::setBorderColorCode(const QString& code)
{
    setCounted(code.isNull() ? QVariant() : QVariant(code), kBorderColorKey);
    defaults().setObject(kLastUsedColorBorderKey, code.isNull() ? QVariant() : QVariant(code));
}

double QAVO_Template::borderOpacity() const
{
    return MRVKLN_color::alphaForHexcode(borderColorCode());
}

void QAVO_Template::setBorderOpacity(double opacity)
{
    setCounted(MRVKLN_color::hexcodeForChangingAlpha(borderColorCode(), opacity), kBorderColorKey);
    defaults().setDouble(kLastUsedOpacityBorderKey, opacity);
}

// ---- Background

QString QAVO_Template::backgroundColorCode() const
{
    const QString stored = storedString(kBackgroundColorKey);
    return stored.isNull() ? kWhite : stored;
}

void QAVO_Template::setBackgroundColorCode(const QString& code)
{
    setCounted(code.isNull() ? QVariant() : QVariant(code), kBackgroundColorKey);
    defaults().setObject(kLastUsedColorBackgroundKey, code.isNull() ? QVariant() : QVariant(code));
}

double QAVO_Template::backgroundOpacity() const
{
    return MRVKLN_color::alphaForHexcode(backgroundColorCode());
}

void QAVO_Template::setBackgroundOpacity(double opacity)
{
    setCounted(MRVKLN_color::hexcodeForChangingAlpha(backgroundColorCode(), opacity), kBackgroundColorKey);
    defaults().setDouble(kLastUsedOpacityBackgroundKey, opacity);
}

bool QAVO_Template::hasBackground() const
{
    if (hasValue(kBackgroundEnabledKey))
        return truthOf(kBackgroundEnabledKey);
    return hasValue(kBackgroundColorKey);
}

void QAVO_Template::setHasBackground(bool flag)
{
    if (flag) {
        setObject(kYes, kBackgroundEnabledKey);
        if (!hasValue(kBackgroundColorKey)) {
            const QVariant lastUsed = defaults().objectForKey(kLastUsedOpacityBackgroundKey);
            setBackgroundOpacity(lastUsed.isValid() ? defaults().doubleForKey(kLastUsedOpacityBackgroundKey) : backgroundOpacity());
        }
    } else {
        setObject(hasValue(kBackgroundColorKey) ? QVariant(kNo) : QVariant(), kBackgroundEnabledKey);
    }
    countChange();
}

// ---- Text

QString QAVO_Template::stringValue() const
{
    return storedString(kStringKey);
}

void QAVO_Template::setStringValue(const QString& text)
{
    const QString stored = text.isNull() ? QStringLiteral("") : text;
    if (valuesEqual(stored, objectForKeyedSubscript(kStringKey)))
        return;
    announceStampValue([&] { setCounted(stored, kStringKey); });
}

QString QAVO_Template::prefixString() const
{
    return storedString(kPrefixStringKey);
}

void QAVO_Template::setPrefixString(const QString& text)
{
    announceStampValue([&] { setCounted(text.isNull() ? QVariant() : QVariant(text), kPrefixStringKey); });
}

QString QAVO_Template::textAlignmentString() const
{
    return storedString(kTextAlignmentKey);
}

void QAVO_Template::setTextAlignmentString(const QString& text)
{
    const QString stored = text.isNull() ? QStringLiteral("") : text;
    if (valuesEqual(stored, objectForKeyedSubscript(kTextAlignmentKey)))
        return;
    static const QStringList changed{QStringLiteral("textAlignment")};
    announce(changed, [&] { setObject(stored, kTextAlignmentKey); });
    countChange();
}

int QAVO_Template::textAlignment() const
{
    const QString text = textAlignmentString();
    if (text.compare(QLatin1String("right"), Qt::CaseInsensitive) == 0)
        return QAVO_TextAttributes::AlignmentRight;
    if (text.compare(QLatin1String("center"), Qt::CaseInsensitive) == 0)
        return QAVO_TextAttributes::AlignmentCenter;
    if (text.compare(QLatin1String("justified"), Qt::CaseInsensitive) == 0)
        return QAVO_TextAttributes::AlignmentJustified;
    return QAVO_TextAttributes::AlignmentLeft;
}

void QAVO_Template::setTextAlignment(int alignment)
{
    static const char* const kNames[] = {"left", "right", "center", "justified"};
    if (alignment >= 0 && alignment < 4)
        setTextAlignmentString(QString::fromLatin1(kNames[alignment]));
}

QString QAVO_Template::textColorCode() const
{
    const QString stored = storedString(kColorKey);
    return stored.isNull() ? kBlack : stored;
}

void QAVO_Template::setTextColorCode(const QString& code)
{
    setCounted(code.isNull() ? QVariant() : QVariant(code), kColorKey);
    defaults().setObject(kLastUsedColorTextKey, code.isNull() ? QVariant() : QVariant(code));
}

double QAVO_Template::textOpacity() const
{
    return MRVKLN_color::alphaForHexcode(textColorCode());
}

void QAVO_Template::setTextOpacity(double opacity)
{
    setCounted(MRVKLN_color::hexcodeForChangingAlpha(textColorCode(), opacity), kColorKey);
    defaults().setDouble(kLastUsedOpacityTextKey, opacity);
}

QString QAVO_Template::fontName() const
{
    const QString stored = storedString(kFontKey);
    if (!stored.isNull())
        return stored;
    // The user's font (the desktop's general font here); only read, so looking at a layer never
    // changes the template or what its file holds.
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

void QAVO_Template::setFontName(const QString& name)
{
    if (name.isNull() || valuesEqual(name, objectForKeyedSubscript(kFontKey)))
        return;
    setCounted(name, kFontKey);
}

QString QAVO_Template::fontSize() const
{
    return readValue(kSizeKey, [](const QVariant* value) {
        if (!value)
            return kDefaultFontSize;
        if (value->typeId() == QMetaType::QString)
            return QAVO_TemplatePrivate::unsharedCopy(*static_cast<const QString*>(value->constData()));
        const std::optional<double> number = numberValue(value);
        return number ? GeometryText::number(*number) : QString();
    });
}

void QAVO_Template::setFontSize(const QString& size)
{
    if (size.isNull() || storedString(kSizeKey) == size)
        return;
    setCounted(size, kSizeKey);
}

qint16 QAVO_Template::fontStyle() const
{
    return qint16(qint64(numberOf(kFontStyleKey, 0)));
}

QString QAVO_Template::stampFormat() const
{
    return storedString(kStampFormatKey);
}

void QAVO_Template::setStampFormat(const QString& format)
{
    announceStampValue([&] { setCounted(format.isNull() ? QVariant() : QVariant(format), kStampFormatKey); });
}

// ---- Barcode

QString QAVO_Template::barcodeType() const
{
    return storedString(kBarcodeKey);
}

void QAVO_Template::setBarcodeType(const QString& type)
{
    setCounted(type.isNull() ? QVariant() : QVariant(type), kBarcodeKey);
}

QStringList QAVO_Template::availableBarcodeTypes()
{
    return {QStringLiteral("qrcode"), QStringLiteral("code128"), QStringLiteral("aztec"), QStringLiteral("pdf417")};
}

// ---- Photo, print and editing flags

QString QAVO_Template::photoEffect() const
{
    return storedString(kPhotoEffectKey);
}

void QAVO_Template::setPhotoEffect(const QString& effect)
{
    QString stored = effect;
    const bool oldTime = effect == kOldTimePhotoEffect;
    if ((oldTime || effect == kSepiaEffect) && QAVO::thisProcessIsQAVOVantorel()) {
        // The station keeps the look it shows: the sepia filter with this station's adjustments.
        if (std::unique_ptr<CIFilter> filter = CIFilter::filterWithName(kOldTimeSepiaFilter)) {
            MRVKLN_CIFilter::setUpOldTimeSepia(*filter, oldTime);
            stored = MRVKLN_CIFilter::stringRepresentation(*filter);
        }
    }
    setObject(stored.isNull() ? QVariant() : QVariant(stored), kPhotoEffectKey);
}

bool QAVO_Template::performChromaKey() const
{
    return truthOf(kDoCKImageKey);
}

void QAVO_Template::setPerformChromaKey(bool flag)
{
    setCounted(QVariant(flag), kDoCKImageKey);
}

QString QAVO_Template::imageSettings() const
{
    return storedString(kImageSettingsKey);
}

void QAVO_Template::setImageSettings(const QString& text)
{
    setCounted(text.isNull() ? QVariant() : QVariant(text), kImageSettingsKey);
}

std::optional<QVariantMap> QAVO_Template::imageAdjustments() const
{
    const QString text = imageSettings();
    if (text.isEmpty())
        return std::nullopt;
    bool ok = false;
    const QByteArray data = Base64::decode(text, &ok);
    const QVariant decoded = ok ? Plist::fromData(data) : QVariant();
    if (decoded.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return decoded.toMap();
}

void QAVO_Template::setImageAdjustments(const QVariantMap& adjustments)
{
    const QByteArray data = Plist::toData(adjustments, Plist::Format::Binary);
    setImageSettings(data.isEmpty() ? QString() : Base64::encode(data));
}

QVariant QAVO_Template::alternateContents() const
{
    return objectForKeyedSubscript(kAlternatesKey);
}

void QAVO_Template::setAlternateContents(const QVariant& list)
{
    setCounted(list, kAlternatesKey);
}

bool QAVO_Template::excludeFromPrintToFile() const { return truthOf(kExcludeFromPrintToFileKey); }
void QAVO_Template::setExcludeFromPrintToFile(bool flag) { setFlagYesOrRemove(kExcludeFromPrintToFileKey, flag); }
bool QAVO_Template::excludeFromPrintToPrinter() const { return truthOf(kExcludeFromPrintToPrinterKey); }
void QAVO_Template::setExcludeFromPrintToPrinter(bool flag) { setFlagYesOrRemove(kExcludeFromPrintToPrinterKey, flag); }
bool QAVO_Template::hasMovableFrame() const { return truthOf(kHasMovableFrameKey); }
void QAVO_Template::setHasMovableFrame(bool flag) { setFlagYesOrRemove(kHasMovableFrameKey, flag); }
bool QAVO_Template::hasReplaceableContent() const { return truthOf(kHasReplaceableContentKey); }
void QAVO_Template::setHasReplaceableContent(bool flag) { setFlagYesOrRemove(kHasReplaceableContentKey, flag); }
bool QAVO_Template::hideExtension() const { return truthOf(kHideExtensionKey); }
void QAVO_Template::setHideExtension(bool flag)
{
    announceStampValue([&] { setFlagYesOrRemove(kHideExtensionKey, flag); });
}
bool QAVO_Template::hideImageNumber() const { return truthOf(kHideImageNumberKey); }
void QAVO_Template::setHideImageNumber(bool flag)
{
    announceStampValue([&] { setFlagYesOrRemove(kHideImageNumberKey, flag); });
}
