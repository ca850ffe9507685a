/*
 * Translates between a barcode element and the option table keyed by the names of
 * MRVKLN_2dCodeGenerator. The constructor reads attributes first and children second, filling
 * m_values along with m_type, m_origin and m_scale. The way back, elementForOptions(), works only
 * from its arguments and turns a fractional origin into pixels of the given output size.
 */
#include "QAVO_OuputBarcode.h"

#include "MRVKLN_2dCodeGenerator.h"
#include "OutputXml_p.h"
#include "TextValue_p.h"

#include "GeometryText.h"

#include <cmath>

using OutputXml::named;

namespace {

const QString kBarcodeElement = QStringLiteral("barcode");
const QString kBarcodeTypeAttribute = QStringLiteral("type");
// Names both an attribute and a child element: the attribute holds the point, the child holds the
// point and the flips.
const QString kOriginName = QStringLiteral("origin");
const QString kScaleAttribute = QStringLiteral("scale");
const QString kMessageElement = QStringLiteral("message");
const QString kXFlipAttribute = QStringLiteral("xflip");
const QString kYFlipAttribute = QStringLiteral("yflip");

// Pixels written back from fractions: rounded to a millionth, so 1/12 of 1200 is written 100.
double pixels(double value)
{
    // For example, 99.9999999 is scaled to 99999999.9, rounded to 100000000 and divided back to
    // 100.
    return std::round(value * 1e6) / 1e6;
}

} // namespace

QAVO_OuputBarcode::QAVO_OuputBarcode(const XmlElement& element)
{
    for (const XmlElement::Attribute& attribute : element.attributes()) {
        if (named(attribute.first, QLatin1String("type"))) {
            const QString name = attribute.second;
            if (named(name, QLatin1String("aztec")))
                m_type = MRVKLN_2dCodeGenerator::AztecCode;
            else if (named(name, QLatin1String("qrcode")))
                m_type = MRVKLN_2dCodeGenerator::QRCode;
            else if (named(name, QLatin1String("code128")))
                m_type = MRVKLN_2dCodeGenerator::Code128;
            else if (named(name, QLatin1String("pdf417")))
                m_type = MRVKLN_2dCodeGenerator::PDF417Code;
            // Runs for unrecognised names too, storing whatever m_type held before.
            m_values.insert(MRVKLN_2dCodeGenerator::kTypeKey, m_type);
        } else if (named(attribute.first, QLatin1String("origin"))) {
            m_origin = GeometryText::pointFromString(attribute.second);
        } else if (named(attribute.first, QLatin1String("scale"))) {
            m_scale = TextValue::doubleValue(attribute.second);
            m_values.insert(MRVKLN_2dCodeGenerator::kScaleKey, m_scale);
        }
    }
    OutputXml::forEachChildElement(element, [&](const XmlElement& child) {
        const QString name = child.name();
        if (named(name, QLatin1String("message"))) {
            m_values.insert(MRVKLN_2dCodeGenerator::kMessageKey, child.stringValue());
        } else if (named(name, QLatin1String("origin"))) {
            // Read after the attributes, so this point replaces one given by the origin attribute.
            // The point goes to m_origin only, not into m_values.
            m_origin = GeometryText::pointFromString(child.stringValue());
            for (const XmlElement::Attribute& attribute : child.attributes()) {
                // A flip key enters the table only when its attribute is present, so absent and
                // "NO" remain distinguishable.
                if (named(attribute.first, QLatin1String("xflip")))
                    m_values.insert(MRVKLN_2dCodeGenerator::kIsFlippedXKey, TextValue::boolValue(attribute.second));
                else if (named(attribute.first, QLatin1String("yflip")))
                    m_values.insert(MRVKLN_2dCodeGenerator::kIsFlippedYKey, TextValue::boolValue(attribute.second));
            }
        } else {
            OutputXml::logUnexpectedElement(name, element.name());
        }
    });
}

// The names must match those the constructor compares with, so a new type has to be added in both
// places. An unknown number gives a null string, and the element is then written without a type.
QString QAVO_OuputBarcode::typeName(qint64 type)
{
    switch (type) {
    case MRVKLN_2dCodeGenerator::QRCode:
        return QStringLiteral("qrcode");
    case MRVKLN_2dCodeGenerator::Code128:
        return QStringLiteral("code128");
    case MRVKLN_2dCodeGenerator::AztecCode:
        return QStringLiteral("aztec");
    case MRVKLN_2dCodeGenerator::PDF417Code:
        return QStringLiteral("pdf417");
    default:
        return {};
    }
}

XmlElement QAVO_OuputBarcode::elementForOptions(const QVariantMap& options, const QSizeF& outputSize)
{
    XmlElement element = XmlElement::create(kBarcodeElement);
    const QVariant type = options.value(MRVKLN_2dCodeGenerator::kTypeKey);
    const QString name = type.isValid() ? typeName(TextValue::integerOf(type)) : QString();
    if (!name.isEmpty())
        element.setAttribute(kBarcodeTypeAttribute, name);
    QString origin;
    if (options.contains(MRVKLN_2dCodeGenerator::kOriginKey)) {
        // The option holds a fraction of the output size: x = 1/12 at a width of 1200 is written
        // as 100.
        const QPointF fraction = GeometryText::pointFromString(options.value(MRVKLN_2dCodeGenerator::kOriginKey).toString());
        const QPointF written = MRVKLN_2dCodeGenerator::denormalizedPoint(fraction, outputSize);
        origin = GeometryText::stringFromPoint({pixels(written.x()), pixels(written.y())});
        element.setAttribute(kOriginName, origin);
    }
    if (options.contains(MRVKLN_2dCodeGenerator::kScaleKey))
        element.setAttribute(kScaleAttribute, GeometryText::number(options.value(MRVKLN_2dCodeGenerator::kScaleKey).toDouble()));
    if (options.contains(MRVKLN_2dCodeGenerator::kMessageKey))
        element.addChildElement(kMessageElement, options.value(MRVKLN_2dCodeGenerator::kMessageKey).toString());
    // Presence counts here, not the value: a flip stored as false is still written, as "NO".
    const bool flipsX = options.contains(MRVKLN_2dCodeGenerator::kIsFlippedXKey);
    const bool flipsY = options.contains(MRVKLN_2dCodeGenerator::kIsFlippedYKey);
    if (flipsX || flipsY) {
        // The point is repeated as the child's text because the constructor lets the child's point
        // override the attribute. Without an origin option the text is empty.
        XmlElement flips = element.addChildElement(kOriginName, origin);
        if (flipsX)
            flips.setAttribute(kXFlipAttribute, TextValue::yesNo(TextValue::boolOf(options.value(MRVKLN_2dCodeGenerator::kIsFlippedXKey))));
        if (flipsY)
            flips.setAttribute(kYFlipAttribute, TextValue::yesNo(TextValue::boolOf(options.value(MRVKLN_2dCodeGenerator::kIsFlippedYKey))));
    }
    return element;
}
