// A print of a photo whose settings ask for person removal: through the output's template, the
// renderer cuts the person out with the station's segmentation, so the page's own white shows
// where the backdrop was.
#include "QAVO_OutputDocument.h"

#include "OutputDeliveryTestSupport.h"
#include "QAVO_Template.h"

#include "MRVKLN_VNImage.h"
#include "MRVKLN_VNPersonSegmentation.h"
#include "NSURL_QAVOXMP.h"
#include "PrivateCups.h"
#include "SegmentationPhotos.h"
#include "SpinUntil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

using namespace deliverytest;
using QavoTest::PrivateCups;

namespace {

// A white page with the photo keyed into one image layer over all of it.
QAVO_TemplatePtr cutOutPage(const QString& path)
{
    // The page is saved to disk and read back, so the output gets a template parsed from XML, not
    // the object built here. Whatever the print relies on must therefore survive the save and the
    // load.
    const QAVO_TemplatePtr page = QAVO_Template::containerWithFrame(QRectF(0, 0, 300, 300));
    page->setObject(QStringLiteral("Cut Out"), QStringLiteral("name"));
    page->setBackgroundColorCode(QStringLiteral("FFFFFF"));
    page->setHasBackground(true);
    const QAVO_TemplatePtr photo = page->addLayerOfType(QAVO_Template::LayerTypeImage);
    photo->setFrame(QRectF(0, 0, 300, 300));
    photo->setKey(QStringLiteral("image1"));
    photo->setZLevelString(QStringLiteral("100"));
    photo->setPerformChromaKey(true);
    bool done = false;
    Error failure;
    page->saveChangesToURL(QUrl::fromLocalFile(path), [&](const QUrl&, const Error& error) {
        failure = error;
        done = true;
    });
    // The save answers through a callback, so the file is read back only after done is set. EXPECT
    // is used because ASSERT returns without a value and cannot stand in a function that returns
    // one.
    EXPECT_TRUE(spinUntil([&] { return done; }));
    EXPECT_TRUE(failure.isNull()) << failure.toLogString().toStdString();
    return QAVO_Template::instanceWithXMLObject(QUrl::fromLocalFile(path));
}

QColor printedColourAt(const QImage& image, const QPointF& unit)
{
    return image.pixelColor(int(unit.x() * (image.width() - 1)), int(unit.y() * (image.height() - 1)));
}

} // namespace

// One output prints the same page twice, first with segmentation and then without. The second
// print has to keep the backdrop, which shows that the white in the first comes from the cut-out
// and not from the page setup.
TEST(QAVO_OutputDocumentCutOut, APrintOfAPersonRemovalPhotoCarriesThePersonWithoutTheBackdrop)
{
    ASSERT_TRUE(MRVKLN_VNPersonSegmentation::install()) << "the person segmentation model is staged by the build";
    const QImage astronaut = QavoTest::personPhoto(QStringLiteral("astronaut.png"));
    ASSERT_FALSE(astronaut.isNull()) << "the test photos are unpacked by the build";
    QByteArray ppd = PrivateCups::kPassThroughDescription;
    // The queue has to take JPEG unfiltered, since the test decodes the received bytes as a JPEG.
    // In the filter line "-" means that no conversion program runs.
    ppd.replace("application/pdf 0 -", "image/jpeg 0 -");
    PrivateCups cups({{QStringLiteral("Booth"), QStringLiteral("Booth Printer"), QStringLiteral("Maker DS620"), ppd, true}});
    ASSERT_TRUE(cups.isRunning()) << cups.failure().toStdString();

    const QString photo = QDir(dataFolder(QStringLiteral("photos"))).filePath(QStringLiteral("K1_0001.jpg"));
    ASSERT_TRUE(astronaut.save(photo, "JPG", 95));
    // The settings go into the photo file itself, so this has to follow the save above, which
    // would write the file anew without them.
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(
        QUrl::fromLocalFile(photo),
        QVariantMap{{QStringLiteral("CKSettings"), QVariantMap{{QStringLiteral("bgRemovalMode"), QStringLiteral("person")}}}}));
    const QAVO_TemplatePtr page = cutOutPage(QDir(dataFolder(QStringLiteral("templates"))).filePath(QStringLiteral("Cut Out.xml")));
    ASSERT_TRUE(page);

    Store store;
    Order order(store);
    const auto output = QAVO_OutputDocument::make();
    output->setName(QStringLiteral("Cut-out print"));
    output->setWidth(300);
    output->setHeight(300);
    output->setPackage(order.package);
    output->addTemplates({{QAVO_OutputDocument::kDefaultSlotName, page}});
    // Kind 1 is a printer destination, and its queue value must match the name of the queue set up
    // above.
    output->addDestinations({destinationOf(1, {{QStringLiteral("queue"), QStringLiteral("Booth")}, {QStringLiteral("copies"), QStringLiteral("1")}})});
    output->setAllImagesPath(photo);

    // With the station's segmentation, then (as a station without the model) without any.
    for (const bool withEngine : {true, false}) {
        SCOPED_TRACE(withEngine ? "with segmentation" : "without segmentation");
        // The backend stays cleared for the rest of the test, so the pass with segmentation has to
        // come first.
        if (!withEngine)
            MRVKLN_VNImage::setBackend({});
        Replies replies;
        output->processToCompletion(replies.reply());
        ASSERT_EQ(replies.calls.size(), 1);
        ASSERT_TRUE(replies.calls.first().first) << replies.calls.first().second.localizedDescription().toStdString();
        // The queue keeps the documents of both passes: the first is number 0, the second number
        // 1, and each pass waits until its own has arrived.
        const int document = withEngine ? 0 : 1;
        ASSERT_TRUE(cups.waitForDocuments(document + 1));
        const QImage printed = QImage::fromData(cups.documentBytes(document), "JPG");
        ASSERT_FALSE(printed.isNull());
        // The sample points come from the first entry of the list, which therefore has to describe
        // astronaut.png.
        const QavoTest::PersonPhoto& person = QavoTest::personPhotos().front();
        for (const QPointF& point : person.background) {
            const QColor seen = printedColourAt(printed, point);
            const QColor original = printedColourAt(astronaut, point);
            // The darkest channel must exceed 240, so a tint fails too: 255, 255, 200 has a
            // minimum of 200.
            if (withEngine)
                EXPECT_GT(std::min({seen.red(), seen.green(), seen.blue()}), 240) << "backdrop at " << point.x() << ", " << point.y();
            else
                EXPECT_NEAR(seen.lightness(), original.lightness(), 30) << "backdrop at " << point.x() << ", " << point.y();
        }
        const QColor face = printedColourAt(printed, person.face.center()), original = printedColourAt(astronaut, person.face.center());
        // The face is checked in both passes, so a cut-out that also removed the person would
        // fail. The margin of 30 leaves room for the two JPEG compressions between the original
        // and the print.
        EXPECT_NEAR(face.red(), original.red(), 30);
        EXPECT_NEAR(face.green(), original.green(), 30);
        EXPECT_NEAR(face.blue(), original.blue(), 30);
    }
}
