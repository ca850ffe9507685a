// The template area's full-screen views: the preview on the last screen, the slide show of the
// browser's photos and the comparison of photos, with screens that the test adds and removes.
#include "EditorTemplateViewController.h"

#include "EditorTestSupport.h"
#include "QAVO_FullScreenImageView.h"
#include "QAVO_Output.h"

#include "ControlSnapshot.h"
#include "Defaults.h"
#include "TimeScale.h"

#include <QFile>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace editortest;

namespace {

// The second screen starts where this one ends, at x = 1280, and comes last in the lists the tests
// pass, which makes it the one the preview must choose.
const QRect kMainScreen(0, 0, 1280, 800);
const QRect kSecondScreen(1280, 0, 1920, 1080);

// A photo well over the whole layout.
QAVO_TemplatePtr wellLayout(QSizeF size = {480, 320})
{
    const QAVO_TemplatePtr root = layout(size);
    // The well has the layout's own rectangle, (0, 0, 480, 320) by default, so the photo's area is
    // the whole rendered image.
    imageLayer(root, QRectF(QPointF(0, 0), size), QStringLiteral("image1"))->setAutorotate(false);
    return root;
}

} // namespace

// Opens the preview twice: the first window goes by the button, the second by removing its screen.
// In between, stepping to the next effect has to render the photo again.
TEST(EditorTemplateViewController_fullscreen, ThePreviewCoversTheLastScreenAndClosesWhenItGoes)
{
    // Declared before the area, so that the screens are in place when it is built and are still
    // there while it is torn down; locals are destroyed in reverse order.
    Screens screens({kMainScreen, kSecondScreen});
    Area area;
    area.load(wellLayout());
    // The photo is 320 × 240 and the layout 480 × 320, so the size of the image shown tells a
    // rendered template from the bare photo.
    const QUrl photo = QUrl::fromLocalFile(area.photo(QStringLiteral("preview.jpg")));
    QSignalSpy titles(area.area, &QAVO_TemplateViewController::buttonTitleFullScreenPreviewChanged);
    EXPECT_EQ(area.area->buttonTitleFullScreenPreview(), QStringLiteral("Fullscreen Preview"));

    QSignalSpy shown(area.area, &EditorTemplateViewController::fullScreenImageShown);
    area.area->fullScreenPreviewImage(photo, nullptr, false, nullptr);   // through the current template
    QWidget* window = area.area->windowFullScreenPreview();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->geometry(), kSecondScreen);
    EXPECT_EQ(area.area->buttonTitleFullScreenPreview(), QStringLiteral("Exit Fullscreen"));
    // wait() notices only signals that come after it starts; the count covers an image that was
    // shown before that.
    ASSERT_TRUE(shown.wait(scaledTimeoutMs(20000)) || shown.count() > 0);
    QAVO_FullScreenImageView* view = area.area->fullScreenImageView();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->urlImage(), photo);
    // The photo went into the well of a copy: the template shown is left alone.
    EXPECT_EQ(view->image().size(), QSize(480, 320));
    EXPECT_FALSE(area.area->templateObject()->hasAnyImageLayerSet());

    // The right arrow steps to the next photo effect and renders again.
    Defaults::standard().setString(EditorTemplateViewController::kSelectedPhotoEffectKey, QStringLiteral("none"));
    // imageNext() returns the stored action, and the second pair of parentheses runs it.
    view->imageNext()();
    // The expected name comes from the same function that orders the effects, so the test holds
    // when effects are added or moved.
    EXPECT_EQ(Defaults::standard().stringForKey(EditorTemplateViewController::kSelectedPhotoEffectKey),
              QAVO_Output::photoEffectFollowing(QStringLiteral("none")));
    // The spy still counts the first image, so the second signal is the one for the new effect.
    ASSERT_TRUE(spinUntil([&] { return shown.count() >= 2; }, 20000));

    // The preview button toggles the window off.
    QPushButton button;
    area.area->showFullscreenPreview(&button);
    EXPECT_FALSE(area.area->windowFullScreenPreview());
    EXPECT_EQ(area.area->buttonTitleFullScreenPreview(), QStringLiteral("Fullscreen Preview"));

    // Unplugged, the second screen takes the preview with it.
    area.area->fullScreenPreviewImage(photo, nullptr, false, nullptr);
    ASSERT_TRUE(area.area->windowFullScreenPreview());
    // Announces the change at once, and the window has to be gone when the call returns; nothing
    // here waits.
    screens.removeLast();
    EXPECT_FALSE(area.area->windowFullScreenPreview());
    EXPECT_FALSE(area.area->fullScreenImageView());
    // Open, toggle off, open again and unplug each change the title; three is the least the test
    // accepts.
    EXPECT_GE(titles.count(), 3);
    Defaults::standard().removeObjectForKey(EditorTemplateViewController::kSelectedPhotoEffectKey);
}

