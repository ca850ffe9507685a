/*
 * Runs whole outputs, built from small XML elements, and judges them by what comes out: the
 * replies collected from the completion callback, the files left in a destination folder and the
 * pixels in those files. A case builds an output, gives it image paths and templates as needed,
 * then calls processToCompletion. The checks follow directly, so the replies must have arrived
 * when that call returns. Where several runs share one Replies object its counts add up, and a
 * check on the newest run has to read the last call.
 */
#include "QAVO_OutputDocument.h"

#include "OutputDeliveryTestSupport.h"
#include "OutputXmlTestSupport.h"
#include "QAVO.h"
#include "QAVO_Destination.h"
#include "QAVO_OutputPhotoEffects.h"
#include "QAVO_Template.h"

#include "CapturedStderr.h"
#include "Fixtures.h"
#include "NSURL_QAVOXMP.h"
#include "SpindrelProtocol.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

using namespace deliverytest;

namespace {

// Joins the folder to the names from visibleFiles, so that a test can count the results and open
// the first one without knowing how the output named it.
QStringList filesIn(const QString& folder)
{
    QStringList paths;
    for (const QString& name : visibleFiles(folder))
        paths.append(QDir(folder).filePath(name));
    return paths;
}

// A 100 x 50 layout whose left half is red.
QAVO_TemplatePtr halfRedLayout(const QTemporaryDir& dir)
{
    // The picture is square like the 50 x 50 layer that shows it, so scaling it to the frame needs
    // no cropping and leaves no bands.
    QImage red(40, 40, QImage::Format_RGBA8888);
    red.fill(Qt::red);
    const QString path = dir.filePath(QStringLiteral("red.png"));
    red.save(path, "PNG");
    const QAVO_TemplatePtr layout = QAVO_Template::make();
    layout->setFrame(QRectF(0, 0, 100, 50));
    const QAVO_TemplatePtr layer = QAVO_Template::makeForCopy();
    layer->setLayerType(QAVO_Template::LayerTypeGraphic);
    layer->setGraphicPath(path);
    layer->setZLevelString(QStringLiteral("1"));
    layout->addLayer(layer);
    // Covers x from 0 to 50 of the 100 wide layout, which is why samples at x = 10 must be red and
    // samples at x = 90 must not.
    layer->setFrame(QRectF(0, 0, 50, 50));
    return layout;
}

// The fixed size equals the frame of halfRedLayout, so layout coordinates are also pixel
// coordinates in the result. The element has no node, and an empty string gives an output without
// destinations.
std::shared_ptr<QAVO_OutputDocument> outputWith(const QString& destinations, const std::shared_ptr<QAVO_Package>& package)
{
    return QAVO_OutputDocument::withNode(
        outputtest::element(QStringLiteral("<output size=\"{100, 50}\" name=\"Run\">%1</output>").arg(destinations)), package);
}

// Leaves room for small colour shifts: red may drop from 255 to 201 and the other channels may
// rise to 59. White still fails, because its green and blue are 255.
bool isRed(const QColor& colour)
{
    return colour.red() > 200 && colour.green() < 60 && colour.blue() < 60;
}

} // namespace

