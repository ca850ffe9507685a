/*
 * Turns messages into black-on-white barcode images through ZXing and paints them into rectangles.
 * The static entry points lead to createImageWithMessage, which picks a subclass by type, hands it
 * the message and asks for the enlarged image; draw then fits and places the result. The
 * subclasses mainly store an option, and createOutputImageCore reads it back together with m_type
 * to set up the writer. A null image is how a failure reaches the caller, so it has to be tested
 * for.
 */
#include "MRVKLN_2dCodeGenerator.h"

#include "Logger.h"

#include <QPainter>
#include <QRegularExpression>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <cmath>

const QString MRVKLN_2dCodeGenerator::kTypeKey = QStringLiteral("mrvkln_2dCodeKey_type");
const QString MRVKLN_2dCodeGenerator::kMessageKey = QStringLiteral("mrvkln_2dCodeKey_message");
const QString MRVKLN_2dCodeGenerator::kScaleKey = QStringLiteral("mrvkln_2dCodeKey_scale");
const QString MRVKLN_2dCodeGenerator::kOriginKey = QStringLiteral("mrvkln_2dCodeKey_origin");
const QString MRVKLN_2dCodeGenerator::kPositionKey = QStringLiteral("mrvkln_2dCodeKey_position");
const QString MRVKLN_2dCodeGenerator::kIsFlippedXKey = QStringLiteral("mrvkln_2dCodeKey_isFlippedX");
const QString MRVKLN_2dCodeGenerator::kIsFlippedYKey = QStringLiteral("mrvkln_2dCodeKey_isFlippedY");

namespace {

// One key serves three generators with different values: a letter for QR codes, a percentage for
// Aztec and a level number for PDF417. createOutputImageCore therefore interprets it by m_type.
const QString kCorrectionLevelKey = QStringLiteral("inputCorrectionLevel");
const QString kQuietSpaceKey = QStringLiteral("inputQuietSpace");

constexpr int kCode128Height = 32;        // rows of a bar code before enlarging
constexpr int kQuietZoneModules = 1;      // white modules around the 2D codes
constexpr int kQRDefaultLevel = 3;        // the writer's level for "M", the generators' own default
constexpr double kAztecDefaultPercent = 23;

// A point value, or point text such as "{0.25, 0.5}"; (0, 0) for anything else.
QPointF pointFrom(const QVariant& value)
{
    if (value.typeId() == QMetaType::QPointF || value.typeId() == QMetaType::QPoint)
        return value.toPointF();
    static const QRegularExpression kPointText(
        QStringLiteral("^\\s*\\{\\s*([-+0-9.eE]+)\\s*,\\s*([-+0-9.eE]+)\\s*\\}\\s*$"));
    const QRegularExpressionMatch match = kPointText.match(value.toString());
    if (!match.hasMatch())
        return {};
    bool xOk = false;
    bool yOk = false;
    const QPointF point(match.captured(1).toDouble(&xOk), match.captured(2).toDouble(&yOk));
    if (!xOk || !yOk || !std::isfinite(point.x()) || !std::isfinite(point.y()))
        return {};
    return point;
}

// The scale of a code description: a positive finite number, else 1.
double scaleFrom(const QVariant& value)
{
    bool ok = false;
    const double scale = value.toDouble(&ok);
    return ok && std::isfinite(scale) && scale > 0 ? scale : 1;
}

// Both ends are included. Text that reads as an integer passes too, so "5" is accepted as a level,
// while a missing value fails.
bool hasIntegerIn(const QVariant& value, qint64 low, qint64 high)
{
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    return value.isValid() && ok && number >= low && number <= high;
}

// Looks at UTF-16 units; characters beyond the basic plane are surrogates from 0xD800 up and so
// exceed both limits used here.
bool encodable(const QString& message, char16_t highest)
{
    for (const QChar c : message) {
        if (c.unicode() > highest)
            return false;
    }
    return true;
}

} // namespace

MRVKLN_2dCodeGenerator::MRVKLN_2dCodeGenerator() = default;
MRVKLN_2dCodeGenerator::MRVKLN_2dCodeGenerator(qint64 type) : m_type(type) {}
MRVKLN_2dCodeGenerator::~MRVKLN_2dCodeGenerator() = default;

// Takes effect on a plain base object only; the subclasses override it with an empty body, so
// their class and their type cannot drift apart.
void MRVKLN_2dCodeGenerator::setType(qint64 type)
{
    m_type = type;
}

