// Checks the barcode generators by reading their images back with ZXing and by looking at where
// drawn pixels land. decode() is the link between the two libraries: it turns a QImage into text,
// or into nothing when no code of the requested format is found. The drawing cases paint on a red
// canvas, so that any other colour marks the area the code covers, its light parts included. The
// define has to stand before the ZXing header, since it makes text() return the UTF-8 std::string
// that decode() passes on.
#define ZX_USE_UTF8 1
#include "MRVKLN_2dCodeGenerator.h"

#include <QPainter>

#include <ZXing/ReadBarcode.h>

#include <gtest/gtest.h>

namespace {

// Reads the one barcode of the image with the reader of the same library family.
std::optional<std::string> decode(const QImage& image, ZXing::BarcodeFormat format)
{
    // One byte per pixel is what the Lum view expects. The view merely points into this image, so
    // the image must live until the reader is done.
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    // The row stride is passed explicitly because QImage pads its rows to four bytes, so it can
    // exceed the width.
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                                int(grey.bytesPerLine()));
    // Limiting the reader to one format makes a code of the wrong kind count as unreadable.
    const ZXing::Result result = ZXing::ReadBarcode(view, ZXing::DecodeHints().setFormats(format));
    if (!result.isValid())
        return std::nullopt;
    return result.text();
}

// The message is held as UTF-8 bytes, so the same literal serves as input and as the expected
// decoder text.
struct RoundTrip { qint64 type; ZXing::BarcodeFormat format; const char* message; };

class BarcodeRoundTrip : public testing::TestWithParam<RoundTrip> {};

} // namespace

TEST_P(BarcodeRoundTrip, DecodesToTheMessage)
{
    const RoundTrip c = GetParam();
    auto generator = MRVKLN_2dCodeGenerator::classForType(c.type);
    generator->setMessage(QString::fromUtf8(c.message));
    // The core image has one pixel per module, which makes it the measure for the enlarged image
    // below.
    const QImage core = generator->createOutputImageCore();
    const QImage image = generator->createOutputImage();
    ASSERT_FALSE(image.isNull());
    // Every module is 16 by 16 pixels.
    EXPECT_EQ(image.size(), core.size() * 16);
    EXPECT_EQ(decode(image, c.format), std::optional<std::string>(c.message));
}

// The second QR message is split into two literals because a hex escape takes in as many hex
// digits as follow: without the split, the final "e" would be read as part of \x9f.
INSTANTIATE_TEST_SUITE_P(Kinds, BarcodeRoundTrip, testing::Values(
    RoundTrip{MRVKLN_2dCodeGenerator::QRCode, ZXing::BarcodeFormat::QRCode, "HELLO"},
    RoundTrip{MRVKLN_2dCodeGenerator::QRCode, ZXing::BarcodeFormat::QRCode, "Gr\xc3\xbc\xc3\x9f" "e"},
    RoundTrip{MRVKLN_2dCodeGenerator::AztecCode, ZXing::BarcodeFormat::Aztec, "HELLO"},
    RoundTrip{MRVKLN_2dCodeGenerator::PDF417Code, ZXing::BarcodeFormat::PDF417, "HELLO"},
    RoundTrip{MRVKLN_2dCodeGenerator::Code128, ZXing::BarcodeFormat::Code128, "ORDER-0042"}));

TEST(MRVKLN_2dCodeGenerator, MessagesOutsideTheEncodingGiveNoCode)
{
    // A message that cannot be encoded gives a null image rather than a code with replaced
    // characters. The QR round trip accepts "ü" and "ß" while "€" is refused here, and a null
    // message gives no code either. The last line guards against a generator that refuses
    // everything.
    EXPECT_TRUE(MRVKLN_2dCodeGenerator::barcode128WithMessage(QStringLiteral("Grüße")).isNull());
    EXPECT_TRUE(MRVKLN_2dCodeGenerator::QRCodeWithMessage(QStringLiteral("€")).isNull());
    EXPECT_TRUE(MRVKLN_2dCodeGenerator::QRCodeWithMessage(QString()).isNull());
    EXPECT_FALSE(MRVKLN_2dCodeGenerator::barcode128WithMessage(QStringLiteral("ABC")).isNull());
}