TEST(QAVO_OutputDocumentRendering, RunsWithNothingToRenderOrNowhereToGo)
{
    Store store;
    Order order(store);
    QTemporaryDir work;
    const QString photo = work.filePath(QStringLiteral("K8_0001.jpg"));
    ASSERT_TRUE(QavoTest::makeJpeg(photo, {32, 24}));
    const QString folder = dataFolder(QStringLiteral("nothing"));
    // Collects the replies of all four runs. The expected totals are 0, 1, 2 and 3, so the first
    // run must stay silent and each later run must reply exactly once.
    Replies replies;

    // No destinations: nothing rendered, no reply.
    const auto silent = outputWith({}, order.package);
    silent->useTheseTemplates({{QStringLiteral("layout1"), halfRedLayout(work)}});
    silent->processToCompletion(replies.reply());
    EXPECT_TRUE(replies.calls.isEmpty());

    // Only originals: copied, never rendered (there is not even a template).
    const auto originals = outputWith(QStringLiteral("<destination type=\"filepath\"><filepath>%1</filepath>"
                                                     "<saveoriginalfileasis>YES</saveoriginalfileasis></destination>")
                                          .arg(folder),
                                      order.package);
    originals->setAllImagesPath(photo);
    originals->processToCompletion(replies.reply());
    ASSERT_EQ(replies.calls.size(), 1);
    EXPECT_TRUE(replies.calls.last().first) << replies.calls.last().second.localizedDescription().toStdString();
    ASSERT_EQ(filesIn(folder).size(), 1);
    // The photo is 32 x 24 while the output asks for 100 x 50, so the size tells an untouched copy
    // from a rendering.
    EXPECT_EQ(QImage(filesIn(folder).first()).size(), QSize(32, 24));

    // Two templates and no nodes: nothing to compose, one reply saying so.
    const auto twoTemplates = outputWith(QStringLiteral("<destination type=\"filepath\"><filepath>%1</filepath></destination>").arg(folder),
                                         order.package);
    twoTemplates->useTheseTemplates({{QStringLiteral("a"), halfRedLayout(work)}, {QStringLiteral("b"), halfRedLayout(work)}});
    twoTemplates->processToCompletion(replies.reply());
    ASSERT_EQ(replies.calls.size(), 2);
    EXPECT_FALSE(replies.calls.last().first);
    EXPECT_EQ(replies.calls.last().second.localizedDescription(), QStringLiteral("failed to generate output image"));

    // A node without its template: the run's error, once.
    const auto missing = QAVO_OutputDocument::withNode(
        outputtest::element(QStringLiteral("<output size=\"{100, 50}\"><slot type=\"node\"/>"
                                           "<destination type=\"filepath\"><filepath>%1</filepath></destination></output>")
                                .arg(folder)),
        order.package);
    missing->processToCompletion(replies.reply());
    ASSERT_EQ(replies.calls.size(), 3);
    EXPECT_TRUE(replies.calls.last().second.is(Error::kCocoaDomain, 21)) << replies.calls.last().second.localizedDescription().toStdString();
    // The one file is still the copy made by the originals run; neither of the two failing runs
    // may add another to the same folder.
    EXPECT_EQ(filesIn(folder).size(), 1);
}

