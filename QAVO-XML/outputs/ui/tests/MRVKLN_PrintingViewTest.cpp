/*
 * Checks image printing at several levels: the pure geometry of drawingRect, drawing into an image
 * in memory, and whole jobs sent to a private CUPS queue, whose received PDF is read back for page
 * count and size. Other tests run a print operation with and without its panel, where the block
 * must be called exactly once, and look at the frameless window and the shared queue. The
 * printImage tests expect the reply before the call returns, while the operation tests have to
 * spin the event loop for it.
 */
#include "MRVKLN_PrintingView.h"

#include "MRVKLN_PrintPageWindow.h"
#include "MRVKLN_printOperationExtra.h"

#include "CapturedStderr.h"
#include "PrivateCups.h"
#include "SpinUntil.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QRegularExpression>

namespace {

using View = MRVKLN_PrintingView;

TEST(MRVKLN_PrintingView, DrawingRectangleFollowsTheScalingMode)
{
    struct Case { qint64 mode; QSizeF image; QVariantMap properties; QRectF expected; };
    const QRectF square(0, 0, 100, 100);
    // In JFIF, density unit 1 means pixels per inch and unit 2 pixels per centimetre.
    const QVariantMap jfifInch{{View::kJFIFDictionaryKey, QVariantMap{{"DensityUnit", 1}, {"XDensity", 100}, {"YDensity", 100}}}};
    // 50 per centimetre is 127 per inch, so 254 x 127 pixels make 2 x 1 inches, or 144 x 72
    // points. As y grows downward, standing on the lower edge puts the top at 100 - 72 = 28.
    const QVariantMap jfifCm{{View::kJFIFDictionaryKey, QVariantMap{{"DensityUnit", 2}, {"XDensity", 50}}}};
    // At 20 per inch, 200 pixels would become 720 points wide; the expected rectangle keeps them
    // at 200.
    const QVariantMap jfifLow{{View::kJFIFDictionaryKey, QVariantMap{{"DensityUnit", 1}, {"XDensity", 20}, {"YDensity", 20}}}};
    // Fit takes the smaller ratio: 200 x 100 in a square of 100 gives min(0.5, 1) = 0.5, so 100 x
    // 50 with its top at 25. Fill takes the larger, 1, so the image keeps 200 x 100 and starts at
    // x = (100 - 200) / 2 = -50.
    const Case cases[] = {
        {1, {200, 100}, {}, {0, 25, 100, 50}},     // fit: wide photo, white above and below
        {1, {100, 200}, {}, {25, 0, 50, 100}},
        {0, {200, 100}, {}, {-50, 0, 200, 100}},   // fill: the overflow centred
        {0, {100, 200}, {}, {0, -50, 100, 200}},
        {7, {200, 100}, {}, {-50, 0, 200, 100}},   // any other mode fills
        {2, {200, 100}, {}, {0, 0, 100, 100}},     // stretch
        // By resolution: 200 px at 100 per inch is 2 inches = 144 points, from the lower-left corner.
        {3, {200, 100}, jfifInch, {0, 100 - 72, 144, 72}},
        // Per centimetre (x 2.54), the missing density taken from the other one.
        {3, {254, 127}, jfifCm, {0, 100 - 72, 144, 72}},
        {3, {200, 100}, jfifLow, {0, 0, 200, 100}},   // too coarse: one pixel, one point
        {3, {200, 100}, {{View::kDPIWidthKey, 300}}, square},   // a stated resolution keeps the page
    };
    for (const Case& c : cases) {
        const QRectF got = View::drawingRect(square, c.image, c.mode, c.properties);
        EXPECT_EQ(got, c.expected) << "mode " << c.mode << " image " << c.image.width() << "x" << c.image.height();
    }
}

// The image, or the first of the view's contents, is drawn; later images of the contents are only
// named in the log.
TEST(MRVKLN_PrintingView, DrawsTheFirstImageOfItsContents)
{
    QImage red(20, 10, QImage::Format_RGB32);
    red.fill(Qt::red);
    QImage green(20, 10, QImage::Format_RGB32);
    green.fill(Qt::green);
    View view;
    // Three images go in: the red one is drawn and the two green ones are left over, hence the two
    // log lines expected below.
    view.setContents(QVariantList{QVariant(red), QVariant(green), QVariant(green)});
    QImage page(100, 100, QImage::Format_RGB32);
    page.fill(Qt::white);
    // Capturing has to start before the drawing, because the extra images are logged while
    // drawRect runs.
    CapturedStderr captured;
    {
        // The inner scope ends the painter before the page's pixels are read.
        QPainter painter(&page);
        // Mode 2 stretches the image over the whole page, so the centre pixel is covered whatever
        // the image's proportions are.
        view.setImageProperties({{View::kImageScalingKey, 2}});
        view.drawRect(&painter, QRectF(0, 0, 100, 100));
    }
    const QString log = captured.text();
    EXPECT_EQ(page.pixelColor(50, 50), QColor(Qt::red));
    EXPECT_EQ(log.count(QStringLiteral("Found extra image")), 2) << log.toStdString();
}

TEST(MRVKLN_PrintingView, AnUnknownPrinterIsNotAvailable)
{
    // No scheduler runs: no printer has the name.
    bool called = false;
    View::printImage(QImage(30, 20, QImage::Format_RGB32), {{View::kPrinterNameKey, QStringLiteral("Nowhere")}},
                     [&](bool success, const Error& error) {
                         // Fails if the block is called a second time.
                         EXPECT_FALSE(called);
                         called = true;
                         EXPECT_FALSE(success);
                         EXPECT_EQ(error.domain(), Error::kCocoaDomain);
                         EXPECT_EQ(error.code(), -1);
                         EXPECT_EQ(error.localizedDescription(), QStringLiteral("specified printer not available"));
                     });
    // Checked without spinning: a refusal is reported before printImage returns.
    EXPECT_TRUE(called);
    // Properties without a printer name give an empty optional.
    EXPECT_FALSE(View::printerForProperties({}).has_value());
}

// The page box of every page of a PDF document.
QList<QSizeF> pdfPageSizes(const QByteArray& pdf)
{
    QList<QSizeF> sizes;
    // A MediaBox lists the lower-left and then the upper-right corner in points, so [0 0 576 432]
    // yields 576 x 432. The pattern works on the raw bytes, so it finds only boxes that are not
    // inside compressed streams.
    static const QRegularExpression box(QStringLiteral("/MediaBox\\s*\\[\\s*([-\\d.]+)\\s+([-\\d.]+)\\s+([-\\d.]+)\\s+([-\\d.]+)\\s*\\]"));
    // Latin-1 maps each byte to one character, so binary parts of the PDF cannot break the
    // conversion.
    auto it = box.globalMatch(QString::fromLatin1(pdf));
    while (it.hasNext()) {
        const auto match = it.next();
        sizes.append(QSizeF(match.captured(3).toDouble() - match.captured(1).toDouble(),
                            match.captured(4).toDouble() - match.captured(2).toDouble()));
    }
    return sizes;
}

// GoogleTest builds a new fixture object for each test, so each one gets its own queue and
// document numbers start again at 0.
class PrintingOnAQueue : public testing::Test
{
protected:
    QavoTest::PrivateCups m_cups{{{QStringLiteral("Booth"), QStringLiteral("Booth Printer"), QStringLiteral("Maker DS620"),
                                   QavoTest::PrivateCups::kPassThroughDescription, true}}};
};

TEST_F(PrintingOnAQueue, AWideImagePrintsOneLandscapePage)
{
    ASSERT_TRUE(m_cups.isRunning()) << m_cups.failure().toStdString();
    QImage image(3000, 2000, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 40));
    bool succeeded = false;
    int replies = 0;
    View::printImage(image, {{View::kPrinterNameKey, QStringLiteral("Booth")}, {View::kPrinterPaperKey, QStringLiteral("6x8")},
                             {View::kBarcodeMessageKey, QStringLiteral("QAVO-1234")}},
                     [&](bool success, const Error& error) {
                         ++replies;
                         succeeded = success;
                         EXPECT_TRUE(error.isNull());
                     });
    // The reply has arrived by the time printImage returns, but the document may reach the printer
    // later, which is why the test waits for it next.
    EXPECT_EQ(replies, 1);
    ASSERT_TRUE(succeeded);
    ASSERT_TRUE(m_cups.waitForDocuments(1)) << m_cups.receivedDocuments().join(u' ').toStdString();
    const QStringList documents = m_cups.receivedDocuments();
    ASSERT_EQ(documents.size(), 1);
    // The printer names the document after the job title, "QAVO - print" without a "jobTitle".
    EXPECT_TRUE(QFileInfo(documents.first()).fileName().endsWith(QStringLiteral("-qavo_-_print.pdf"), Qt::CaseInsensitive))
        << documents.first().toStdString();
    const QList<QSizeF> pages = pdfPageSizes(m_cups.documentBytes(0));
    ASSERT_EQ(pages.size(), 1);
    EXPECT_GT(pages.first().width(), pages.first().height());
    // 6 x 8 inches, turned.
    EXPECT_NEAR(pages.first().width(), 576, 1);
    // At 72 points per inch, 8 inches are 576 and 6 inches are 432; a landscape page has the
    // longer side as its width.
    EXPECT_NEAR(pages.first().height(), 432, 1);
}

