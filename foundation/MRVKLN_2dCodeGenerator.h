#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

class QPainter;

// Barcode images: QR, Aztec and PDF417 codes and Code 128 bar codes. Each module of a code becomes
// outputScale() by outputScale() pixels, black on white. Barcodes are described to the library by
// option dictionaries with the "mrvkln_2dCodeKey_" keys below.
class MRVKLN_2dCodeGenerator
{
public:
    enum Type : qint64 { QRCode = 0, Code128 = 1, AztecCode = 2, PDF417Code = 3 };

    static const QString kTypeKey;          // "mrvkln_2dCodeKey_type"
    static const QString kMessageKey;       // "mrvkln_2dCodeKey_message"
    static const QString kScaleKey;         // "mrvkln_2dCodeKey_scale"
    static const QString kOriginKey;        // "mrvkln_2dCodeKey_origin"
    static const QString kPositionKey;      // "mrvkln_2dCodeKey_position"
    static const QString kIsFlippedXKey;    // "mrvkln_2dCodeKey_isFlippedX"
    static const QString kIsFlippedYKey;    // "mrvkln_2dCodeKey_isFlippedY"

    static constexpr double kOutputScale = 16;

    MRVKLN_2dCodeGenerator();
    virtual ~MRVKLN_2dCodeGenerator();

    // A new generator of the class for a type: 0 QR, 1 Code 128, 2 Aztec, 3 PDF417; any other value
    // gives an Aztec generator. classForNumber reads the number's integer value (a name counts as 0).
    static std::unique_ptr<MRVKLN_2dCodeGenerator> classForType(qint64 type);
    static std::unique_ptr<MRVKLN_2dCodeGenerator> classForNumber(const QVariant& number);
    // "aztec" 2, "pdf417" 3, "code128" 1 (without regard to case), anything else 0.
    static qint64 barcodeTypeForName(const QString& name);

    // The code of the message made by a generator of the type; a null image when the message is
    // empty or cannot be encoded.
    static QImage createImageWithMessage(const QString& message, qint64 type);
    // The type comes from the options' type key (a number, or a name); without one, `fallbackType`.
    static QImage imageWithMessage(const QString& message, const QVariantMap& options, qint64 fallbackType = QRCode);
    // Calls the block with the image (null when there is none) and the output scale.
    static void inputMessage(const QString& message, qint64 type,
                             const std::function<void(const QImage&, double)>& reply);

    // Draws each barcode of an option dictionary (or a list of them) into the rectangle: fitted to
    // the rectangle with its aspect kept, then multiplied by its scale (1 when absent), with its
    // lower-left corner at its origin (a fraction of the rectangle measured from the rectangle's
    // lower-left corner, y upwards; (0, 0) when absent) mirrored by the flip keys as processedPoint
    // does. The rectangle is in the painter's coordinates.
    static void draw(const QVariant& barcodes, QPainter* painter, const QRectF& rect);

    static QPointF normalizedPoint(const QPointF& point, const QSizeF& size);
    static QPointF denormalizedPoint(const QPointF& point, const QSizeF& size);
    static QRectF normalizedRect(const QRectF& rect, const QSizeF& size);
    static QRectF denormalizedRect(const QRectF& rect, const QSizeF& size);
    // The offset inside a rectangle of a normalised origin, mirrored by the flip keys of the options.
    static QPointF processedPoint(const QPointF& origin, const QSizeF& size, const QRectF& rect,
                                  const QVariantMap& options);

    // Shortcuts for the three kinds the interface shows.
    static QImage AztecCodeWithMessage(const QString& message);
    static QImage QRCodeWithMessage(const QString& message);
    static QImage barcode128WithMessage(const QString& message);

    QString message() const { return m_message; }
    void setMessage(const QString& message) { m_message = message; }
    qint64 type() const { return m_type; }
    // Subclasses keep their own type.
    virtual void setType(qint64 type);
    QVariantMap options() const { return m_options; }
    void setOptions(const QVariantMap& options) { m_options = options; }
    double outputScale() const { return kOutputScale; }

    // An empty hook, called before the message is set.
    virtual void setDefaults() {}
    // The code at one pixel per module (QR, Aztec, PDF417: a one-module quiet zone is part of the
    // code); a null image when there is no code.
    QImage createOutputImageCore();
    // The code enlarged by the output scale.
    virtual QImage createOutputImage();

protected:
    explicit MRVKLN_2dCodeGenerator(qint64 type);
    qint64 m_type = QRCode;

private:
    QString m_message;
    QVariantMap m_options;
};

class MRVKLN_QRCodeGenerator : public MRVKLN_2dCodeGenerator
{
public:
    MRVKLN_QRCodeGenerator() : MRVKLN_2dCodeGenerator(QRCode) {}
    void setType(qint64) override {}
    // 0 "L", 1 none (the generator's own level, M), 2 "H", 3 "Q"; any other value clears the options.
    qint64 correctionLevel() const;
    void setCorrectionLevel(qint64 level);
    QImage createOutputImage() override;
};

class MRVKLN_Code128Generator : public MRVKLN_2dCodeGenerator
{
public:
    MRVKLN_Code128Generator();
    void setType(qint64) override {}
    // Modules of white on either side, 0 to 20; anything else clears the options.
    QVariant quietSpace() const;
    void setQuietSpace(const QVariant& modules);
};

class MRVKLN_AztecCodeGenerator : public MRVKLN_2dCodeGenerator
{
public:
    MRVKLN_AztecCodeGenerator() : MRVKLN_2dCodeGenerator(AztecCode) {}
    void setType(qint64) override {}
    // Percent of error correction, 5 to 95; anything else clears the options.
    QVariant correctionLevel() const;
    void setCorrectionLevel(const QVariant& percent);
};

class MRVKLN_PDF417CodeGenerator : public MRVKLN_2dCodeGenerator
{
public:
    MRVKLN_PDF417CodeGenerator() : MRVKLN_2dCodeGenerator(PDF417Code) {}
    void setType(qint64) override {}
    // Level 0 to 8; anything else clears the options.
    QVariant correctionLevel() const;
    void setCorrectionLevel(const QVariant& level);
};
