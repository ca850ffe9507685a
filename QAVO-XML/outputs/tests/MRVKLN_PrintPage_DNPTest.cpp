/*
 * These tests drive a print page through its setters and compare what it derives: sizes, texts,
 * menus, rendered sheets and the byte layout of its colour planes. The fixture writes small
 * synthetic photos to a temporary folder and hands their URLs to the page, so each pixel test runs
 * from file through raster to plane bytes. Expected plane values come either from the page's own
 * raster or from formulas in the photo, which keeps resampling out of the comparison. Each test
 * builds its own pages, but within a test the steps build on settings made earlier, so their order
 * matters.
 */
#include "MRVKLN_PrintPage_DNP.h"

#include "CapturedStderr.h"
#include "RunProcess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtEndian>

namespace {

using DNP = MRVKLN_PrintPage_DNP;

// BMP header fields sit at offsets such as 2, 10 and 18, which need not be aligned for a 32-bit
// read; reading from a byte pointer copes with that and with the host's byte order. The offset is
// not checked, so assert the array's size first.
quint32 le32(const QByteArray& bytes, int offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

class PrintPageDNPTest : public testing::Test
{
protected:
    // PNG is lossless, so exact colour comparisons remain possible. The counter gives each photo
    // its own name; otherwise three photos passed in one list would all end up as the last one
    // written. A failed save is reported without stopping the test, because the fatal ASSERT
    // macros need a function returning void.
    QUrl photo(const QImage& image)
    {
        const QString path = m_dir.filePath(QStringLiteral("photo%1.png").arg(m_count++));
        EXPECT_TRUE(image.save(path));
        return QUrl::fromLocalFile(path);
    }

    // A photo whose left half is red and right half blue, with a green bottom row.
    QImage generated(int width, int height)
    {
        // The pattern differs both left to right and top to bottom, so a mirrored or upside-down
        // result shows. At width 1200, columns 0 to 599 are red and 600 to 1199 blue, except in
        // the bottom row.
        QImage image(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixelColor(x, y, y == height - 1 ? QColor(0, 255, 0) : x < width / 2 ? QColor(255, 0, 0) : QColor(0, 0, 255));
        return image;
    }

    // The folder and its photos last as long as the fixture object, which outlives the pages that
    // load from them. GoogleTest builds a new fixture for each test, so the numbering can restart
    // at 0.
    QTemporaryDir m_dir;
    int m_count = 0;
};

TEST_F(PrintPageDNPTest, SizesFollowPrintSizeQualityAndPrinter)
{
    // High resolution doubles the vertical direction alone: 2436 rows become 4872 while the width
    // stays 1844. Qualities 10 and 30 select it, 0 and 20 do not, and printer 58 overrides quality
    // 30. The last case shows that resolution still follows quality when there is no print size.
    struct Case { qint32 multicut, quality; quint64 printer; QSizeF size, resolution; quint32 head; bool hiRes; };
    const Case cases[] = {
        {4, 0, 0, {1844, 2436}, {300, 300}, 1920, false},
        {4, 30, 0, {1844, 4872}, {300, 600}, 1920, true},
        {4, 10, 54, {1844, 4872}, {300, 600}, 1920, true},
        {4, 30, 58, {1844, 2436}, {300, 300}, 1920, false},   // the QW410 has no high resolution
        {47, 0, 58, {1266, 1236}, {300, 300}, 1408, false},
        {6, 20, 0, {2448, 3036}, {300, 300}, 2560, false},
        {0, 30, 0, {0, 0}, {300, 600}, 1408, true},
    };
    for (const Case& c : cases) {
        const auto page = DNP::create();
        page->setMulticut(c.multicut);
        page->setQuality(c.quality);
        page->setPrinterModel(c.printer);
        EXPECT_EQ(page->outputSize(), c.size) << c.multicut << "/" << c.quality;
        EXPECT_EQ(page->outputResolution(), c.resolution) << c.multicut << "/" << c.quality;
        EXPECT_EQ(page->headWidth(), c.head) << c.multicut;
        EXPECT_EQ(page->hiRes(), c.hiRes) << c.multicut << "/" << c.quality;
        EXPECT_EQ(page->supportsDecurl(), c.printer == 58);
    }
}

TEST_F(PrintPageDNPTest, DescriptionReasonAndPaper)
{
    const auto page = DNP::create();
    // Checked before any setter runs, because these are the texts of a page with no model, media
    // or paper chosen.
    EXPECT_EQ(page->description(), QStringLiteral("Any Printer , High Speed, Glossy\n( unknown media )"));
    EXPECT_EQ(page->reason(), QStringLiteral("Missing printer with unknown media"));
    page->setReason(QStringLiteral("Unsupported Printer/Media"));
    page->setRequiredModel(QStringLiteral("DNP DS820"));

    // Without a media name the text falls back on the paper's name and the media size is 500.
    // Naming the larger media in the second call raises it to 510, while the description still
    // says 8 x 10.
    page->configureNamedPaper(QStringLiteral("8 x 10"), QString());
    EXPECT_EQ(page->multicut(), 6);
    EXPECT_EQ(page->mediaSize(), 500);
    EXPECT_EQ(page->reason(), QStringLiteral("Missing DNP DS820 with 8 x 10 media"));
    page->configureNamedPaper(QStringLiteral("8 x 10"), QStringLiteral("8 x 12 media"));
    EXPECT_EQ(page->mediaSize(), 510);
    page->setOvercoat(15);
    page->setQuality(30);
    EXPECT_EQ(page->description(), QStringLiteral("DNP DS820 8 x 10, High Density, Watermark\n( 8 x 12 media )"));

    // The paper menu of the media, and the index of the print size in it.
    page->setMediaSize(310);
    // Print size 4 is the "6 x 8" entry, hence index 1. Selecting index 3, "6 x 6", works the
    // other way and sets the print size to 27.
    page->setMulticut(4);
    EXPECT_EQ(page->paperNames(), (QStringList{"6 x 4", "6 x 8", "6 x 4 (x2)", "6 x 6", "6 x 4.5", "6 x 2 (x2)", "6 x 2 (x4)"}));
    EXPECT_EQ(page->selectedPaperIndex(), 1);
    QStringList changes;
    // Connected after the setup calls, so the list holds just the keys announced by the later
    // changes. The preview must be announced too, since it depends on the paper.
    QObject::connect(page.get(), &MRVKLN_PrintPage::didChangeValueForKey, [&](const QString& key) { changes.append(key); });
    page->setSelectedPaperIndex(3);
    EXPECT_EQ(page->multicut(), 27);
    EXPECT_TRUE(changes.contains(QStringLiteral("selectedPaperIndex")));
    EXPECT_TRUE(changes.contains(QStringLiteral("imagePreview")));
    // An index past the seven entries is ignored and the previous choice stays.
    page->setSelectedPaperIndex(99);
    EXPECT_EQ(page->multicut(), 27);
    page->setMulticut(6);   // not offered on 6 x 8 media
    EXPECT_EQ(page->selectedPaperIndex(), -1);
    EXPECT_TRUE(page->printQualityNames().isEmpty());
    EXPECT_TRUE(page->overcoatNames().isEmpty());
    // With nothing to choose from, the overcoat index is 0, unlike the paper index, which is -1
    // when there is no match.
    EXPECT_EQ(page->selectedOvercoatIndex(), 0);
}

TEST_F(PrintPageDNPTest, ColourPlanesOfASixByEightSheet)
{
    const auto page = DNP::create();
    page->setMulticut(4);
    page->setQuality(0);
    page->setInputImages({photo(generated(1200, 1600))});
    const QList<QByteArray> planes = page->YMCDataPlanes();
    ASSERT_EQ(planes.size(), 3);
    const QImage raster = page->imageRaster();
    ASSERT_EQ(raster.size(), QSize(1844, 2436));
    const QColor bottomLeft = raster.pixelColor(0, 2435), topRight = raster.pixelColor(1843, 0);

    const QStringList names{QStringLiteral("yellow"), QStringLiteral("magenta"), QStringLiteral("cyan")};
    for (int p = 0; p < 3; ++p) {
        const QByteArray& plane = planes.at(p);
        // 1088 bytes before the pixels plus 1920 x 2436 pixel bytes make 4678208. This must be
        // fatal, as the reads below index the plane without bounds checks. A row of 1920 bytes is
        // already a multiple of 4, so BMP needs no row padding.
        ASSERT_EQ(plane.size(), 4678208);
        EXPECT_EQ(plane.left(2), QByteArray("BM"));
        EXPECT_EQ(le32(plane, 2), 4678208u);
        EXPECT_EQ(le32(plane, 10), 1088u);
        EXPECT_EQ(le32(plane, 18), 1920u);
        EXPECT_EQ(le32(plane, 22), 2436u);
        // BMP stores pixels per metre: 300 dpi / 0.0254 is about 11811.
        EXPECT_EQ(le32(plane, 38), 11811u);
        EXPECT_EQ(le32(plane, 42), 11811u);
        EXPECT_EQ(le32(plane, 46), 256u);
        EXPECT_EQ(quint8(plane.at(54 + 4 * 200)), 55);   // palette entry 200: 255 - 200
        // The head is wider than the sheet: 38 blank columns on either side of every row.
        const auto* pixels = reinterpret_cast<const uchar*>(plane.constData()) + 1088;
        // Columns 37 and 1882 are the last and first blank ones around the sheet, since 38 + 1844
        // = 1882. One flag gathers the result, so a fault gives one failure per plane instead of
        // thousands.
        bool blank = true;
        for (int row = 0; row < 2436 && blank; ++row) {
            for (int column : {0, 20, 37, 1882, 1900, 1919})
                blank = blank && pixels[row * 1920 + column] == 255;
        }
        EXPECT_TRUE(blank) << names[p].toStdString();
        // Stored bottom row first: offset 38 holds the first pixel of the raster's bottom row, the
        // last stored row the top of the sheet.
        const int channel[3] = {bottomLeft.blue(), bottomLeft.green(), bottomLeft.red()};
        const int top[3] = {topRight.blue(), topRight.green(), topRight.red()};
        EXPECT_EQ(pixels[38], channel[p]) << names[p].toStdString();
        EXPECT_EQ(pixels[2435 * 1920 + 38 + 1843], top[p]) << names[p].toStdString();
    }

    // file(1) reads each as an 8-bit bitmap of 1920 x 2436.
    for (int p = 0; p < 3; ++p) {
        const QString path = m_dir.filePath(names[p] + QStringLiteral(".bmp"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(planes.at(p));
        // Closing flushes the data, so the external tool sees the whole file.
        file.close();
        const QavoTest::ProcessResult described = QavoTest::runProcess(QStringLiteral("file"), {path});
        ASSERT_TRUE(described.succeeded()) << described.standardError.constData();
        EXPECT_TRUE(described.standardOutput.contains("PC bitmap")) << described.standardOutput.constData();
        EXPECT_TRUE(described.standardOutput.contains("1920 x 2436 x 8")) << described.standardOutput.constData();
    }

    // A duplex page adds three blank back planes.
    page->setIsDuplex(true);
    const QList<QByteArray> duplex = page->YMCDataPlanes();
    ASSERT_EQ(duplex.size(), 6);
    for (int p = 3; p < 6; ++p)
        EXPECT_EQ(duplex.at(p).mid(1088), QByteArray(1920 * 2436, '\xff'));
    // The back plane repeats the front's first 1088 bytes, headers and palette included; just the
    // pixels differ.
    EXPECT_EQ(duplex.at(3).left(1088), planes.at(0).left(1088));
}

TEST_F(PrintPageDNPTest, ARasterWiderThanTheHeadLosesItsEdges)
{
    // A photo kept at its own size ("center") on a 6 x 8 sheet, whose head is 1920 dots wide.
    for (const auto& [width, skipped, logged] : {std::tuple{1922, 1, true}, {1921, 0, false}}) {
        // The surplus is split by integer division: (1922 - 1920) / 2 skips 1 column on the left,
        // while (1921 - 1920) / 2 skips none and the extra column is lost on the right.
        const auto page = DNP::create();
        page->setMulticut(4);
        page->setImageGravity(QStringLiteral("center"));
        page->setAutoRotate(false);
        QImage image(width, 10, QImage::Format_RGB32);
        // Red depends on x alone, so a cyan byte tells which photo column it came from, modulo
        // 256. At k = 1919 the wider photo gives 1920 % 256 = 128 and the narrower one 127.
        for (int x = 0; x < width; ++x)
            for (int y = 0; y < 10; ++y)
                image.setPixelColor(x, y, QColor(x % 256, 0, 0));
        page->setInputImages({photo(image)});
        CapturedStderr captured;
        const QList<QByteArray> planes = page->YMCDataPlanes();
        const QString log = captured.text();
        ASSERT_EQ(planes.size(), 3);
        const auto* cyan = reinterpret_cast<const uchar*>(planes.at(2).constData()) + 1088;
        // Ten rows, stored from the bottom: row 9 of the photo is stored row 0.
        for (int k : {0, 1, 1000, 1919})
            EXPECT_EQ(cyan[k], (k + skipped) % 256) << width << " at " << k;
        // The logged excess is measured against the sheet, not the head: 1922 - 1844 = 78. One
        // column over the head is cut without this message.
        EXPECT_EQ(log.contains(QStringLiteral("ERROR: Bad input image width; too wide by %1 pixels").arg(width - 1844)), logged)
            << log.toStdString();
    }
}

TEST_F(PrintPageDNPTest, ASheetOfPartsTakesOneImagePerPart)
{
    const auto solid = [&](QColor colour) {
        QImage image(600, 300, QImage::Format_RGB32);
        image.fill(colour);
        return photo(image);
    };
    const auto page = DNP::create();
    page->setMulticut(13);   // two 8 x 4 prints with a 30 dot gap
    page->setInputImages({solid(Qt::red), solid(Qt::green), solid(Qt::blue)});
    const QImage sheet = page->imageRaster();
    // Each part is (2502 - 30) / 2 = 1236 rows high, so the gap covers rows 1236 to 1265 and row
    // 1251 lies inside it.
    ASSERT_EQ(sheet.size(), QSize(2448, 2502));
    // Image rows from the top: the upper part is the second image, the lower part the first.
    EXPECT_EQ(sheet.pixelColor(1200, 100), QColor(Qt::green));
    EXPECT_EQ(sheet.pixelColor(1200, 1251), QColor(Qt::white));   // the gap
    EXPECT_EQ(sheet.pixelColor(1200, 2400), QColor(Qt::red));

    // With one image the page renders it once over the whole sheet.
    page->setInputImages({solid(Qt::blue)});
    const QImage whole = page->imageRaster();
    ASSERT_EQ(whole.size(), QSize(2448, 2502));
    EXPECT_EQ(whole.pixelColor(1200, 1251), QColor(Qt::blue));

    // Fewer images than parts: the last fills the rest.
    page->setInputImages({solid(Qt::red), solid(Qt::green)});
    // The parts fill from the bottom up: red first, then green, and green again at the top,
    // because the second image is the last one given.
    page->setMulticut(20);
    const QImage three = page->imageRaster();
    EXPECT_EQ(three.pixelColor(100, 100), QColor(Qt::green));
    EXPECT_EQ(three.pixelColor(100, 3700), QColor(Qt::red));

    // Without a print size there is only a preview.
    page->setMulticut(0);
    // The photos are still set here, so the null images come from the missing print size. The
    // preview works because its option brings its own size.
    EXPECT_TRUE(page->imagePreProcessWithOptions().isNull());
    EXPECT_TRUE(page->imagePreProcessMultiWithOptions({}).isNull());
    EXPECT_FALSE(page->imagePreProcessWithOptions({{MRVKLN_PrintPage::kIsPreviewImageOption, true},
                                                   {MRVKLN_PrintPage::kPreviewSizeOption, QStringLiteral("{64, 64}")}})
                     .isNull());
    CapturedStderr captured;
    EXPECT_TRUE(page->YMCDataPlanes().isEmpty());
    EXPECT_TRUE(captured.text().contains(QStringLiteral("FAILED to raster data")));
}

TEST_F(PrintPageDNPTest, CopiesCarryTheDNPFields)
{
    const auto page = DNP::create();
    page->setSheetFed(true);
    page->setDecurl(true);
    page->setOvercoatBackside(true);
    page->setMediaSize(310);
    page->setMulticut(12);
    page->setOvercoat(1);
    page->setQuality(10);
    page->setCutMode(120);
    // The cast yields null if the copy is merely a base page, and the assertion then stops the
    // test before the pointer is used.
    const auto copy = std::dynamic_pointer_cast<DNP>(page->copy());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->sheetFed() && copy->decurl() && copy->overcoatBackside());
    // The five numbers all differ, so a copy that swaps two of these fields fails as surely as one
    // that drops a field.
    EXPECT_EQ(copy->mediaSize(), 310);
    EXPECT_EQ(copy->multicut(), 12);
    EXPECT_EQ(copy->overcoat(), 1);
    EXPECT_EQ(copy->quality(), 10);
    EXPECT_EQ(copy->cutMode(), 120);
}

} // namespace