TEST_F(PrintingOnAQueue, ATallOrSquareImagePrintsPortrait)
{
    ASSERT_TRUE(m_cups.isRunning()) << m_cups.failure().toStdString();
    // The square is the boundary case: equal sides do not count as wide, so the page stays
    // upright.
    for (const QSize size : {QSize(2000, 3000), QSize(2000, 2000)}) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::gray);
        bool succeeded = false;
        // The block writes to a variable of this loop pass, which works because the reply comes
        // before the call returns.
        View::printImage(image, {{View::kPrinterNameKey, QStringLiteral("Booth")}, {View::kPrinterPaperKey, QStringLiteral("6x8")}},
                         [&](bool success, const Error&) { succeeded = success; });
        ASSERT_TRUE(succeeded);
    }
    ASSERT_TRUE(m_cups.waitForDocuments(2));
    // Both documents must be portrait, so the order in which they arrived does not matter.
    for (int i = 0; i < 2; ++i) {
        const QList<QSizeF> pages = pdfPageSizes(m_cups.documentBytes(i));
        ASSERT_EQ(pages.size(), 1);
        EXPECT_LT(pages.first().width(), pages.first().height());
    }
}

// A view of one page for the operation tests.
class OnePage : public PrintableView
{
public:
    // Pages are numbered from 1, so this range is page 1 alone.
    bool knowsPageRange(int* first, int* count) override { *first = 1; *count = 1; return true; }
    QRectF rectForPage(int) override { return QRectF(0, 0, 100, 100); }
    // The counter tells a printed page from a cancelled operation, which must leave it unchanged.
    void drawRect(QPainter* painter, const QRectF& rect) override { painter->fillRect(rect, Qt::black); ++drawn; }
    int drawn = 0;
};

