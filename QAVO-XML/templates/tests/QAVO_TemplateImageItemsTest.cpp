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

// A template of the given layout text and a red photo of the size, in the folder.
struct CardAndPhoto
{
    QString card;
    QString photo;
};

CardAndPhoto cardAndRedPhoto(const QTemporaryDir& dir, const char* layout, QSize size)
{
    CardAndPhoto made{writeFile(dir.filePath(QStringLiteral("card.xml")), templateText(layout)), dir.filePath(QStringLiteral("red.jpg"))};
    QImage red(size, QImage::Format_RGB32);
    red.fill(Qt::red);
    EXPECT_TRUE(red.save(made.photo, "JPEG", 95));
    return made;
}

// Waits for the renders the items started: one still drawing when the program ends would paint
// after the application object is gone.
void waitForRenders()
{
    for (int i = 0; i < QAVO_ImageURL::renderingQueueCount(); ++i)
        QAVO_ImageURL::renderingQueue().sync([] {});
}

} // namespace

TEST(QAVO_TemplateImageItems, AnItemWithAPreviewTemplateGetsItsThumbnailThroughTheTemplate)
{
    QAVO_Template::installImageItemOperations();
    QTemporaryDir dir;
    // A landscape card with the photo well over its left half only, and a portrait photo of one
    // colour: alone its thumbnail would be portrait.
    const auto [card, photo] = cardAndRedPhoto(dir, R"(<layout size="{300, 200}">
    <layer type="image" key="image1" zindex="1" frame="{{0, 0}, {150, 200}}"><autorotate>no</autorotate></layer>
    </layout>)", {40, 60});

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
    waitForRenders();
    QAVO_ImageURL::setTemplateOperations({});
}

TEST(QAVO_TemplateImageItems, TheComposedImageLeavesTheSharedTemplateAsItWas)
{
    QAVO_Template::installImageItemOperations();
    QTemporaryDir dir;
    const auto [card, photo] = cardAndRedPhoto(dir, R"(<layout size="{300, 200}">
    <layer type="image" key="image1" zindex="1" frame="{{0, 0}, {300, 200}}"><autorotate>no</autorotate></layer>
    </layout>)", {60, 40});
    // The job's input template, shared by every item that shows it.
    const QAVO_TemplatePtr shared = QAVO_Template::instanceWithXMLObject(QUrl::fromLocalFile(card));
    ASSERT_TRUE(shared);
    ASSERT_EQ(shared->layers().size(), 1);
    const QVariant before = shared->layers().first()->graphicPath();

    QAVO_ImageURLPtr item = QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(photo));
    item->setTemplate(shared);
    ASSERT_TRUE(spinUntil([&] { return !item->displayedImage().isNull(); }));
    const QImage shown = item->displayedImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_TRUE(isRed(shown.pixel(shown.width() / 2, shown.height() / 2)));
    // The photo went into a copy: the shared template still holds what it held.
    EXPECT_EQ(shared->layers().first()->graphicPath(), before);
    waitForRenders();
    QAVO_ImageURL::setTemplateOperations({});
}