TEST(MRVKLN_2dCodeGenerator, TypesAndOptions)
{
    // Type numbers outside the known ones, above or below, fall back to Aztec.
    EXPECT_EQ(MRVKLN_2dCodeGenerator::classForType(7)->type(), MRVKLN_2dCodeGenerator::AztecCode);
    EXPECT_EQ(MRVKLN_2dCodeGenerator::classForType(-1)->type(), MRVKLN_2dCodeGenerator::AztecCode);
    EXPECT_EQ(MRVKLN_2dCodeGenerator::barcodeTypeForName(QStringLiteral("PDF417")), 3);
    // An unknown name gives 0 instead of an error.
    EXPECT_EQ(MRVKLN_2dCodeGenerator::barcodeTypeForName(QStringLiteral("ean13")), 0);

    // The type option may also be a name, and its case does not matter. An unknown name still
    // yields an image, namely a QR code, unlike the Aztec fallback for unknown numbers.
    const QImage pdf = MRVKLN_2dCodeGenerator::imageWithMessage(
        QStringLiteral("HELLO"), {{MRVKLN_2dCodeGenerator::kTypeKey, QStringLiteral("Pdf417")}});
    EXPECT_EQ(decode(pdf, ZXing::BarcodeFormat::PDF417), std::optional<std::string>("HELLO"));
    const QImage qr = MRVKLN_2dCodeGenerator::imageWithMessage(
        QStringLiteral("HELLO"), {{MRVKLN_2dCodeGenerator::kTypeKey, QStringLiteral("datamatrix")}});
    EXPECT_EQ(decode(qr, ZXing::BarcodeFormat::QRCode), std::optional<std::string>("HELLO"));

    MRVKLN_QRCodeGenerator qrGenerator;
    qrGenerator.setType(2);
    EXPECT_EQ(qrGenerator.type(), MRVKLN_2dCodeGenerator::QRCode);
    qrGenerator.setCorrectionLevel(3);
    EXPECT_EQ(qrGenerator.correctionLevel(), 3);
    // Setting the default value removes the entry instead of storing it, so the options become
    // empty again and the getter falls back to 1.
    qrGenerator.setCorrectionLevel(1);
    EXPECT_TRUE(qrGenerator.options().isEmpty());
    EXPECT_EQ(qrGenerator.correctionLevel(), 1);

    MRVKLN_AztecCodeGenerator aztec;
    // The accepted range is 5 to 95, both ends included. The values just outside are tried first,
    // while nothing is stored yet, so empty options show that they were not taken over.
    for (int level : {4, 96}) {
        aztec.setCorrectionLevel(level);
        EXPECT_TRUE(aztec.options().isEmpty()) << level;
    }
    for (int level : {5, 95}) {
        aztec.setCorrectionLevel(level);
        EXPECT_EQ(aztec.correctionLevel(), QVariant(level));
    }
    MRVKLN_PDF417CodeGenerator pdf417;
    // Levels 9 and -1 lie outside the PDF417 range and leave no entry.
    pdf417.setCorrectionLevel(9);
    EXPECT_TRUE(pdf417.options().isEmpty());
    pdf417.setCorrectionLevel(-1);
    EXPECT_TRUE(pdf417.options().isEmpty());
    MRVKLN_Code128Generator code128;
    // With nothing stored the quiet space reads 1; 21 is too large and leaves the options empty.
    EXPECT_EQ(code128.quietSpace(), QVariant(1));
    code128.setQuietSpace(21);
    EXPECT_TRUE(code128.options().isEmpty());
}

TEST(MRVKLN_2dCodeGenerator, DrawsFittedFromTheLowerLeftCorner)
{
    QImage canvas(300, 300, QImage::Format_RGB32);
    canvas.fill(Qt::red);
    // Covers the pixels 50 to 249 across and 40 to 239 down, which is where the probe points below
    // come from.
    const QRectF rect(50, 40, 200, 200);
    {
        // The inner scope ends the painter before the canvas is read.
        QPainter painter(&canvas);
        MRVKLN_2dCodeGenerator::draw(QVariantMap{{MRVKLN_2dCodeGenerator::kTypeKey, 1},
                                                 {MRVKLN_2dCodeGenerator::kMessageKey, QStringLiteral("AB")}},
                                     &painter, rect);
    }
    // The wide code takes the rectangle's full width, sits on its bottom edge and leaves the top free.
    const auto painted = [&](int x, int y) { return canvas.pixelColor(x, y) != QColor(Qt::red); };
    EXPECT_TRUE(painted(50, 239));
    EXPECT_TRUE(painted(249, 239));
    EXPECT_FALSE(painted(49, 239));
    EXPECT_FALSE(painted(250, 239));
    // One row below the rectangle's top edge is still red, so the code keeps its proportions
    // instead of being stretched to the full height.
    EXPECT_FALSE(painted(150, 41));
    EXPECT_FALSE(painted(150, 240));
    EXPECT_EQ(decode(canvas.copy(rect.toRect()), ZXing::BarcodeFormat::Code128),
              std::optional<std::string>("AB"));

    const QRectF square(0, 0, 100, 100);
    // Without flips the size has no effect: 0.1 and 0.2 of a side of 100 give 10 and 20.
    const QPointF plain = MRVKLN_2dCodeGenerator::processedPoint({0.1, 0.2}, {30, 40}, square, {});
    EXPECT_DOUBLE_EQ(plain.x(), 10);
    EXPECT_DOUBLE_EQ(plain.y(), 20);
    const QPointF offset = MRVKLN_2dCodeGenerator::processedPoint(
        {0.1, 0.2}, {30, 40}, square, {{MRVKLN_2dCodeGenerator::kIsFlippedXKey, true}});
    // Flipping mirrors the position, not just the drawing: the width of 30 is 0.3 of the square,
    // so x becomes (1 - 0.1 - 0.3) * 100 = 60, while y stays at 20.
    EXPECT_DOUBLE_EQ(offset.x(), (1 - 0.1 - 0.3) * 100);
    EXPECT_DOUBLE_EQ(offset.y(), 20);
    // A zero width would mean a division by zero; the result is the origin for both coordinates,
    // although the height alone could be used.
    EXPECT_EQ(MRVKLN_2dCodeGenerator::normalizedPoint({5, 5}, {0, 10}), QPointF());
}

