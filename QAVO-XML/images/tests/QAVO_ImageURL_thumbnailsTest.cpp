/*
 * Checks how photos become thumbnails: the size rules and crop marks, the fitting of a picture
 * into its target, the disk cache with its keys and pruning, and the renders that items run in the
 * background. Tests of the static helpers compare results directly, while item tests spin the
 * event loop and count "thumbnail" change notifications to learn how many renders landed. The
 * cache folder and the standard defaults are shared between tests, so pruning allows for entries
 * it did not write and changed defaults are removed again.
 */
#include "QAVO_ImageURL.h"

#include "Defaults.h"
#include "Fixtures.h"
#include "Paths.h"
#include "SpinUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using QavoTest::tempPath;

namespace {

QString photo(const QString& name, QSize size = {60, 40})
{
    const QString path = tempPath(name);
    // A file left from an earlier run is removed first, so the photo is always written anew.
    QFile::remove(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    EXPECT_TRUE(QavoTest::makeJpeg(path, size));
    return path;
}

// Accepts near-red as well as pure red, so blended line edges and a colour such as FF0001 pass,
// while white fails on green and blue.
bool isRed(QRgb pixel)
{
    return qRed(pixel) > 200 && qGreen(pixel) < 60 && qBlue(pixel) < 60;
}

} // namespace

TEST(QAVO_ImageURLThumbnails, ThumbnailSizeIsAtLeast192)
{
    // One side below 192 replaces both: 300 x 150 gives 192 x 192, not 300 x 192.
    EXPECT_EQ(QAVO_ImageURL::sizeThumbnailFor({300, 150}), QSizeF(192, 192));
    EXPECT_EQ(QAVO_ImageURL::sizeThumbnailFor({400, 300}), QSizeF(400, 300));
    EXPECT_EQ(QAVO_ImageURL::sizeThumbnailFor({0, 0}), QSizeF(192, 192));
}

TEST(QAVO_ImageURLThumbnails, ThePoolHandsOutTwiceTheProcessorsInRotation)
{
    const int count = QAVO_ImageURL::renderingQueueCount();
    EXPECT_EQ(count, 2 * std::max(1, QThread::idealThreadCount()));
    QList<QByteArray> labels;
    // Two full rounds are drawn, so the step from the last index back to 0 is seen wherever the
    // rotation starts. With 8 processors the count is 16 and 32 labels are taken.
    for (int i = 0; i < 2 * count; ++i)
        labels.append(QAVO_ImageURL::renderingQueue().label());
    // Whatever index the rotation stands at, the labels run on by one and wrap.
    const int start = labels.first().mid(QByteArray("rendering.thumbnail.").size()).toInt();
    for (int i = 0; i < labels.size(); ++i)
        EXPECT_EQ(labels[i], QByteArray("rendering.thumbnail.") + QByteArray::number((start + i) % count));
    EXPECT_EQ(QAVO_ImageURL::atomicQueue().label(), QByteArray("shared.rendering.thumbnail"));
}

TEST(QAVO_ImageURLThumbnails, CropMarksBoundTheRegionOfTheRatio)
{
    struct Case
    {
        QSize size;
        double ratio;
        bool vertical;
        int first, second;   // where the two lines lie (x or y)
    };
    // At 1.25 the 3000 x 2000 picture keeps a width of 2000 * 1.25 = 2500, so the lines stand at
    // 250 and 2750. At 2.0 it keeps a height of 3000 / 2 = 1500, giving 250 and 1750. For the
    // portrait picture the ratio is turned as well: the height is 2000 * 1.25 = 2500.
    const Case cases[] = {{{3000, 2000}, 1.25, true, 250, 2750},
                          {{3000, 2000}, 2.0, false, 250, 1750},
                          {{2000, 3000}, 1.25, false, 250, 2750}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratio);
        QImage plain(c.size, QImage::Format_RGB32);
        plain.fill(Qt::white);
        const QImage marked = QAVO_ImageURL::imageAddingCropMarks(plain, c.ratio, 1.0, false, Qt::red);
        ASSERT_EQ(marked.size(), c.size);
        // The fixed coordinate runs along the lines, so each one is sampled at its midpoint while
        // the position moves across it.
        const int middle = (c.vertical ? c.size.height() : c.size.width()) / 2;
        auto at = [&](int position) {
            return c.vertical ? marked.pixel(position, middle) : marked.pixel(middle, position);
        };
        EXPECT_TRUE(isRed(at(c.first)));
        EXPECT_TRUE(isRed(at(c.second)));
        // Neither the space between the lines nor the strip 20 pixels outside the first may be
        // red, so the marks are lines and not a filled area.
        EXPECT_FALSE(isRed(at((c.first + c.second) / 2)));
        EXPECT_FALSE(isRed(at(c.first - 20)));
    }
    QImage square(3000, 2000, QImage::Format_RGB32);
    square.fill(Qt::white);
    // The picture's own ratio is 1.5, and 1.505 is close enough to need no marks. The equal cache
    // key shows that the same pixels come back without a copy.
    EXPECT_EQ(QAVO_ImageURL::imageAddingCropMarks(square, 1.505, 1.0, false, Qt::red).cacheKey(), square.cacheKey());
}

