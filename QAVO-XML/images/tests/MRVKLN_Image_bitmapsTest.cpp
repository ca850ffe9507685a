/*
 * Renders PDF pages into bitmaps and judges the result by single pixels: scaling, rotation,
 * cropping, the label and the background's opacity. The documents are produced by Qt's PDF writer
 * or assembled byte by byte, saved to temporary files and passed on by path or URL. Two kinds of
 * failure are kept apart: a file without a readable page still yields an image with the other
 * parts drawn, while a bad size or an unsupported object yields null and fills in the error.
 */
#include "MRVKLN_Image.h"

#include "CapturedStderr.h"
#include "ImageTestSupport.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <gtest/gtest.h>

using namespace ImageTest;

namespace {

// A page written by hand: media box 600 x 400, crop box (100, 50) to (500, 350), turned 90 degrees
// clockwise. Red fills the crop box's top-left corner, blue its bottom-right, green lies outside it.
QByteArray turnedCroppedPdf()
{
    // PDF coordinates start at the bottom left, so the red square at y 300 to 350 touches the crop
    // box's upper edge. The green strip ends at x = 100, exactly where the crop box begins.
    const QByteArray content = "1 0 0 rg 100 300 50 50 re f 0 0 1 rg 450 50 50 50 re f 0 1 0 rg 0 0 100 400 re f";
    // The position in this list decides an object's number, the first being 1. References such as
    // "4 0 R" depend on that, so reordering the entries breaks the document.
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 400] /CropBox [100 50 500 350] /Rotate 90 /Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended and so points at its first byte. For
        // the first object that is 9, the length of the header line.
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // The table has one entry more than there are objects, because entry 0 is the reserved free
    // one.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    // Cross-reference entries have a fixed length of 20 bytes, hence the padding to ten digits (9
    // becomes 0000000009) and the space before the line break.
    for (const qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// Returns an empty path if the file can't be opened or is written only in part. Empty content
// counts as success, since zero bytes written equals the size asked for; the opacity test uses
// this.
QString writeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = tempPath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

TEST(MRVKLN_ImagePDF, LetterPageIsEnlargedToFillItsCanvas)
{
    const QString path = tempPath(QStringLiteral("letter.pdf"));
    {
        // The painter is destroyed before the writer at the end of this block, which completes the
        // document before it is read.
        QPdfWriter writer(path);
        writer.setPageSize(QPageSize(QPageSize::Letter));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&writer);
        const QRect page = painter.viewport();
        painter.fillRect(page, Qt::blue);
        painter.fillRect(QRect(page.topLeft(), page.size() / 8), Qt::red);
    }
    Error error;
    // The canvas is twice the Letter page of 612 x 792 points in both directions. The empty
    // variant and string leave opacity and background unspecified.
    const auto image = MRVKLN_Image::imageWithPDFObject(path, QSizeF(1224, 1584), QVariant(), QString(), &error);
    ASSERT_TRUE(image) << error.toLogString().toStdString();
    const QImage bitmap = image->cgImage();
    ASSERT_EQ(bitmap.size(), QSize(1224, 1584));
    // Opaque corners show that the page reaches all the edges instead of sitting at its own size
    // on a larger canvas.
    for (const QPoint corner : {QPoint(3, 3), QPoint(1220, 3), QPoint(3, 1580), QPoint(1220, 1580)})
        EXPECT_EQ(bitmap.pixelColor(corner).alpha(), 255) << corner.x() << "," << corner.y();
    // The red part is an eighth of each side, about 153 x 198 pixels here, so (20, 20) lies inside
    // it and (600, 800) well outside.
    EXPECT_EQ(bitmap.pixelColor(20, 20), QColor(Qt::red));
    EXPECT_EQ(bitmap.pixelColor(600, 800), QColor(Qt::blue));
    // A smaller canvas gets the page reduced.
    const auto small = MRVKLN_Image::imageWithPDFObject(QUrl::fromLocalFile(path), QSizeF(306, 396), 1.0, QString());
    ASSERT_TRUE(small);
    EXPECT_EQ(small->cgImage().pixelColor(150, 200), QColor(Qt::blue));
}

TEST(MRVKLN_ImagePDF, TurnedPageIsDrawnFromItsTurnedCropBox)
{
    const QString path = writeFile(QStringLiteral("turned.pdf"), turnedCroppedPdf());
    // The crop box is 400 x 300; turned it is 300 x 400, enlarged by 2 into 600 x 800.
    const auto image = MRVKLN_Image::imageWithPDFObject(path, QSizeF(600, 800), QVariant(), QString());
    ASSERT_TRUE(image);
    const QImage bitmap = image->cgImage();
    ASSERT_EQ(bitmap.size(), QSize(600, 800));
    // Doubled in size, the 50-unit red square covers x 500 to 600 and y 0 to 100 after the turn.
    EXPECT_EQ(bitmap.pixelColor(580, 20), QColor(Qt::red));     // the crop's top left, turned to the top right
    EXPECT_EQ(bitmap.pixelColor(20, 780), QColor(Qt::blue));    // its bottom right, turned to the bottom left
    EXPECT_EQ(bitmap.pixelColor(20, 20).alpha(), 0);            // no paper: transparent where nothing is drawn
    // A grid of every twentieth pixel is enough, because the green strip is 100 units wide and
    // would cover many grid points if it showed.
    for (int y = 0; y < 800; y += 20)
        for (int x = 0; x < 600; x += 20)
            ASSERT_NE(bitmap.pixelColor(x, y), QColor(Qt::green)) << "the media box beyond the crop box shows";
}

TEST(MRVKLN_ImagePDF, LabelSitsInTheLowerRightBox)
{
    // A file that is no PDF leaves the page out; the label is drawn all the same.
    const QString path = writeFile(QStringLiteral("not-a-pdf.pdf"), QByteArray("%PDF-1.4 broken beyond repair"));
    // The 12 is the index from which the label is made.
    const auto image = MRVKLN_Image::imageWithPDFObject(path, QSizeF(400, 300), QVariant(), QString(), 12);
    ASSERT_TRUE(image);
    const QImage bitmap = image->cgImage();
    // The box is the last quarter of each side: it starts at 300 of 400 and 225 of 300, and
    // measures 100 x 75.
    const DrawnPixels drawn = drawnPixels(bitmap, QRect(300, 225, 100, 75));
    EXPECT_GT(drawn.inside, 100);
    // Nothing drawn outside the box also confirms that the broken file contributed no page or
    // paper.
    EXPECT_EQ(drawn.outside, 0);
}

TEST(MRVKLN_ImagePDF, OpacityAppliesToTheBackgroundsOwnAlpha)
{
    // An empty file has no page to draw, so the background is all there is to measure.
    const auto image = MRVKLN_Image::imageWithPDFObject(writeFile(QStringLiteral("empty.pdf"), QByteArray()),
                                                        QSizeF(40.5, 20.4), 0.75, QStringLiteral("DDDDDD99"));
    ASSERT_TRUE(image);
    const QImage bitmap = image->cgImage();
    EXPECT_EQ(bitmap.size(), QSize(41, 20));   // rounded, halves away from zero
    // Hexadecimal 99 is 153, and 153 * 0.75 = 114.75. The tolerance covers rounding to a whole
    // alpha value.
    EXPECT_NEAR(bitmap.pixelColor(10, 10).alpha(), 0x99 * 0.75, 1.5);
}

TEST(MRVKLN_ImagePDF, BadSizesAndObjectsAreRefused)
{
    CapturedStderr captured;
    Error error;
    EXPECT_FALSE(MRVKLN_Image::imageWithPDFObject(QStringLiteral("/x.pdf"), QSizeF(0, 100), QVariant(), QString(), &error));
    EXPECT_EQ(error.domain(), Error::kCocoaDomain);
    EXPECT_EQ(error.code(), 0);
    EXPECT_EQ(error.localizedDescription(),
              QStringLiteral("+[MRVKLN_Image imageWithPDFObject:size:alpha:backgroundColorCode:index:error:]: "
                             "Passed a NULL drawing size {0, 100}"));
    // The same error object is passed again, so its earlier description has to be replaced by the
    // new one.
    EXPECT_FALSE(MRVKLN_Image::imageWithPDFObject(42, QSizeF(10, 10), QVariant(), QString(), &error));
    EXPECT_TRUE(error.localizedDescription().startsWith(QStringLiteral("Passed parameter to +[MRVKLN_Image imageWithPDFObject:")));
    EXPECT_TRUE(error.localizedDescription().endsWith(QStringLiteral(" not a path or URL")));
    // A refusal is reported twice, in the error object and on standard error.
    EXPECT_TRUE(captured.text().contains(QStringLiteral("Passed a NULL drawing size")));
}

TEST(MRVKLN_ImageBitmaps, SixteenBitBufferOfNothingIsNothing)
{
    QVariantMap properties;
    EXPECT_TRUE(MRVKLN_Image::rgbaBitmapDataWithObject(42, &properties).isEmpty());
    EXPECT_TRUE(MRVKLN_Image::rgbaBitmapDataWithObject(QByteArray("garbage"), &properties).isEmpty());
    // The output map must stay untouched when no bitmap could be made.
    EXPECT_TRUE(properties.isEmpty());
}

} // namespace