// The painted box of a code drawn alone on a red canvas: where the drawer put it.
TEST(MRVKLN_2dCodeGenerator, DrawsAtItsOriginWithItsScaleAndFlips)
{
    const QRectF rect(50, 40, 200, 200);
    // The Code 128 of "AB" fitted to the rectangle: its full width, and this height.
    QRect fitted;
    {
        QImage canvas(300, 300, QImage::Format_RGB32);
        canvas.fill(Qt::red);
        QPainter painter(&canvas);
        MRVKLN_2dCodeGenerator::draw(QVariantMap{{MRVKLN_2dCodeGenerator::kTypeKey, 1},
                                                 {MRVKLN_2dCodeGenerator::kMessageKey, QStringLiteral("AB")}},
                                     &painter, rect);
        // The canvas is read in the same scope, so painting has to be ended by hand. The loop then
        // grows a null rectangle pixel by pixel into the bounding box of what was painted.
        painter.end();
        for (int y = 0; y < canvas.height(); ++y)
            for (int x = 0; x < canvas.width(); ++x)
                if (canvas.pixelColor(x, y) != QColor(Qt::red))
                    fitted |= QRect(x, y, 1, 1);
    }
    // The cases below assume that scale 0.5 means 100 pixels, which holds only if the fitted code
    // is 200 wide.
    ASSERT_EQ(fitted.width(), 200);
    const double height = fitted.height() * 0.5;

    // Canvas y grows downwards while origins count upwards from the bottom edge at 240. Origin
    // (0.5, 0.25) therefore gives left = 50 + 100 = 150 and a bottom edge at 240 - 50 = 190. With
    // flipX, 0.1 turns into (1 - 0.1 - 0.5) * 200 = 80, so left is 130. With flipY and origin 0
    // the code touches the top edge at 40. The origin may be text or a QPointF.
    struct Case { QVariant origin; bool flipX; bool flipY; QRectF expected; };
    // Scale 0.5: 100 wide. Origins are fractions of the rectangle from its lower-left corner.
    const Case cases[] = {
        {QStringLiteral("{0.5, 0.25}"), false, false, QRectF(150, 240 - 50 - height, 100, height)},
        {QPointF(0.5, 0.25), false, false, QRectF(150, 240 - 50 - height, 100, height)},
        {QStringLiteral("{0.1,0.1}"), true, false, QRectF(50 + (1 - 0.1 - 0.5) * 200, 240 - 20 - height, 100, height)},
        {QStringLiteral("{0,0}"), false, true, QRectF(50, 40, 100, height)},
        {QVariant(), false, false, QRectF(50, 240 - height, 100, height)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.origin.toString().toStdString() + (c.flipX ? " flipX" : "") + (c.flipY ? " flipY" : ""));
        QImage canvas(300, 300, QImage::Format_RGB32);
        canvas.fill(Qt::red);
        QVariantMap options{{MRVKLN_2dCodeGenerator::kTypeKey, 1},
                            {MRVKLN_2dCodeGenerator::kMessageKey, QStringLiteral("AB")},
                            {MRVKLN_2dCodeGenerator::kScaleKey, 0.5},
                            {MRVKLN_2dCodeGenerator::kIsFlippedXKey, c.flipX},
                            {MRVKLN_2dCodeGenerator::kIsFlippedYKey, c.flipY}};
        // The last case leaves the key out altogether and expects the lower-left corner.
        if (c.origin.isValid())
            options.insert(MRVKLN_2dCodeGenerator::kOriginKey, c.origin);
        {
            QPainter painter(&canvas);
            MRVKLN_2dCodeGenerator::draw(options, &painter, rect);
        }
        QRect painted;
        for (int y = 0; y < canvas.height(); ++y)
            for (int x = 0; x < canvas.width(); ++x)
                if (canvas.pixelColor(x, y) != QColor(Qt::red))
                    painted |= QRect(x, y, 1, 1);
        // Rounds outwards to whole pixels, since half the fitted height may be a fraction; the
        // checks below therefore allow one pixel of difference. If nothing was painted, the width
        // is 0 and the check fails.
        const QRect expected = c.expected.toAlignedRect();
        EXPECT_LE(std::abs(painted.left() - expected.left()), 1) << painted.left() << " vs " << expected.left();
        EXPECT_LE(std::abs(painted.top() - expected.top()), 1) << painted.top() << " vs " << expected.top();
        EXPECT_LE(std::abs(painted.width() - expected.width()), 1) << painted.width();
        EXPECT_LE(std::abs(painted.height() - expected.height()), 1) << painted.height();
    }
}