std::unique_ptr<MRVKLN_2dCodeGenerator> MRVKLN_2dCodeGenerator::classForType(qint64 type)
{
    switch (type) {
    case QRCode:
        return std::make_unique<MRVKLN_QRCodeGenerator>();
    case Code128:
        return std::make_unique<MRVKLN_Code128Generator>();
    case PDF417Code:
        return std::make_unique<MRVKLN_PDF417CodeGenerator>();
    // AztecCode arrives here as well. The factory never returns null, and its callers use the
    // result unchecked.
    default:
        return std::make_unique<MRVKLN_AztecCodeGenerator>();
    }
}

std::unique_ptr<MRVKLN_2dCodeGenerator> MRVKLN_2dCodeGenerator::classForNumber(const QVariant& number)
{
    return classForType(number.typeId() == QMetaType::QString ? 0 : number.toLongLong());
}

qint64 MRVKLN_2dCodeGenerator::barcodeTypeForName(const QString& name)
{
    const QString lower = name.toLower();
    if (lower == QLatin1String("aztec"))
        return AztecCode;
    if (lower == QLatin1String("pdf417"))
        return PDF417Code;
    if (lower == QLatin1String("code128"))
        return Code128;
    return QRCode;
}

// The generator lives for this call only and keeps its built-in options: level M for QR, 23
// percent for Aztec, one module of quiet space for a bar code. createOutputImage is virtual, which
// lets the QR class normalise its level first.
QImage MRVKLN_2dCodeGenerator::createImageWithMessage(const QString& message, qint64 type)
{
    std::unique_ptr<MRVKLN_2dCodeGenerator> generator = classForType(type);
    generator->setDefaults();
    generator->setMessage(message);
    return generator->createOutputImage();
}

QImage MRVKLN_2dCodeGenerator::imageWithMessage(const QString& message, const QVariantMap& options, qint64 fallbackType)
{
    const QVariant type = options.value(kTypeKey);
    // Text is caught before the numeric conversion and is always taken as a name, so even the text
    // "2" gives a QR code.
    if (type.typeId() == QMetaType::QString)
        return createImageWithMessage(message, barcodeTypeForName(type.toString()));
    bool isNumber = false;
    const qint64 number = type.toLongLong(&isNumber);
    return createImageWithMessage(message, type.isValid() && isNumber ? number : fallbackType);
}

// The reply runs before this function returns, so it may capture the caller's locals by reference,
// as the one in draw does.
void MRVKLN_2dCodeGenerator::inputMessage(const QString& message, qint64 type,
                                          const std::function<void(const QImage&, double)>& reply)
{
    if (!reply)
        return;
    reply(createImageWithMessage(message, type), kOutputScale);
}