TEST(QAVO_ImageURLThumbnails, PreProcessingFitsCentredAndTurnsToTheTarget)
{
    const QString path = photo(QStringLiteral("preprocess/landscape.jpg"), {3000, 2000});
    const QUrl url = QUrl::fromLocalFile(path);
    struct Case
    {
        QSizeF target;
        QRectF extent;
    };
    // The origin of each extent is the centring margin. For 192 x 192 the photo shrinks to 192 x
    // 128, leaving (192 - 128) / 2 = 32 above and below. For 200 x 400 it is turned to 2000 x 3000
    // first and becomes 200 x 300, with a margin of 50.
    const Case cases[] = {{{192, 192}, {0, 32, 192, 128}},
                          {{200, 400}, {0, 50, 200, 300}},    // turned to portrait first
                          {{600, 600}, {0, 100, 600, 400}}};  // Lanczos above 300 each way
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.width());
        const CIImage image = QAVO_ImageURL::imagePreProcess(url, c.target);
        ASSERT_FALSE(image.isNull());
        EXPECT_NEAR(image.extent().x(), c.extent.x(), 0.5);
        EXPECT_NEAR(image.extent().y(), c.extent.y(), 0.5);
        EXPECT_NEAR(image.extent().width(), c.extent.width(), 0.5);
        EXPECT_NEAR(image.extent().height(), c.extent.height(), 0.5);
        const QImage raster = QAVO_ImageURL::rasterOf(image);
        // The raster covers the extent only; the margins of the target are not part of it.
        EXPECT_EQ(raster.size(), c.extent.size().toSize());
    }
    // Nothing to read: nothing comes out.
    EXPECT_TRUE(QAVO_ImageURL::imagePreProcess(QUrl::fromLocalFile(tempPath(QStringLiteral("missing.jpg"))), {192, 192}).isNull());
    const QString svg = tempPath(QStringLiteral("preprocess/drawing.svg"));
    QFile file(svg);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    file.close();
    // The drawing exists and is well-formed, yet it is turned down just like the missing file.
    EXPECT_TRUE(QAVO_ImageURL::imagePreProcess(QUrl::fromLocalFile(svg), {192, 192}).isNull());
}

// ---- The disk cache -------------------------------------------------------------------------------

