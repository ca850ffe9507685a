// A whole card drawn from its template file matches the picture it was checked against: a photo
// with its own crop, rotation and colour controls, border and shadow, a text, a date stamp and an
// empty keyed well. QAVO_UPDATE_REFERENCE=1 writes the template file and the picture anew (then
// look at the picture before committing it).
#include "QAVO_Template.h"

#include "Fixtures.h"
#include "NSURL_QAVOXMP.h"
#include "TestEnvironment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

const bool kReferenceFontsPinned = [] {
    qputenv("FONTCONFIG_FILE", QAVO_TEMPLATES_FONTCONFIG);
    return true;
}();

QString fixturePath(const QString& name)
{
    return QavoTest::sourcePath(QStringLiteral("tests/fixtures/templates/") + name);
}

QAVO_TemplatePtr layerOf(const QAVO_TemplatePtr& layout, quint32 type, const QString& key, const QRectF& frame)
{
    const QAVO_TemplatePtr layer = QAVO_Template::makeForCopy();
    layer->setLayerType(type);
    layout->addLayer(layer);
    if (!key.isEmpty())
        layer->setKey(key);
    layer->setFrame(frame);
    return layer;
}

// The card as the editor would have made it.
QByteArray referenceTemplateText()
{
    const QAVO_TemplatePtr layout = QAVO_Template::make();
    layout->setLayerType(QAVO_Template::LayerTypeContainer);
    layout->setObject(QStringLiteral("card"), QAVO_XML_object::kNameKey);
    layout->setFrame(QRectF(0, 0, 400, 300));
    const QAVO_TemplatePtr photo = layerOf(layout, QAVO_Template::LayerTypeImage, QStringLiteral("image1"), {20, 20, 220, 165});
    photo->setGraphicPath(QStringLiteral("ImageFile"));
    photo->setAutorotate(false);
    photo->setHasBorder(true);
    photo->setBorderWidth(4);
    photo->setBorderColorCode(QStringLiteral("FFFFFF"));
    photo->setHasShadow(true);
    photo->setShadowOffsetX(5);
    photo->setShadowOffsetY(5);
    photo->setShadowBlur(6);
    photo->setShadowColorCode(QStringLiteral("00000080"));
    const QAVO_TemplatePtr empty = layerOf(layout, QAVO_Template::LayerTypeImage, QStringLiteral("image12"), {260, 20, 120, 165});
    empty->setGraphicPath(QStringLiteral("ImageFile"));
    const QAVO_TemplatePtr text = layerOf(layout, QAVO_Template::LayerTypeTextbox, QStringLiteral("title"), {20, 200, 360, 40});
    text->setStringValue(QStringLiteral("The Smith Family"));
    text->setFontName(QStringLiteral("Helvetica"));
    text->setFontSize(QStringLiteral("28"));
    text->setTextColorCode(QStringLiteral("303060"));
    const QAVO_TemplatePtr stamp = layerOf(layout, QAVO_Template::LayerTypeStamp, QStringLiteral("date"), {20, 250, 360, 30});
    stamp->setStampFormat(QStringLiteral("shortDate"));
    stamp->setFontName(QStringLiteral("Helvetica"));
    stamp->setFontSize(QStringLiteral("18"));
    return layout->contentsAsXMLData();
}

// The largest difference of one channel over all pixels, and how many pixels differ by more
// than `allowed`.
struct Difference
{
    int largest = 0;
    qsizetype beyond = 0;
};

Difference compare(const QImage& a, const QImage& b, int allowed)
{
    Difference result;
    const QImage left = a.convertToFormat(QImage::Format_RGBA8888);
    const QImage right = b.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < left.height(); ++y) {
        const uchar* l = left.constScanLine(y);
        const uchar* r = right.constScanLine(y);
        for (int x = 0; x < left.width(); ++x) {
            int most = 0;
            for (int c = 0; c < 4; ++c)
                most = std::max(most, std::abs(int(l[x * 4 + c]) - int(r[x * 4 + c])));
            result.largest = std::max(result.largest, most);
            result.beyond += most > allowed;
        }
    }
    return result;
}

} // namespace

TEST(QAVO_TemplateReference, TheCardMatchesItsReferencePicture)
{
    const bool update = qEnvironmentVariableIntValue("QAVO_UPDATE_REFERENCE") == 1;
    const QString templatePath = fixturePath(QStringLiteral("reference-card.xml"));
    const QString picturePath = fixturePath(QStringLiteral("reference-card.png"));
    if (update) {
        QFile file(templatePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(referenceTemplateText());
    }

    // The photo: the fixture gradient, with its own crop, rotation and colour controls.
    QTemporaryDir dir;
    const QString photo = dir.filePath(QStringLiteral("Smith_0001.jpg"));
    ASSERT_TRUE(QavoTest::makeJpeg(photo, {320, 240}, 1));
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(
        QUrl::fromLocalFile(photo),
        QVariantMap{{QStringLiteral("crop"), QStringLiteral("{{0.1, 0.1}, {0.8, 0.8}}")},
                    {QStringLiteral("rotation"), 0.1},
                    {QStringLiteral("filters"),
                     QVariantMap{{QStringLiteral("CIColorControls"),
                                  QVariantMap{{QStringLiteral("inputSaturation"), 1.6}, {QStringLiteral("inputContrast"), 1.1}}}}}}));

    const QAVO_TemplatePtr card = QAVO_Template::instanceWithXMLObject(QUrl::fromLocalFile(templatePath));
    ASSERT_TRUE(card);
    QAVO_Template::setStampClock([] { return QDateTime(QDate(2026, 12, 15), QTime(14, 5, 9)); });
    card->setReplacements({{QStringLiteral("image1"), photo}});
    card->replaceKeyValues();
    const QImage drawn = card->createProductImage();
    QAVO_Template::setStampClock({});
    ASSERT_EQ(drawn.size(), QSize(400, 300));

    if (update) {
        ASSERT_TRUE(drawn.save(picturePath, "PNG"));
    }
    const QImage reference(picturePath);
    ASSERT_FALSE(reference.isNull()) << picturePath.toStdString();
    ASSERT_EQ(reference.size(), drawn.size());
    // Text edges may fall a little differently with another FreeType; everything else is exact
    // to rounding.
    const Difference difference = compare(drawn, reference, 8);
    EXPECT_LE(difference.beyond, 200) << "largest channel difference " << difference.largest;

    // The empty well stays empty in the output and shows the numbered placeholder, grey over the
    // preview's white, in a preview.
    EXPECT_EQ(qAlpha(drawn.pixel(320, 100)), 0);
    card->isRenderingPreview = true;
    const QImage preview = card->createProductImage();
    EXPECT_EQ(qAlpha(preview.pixel(320, 100)), 255);
    EXPECT_NE(preview.pixelColor(262, 22), QColor(Qt::white));
}
