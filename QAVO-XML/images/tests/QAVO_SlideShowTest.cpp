/*
 * Checks the slide show view: which transition it picks, what its animation description holds,
 * what a frame halfway looks like, and how the view gets from one picture to the next. Some tests
 * only ask the view for its animation, some render single frames from two pictures without a
 * window, and the last kind shows the view and waits on the event loop for the transition to end.
 * Background colour and transition name live in the process-wide user defaults, so the tests share
 * that state. A reset object is therefore the first local of each test.
 */
#include "QAVO_SlideShow.h"

#include "CIContext.h"
#include "CIFilter.h"
#include "CIImage.h"
#include "ControlSnapshot.h"
#include "Defaults.h"

#include <QPainter>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Views write their transition name and colours back to the user defaults; each test leaves them
// as it found them.
struct SlideShowViewDefaultsReset {
    // Runs on an early return from a failed ASSERT too. As the first local it is destroyed last,
    // so what a view writes during its life is cleared after the view is gone.
    ~SlideShowViewDefaultsReset()
    {
        // With the key removed, readers fall back to the default: the first test sees black again
        // once its key is gone.
        for (QLatin1String key : {kPrefSlideshowTransitionNameKey, kPrefFullScreenPreviewColorCodeBackgroundKey,
                                  kPrefSlideshowColorCodeBackgroundKey})
            Defaults::standard().removeObjectForKey(key);
    }
};

QImage solid(QSize size, QColor color)
{
    QImage image(size, QImage::Format_RGBA8888_Premultiplied);
    image.fill(color);
    return image;
}

// A landscape picture with a few shapes, so that each transition's look shows in the artifacts.
QImage scene(QSize size, QColor sky, QColor ground)
{
    QImage image = solid(size, sky);
    QPainter painter(&image);
    // The ground takes the bottom third. At 480 x 270 it starts at y 180 and is 90 high, and the
    // disc sits at (360, 67) with a radius of 33.
    painter.fillRect(QRect(0, size.height() * 2 / 3, size.width(), size.height() / 3), ground);
    painter.setBrush(QColor(250, 240, 200));
    painter.drawEllipse(QPoint(size.width() * 3 / 4, size.height() / 4), size.height() / 8, size.height() / 8);
    return image;
}

} // namespace

TEST(QAVO_SlideShow, KeepsItsOwnBackgroundColour)
{
    const SlideShowViewDefaultsReset reset;
    QAVO_SlideShow show;
    QAVO_FullScreenImageView view;
    EXPECT_TRUE(show.isSlideshow());
    EXPECT_FALSE(view.isSlideshow());
    // Spelled out rather than taken from the constant, so that a changed key shows up here.
    EXPECT_EQ(show.defaultsKeyBackgroundColor(), QStringLiteral("prefSlideshowColorCodeBackground"));
    Defaults::standard().setString(kPrefSlideshowColorCodeBackgroundKey, QStringLiteral("00FF00"));
    // The view existed before the colour was set, so this also proves that the defaults are read
    // when asked. The plain view has a key of its own and stays black.
    EXPECT_EQ(show.backgroundColor(), QColor(Qt::green));
    EXPECT_EQ(view.backgroundColor(), QColor(Qt::black));
    Defaults::standard().removeObjectForKey(kPrefSlideshowColorCodeBackgroundKey);
    EXPECT_EQ(show.backgroundColor(), QColor(Qt::black));
}

TEST(QAVO_SlideShow, RandomDrawsEachListedTransitionAndAnewForEveryChange)
{
    const SlideShowViewDefaultsReset reset;
    QAVO_SlideShow show;
    const QStringList names = QAVO_FullScreenImageView::availableTransitionFilterNames();
    // "accordian" can still be set by name, as the next test does; it is only kept out of this
    // list and so out of the random draw.
    ASSERT_EQ(names.size(), 7);
    EXPECT_FALSE(names.contains(QStringLiteral("accordian")));
    // In the order of the names, since the drawn number is used as an index into this list as
    // well.
    const QStringList filters = {"CIRippleTransition", "CISwipeTransition", "CIDissolveTransition", "CIModTransition",
                                 "CIPageCurlTransition", "CICopyMachineTransition", "CIFlashTransition"};
    // Starting at -1 makes the first draw 0. With a count of 7 the draws run 0 to 6 and then begin
    // at 0 again.
    int draws = 0, last = -1;
    show.setRandomSource([&](int count) {
        ++draws;
        last = (last + 1) % count;
        return last;
    });
    // The random source has to be in place before this call, which already draws the first filter;
    // otherwise last would still be -1 and match no entry below.
    show.setFilterName(QStringLiteral("random"));
    QSet<QString> chosen;
    for (int i = 0; i < names.size(); ++i) {
        ASSERT_TRUE(show.contentsTransitionFilter());
        const QString filter = show.contentsTransitionFilter()->name();
        // Compare before transitionAnimation() is called, because that call draws again and moves
        // last on.
        EXPECT_EQ(filter, filters.value(last));
        // The change of picture plays this filter and draws the next one.
        EXPECT_EQ(show.transitionAnimation().filterName, filter);
        chosen.insert(filter);
    }
    // Seven different filters in seven passes means that none came twice.
    EXPECT_EQ(chosen.size(), 7);

    // A fixed name stays.
    show.setFilterName(QStringLiteral("flash"));
    // Counted after the name is set, so only a draw made by transitionAnimation() could change it.
    const int before = draws;
    show.transitionAnimation();
    EXPECT_EQ(draws, before);
    EXPECT_EQ(show.contentsTransitionFilter()->name(), QStringLiteral("CIFlashTransition"));
}

