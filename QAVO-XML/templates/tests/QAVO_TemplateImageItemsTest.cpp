#include "QAVO_Template.h"

#include "QAVO_ImageURL.h"
#include "QAVO_TemplateTestSupport.h"

#include "Defaults.h"
#include "SpinUntil.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using templatetest::templateText;
using templatetest::writeFile;

namespace {

bool isRed(QRgb pixel)
{
    return qAlpha(pixel) > 200 && qRed(pixel) > 200 && qGreen(pixel) < 60 && qBlue(pixel) < 60;
}

} // namespace

TEST(QAVO_TemplateImageItems, AnItemWithAPreviewTemplateGetsItsThumbnailThroughTheTemplate)
{
    QAVO_Template::installImageItemOperations();
    QTemporaryDir dir;
    // A landscape card with the photo well over its left half only.
    const QString card = writeFile(dir.filePath(QStringLiteral("preview.xml")), templateText(R"(<layout size="{300, 200}">
    <layer type="image" key="image1" zindex="1" frame="{{0, 0}, {150, 200}}"><autorotate>no</autorotate></layer>
    </layout>)"));
    // A portrait photo of one colour: alone its thumbnail would be portrait.
    QImage red(40, 60, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString photo = dir.filePath(QStringLiteral("red.jpg"));
    ASSERT_TRUE(red.save(photo, "JPEG", 95));

    Defaults& defaults = Defaults::standard();
    defaults.setBool(QAVO_ImageURL::kPrefThumbnailViewerAppliesTemplateKey, true);
    defaults.setURL(QAVO_ImageURL::kPrefURLThumbnailViewerTemplateKey, QUrl::fromLocalFile(card));
    QAVO_ImageURLPtr item = QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(photo));
    item->setApplyTemplate(true);
    item->generateThumbnail();
    ASSERT_TRUE(spinUntil([&] {
        const QImage thumbnail = item->thumbnail();
        return !thumbnail.isNull() && thumbnail.width() > thumbnail.height();
    }));
    const QImage thumbnail = item->thumbnail().convertToFormat(QImage::Format_ARGB32);
    // The photo fills the well on the left; the right half of the card holds no photo.
    EXPECT_TRUE(isRed(thumbnail.pixel(thumbnail.width() / 4, thumbnail.height() / 2)));
    EXPECT_FALSE(isRed(thumbnail.pixel(3 * thumbnail.width() / 4, thumbnail.height() / 2)));

    defaults.removeObjectForKey(QAVO_ImageURL::kPrefThumbnailViewerAppliesTemplateKey);
    defaults.removeObjectForKey(QAVO_ImageURL::kPrefURLThumbnailViewerTemplateKey);
    QAVO_ImageURL::setTemplateOperations({});
}