TEST(QAVO_ImageURLThumbnails, TheCacheFolderIsPrivate)
{
    const QString folder = QAVO_ImageURL::cachesDirectory();
    EXPECT_EQ(folder, QDir(Paths::userCaches()).filePath(QStringLiteral("Vantorel/QAVO")));
    struct stat info {};
    // The folder has to exist as soon as cachesDirectory() has returned its path.
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so none of those
    // may be set either.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST(QAVO_ImageURLThumbnails, ARewriteWithinTheSameSecondGivesANewKeyAndPicture)
{
    const QString path = photo(QStringLiteral("cache/rewritten.jpg"));
    const QByteArray encoded = QFile::encodeName(path);
    // Access and modification time are pinned to one known second and nanosecond, so later steps
    // can change one part of the key's input at a time.
    timespec times[2] = {{1750000000, 100}, {1750000000, 100}};
    ASSERT_EQ(::utimensat(AT_FDCWD, encoded.constData(), times, 0), 0);
    QAVO_ImageURLPtr item = QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(path));
    // The fraction of the size is cut off in the key: 192.9 ends up as 192, the same entry as a
    // plain 192 x 192.
    const QString first = item->cacheKeyForSize({192.9, 192});
    ASSERT_FALSE(first.isEmpty());
    EXPECT_TRUE(first.endsWith(QStringLiteral(".192_192")));

    QImage red(40, 30, QImage::Format_ARGB32);
    red.fill(Qt::red);
    item->cacheImageOfSize(red, {192, 192});
    EXPECT_EQ(item->cachedImageOfSize({192, 192}).pixel(5, 5), QColor(Qt::red).rgba());

    // The same second, another nanosecond: a rotation that kept the seconds is a new picture.
    times[0].tv_nsec = times[1].tv_nsec = 200;
    ASSERT_EQ(::utimensat(AT_FDCWD, encoded.constData(), times, 0), 0);
    EXPECT_NE(item->cacheKeyForSize({192, 192}), first);
    // The red picture was stored under the earlier key, so the changed photo no longer finds it.
    EXPECT_TRUE(item->cachedImageOfSize({192, 192}).isNull());
    // A rewrite that keeps the time to the nanosecond but not the size.
    times[0].tv_nsec = times[1].tv_nsec = 100;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("tail");
    file.close();
    // Appending moves the modification time, so it is put back after the file is closed. Only the
    // four extra bytes then tell this state from the first one.
    ASSERT_EQ(::utimensat(AT_FDCWD, encoded.constData(), times, 0), 0);
    EXPECT_NE(item->cacheKeyForSize({192, 192}), first);
    // Another file at the same time is another key too.
    EXPECT_NE(QAVO_ImageURL::cacheKeyForFile(photo(QStringLiteral("cache/other.jpg")), {192, 192}), first);
    EXPECT_TRUE(QAVO_ImageURL::cacheKeyForFile(tempPath(QStringLiteral("cache/none.jpg")), {192, 192}).isEmpty());
    spinFor(100);
}

TEST(QAVO_ImageURLThumbnails, DamagedAndHostileEntriesCountAsMissing)
{
    const QString folder = QAVO_ImageURL::cachesDirectory();
    const QString damaged = QDir(folder).filePath(QStringLiteral("damaged.png"));
    QFile file(damaged);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The PNG signature is right but what follows is no valid chunk, so the file looks like a PNG
    // until it is decoded.
    file.write(QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(100, 'x'));
    file.close();
    EXPECT_TRUE(QAVO_ImageURL::cachedImageForKey(QStringLiteral("damaged")).isNull());
    // The failed lookup also deletes the damaged file, so the entry can be written again.
    EXPECT_FALSE(QFileInfo::exists(damaged));

    // Keys that would leave the folder are no keys; a link is not followed.
    QImage picture(4, 4, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    QAVO_ImageURL::cacheImage(picture, QStringLiteral("../escape"));
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("../escape.png"))));
    const QString outside = tempPath(QStringLiteral("outside.png"));
    // The link's target is a readable picture, so a null result below comes from the link and not
    // from the content.
    ASSERT_TRUE(picture.save(outside));
    ASSERT_TRUE(QFile::link(outside, QDir(folder).filePath(QStringLiteral("linked.png"))));
    EXPECT_TRUE(QAVO_ImageURL::cachedImageForKey(QStringLiteral("linked")).isNull());
    // Unlike the damaged entry, the file behind the link has to survive the lookup.
    EXPECT_TRUE(QFileInfo::exists(outside));
}

TEST(QAVO_ImageURLThumbnails, PruningRemovesTheLeastRecentlyUsedEntries)
{
    QImage picture(64, 64, QImage::Format_ARGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            picture.setPixel(x, y, qRgba(x * 4, y * 4, (x * y) & 255, 255));   // does not compress away
    const QString folder = QAVO_ImageURL::cachesDirectory();
    qint64 entryBytes = 0;
    for (int i = 0; i < 6; ++i) {
        const QString key = QStringLiteral("prune-%1").arg(i);
        QAVO_ImageURL::cacheImage(picture, key);
        const QString path = QDir(folder).filePath(key + QStringLiteral(".png"));
        entryBytes = QFileInfo(path).size();
        // Set after the write, which would otherwise leave the current time. The times rise by one
        // second an entry, so prune-0 starts as the oldest and prune-5 as the newest.
        timespec times[2] = {{1600000000 + i, 0}, {1600000000 + i, 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
    }
    // Entry 0 was used last.
    EXPECT_FALSE(QAVO_ImageURL::cachedImageForKey(QStringLiteral("prune-0")).isNull());
    // Entries left by other tests count towards the limit too, so their size is added to the room
    // allowed below.
    qint64 others = 0;
    for (const QFileInfo& info : QDir(folder).entryInfoList({QStringLiteral("*.png")}, QDir::Files))
        if (!info.fileName().startsWith(QStringLiteral("prune-")))
            others += info.size();
    // Six equal entries meet room for three. After the lookup of prune-0 the oldest are 1, 2 and
    // 3, so 1 and 2 have to go, while 0 and 5 are the most recently used and stay.
    QAVO_ImageURL::pruneCache(others + 3 * entryBytes);
    EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("prune-0.png"))));
    EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("prune-5.png"))));
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("prune-1.png"))));
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("prune-2.png"))));
}