// Each run applies its own effect and mirror: a second run of the same output gives the same
// picture, not the mirror undone.
TEST(QAVO_OutputDocumentRendering, OneRenderingServesBothRolesAndEveryRunMirrorsOnce)
{
    // Has to come before the noir runs below, which find their effect by name.
    QAVO_OutputPhotoEffects::install();
    Store store;
    Order order(store);
    QTemporaryDir work;
    const QString folder = dataFolder(QStringLiteral("mirror"));
    const auto output = outputWith(QStringLiteral("<destination type=\"filepath\"><filepath>%1</filepath></destination>"
                                                  "<destination><filepath>%1</filepath></destination>")
                                       .arg(folder),
                                   order.package);
    ASSERT_EQ(output->destinations().size(), 2);
    // Both destinations name the same folder, and from here on the second is of another kind. If
    // it answered as well, the reply count below would be two.
    output->destinations().at(1)->setKind(2);
    // The layout has only a graphic layer, so the test creates no photo at this path; the red in
    // the result comes from red.png.
    output->setAllImagesPath(QStringLiteral("/photos/K9_0001.jpg"));
    output->useTheseTemplates({{QStringLiteral("layout1"), halfRedLayout(work)}});

    Replies replies;
    output->processToCompletion(replies.reply());
    ASSERT_EQ(replies.calls.size(), 1);   // the destination of another kind hears nothing
    ASSERT_TRUE(replies.calls.first().first) << replies.calls.first().second.localizedDescription().toStdString();
    ASSERT_EQ(filesIn(folder).size(), 1);
    QImage plain(filesIn(folder).first());
    ASSERT_EQ(plain.size(), QSize(100, 50));
    EXPECT_TRUE(isRed(plain.pixelColor(10, 25)));
    EXPECT_FALSE(isRed(plain.pixelColor(90, 25)));

    // Empties the folder before each run, so that the first file found can only come from that
    // run. The folder itself goes too and must be made again. A run that delivers nothing gives a
    // null image, which the callers assert on, because ASSERT macros cannot be used in a function
    // that returns a value.
    auto runOnce = [&] {
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        output->processToCompletion(replies.reply());
        EXPECT_TRUE(replies.calls.last().first);
        return filesIn(folder).isEmpty() ? QImage() : QImage(filesIn(folder).first());
    };
    // Compares channel by channel with a limit of 12, so greys of 80 and 91 match while 80 and 92
    // do not.
    auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 && std::abs(a.blue() - b.blue()) < 12;
    };
    output->setPhotoEffect(QStringLiteral("noir"));
    const QImage grey = runOnce();
    ASSERT_FALSE(grey.isNull());
    EXPECT_LT(std::abs(grey.pixelColor(10, 25).red() - grey.pixelColor(10, 25).green()), 12);
    // The two halves must still differ once the colour is gone, or the comparison of swapped sides
    // below would prove nothing.
    EXPECT_FALSE(near(grey.pixelColor(10, 25), grey.pixelColor(90, 25)));

    output->setMirrorH(true);
    for (int run = 0; run < 2; ++run) {
        CapturedStderr log;
        const QImage mirrored = runOnce();
        ASSERT_FALSE(mirrored.isNull());
        // Mirroring 100 pixels moves column 9 to column 90. Column 10 of the grey picture lies in
        // the same flat half, so it serves for comparison. A mirror carried over from the first
        // run would swap the sides back in the second.
        EXPECT_TRUE(near(mirrored.pixelColor(90, 25), grey.pixelColor(10, 25))) << "run " << run;
        EXPECT_TRUE(near(mirrored.pixelColor(10, 25), grey.pixelColor(90, 25))) << "run " << run;
        EXPECT_TRUE(log.text().contains(QStringLiteral("Adding output mirror effect")));
    }
    // The effect and the mirror must not stay on the output's own filter list, where the next run
    // would meet them again.
    EXPECT_TRUE(output->filters().isEmpty());
}

// Two frames of one node side by side on the output's canvas; without an output size the run says
// that N-up needs one.
TEST(QAVO_OutputDocumentRendering, NodesAreComposedIntoTheirFrames)
{
    Store store;
    Order order(store);
    QTemporaryDir work;
    const QString folder = dataFolder(QStringLiteral("nup"));
    // Builds a fresh output for each size, with one node that has two frames. The template is
    // stored under "slot", the element name of that node.
    auto nUp = [&](const QString& size) {
        const auto output = QAVO_OutputDocument::withNode(
            outputtest::element(QStringLiteral("<output size=\"%1\"><slot type=\"node\">"
                                               "<frame>{{0, 0}, {100, 50}}</frame><frame>{{100, 0}, {100, 50}}</frame></slot>"
                                               "<destination type=\"filepath\"><filepath>%2</filepath></destination></output>")
                                    .arg(size, folder)),
            order.package);
        output->setAllImagesPath(QStringLiteral("/photos/K10_0001.jpg"));
        output->useTheseTemplates({{QStringLiteral("slot"), halfRedLayout(work)}});
        return output;
    };

    Replies replies;
    nUp(QStringLiteral("{200, 50}"))->processToCompletion(replies.reply());
    ASSERT_EQ(replies.calls.size(), 1);
    EXPECT_TRUE(replies.calls.first().first) << replies.calls.first().second.localizedDescription().toStdString();
    ASSERT_EQ(filesIn(folder).size(), 1);
    const QImage sheet(filesIn(folder).first());
    ASSERT_EQ(sheet.size(), QSize(200, 50));
    EXPECT_TRUE(isRed(sheet.pixelColor(10, 25)));
    EXPECT_FALSE(isRed(sheet.pixelColor(60, 25)));
    // The second frame starts at x = 100, so layout column 10 lands on sheet column 110 and column
    // 60 on 160. Red, plain, red, plain shows that the layout was drawn once in each frame and not
    // stretched over both.
    EXPECT_TRUE(isRed(sheet.pixelColor(110, 25)));
    EXPECT_FALSE(isRed(sheet.pixelColor(160, 25)));

    CapturedStderr log;
    nUp(QStringLiteral("{0, 0}"))->processToCompletion(replies.reply());
    // This run may send more than one reply. Index 1 is its first, since the run before left
    // exactly one, and it must carry the reason; the last one must be a failure too.
    ASSERT_GE(replies.calls.size(), 2);
    EXPECT_TRUE(replies.calls.at(1).second.is(Error::kCocoaDomain, -5)) << replies.calls.at(1).second.localizedDescription().toStdString();
    EXPECT_FALSE(replies.calls.last().first);
}