TEST(EditorTemplateViewController_fullscreen, AnAlternateTemplateThatDoesNotReadGivesTheCurrentOne)
{
    Screens screens({kMainScreen, kSecondScreen});
    Area area;
    area.load(wellLayout({300, 200}));
    const QString broken = area.dir.filePath(QStringLiteral("broken.xml"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Cut off inside a tag, so the file exists but cannot be parsed as XML.
    file.write("<data><template");
    file.close();
    Defaults::standard().setURL(EditorTemplateViewController::kAlternatePreviewTemplateKey, QUrl::fromLocalFile(broken));
    QSignalSpy shown(area.area, &EditorTemplateViewController::fullScreenImageShown);
    area.area->fullScreenPreviewImage(QUrl::fromLocalFile(area.photo(QStringLiteral("alt.jpg"))), nullptr, true, nullptr);
    // The alternate mode and its title follow the URL that is set, even though the file behind it
    // cannot be read.
    EXPECT_TRUE(area.area->isUsingAlternateTemplate());
    EXPECT_EQ(area.area->buttonTitleFullScreenPreview(), QStringLiteral("Exit From Alternate Template Fullscreen"));
    ASSERT_TRUE(shown.wait(scaledTimeoutMs(20000)) || shown.count() > 0);
    // 300 × 200 is the size of the current template, which shows that it was drawn in place of the
    // broken one.
    EXPECT_EQ(area.area->fullScreenImageView()->image().size(), QSize(300, 200));

    // No URL set: the current template, and no alternate.
    Defaults::standard().removeObjectForKey(EditorTemplateViewController::kAlternatePreviewTemplateKey);
    area.area->fullScreenPreviewImage(QUrl(), nullptr, true, nullptr);
    EXPECT_FALSE(area.area->isUsingAlternateTemplate());
}

// Checks first how the neighbours of a photo are found, with wrap-around at both ends, and then
// that a running show takes the same path.
TEST(EditorTemplateViewController_fullscreen, ASlideShowStartedOnTheThirdOfFivePhotosGoesOnWithTheFourthFifthAndFirst)
{
    Screens screens({kMainScreen, kSecondScreen});
    Area area;
    QList<QUrl> photos;
    for (int number = 1; number <= 5; ++number) {
        photos.append(QUrl::fromLocalFile(area.photo(QStringLiteral("slide%1.jpg").arg(number), {160, 120})));
        // The area reads its photos from the host's browser, so the order of this list is the
        // order of the slides.
        area.host->browser.items.append(QAVO_ImageURL::initWithURL(photos.last()));
    }
    EXPECT_EQ(area.area->nextImageBeforeImage(photos.first()), photos.last());
    EXPECT_EQ(area.area->nextImageAfterImage(photos.last()), photos.first());
    // A photo the browser does not hold has no neighbour, so the first photo is taken.
    EXPECT_EQ(area.area->nextImageAfterImage(QUrl::fromLocalFile(QStringLiteral("/elsewhere.jpg"))), photos.first());

    area.load(wellLayout({320, 240}));
    area.area->setUrlImage(photos.at(2));
    // Set before the show begins, and short so that four slides pass well within the time limit.
    Defaults::standard().setDouble(EditorTemplateViewController::kSlideshowTransitionDelayKey, 0.3);
    area.area->beginSlideShow();
    QAVO_FullScreenImageView* view = area.area->fullScreenImageView();
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->isSlideshow());
    EXPECT_EQ(area.area->buttonTitleFullScreenPreview(), QStringLiteral("Exit Slideshow"));
    // Starts with the slide already on screen. The polling below adds a URL only when it differs
    // from the last one, so a slide seen on many passes is recorded once.
    QList<QUrl> seen{view->urlImage()};
    ASSERT_TRUE(spinUntil(
        [&] {
            if (view->urlImage() != seen.last())
                seen.append(view->urlImage());
            return seen.size() >= 4;
        },
        30000));
    // Indexes 2, 3, 4 and then 0: after the fifth photo the show wraps to the first.
    EXPECT_EQ(seen, (QList<QUrl>{photos.at(2), photos.at(3), photos.at(4), photos.at(0)}));

    // Starting again while it shows only brings it forward.
    area.area->beginSlideShow();
    EXPECT_EQ(area.area->fullScreenImageView(), view);
    area.area->viewDidDisappear();
    EXPECT_FALSE(area.area->windowFullScreenPreview());
    Defaults::standard().removeObjectForKey(EditorTemplateViewController::kSlideshowTransitionDelayKey);
}

// Checks the slots on the template alone, for a wide and a tall area, and then renders three
// plain-coloured photos to see that each lands in its own slot.
TEST(EditorTemplateViewController_fullscreen, ThreePhotosComparedOnALandscapeScreenGetSlotsOfAThirdEach)
{
    struct Case
    {
        QSizeF area;
        QSizeF slot;
        QPointF step;
    };
    // The longer side is divided: 1920 / 3 = 640, side by side in the wide area and stacked in the
    // tall one.
    for (const Case& entry : {Case{{1920, 1080}, {640, 1080}, {640, 0}}, Case{{1080, 1920}, {1080, 640}, {0, 640}}}) {
        const QAVO_TemplatePtr compared = EditorTemplateViewController::compareTemplate(
            {QUrl::fromLocalFile(QStringLiteral("/a.jpg")), QUrl::fromLocalFile(QStringLiteral("/b.jpg")), QUrl::fromLocalFile(QStringLiteral("/c.jpg"))},
            entry.area);
        const QList<QAVO_TemplatePtr> slots = compared->layers();
        ASSERT_EQ(slots.size(), 3);
        for (int i = 0; i < 3; ++i) {
            // In the wide area the third slot (i = 2) starts at x = 1280 and ends at 1920, so the
            // slots fill the area without gaps.
            EXPECT_EQ(slots.at(i)->frame(), QRectF(entry.step * i, entry.slot));
            EXPECT_EQ(slots.at(i)->gravity(), QStringLiteral("resizeAspect"));
            EXPECT_FALSE(slots.at(i)->autorotate().toBool());
        }
        // resizeAspect keeps a photo's ratio and leaves parts of its slot uncovered; the black
        // background shows there.
        EXPECT_TRUE(compared->hasBackground());
        EXPECT_EQ(compared->backgroundColorCode(), QStringLiteral("000000"));
    }

    Screens screens({kMainScreen, QRect(1280, 0, 1920, 1080)});
    Area area;
    area.load(wellLayout());
    QList<QAVO_ImageURL*> items;
    // Owns the items, while the other list holds bare pointers to them; it has to live as long as
    // the comparison may use them.
    QList<QAVO_ImageURLPtr> kept;
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
    for (const QColor& colour : colours) {
        QImage picture(300, 200, QImage::Format_RGB32);
        picture.fill(colour);
        const QString path = area.dir.filePath(colour.name().mid(1) + QStringLiteral(".jpg"));
        ASSERT_TRUE(picture.save(path));
        kept.append(QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(path)));
        items.append(kept.last().get());
    }
    QSignalSpy shown(area.area, &EditorTemplateViewController::fullScreenImageShown);
    area.area->compareImageItems(items, nullptr);
    ASSERT_TRUE(shown.wait(scaledTimeoutMs(20000)) || shown.count() > 0);
    QAVO_FullScreenImageView* view = area.area->fullScreenImageView();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->image().size(), QSize(1920, 1080));
    // The probes are the slot centres: x = 320, 960 and 1600 at half of 1080. A 300 × 200 photo
    // fitted to 640 wide is about 427 high, so it covers them. The limit is 200 and not 255
    // because JPEG does not keep colours exactly.
    EXPECT_GT(view->image().pixelColor(320, 540).red(), 200);
    EXPECT_GT(view->image().pixelColor(960, 540).green(), 200);
    EXPECT_GT(view->image().pixelColor(1600, 540).blue(), 200);
    EXPECT_FALSE(saveControlSnapshot(view->image(), QStringLiteral("template-area-compare-three")).isEmpty());

    // An empty list leaves the comparison.
    area.area->compareImageItems({}, nullptr);
    EXPECT_FALSE(area.area->windowFullScreenPreview());
}
