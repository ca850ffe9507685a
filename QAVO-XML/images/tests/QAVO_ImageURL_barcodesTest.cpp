/*
 * Draws QR codes of known size and position onto white PNGs and checks what barcode detection
 * reports for them, both through an item that detects in the background and through MRVKLN_Image
 * calls whose answer is ready when they return. An item's result arrives while the event loop
 * runs, so those tests spin until a value appears, or for a fixed time when none should. The last
 * test drops items at different moments of a detection and checks which thread destroys them.
 */
#include "QAVO_ImageURL.h"

#include "CapturedStderr.h"
#include "Fixtures.h"
#include "MRVKLN_2dCodeGenerator.h"
#include "MRVKLN_Image.h"
#include "SpinUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

using QavoTest::tempPath;

namespace {

struct Code
{
    QString message;
    double share;     // of the photo's area
    QPointF centre;   // in fractions of the photo, top left origin
};

// A white photo with QR codes drawn crisply at the given shares of its area.
QString photoWithCodes(const QString& name, QSize size, const QList<Code>& codes)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    for (const Code& code : codes) {
        const QImage qr = MRVKLN_2dCodeGenerator::QRCodeWithMessage(code.message);
        EXPECT_FALSE(qr.isNull());
        // The share becomes the side of a square: 0.05 of 1600 x 1200 is 96000 pixels, whose root
        // is cut to 309. Half of that, 154, taken from the centre (1120, 720) puts the top left
        // corner at (966, 566).
        const int side = int(std::sqrt(code.share * size.width() * size.height()));
        const QRect where(int(code.centre.x() * size.width()) - side / 2, int(code.centre.y() * size.height()) - side / 2,
                          side, side);
        // Nearest-neighbour scaling keeps the module edges hard; smooth scaling would blur them
        // into grey.
        painter.drawImage(where, qr.scaled(side, side, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    }
    painter.end();
    const QString path = tempPath(name);
    // QImage::save() does not create missing folders, so the folder has to exist first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    EXPECT_TRUE(picture.save(path, "PNG"));
    return path;
}

} // namespace

TEST(QAVO_ImageURLBarcodes, TheLargestCodeIsTheItemsBarcode)
{
    const QString path = photoWithCodes(QStringLiteral("barcodes/two.png"), {1600, 1200},
                                        {{QStringLiteral("SMALL-2"), 0.02, {0.25, 0.3}},
                                         {QStringLiteral("LARGE-5"), 0.05, {0.7, 0.6}}});
    QAVO_ImageURLPtr item = QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(path));
    item->setDetectBarcodes(false);
    EXPECT_FALSE(item->detectBarcodes());
    item->setDetectBarcodes(true);
    item->setDetectBarcodes(true);   // one detection
    // The detection finishes in the background, so the event loop has to run before the string can
    // be read.
    ASSERT_TRUE(spinUntil([&] { return !item->barcodeStringValue().isEmpty(); }));
    EXPECT_EQ(item->barcodeStringValue(), QStringLiteral("LARGE-5"));
    const VNBarcodeObservations found = item->detectedPayloads();
    ASSERT_EQ(found.size(), 2);
    for (const VNBarcodeObservation& observation : found) {
        EXPECT_EQ(observation.symbology, QStringLiteral("QRCode"));
        const double area = observation.boundingBox.width() * observation.boundingBox.height();
        // The box is in fractions of the photo, so its area compares directly with the drawn
        // share. The tolerance of 0.01 is smaller than the 0.03 between the two shares, so swapped
        // boxes would fail.
        EXPECT_NEAR(area, observation.payloadStringValue == QLatin1String("LARGE-5") ? 0.05 : 0.02, 0.01);
        // Bottom-left origin: the small code high up in the photo has its box in the upper half.
        if (observation.payloadStringValue == QLatin1String("SMALL-2")) {
            // Drawn at 0.3 from the top, the small code has its centre near 0.7 when measured from
            // the bottom.
            EXPECT_GT(observation.boundingBox.center().y(), 0.5);
        }
    }
}

TEST(QAVO_ImageURLBarcodes, ChoosingKeepsTheFirstOfEqualBoxesAndNeverAnEmptyOne)
{
    const VNBarcodeObservations equal{{QStringLiteral("a"), {0, 0, 0.1, 0.1}, {}},
                                      {QStringLiteral("b"), {0.5, 0.5, 0.1, 0.1}, {}}};
    EXPECT_EQ(QAVO_ImageURL::chosenPayload(equal), QStringLiteral("a"));
    // Both boxes have no area: the second is 0.1 high but 0 wide. With several observations and no
    // area among them, nothing is chosen.
    const VNBarcodeObservations empty{{QStringLiteral("a"), {0, 0, 0, 0}, {}}, {QStringLiteral("b"), {0, 0, 0, 0.1}, {}}};
    EXPECT_TRUE(QAVO_ImageURL::chosenPayload(empty).isEmpty());
    // A lone observation is chosen even with a default, empty box, unlike the pair above.
    EXPECT_EQ(QAVO_ImageURL::chosenPayload({{QStringLiteral("only"), {}, {}}}), QStringLiteral("only"));
}