// ---- Renders --------------------------------------------------------------------------------------

TEST(QAVO_ImageURLThumbnails, ThumbnailIsRenderedOffTheMainThread)
{
    const QString path = photo(QStringLiteral("render/thumb.jpg"), {600, 400});
    QAVO_ImageURLPtr item = QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(path));
    // The first call of thumbnail() starts the render and returns null; the repeated calls only
    // poll until it lands.
    ASSERT_TRUE(spinUntil([&] { return !item->thumbnail().isNull(); }));
    // 600 x 400 fitted into the default 192 x 192 keeps its ratio: 192 x 128.
    EXPECT_EQ(item->thumbnail().size(), QSize(192, 128));
    EXPECT_FALSE(item->isRenderingThumbnail());

    // The displayed image at thumbnail size goes into the cache and comes from it next time.
    EXPECT_TRUE(item->cachedImageOfSize(item->sizeThumbnail()).isNull());
    // Called for its effect: it starts the render that fills the cache, and the returned image is
    // ignored.
    item->displayedImage2();
    ASSERT_TRUE(spinUntil([&] { return !item->cachedImageOfSize(item->sizeThumbnail()).isNull(); }));
    // The cache entry may be there before the render is struck off the list, so both are awaited
    // before asking again.
    ASSERT_TRUE(spinUntil([&] { return item->isRendering().isEmpty(); }));
    EXPECT_EQ(item->displayedImage2().size(), QSize(192, 128));

    // An unreadable photo leaves the thumbnail as it was and clears the flag.
    QAVO_ImageURLPtr broken = QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(tempPath(QStringLiteral("render/none.jpg"))));
    EXPECT_TRUE(broken->thumbnail().isNull());
    // A failed render delivers no picture to wait for, so the cleared flag is the sign that it has
    // ended.
    ASSERT_TRUE(spinUntil([&] { return !broken->isRenderingThumbnail(); }));
    EXPECT_TRUE(broken->thumbnail().isNull());
}

TEST(QAVO_ImageURLThumbnails, AChangeOfTheMarkColourReRendersEveryItemOnce)
{
    Defaults::standard().setBool(QAVO_ImageURL::kPrefQavoPreviewerModeKey, true);
    // Same-named photos on two cards.
    const QString first = photo(QStringLiteral("cardA/IMG_0001.jpg"), {300, 200});
    const QString second = photo(QStringLiteral("cardB/IMG_0001.jpg"), {300, 200});
    QList<QAVO_ImageURLPtr> items{QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(first)),
                                  QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(second))};
    QList<int> renders{0, 0};
    for (int i = 0; i < items.size(); ++i) {
        items[i]->setShowCropMarks(true);
        items[i]->thumbnail();   // shown, as a cell on screen asks for it
        // The item is also the context object, so the counting runs on the item's thread and the
        // connection ends with the item.
        QObject::connect(items[i].get(), &QAVO_ImageURL::didChangeValueForKey, items[i].get(),
                         [&renders, i](const QString& key) { renders[i] += key == QLatin1String("thumbnail"); });
    }
    spinFor(400);   // creation's own renders
    // Counting restarts once the first renders have settled, so only those caused by the colour
    // change are seen.
    renders = {0, 0};
    Defaults::standard().setString(QAVO_ImageURL::kPrefThumbnailCropMarksColorCodeKey, QStringLiteral("FF0000"));
    // Two changes without a turn of the event loop between them have to lead to one render for
    // each item, and that render uses the later colour.
    Defaults::standard().setString(QAVO_ImageURL::kPrefThumbnailCropMarksColorCodeKey, QStringLiteral("FF0001"));
    ASSERT_TRUE(spinUntil([&] { return renders[0] >= 1 && renders[1] >= 1; }));
    // Further time after the first notification, so that a surplus second render would be counted.
    spinFor(300);
    EXPECT_EQ(renders, QList<int>({1, 1}));
    for (const QAVO_ImageURLPtr& item : items) {
        EXPECT_EQ(item->colorCodeCropMarks(), QStringLiteral("FF0001"));
        // 300 x 200 is 1.5 already: no marks at 1.5; the default ratio is 1.5.
        EXPECT_EQ(item->thumbnail().size(), QSize(192, 128));
    }
    Defaults::standard().setDouble(QAVO_ImageURL::kPrefThumbnailCropMarksAspectRatioKey, 1.25);
    // The items already have thumbnails, so waiting for a non-null one would end at once; a fixed
    // time lets the new ratio take effect.
    spinFor(300);
    const QImage marked = items[0]->thumbnail();
    // 192 x 128 at 1.25: vertical lines at (192 - 160) / 2 = 16 and 176.
    EXPECT_TRUE(isRed(marked.pixel(16, 64)));
    // The defaults outlive this test, so its changes are taken back. Removing them is a change
    // too, and the closing wait lets the renders it causes run while the items still exist.
    Defaults::standard().removeObjectForKey(QAVO_ImageURL::kPrefThumbnailCropMarksAspectRatioKey);
    Defaults::standard().removeObjectForKey(QAVO_ImageURL::kPrefThumbnailCropMarksColorCodeKey);
    Defaults::standard().removeObjectForKey(QAVO_ImageURL::kPrefQavoPreviewerModeKey);
    spinFor(200);
}