TEST(QAVO_SlideShow, AnimationsLastTwoSecondsAndUnknownNamesFade)
{
    const SlideShowViewDefaultsReset reset;
    QAVO_SlideShow show;
    // This is the spelling the view knows. The usual one, "accordion", is the unknown name further
    // down and yields an empty filter name.
    show.setFilterName(QStringLiteral("accordian"));
    QAVO_SlideShow::TransitionAnimation animation = show.transitionAnimation();
    EXPECT_EQ(animation.filterName, QStringLiteral("CIAccordionFoldTransition"));
    EXPECT_DOUBLE_EQ(animation.inputs.value(QStringLiteral("inputNumberOfFolds")).toDouble(), 3);
    EXPECT_DOUBLE_EQ(animation.duration, 2);

    show.setFilterName(QStringLiteral("accordion"));
    animation = show.transitionAnimation();
    EXPECT_TRUE(animation.filterName.isEmpty());
    EXPECT_DOUBLE_EQ(animation.duration, 2);
    // Without a filter name the frame is a plain cross-fade: at 0.5 the red is 200 * 0.5 = 100 and
    // so is the blue. Two levels are left for rounding.
    const QImage half = QAVO_SlideShow::renderTransitionFrame(animation, solid({8, 8}, QColor(200, 0, 0)),
                                                              solid({8, 8}, QColor(0, 0, 200)), 0.5);
    EXPECT_NEAR(half.pixelColor(4, 4).red(), 100, 2);
    EXPECT_NEAR(half.pixelColor(4, 4).blue(), 100, 2);
}

TEST(QAVO_SlideShow, TheDissolveFrameMatchesTheDissolveFilter)
{
    const SlideShowViewDefaultsReset reset;
    const QImage from = scene({96, 54}, QColor(90, 150, 220), QColor(60, 140, 60));
    const QImage to = scene({96, 54}, QColor(240, 140, 60), QColor(90, 60, 40));
    QAVO_SlideShow show;
    show.setFilterName(QStringLiteral("dissolve"));
    const QAVO_SlideShow::TransitionAnimation animation = show.transitionAnimation();
    // Both ends and a time in between. Unlike 0.5, where both pictures weigh the same, 0.3 also
    // notices if they are swapped.
    for (double time : {0.0, 0.3, 1.0}) {
        SCOPED_TRACE(time);
        const QImage frame = QAVO_SlideShow::renderTransitionFrame(animation, from, to, time);
        auto filter = CIFilter::filterWithName(QStringLiteral("CIDissolveTransition"));
        filter->setValue(QStringLiteral("inputImage"), QVariant::fromValue(CIImage::imageWithQImage(from)));
        filter->setValue(QStringLiteral("inputTargetImage"), QVariant::fromValue(CIImage::imageWithQImage(to)));
        filter->setValue(QStringLiteral("inputTime"), time);
        // The rectangle fixes the result at 96 x 54 from the origin, so both images can be read at
        // the same x and y.
        const QImage expected = CIContext::render(filter->outputImage(), QRectF(0, 0, 96, 54));
        // Gathers the largest channel difference of the whole frame, so a mismatch gives one
        // failure and not up to 5184. One level is allowed for rounding.
        int most = 0;
        for (int y = 0; y < 54; ++y)
            for (int x = 0; x < 96; ++x) {
                const QColor p = frame.pixelColor(x, y), q = expected.pixelColor(x, y);
                most = std::max({most, std::abs(p.red() - q.red()), std::abs(p.green() - q.green()), std::abs(p.blue() - q.blue())});
            }
        EXPECT_LE(most, 1);
    }
}