void MRVKLN_2dCodeGenerator::draw(const QVariant& barcodes, QPainter* painter, const QRectF& rect)
{
    QVariantList list;
    // A single description becomes a list of one. Any other kind of value clears the painter, so
    // both bad arguments share one error exit.
    if (barcodes.typeId() == QMetaType::QVariantMap)
        list.append(barcodes);
    else if (barcodes.typeId() == QMetaType::QVariantList)
        list = barcodes.toList();
    else
        painter = nullptr;
    if (!painter) {
        Logger::error(QStringLiteral("bad arguments"));
        return;
    }
    for (const QVariant& entry : list) {
        if (entry.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap options = entry.toMap();
        const QString message = options.value(kMessageKey).toString();
        const QVariant type = options.value(kTypeKey);
        const qint64 typeNumber = type.typeId() == QMetaType::QString ? 0 : type.toLongLong();
        // Asking a throwaway generator for its type turns an unknown number into AztecCode. A
        // missing type has already become 0, a QR code.
        inputMessage(message, classForType(typeNumber)->type(), [&](const QImage& image, double) {
            if (image.isNull() || rect.width() <= 0 || rect.height() <= 0)
                return;
            // The side that limits the fit takes the rectangle's full length. A square code in a
            // 200 by 100 rectangle has ratio 1 against 2, so it becomes 100 by 100.
            const double codeRatio = double(image.width()) / image.height();
            QSizeF size;
            if (codeRatio > rect.width() / rect.height())
                size = QSizeF(rect.width(), rect.width() / codeRatio);
            else
                size = QSizeF(rect.height() * codeRatio, rect.height());
            // Scaling has to precede processedPoint, because mirroring needs the final size. A
            // scale of 0.5 makes the example 50 by 50.
            size *= scaleFrom(options.value(kScaleKey));
            // The origin is measured from the rectangle's lower-left corner, y upwards, as the
            // descriptions store it; the painter's y grows downwards.
            const QPointF offset = processedPoint(pointFrom(options.value(kOriginKey)), size, rect, options);
            // The painter wants the top edge, so the height is subtracted too. With origin (0.25,
            // 0.5) and the rectangle's corner at (0, 0), the offset is (50, 50) and the top is 100
            // - 50 - 50 = 0.
            const QRectF target(rect.left() + offset.x(), rect.bottom() - offset.y() - size.height(), size.width(),
                                size.height());
            painter->save();
            painter->setRenderHint(QPainter::SmoothPixmapTransform, false);   // modules stay sharp
            painter->drawImage(target, image);
            painter->restore();
        });
    }
}

QPointF MRVKLN_2dCodeGenerator::normalizedPoint(const QPointF& point, const QSizeF& size)
{
    if (size.width() == 0 || size.height() == 0)
        return {};
    return {point.x() / size.width(), point.y() / size.height()};
}

QPointF MRVKLN_2dCodeGenerator::denormalizedPoint(const QPointF& point, const QSizeF& size)
{
    return {point.x() * size.width(), point.y() * size.height()};
}

QRectF MRVKLN_2dCodeGenerator::normalizedRect(const QRectF& rect, const QSizeF& size)
{
    if (size.width() == 0 || size.height() == 0)
        return {};
    return {rect.x() / size.width(), rect.y() / size.height(), rect.width() / size.width(),
            rect.height() / size.height()};
}

QRectF MRVKLN_2dCodeGenerator::denormalizedRect(const QRectF& rect, const QSizeF& size)
{
    return {rect.x() * size.width(), rect.y() * size.height(), rect.width() * size.width(),
            rect.height() * size.height()};
}

// Mirroring moves the gap between code and edge to the opposite side. With a rectangle 200 wide, a
// code 50 wide and x = 0.25, the flipped x is 1 - 0.25 - 0.25 = 0.5; the offset is 100 and 50
// remain on the right. The size must be in the units of the rectangle.
QPointF MRVKLN_2dCodeGenerator::processedPoint(const QPointF& origin, const QSizeF& size, const QRectF& rect,
                                               const QVariantMap& options)
{
    const double w = rect.width();
    const double h = rect.height();
    double x = origin.x();
    double y = origin.y();
    if (options.value(kIsFlippedXKey).toBool() && w != 0)
        x = 1 - x - size.width() / w;
    if (options.value(kIsFlippedYKey).toBool() && h != 0)
        y = 1 - y - size.height() / h;
    return {x * w, y * h};
}

QImage MRVKLN_2dCodeGenerator::AztecCodeWithMessage(const QString& message)
{
    return createImageWithMessage(message, AztecCode);
}

QImage MRVKLN_2dCodeGenerator::QRCodeWithMessage(const QString& message)
{
    return createImageWithMessage(message, QRCode);
}

QImage MRVKLN_2dCodeGenerator::barcode128WithMessage(const QString& message)
{
    return createImageWithMessage(message, Code128);
}

// An option that is missing or out of range is no error here; the default of the type takes its
// place.
QImage MRVKLN_2dCodeGenerator::createOutputImageCore()
{
    if (m_message.isEmpty())
        return {};
    const QVariant level = m_options.value(kCorrectionLevelKey);
    ZXing::BarcodeFormat format = ZXing::BarcodeFormat::Code128;
    // A negative value means that no level is passed to the writer. Code 128 and a PDF417 code
    // without a valid level leave it so.
    int eccLevel = -1;
    int margin = kQuietZoneModules;
    switch (m_type) {
    case QRCode: {
        format = ZXing::BarcodeFormat::QRCode;
        const QString name = level.toString();
        eccLevel = name == QLatin1String("L") ? 1 : name == QLatin1String("Q") ? 5 : name == QLatin1String("H") ? 7
                                                                                                      : kQRDefaultLevel;
        break;
    }
    case AztecCode: {
        format = ZXing::BarcodeFormat::Aztec;
        // The writer takes eighths of a hundred percent.
        const double percent = hasIntegerIn(level, 5, 95) ? level.toDouble() : kAztecDefaultPercent;
        // The default of 23 percent gives 1.84, which rounds to 2; the limits 5 and 95 give 0 and
        // 8.
        eccLevel = int(std::lround(percent * 8 / 100));
        break;
    }
    case PDF417Code:
        format = ZXing::BarcodeFormat::PDF417;
        if (hasIntegerIn(level, 0, 8))
            eccLevel = level.toInt();
        break;
    default: {
        const QVariant quiet = m_options.value(kQuietSpaceKey);
        margin = hasIntegerIn(quiet, 0, 20) ? quiet.toInt() : 7;
        break;
    }
    }
    const bool isCode128 = format == ZXing::BarcodeFormat::Code128;
    // Code 128 carries ASCII and the 2D codes are declared as ISO 8859-1 below, so a message with
    // a character beyond that range yields no code instead of an altered text.
    if (!encodable(m_message, isCode128 ? 0x7F : 0xFF))
        return {};

    try {
        ZXing::MultiFormatWriter writer(format);
        writer.setMargin(margin);
        if (!isCode128)
            writer.setEncoding(ZXing::CharacterSet::ISO8859_1);
        if (eccLevel >= 0)
            writer.setEccLevel(eccLevel);
        // A size of 0 asks for the smallest matrix, one pixel per module. A bar code has no
        // natural height, hence its fixed number of rows.
        const ZXing::BitMatrix matrix = writer.encode(m_message.toStdWString(), 0, isCode128 ? kCode128Height : 0);
        if (matrix.width() <= 0 || matrix.height() <= 0)
            return {};
        QImage image(matrix.width(), matrix.height(), QImage::Format_Grayscale8);
        for (int y = 0; y < matrix.height(); ++y) {
            // Qt pads scan lines to a multiple of four bytes, so the address is fetched anew for
            // each row.
            uchar* row = image.scanLine(y);
            for (int x = 0; x < matrix.width(); ++x)
                row[x] = matrix.get(x, y) ? 0 : 255;
        }
        return image;
    } catch (const std::exception& e) {
        // A message the symbology cannot carry: no code.
        Logger::debug(QStringLiteral("%1: no barcode of type %2: %3")
                          .arg(QLatin1String(Q_FUNC_INFO)).arg(m_type).arg(QString::fromLocal8Bit(e.what())));
        return {};
    }
}

// A whole factor and nearest-neighbour sampling keep each module a sharp block. The smallest QR
// code has 21 modules a side, 23 with its quiet zone, and comes out 368 pixels wide.
QImage MRVKLN_2dCodeGenerator::createOutputImage()
{
    const QImage core = createOutputImageCore();
    if (core.isNull())
        return {};
    const int scale = int(kOutputScale);
    return core.scaled(core.width() * scale, core.height() * scale, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

qint64 MRVKLN_QRCodeGenerator::correctionLevel() const
{
    const QString level = options().value(kCorrectionLevelKey).toString();
    if (level == QLatin1String("L"))
        return 0;
    if (level == QLatin1String("H"))
        return 2;
    if (level == QLatin1String("Q"))
        return 3;
    return 1;
}

void MRVKLN_QRCodeGenerator::setCorrectionLevel(qint64 level)
{
    // The index is the public level number, and the gap at 1 clears the options, which
    // createOutputImageCore reads as level M. setOptions replaces the whole map, so other entries
    // go too.
    static const char* const kLevels[] = {"L", nullptr, "H", "Q"};
    if (level >= 0 && level <= 3 && kLevels[level])
        setOptions({{kCorrectionLevelKey, QString::fromLatin1(kLevels[level])}});
    else
        setOptions({});
}

QImage MRVKLN_QRCodeGenerator::createOutputImage()
{
    // Only the named levels survive into the code.
    setCorrectionLevel(correctionLevel());
    return MRVKLN_2dCodeGenerator::createOutputImage();
}

MRVKLN_Code128Generator::MRVKLN_Code128Generator() : MRVKLN_2dCodeGenerator(Code128)
{
    setQuietSpace(1);
}

QVariant MRVKLN_Code128Generator::quietSpace() const
{
    return options().value(kQuietSpaceKey);
}

// A refused value does not restore the 1 set by the constructor: with the map empty,
// createOutputImageCore uses a margin of 7.
void MRVKLN_Code128Generator::setQuietSpace(const QVariant& modules)
{
    setOptions(hasIntegerIn(modules, 0, 20) ? QVariantMap{{kQuietSpaceKey, modules}} : QVariantMap{});
}

QVariant MRVKLN_AztecCodeGenerator::correctionLevel() const
{
    return options().value(kCorrectionLevelKey);
}

void MRVKLN_AztecCodeGenerator::setCorrectionLevel(const QVariant& percent)
{
    setOptions(hasIntegerIn(percent, 5, 95) ? QVariantMap{{kCorrectionLevelKey, percent}} : QVariantMap{});
}

QVariant MRVKLN_PDF417CodeGenerator::correctionLevel() const
{
    return options().value(kCorrectionLevelKey);
}

// Level 0 is valid and reaches the writer, whereas a refused level empties the map and leaves the
// choice to the writer.
void MRVKLN_PDF417CodeGenerator::setCorrectionLevel(const QVariant& level)
{
    setOptions(hasIntegerIn(level, 0, 8) ? QVariantMap{{kCorrectionLevelKey, level}} : QVariantMap{});
}