TEST(QAVO_ImageURLThumbnails, AnItemRendersNothingUntilItsThumbnailIsAskedFor)
{
    const QString path = photo(QStringLiteral("deferred/IMG_0001.jpg"), {600, 400});
    QAVO_ImageURLPtr item = QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(path));
    int renders = 0;
    QObject::connect(item.get(), &QAVO_ImageURL::didChangeValueForKey, item.get(),
                     [&renders](const QString& key) { renders += key == QLatin1String("thumbnail"); });
    // Creation's refreshes and a layout's preferred size decode nothing for a photo never shown.
    item->setThumbnailPreferredSize({400, 300});
    item->refresh();
    spinFor(300);
    // Neither the new size nor the refresh may announce a thumbnail, as nobody has asked for one
    // yet.
    EXPECT_EQ(renders, 0);
    EXPECT_FALSE(item->isThumbnailWanted());

    // Asked once, it renders at the stored size, and later sizes and refreshes re-render it.
    EXPECT_TRUE(item->thumbnail().isNull());
    ASSERT_TRUE(spinUntil([&] { return !item->thumbnail().isNull(); }));
    // The size set before the first request was kept: 600 x 400 fitted into 400 x 300 is 400 wide,
    // where the default would give 192.
    EXPECT_EQ(item->thumbnail().width(), 400);
    item->setThumbnailPreferredSize({200, 200});
    ASSERT_TRUE(spinUntil([&] { return item->thumbnail().width() == 200; }));
    // One render at 400 and one at 200; the calls made before the first request add none.
    EXPECT_EQ(renders, 2);
}

TEST(QAVO_ImageURLThumbnails, AskingWhileARenderIsUnderWayStartsNoSecondRender)
{
    const QString path = photo(QStringLiteral("inflight/IMG_0001.jpg"), {600, 400});
    QAVO_ImageURLPtr item = QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(path));
    int renders = 0;
    QObject::connect(item.get(), &QAVO_ImageURL::didChangeValueForKey, item.get(),
                     [&renders](const QString& key) { renders += key == QLatin1String("thumbnail"); });
    // A render started by hand counts as under way: the cell that asks meanwhile waits for it, so
    // no render of the item is left running once its thumbnail has landed.
    item->generateThumbnail();
    // The flag is raised before generateThumbnail() returns, which is how the request on the next
    // line knows that a render is under way.
    EXPECT_TRUE(item->isRenderingThumbnail());
    EXPECT_TRUE(item->thumbnail().isNull());
    ASSERT_TRUE(spinUntil([&] { return !item->thumbnail().isNull(); }));
    // The flag has to be down by the time the thumbnail can be seen.
    EXPECT_FALSE(item->isRenderingThumbnail());
    spinFor(300);
    EXPECT_EQ(renders, 1);

    // Two renders under way (a refresh during a render) clear the flag only when the last lands.
    item->generateThumbnail();
    // Unlike a request through thumbnail(), a second explicit start is not merged with the first.
    // Both renders land and announce themselves, taking the count from 1 to 3.
    item->generateThumbnail();
    EXPECT_TRUE(item->isRenderingThumbnail());
    ASSERT_TRUE(spinUntil([&] { return renders == 3; }));
    EXPECT_FALSE(item->isRenderingThumbnail());
}