// A keyed photo whose keying service cannot be reached fails the run with the service's error and
// delivers nothing; the job's next run does not ask the service again.
TEST(QAVO_OutputDocumentRendering, AFailedKeyingFailsTheRunInsteadOfPrintingTheBacking)
{
    Store store;
    Order order(store);
    QTemporaryDir work;
    QTemporaryDir noService;
    const QByteArray libexecBefore = qgetenv("QAVO_LIBEXEC_DIR");
    // A new, empty folder takes the place of the one the variable names, which leaves the keying
    // service unavailable to both runs.
    qputenv("QAVO_LIBEXEC_DIR", QFile::encodeName(noService.path()));
    const QString photo = work.filePath(QStringLiteral("K7_0001.jpg"));
    ASSERT_TRUE(QavoTest::makeJpeg(photo, {40, 20}));
    // The keying settings are written into the photo itself, so this has to happen before an
    // output reads the file.
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(
        QUrl::fromLocalFile(photo),
        QVariantMap{{QStringLiteral("CKSettings"), QVariantMap{{QStringLiteral("useMultiStep"), true}}},
                    {QStringLiteral("CKZorvanta"), QVariantMap{{QStringLiteral("colorMatchPoint"), QStringLiteral("{0.05, 0.05}")}}}}));
    const QAVO_TemplatePtr layout = QAVO_Template::make();
    layout->setFrame(QRectF(0, 0, 40, 20));
    const QAVO_TemplatePtr layer = QAVO_Template::makeForCopy();
    layer->setLayerType(QAVO_Template::LayerTypeImage);
    // The layer refers to its picture by key and not by path; setAllImagesPath supplies the photo
    // for each run.
    layer->setObject(QStringLiteral("image1"), QAVO_Template::kKeyKey);
    layer->setPerformChromaKey(true);
    layout->addLayer(layer);
    layer->setFrame(QRectF(0, 0, 40, 20));

    const QString folder = dataFolder(QStringLiteral("keyed"));
    // Each run makes a new output from the same package, so the memory of the failed service has
    // to outlive a single output.
    for (int run = 0; run < 2; ++run) {
        const auto output = outputWith(QStringLiteral("<destination type=\"filepath\"><filepath>%1</filepath></destination>").arg(folder),
                                       order.package);
        output->useTheseTemplates({{QStringLiteral("layout1"), layout}});
        output->setAllImagesPath(photo);
        CapturedStderr log;
        // A new object for each run, so the count starts again and exactly one reply is expected
        // both times.
        Replies replies;
        output->processToCompletion(replies.reply());
        ASSERT_EQ(replies.calls.size(), 1) << run;
        EXPECT_FALSE(replies.calls.first().first) << run;
        EXPECT_TRUE(replies.calls.first().second.is(SpindrelProtocol::kErrorDomain, SpindrelProtocol::kUnavailableError))
            << run << ": " << replies.calls.first().second.toLogString().toStdString();
        // An empty folder shows that the photo was not delivered unkeyed in place of the failed
        // result.
        EXPECT_TRUE(filesIn(folder).isEmpty()) << run;
        // The capture is also made anew for each run, so the message must come from the second run
        // itself. The first run has no earlier failure to report.
        if (run == 1)
            EXPECT_TRUE(log.text().contains(QStringLiteral("the keying service failed earlier in this job"))) << log.text().toStdString();
    }
    // The environment belongs to the whole process, so the former value is put back for the tests
    // that follow.
    qputenv("QAVO_LIBEXEC_DIR", libexecBefore);
}