TEST(QAVO_SlideShow, PlaysTheTransitionThenShowsTheNewPicture)
{
    const SlideShowViewDefaultsReset reset;
    QAVO_SlideShow show;
    show.setFilterName(QStringLiteral("dissolve"));
    // Sized and shown before the first picture, since a hidden view does not animate. With view
    // and pictures both 320 x 240, (160, 120) is the middle of either.
    show.resize(320, 240);
    show.show();
    show.setImage(solid({320, 240}, QColor(220, 0, 0)));
    EXPECT_FALSE(show.isTransitioning()); // the first picture comes at once

    show.setImage(solid({320, 240}, QColor(0, 0, 220)));
    EXPECT_TRUE(show.isTransitioning());
    // The transition counts as running before its first frame is there, so wait for the frame
    // itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !show.transitionFrame().isNull(); }, 10000));
    const QColor between = show.grab().toImage().pixelColor(160, 120);
    // In a dissolve from red 220 to blue 220 the two always add up to about 220, for example 165 +
    // 55 after a quarter. A sum above 150 rules out a black gap, and blue below 220 rules out the
    // finished picture.
    EXPECT_GT(between.red() + between.blue(), 150);
    EXPECT_LT(between.blue(), 220);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !show.isTransitioning(); }, 10000));
    EXPECT_EQ(show.grab().toImage().pixelColor(160, 120), QColor(0, 0, 220));
}

TEST(QAVO_SlideShow, APictureSetMidwayOrWhileHiddenTakesOver)
{
    const SlideShowViewDefaultsReset reset;
    QAVO_SlideShow show;
    show.setFilterName(QStringLiteral("swipe"));
    show.setImage(solid({40, 30}, Qt::red));
    // There is a picture to leave from, so only being hidden keeps this one from animating.
    show.setImage(solid({40, 30}, Qt::green));
    EXPECT_FALSE(show.isTransitioning()); // hidden: no animation

    show.resize(200, 150);
    show.show();
    show.setImage(solid({40, 30}, Qt::blue));
    ASSERT_TRUE(show.isTransitioning());
    // 100 ms is a twentieth of the two seconds an animation lasts, so yellow arrives while blue is
    // still coming in.
    QTest::qWait(100);
    show.setImage(solid({40, 30}, Qt::yellow));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !show.isTransitioning(); }, 10000));
    // Picture and view are both 4:3 and this is the centre of the view, so the picture covers the
    // point.
    EXPECT_EQ(show.grab().toImage().pixelColor(100, 75), QColor(Qt::yellow));
    EXPECT_EQ(show.image().pixelColor(0, 0), QColor(Qt::yellow));
}

TEST(QAVO_SlideShow, EachTransitionHalfwayIsSavedForALook)
{
    const SlideShowViewDefaultsReset reset;
    const QSize size(480, 270);
    const QImage from = scene(size, QColor(90, 150, 220), QColor(60, 140, 60));
    const QImage to = scene(size, QColor(240, 140, 60), QColor(90, 60, 40));
    QAVO_SlideShow show;
    // Two columns and four rows hold the eight names: 960 x 1080 pixels.
    QImage sheet(size.width() * 2, size.height() * 4, QImage::Format_RGBA8888_Premultiplied);
    sheet.fill(Qt::black);
    QPainter painter(&sheet);
    const QStringList names = {"ripple", "swipe", "dissolve", "mod", "page curl", "copier", "flash", "accordian"};
    for (int i = 0; i < names.size(); ++i) {
        show.setFilterName(names[i]);
        const QImage frame = QAVO_SlideShow::renderTransitionFrame(show.transitionAnimation(), from, to, 0.45);
        // Frames are laid side by side, so one of another size would not fit its tile; the test
        // stops there.
        ASSERT_EQ(frame.size(), size) << names[i].toStdString();
        EXPECT_NE(frame, from) << names[i].toStdString();
        EXPECT_NE(frame, to) << names[i].toStdString();
        // i % 2 is the column and i / 2 the row: "copier", i = 5, goes to (480, 540).
        painter.drawImage(QPoint(i % 2 * size.width(), i / 2 * size.height()), frame);
        painter.setPen(Qt::white);
        // The point is the baseline of the text, so 18 pixels down keeps the letters inside the
        // tile.
        painter.drawText(QPoint(i % 2 * size.width() + 8, i / 2 * size.height() + 18), names[i]);
    }
    // Painting has to be finished before the sheet is read for saving.
    painter.end();
    EXPECT_FALSE(saveControlSnapshot(sheet, QStringLiteral("QAVO_SlideShow_transitions")).isEmpty());
}