TEST(QAVO_ImageURLBarcodes, APhotoWithoutCodesOrWithoutAPictureLeavesTheFieldsAlone)
{
    const QString plain = photoWithCodes(QStringLiteral("barcodes/none.png"), {400, 300}, {});
    const QString truncated = tempPath(QStringLiteral("barcodes/truncated.jpg"));
    QDir().mkpath(QFileInfo(truncated).absolutePath());
    ASSERT_TRUE(QavoTest::makeJpeg(truncated, {400, 300}));
    QFile file(truncated);
    // Cut to 200 bytes, the file still exists and starts like a JPEG, which makes it a different
    // case from the missing path.
    ASSERT_TRUE(file.resize(200));
    for (const QString& path : {plain, truncated, tempPath(QStringLiteral("barcodes/missing.jpg"))}) {
        SCOPED_TRACE(path.toStdString());
        bool called = false;
        MRVKLN_Image::detectBarcodesInImage(QVariant(path), [&](const VNBarcodeObservations& found, const Error&) {
            called = true;
            EXPECT_TRUE(found.isEmpty());
        });
        // Checked without spinning, so the callback has to run before the call returns. That is
        // also why the lambda can capture the local flag by reference.
        EXPECT_TRUE(called);
        QAVO_ImageURLPtr item = QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(path));
        item->setDetectBarcodes(true);
        // No value is expected, so there is nothing to wait for; the fixed time gives a wrong
        // result the chance to show up.
        spinFor(300);
        // Stricter than isEmpty(): a null string differs from one that was set to empty text.
        EXPECT_TRUE(item->barcodeStringValue().isNull());
        EXPECT_TRUE(item->detectedPayloads().isEmpty());
    }
    // Not a path or a URL: nothing.
    Error error;
    EXPECT_TRUE(MRVKLN_Image::detectBarcodesInImage(QVariant(42), &error).isEmpty());
    EXPECT_TRUE(error.is(Error::kPOSIXDomain, 22));
}

TEST(QAVO_ImageURLBarcodes, DecodingTakesTheFirstQRCodeAndWarnsOfTheOthers)
{
    const QString path = photoWithCodes(QStringLiteral("barcodes/three.png"), {1500, 1000},
                                        {{QStringLiteral("ONE"), 0.03, {0.2, 0.5}},
                                         {QStringLiteral("TWO"), 0.03, {0.5, 0.5}},
                                         {QStringLiteral("THREE"), 0.03, {0.8, 0.5}}});
    // The order in which detection lists the codes is not assumed. This run records it, and the
    // decoder below has to return whichever code comes first.
    const VNBarcodeObservations all = MRVKLN_Image::detectBarcodesInImage(QVariant(path));
    ASSERT_EQ(all.size(), 3);
    // Capturing starts after the detection above, so only what the decoding prints is counted.
    CapturedStderr captured;
    const QVariant message = MRVKLN_Image::decodedBarcodeImage(QVariant(QUrl::fromLocalFile(path)));
    const QString log = captured.text();
    EXPECT_EQ(message.toString(), all.first().payloadStringValue);
    // Three codes are found and one is taken, which leaves two warnings.
    EXPECT_EQ(log.count(QStringLiteral("WARNING: found extra QRCode")), 2) << log.toStdString();
    EXPECT_FALSE(MRVKLN_Image::decodedBarcodeImage(QVariant(tempPath(QStringLiteral("barcodes/missing.png")))).isValid());
}

TEST(QAVO_ImageURLBarcodes, TheIconIsTheQRCodeOfBarcodeMadeOnce)
{
    const QImage icon = QAVO_ImageURL::iconBarcode();
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.width(), icon.height());
    EXPECT_LT(icon.width(), 40);   // one pixel a module
    // Equal cache keys mean that both calls returned the same shared pixels, not a second drawing
    // with equal content.
    EXPECT_EQ(QAVO_ImageURL::iconBarcode().cacheKey(), icon.cacheKey());
    const QString path = tempPath(QStringLiteral("barcodes/icon.png"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Enlarged to 8 pixels a module, without smoothing, so that the detector gets more than single
    // pixels to read.
    ASSERT_TRUE(icon.scaled(icon.size() * 8, Qt::IgnoreAspectRatio, Qt::FastTransformation).save(path));
    EXPECT_EQ(MRVKLN_Image::decodedBarcodeImage(QVariant(path)).toString(), QStringLiteral("barcode"));
}

TEST(QAVO_ImageURLBarcodes, AnItemDroppedWhileItsCodesAreFoundEndsOnItsOwnThread)
{
    const QString path = photoWithCodes(QStringLiteral("barcodes/dropped.png"), {800, 600}, {{QStringLiteral("DROP"), 0.05, {0.5, 0.5}}});
    // The browser lets the item go at some moment of the detection; wherever that falls, the item is
    // destroyed on its own (the main) thread, never on the detection's worker.
    for (int delayMs : {0, 1, 2, 5, 10, 20, 40, 80}) {
        QAVO_ImageURLPtr item = QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(path));
        std::atomic<QThread*> endedOn{nullptr};
        // Without a context object the lambda runs directly on the thread that emits destroyed(),
        // which is the thread to be checked. A context object could move the call to its own
        // thread and hide the answer. The variable is atomic because that thread might be a
        // worker.
        QObject::connect(item.get(), &QObject::destroyed, [&endedOn] { endedOn = QThread::currentThread(); });
        item->setDetectBarcodes(true);
        spinFor(delayMs);
        item.reset();
        // Dropping the test's reference need not destroy the item at once, so the test waits for
        // the signal before comparing threads.
        ASSERT_TRUE(spinUntil([&] { return endedOn.load() != nullptr; })) << delayMs;
        EXPECT_EQ(endedOn.load(), QThread::currentThread()) << delayMs;
    }
}