TEST(MRVKLN_printOperationExtra, TheBlockRunsOnceAfterTheSheetEnds)
{
    OnePage view;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    // Output goes to a PDF file, so the operation needs no real printer.
    printer.setOutputFileName(QDir::temp().filePath(QStringLiteral("operation.pdf")));
    // The operation is given pointers to the view and the printer; both are declared before it and
    // therefore outlive it.
    PrintOperation operation(&view, &printer);
    MRVKLN_PrintPageWindow window;
    window.show();

    // With the panel: cancelling it ends the sheet, and the block learns that nothing printed.
    int calls = 0;
    // Starts as true, so that finding false later proves the block has set it.
    bool printed = true;
    MRVKLN_printOperationExtra::runOperationInWindow(&operation, &window, [&](PrintOperation* op, bool success) {
        EXPECT_EQ(op, &operation);
        ++calls;
        printed = success;
    });
    QPrintDialog* sheet = nullptr;
    // The sheet does not have to exist when the call returns, so it is looked up again on each
    // turn until it is visible.
    ASSERT_TRUE(spinUntil([&] {
        sheet = window.findChild<QPrintDialog*>();
        return sheet && sheet->isVisible();
    }));
    EXPECT_EQ(calls, 0);
    sheet->reject();
    ASSERT_TRUE(spinUntil([&] { return calls > 0; }));
    // Keeps the event loop running a little longer, so that a second call would have time to show
    // up in the count.
    spinFor(100);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(printed);
    EXPECT_EQ(view.drawn, 0);

    // Without the panel the operation prints, then tells the block once.
    operation.setShowsPrintPanel(false);
    // Only the counter is reset; printed is still false from the cancelled run, so true below must
    // come from this one.
    calls = 0;
    MRVKLN_printOperationExtra::runOperationInWindow(&operation, &window, [&](PrintOperation*, bool success) {
        ++calls;
        printed = success;
    });
    EXPECT_EQ(calls, 0);   // not before the caller returns to the event loop
    ASSERT_TRUE(spinUntil([&] { return calls > 0; }));
    spinFor(100);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(printed);
    // The count was 0 after the cancelled run, so 1 means the single page was drawn once, in this
    // run.
    EXPECT_EQ(view.drawn, 1);
}

TEST(MRVKLN_PrintPageWindow, IsFramelessTakesTheKeyboardAndMayLieOffTheScreen)
{
    MRVKLN_PrintPageWindow window;
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window.canBecomeKeyWindow());
    // Lies wholly at negative coordinates: x ends at -500 + 300 = -200 and y at -4000 + 200 =
    // -3800.
    const QRect offScreen(-500, -4000, 300, 200);
    EXPECT_EQ(window.constrainFrameRect(offScreen, QGuiApplication::primaryScreen()), offScreen);
    window.resize(300, 200);
    window.move(offScreen.topLeft());
    window.show();
    EXPECT_EQ(window.pos(), offScreen.topLeft());
}

TEST(MRVKLN_PrintingView, OneSharedPrinterQueue)
{
    EXPECT_EQ(View::sharedPrinterQueue(), View::sharedPrinterQueue());
    // The label is compared byte for byte, so a change to it has to be made here as well.
    EXPECT_EQ(View::sharedPrinterQueue().label(),
              QByteArray("com.morvikalune.queue.+[MRVKLN_PrintingView sharedPrinterQueue]_block_invoke"));
}

} // namespace
