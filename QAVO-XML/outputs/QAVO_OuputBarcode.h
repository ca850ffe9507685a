#pragma once

#include "XmlElement.h"

#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QVariantMap>

// A barcode to lay over an output's result, read from a "barcode" element into the option
// dictionary of the barcode generator (MRVKLN_2dCodeGenerator's keys), so that the generator can
// draw it from the dictionary alone. The output keeps only the dictionaries.
class QAVO_OuputBarcode
{
public:
    QAVO_OuputBarcode() = default;
    // The barcode an element describes (names and texts without regard to case).
    explicit QAVO_OuputBarcode(const XmlElement& element);

    QVariantMap valuesDict() const { return m_values; }
    void setValuesDict(const QVariantMap& values) { m_values = values; }
    // 0 QR code, 1 Code 128, 2 Aztec, 3 PDF417.
    qint64 type() const { return m_type; }
    void setType(qint64 type) { m_type = type; }
    double scale() const { return m_scale; }
    void setScale(double scale) { m_scale = scale; }
    // Where the code is drawn; a fraction of the output size once the output has read it.
    QPointF origin() const { return m_origin; }
    void setOrigin(const QPointF& origin) { m_origin = origin; }
    QString message() const { return m_message; }
    void setMessage(const QString& message) { m_message = message; }

    // The type's name in barcode elements ("qrcode", "code128", "aztec", "pdf417").
    static QString typeName(qint64 type);
    // The element of an option dictionary whose origin is a fraction of `outputSize`, the origin
    // written back in output pixels: attributes "type", "origin" and "scale", children "message"
    // and, when a flip is set, "origin" with "xflip" and "yflip".
    static XmlElement elementForOptions(const QVariantMap& options, const QSizeF& outputSize);

private:
    QVariantMap m_values;
    qint64 m_type = 0;
    double m_scale = 0;
    QPointF m_origin;
    QString m_message;
};
