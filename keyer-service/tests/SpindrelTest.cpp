// The importer in process: file admission, the keyer request and the result cache.
#include "Spindrel.h"

#include "CapturedStderr.h"
#include "Fixtures.h"
#include "Logger.h"
#include "NSURL_QAVOXMP.h"
#include "SpindrelBitmaps.h"
#include "SpindrelResultCache.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QUrl>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <vector>
#include <sys/stat.h>

namespace {

using QavoTest::tempPath;

// Writes a 64 x 48 JPEG with a green backing and a red subject in its centre, columns 16 to 47 and
// rows 12 to 35. The tests rely on this layout: pixel (2, 2) is backing and pixel (32, 24) is
// subject, so changing the geometry or colours means changing their probe points too.
QString greenScreenJpeg(const QString& name)
{
    QImage picture(QSize(64, 48), QImage::Format_RGB32);
    picture.fill(QColor(20, 200, 40));
    QPainter painter(&picture);
    painter.fillRect(QRect(16, 12, 32, 24), QColor(200, 30, 30));
    // Painting has to finish before the image is read for saving.
    painter.end();
    const QString path = tempPath(name);
    // JPEG is lossy even at quality 95, which is why the tests compare grey levels with thresholds
    // rather than exact values. EXPECT is used because a fatal ASSERT cannot appear in a function
    // that returns a value.
    EXPECT_TRUE(picture.save(path, "JPEG", 95));
    return path;
}

// The decoded pixels and the properties that describe them. The two belong together: the importer
// takes the dimensions from the "width" and "height" properties, not from the byte array.
struct Photo
{
    QByteArray bitmap;
    QVariantMap properties;
};

Photo decode(const QString& path)
{
    Photo photo;
    photo.bitmap = SpindrelBitmaps::rgbaBitmapDataWithObject(QUrl::fromLocalFile(path), &photo.properties);
    return photo;
}

// Merges settings over properties, a setting replacing a property of the same key. The map is
// taken by value, so the caller's copy stays unchanged and one decoded photo can serve several
// requests.
QVariantMap with(QVariantMap properties, const QVariantMap& settings)
{
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        properties.insert(it.key(), it.value());
    return properties;
}

} // namespace

TEST(SpindrelTest, OnlyRegularLocalFilesAreRead)
{
    const QString regular = greenScreenJpeg(QStringLiteral("regular.jpg"));
    const QString fifo = tempPath(QStringLiteral("regular-fifo.jpg"));
    // mkfifo fails when the path already exists, so the name has to be unused at this point.
    // Opening a FIFO for reading normally blocks until a writer appears; an importer that opened
    // it that way would hang here instead of failing.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString link = tempPath(QStringLiteral("regular-link.jpg"));
    ASSERT_TRUE(QFile::link(regular, link));
    const QString folder = tempPath(QStringLiteral("regular-folder.jpg"));
    ASSERT_TRUE(QDir().mkpath(folder));

    // The regular file is accepted first, with a limit of 1 MiB. The same limit is used for the
    // refusals below, so these cannot be put down to a smaller allowance.
    EXPECT_FALSE(Spindrel::readRegularFile(QUrl::fromLocalFile(regular), 1 << 20).isEmpty());
    EXPECT_TRUE(Spindrel::isRegularLocalFile(QUrl::fromLocalFile(regular)));

    struct Case { QUrl url; const char* why; };
    const Case refused[] = {
        {QUrl::fromLocalFile(fifo), "a FIFO"},
        {QUrl::fromLocalFile(link), "a symlink, even to a photo"},
        {QUrl::fromLocalFile(QStringLiteral("/dev/zero")), "a device"},
        {QUrl::fromLocalFile(folder), "a folder"},
        {QUrl::fromLocalFile(tempPath(QStringLiteral("missing.jpg"))), "a missing file"},
        {QUrl(QStringLiteral("http://example.com/photo.jpg")), "not a file URL"},
        {QUrl(QStringLiteral("file:photo.jpg")), "a relative path"},
    };
    // Both entry points have to agree on each URL: the read returns no bytes and sets an error,
    // and the predicate says no. /dev/zero would never reach an end of file, so a refusal has to
    // come from the file's type, not from reading it.
    for (const Case& c : refused) {
        Error error;
        EXPECT_TRUE(Spindrel::readRegularFile(c.url, 1 << 20, &error).isEmpty()) << c.why;
        EXPECT_TRUE(error) << c.why;
        EXPECT_FALSE(Spindrel::isRegularLocalFile(c.url)) << c.why;
    }
    Error error;
    // The same file that was accepted above is refused once the limit is 10 bytes, and the error
    // code tells this case apart from a wrong file type.
    EXPECT_TRUE(Spindrel::readRegularFile(QUrl::fromLocalFile(regular), 10, &error).isEmpty());
    EXPECT_EQ(error.code(), SpindrelBitmaps::kErrorTooLarge);
}

TEST(SpindrelTest, TheKeyerRequestKeysTheBackingPickedAtAPoint)
{
    const Photo photo = decode(greenScreenJpeg(QStringLiteral("pick.jpg")));
    ASSERT_FALSE(photo.bitmap.isEmpty());
    Spindrel importer;

    // The point is given as fractions of the photo: 0.02 x 64 = 1.28 and 0.02 x 48 = 0.96, which
    // lies in the green border, well away from the subject. In the matte, dark means backing and
    // light means subject.
    const QImage matte = importer.maskImageFromForeground(
        photo.bitmap, with(photo.properties, {{QStringLiteral("colorMatchPoint"), QStringLiteral("{0.02, 0.02}")}}));
    ASSERT_EQ(matte.size(), QSize(64, 48));
    EXPECT_LT(qGray(matte.pixel(2, 2)), 20);       // backing
    EXPECT_GT(qGray(matte.pixel(32, 24)), 235);    // subject

    // Without "url1" nothing is written, and the same settings give the same matte again.
    const QImage again = importer.maskImageFromForeground(
        photo.bitmap, with(photo.properties, {{QStringLiteral("colorMatchPoint"), QStringLiteral("{0.02, 0.02}")}}));
    EXPECT_EQ(again, matte);

    // A zero size gives no matte.
    QVariantMap empty = photo.properties;
    empty.insert(QStringLiteral("width"), 0);
    EXPECT_TRUE(importer.maskImageFromForeground(photo.bitmap, empty).isNull());
    // A size beyond the bitmap gives no matte rather than a read past its end.
    QVariantMap tall = photo.properties;
    // 4800 rows is a hundred times what the bitmap holds, so the claimed size has to be checked
    // against the byte count before any row is read.
    tall.insert(QStringLiteral("height"), 4800);
    EXPECT_TRUE(importer.maskImageFromForeground(photo.bitmap, tall).isNull());
}

TEST(SpindrelTest, AnAreaWithoutStoredRecordsIsIgnored)
{
    const Photo photo = decode(greenScreenJpeg(QStringLiteral("area.jpg")));
    Spindrel importer;
    const QImage plain = importer.maskImageFromForeground(photo.bitmap, photo.properties);
    // The area covers the top or bottom left quarter, 32 x 24 pixels, which includes part of the
    // red subject. Had it been sampled as clean backing the matte could change, so equality with
    // the plain request shows that it had no effect.
    const QImage withArea = importer.maskImageFromForeground(
        photo.bitmap,
        with(photo.properties, {{QStringLiteral("rectCleanBackground"), QStringLiteral("{{0, 0}, {0.5, 0.5}}")}}));
    EXPECT_EQ(withArea, plain);
}

TEST(SpindrelTest, TheWriteBackStoresTheRecordsAndConsumesTheActions)
{
    const QString path = greenScreenJpeg(QStringLiteral("writeback.jpg"));
    const QUrl url = QUrl::fromLocalFile(path);
    const QVariantMap stored{{QStringLiteral("colorMatchPoint"), QStringLiteral("{0.02, 0.02}")},
                             {QStringLiteral("plusMinusMatteValue"), -2},
                             {QStringLiteral("shrinkValue"), 0.5},
                             {QStringLiteral("inputMaskingMap"), QStringLiteral("FR.100.100.100.100")}};
    // The settings go into the file before it is decoded and before the request, so the write-back
    // meets a record that already exists and has to update it.
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(url, QVariantMap{{Spindrel::kRecordSettingsKey, stored}}));
    const Photo photo = decode(path);
    Spindrel importer;
    QVariantMap properties = with(photo.properties, stored);
    // The URL is what turns on the write-back; the request has the same settings as the stored
    // record, plus this key.
    properties.insert(Spindrel::kURLKey, url);
    EXPECT_FALSE(importer.maskImageFromForeground(photo.bitmap, properties).isNull());

    // If the metadata cannot be read back, value_or gives an empty map, and the size checks below
    // then fail with 0 instead of 69.
    const QVariantMap written = NSURL_QAVOXMP::qavoXMP(url).value_or(QVariantMap()).value(Spindrel::kRecordSettingsKey).toMap();
    for (const char* key : {"fixcoef", "bodyCoef", "edgeCoef"})
        EXPECT_EQ(written.value(QLatin1String(key)).toMap().size(), 69) << key;
    // A colour pick and a plus/minus step are actions: their effect is now held in the records,
    // and leaving them stored would apply them again on the next request. The shrink value and the
    // masking map are lasting settings and keep their values.
    EXPECT_FALSE(written.contains(QStringLiteral("colorMatchPoint")));
    EXPECT_FALSE(written.contains(QStringLiteral("plusMinusMatteValue")));
    EXPECT_EQ(written.value(QStringLiteral("shrinkValue")).toDouble(), 0.5);
    EXPECT_EQ(written.value(QStringLiteral("inputMaskingMap")).toString(), QStringLiteral("FR.100.100.100.100"));

    // The next request starts from the written records, with no actions left: it keys the same way.
    const QImage fromRecords = importer.maskImageFromForeground(photo.bitmap, with(photo.properties, written));
    EXPECT_LT(qGray(fromRecords.pixel(2, 2)), 20);
    EXPECT_GT(qGray(fromRecords.pixel(32, 24)), 235);

    // A damaged repetition count is bounded, and the request still ends with a matte.
    QVariantMap damaged = with(photo.properties, written);
    damaged.insert(QStringLiteral("colorPointFineTune"), QStringLiteral("{0.5, 0.5}"));
    // Two billion still fits in a 32-bit int, so the conversion does not reject it; the repetition
    // itself needs a bound. Without one, this request would run for a very long time rather than
    // fail.
    damaged.insert(QStringLiteral("plusMinusSpillValue"), 2000000000);
    EXPECT_FALSE(importer.maskImageFromForeground(photo.bitmap, damaged).isNull());
}

TEST(SpindrelTest, TheCompositeRoadKeysOverTheBackgroundOrBlack)
{
    const Photo photo = decode(greenScreenJpeg(QStringLiteral("composite.jpg")));
    Spindrel importer;
    // The empty second argument means no background is supplied. The result has to have as many
    // bytes as the foreground bitmap.
    const QByteArray overBlack = importer.bitmapDataCompositingForeground(photo.bitmap, {}, photo.properties);
    EXPECT_EQ(overBlack.size(), photo.bitmap.size());
    QVariantMap zero = photo.properties;
    zero.insert(QStringLiteral("height"), 0);
    EXPECT_TRUE(importer.bitmapDataCompositingForeground(photo.bitmap, {}, zero).isEmpty());
}

TEST(SpindrelResultCacheTest, LimitsEvictTheLeastRecentlyUsed)
{
    SpindrelResultCache cache(QStringLiteral("test"));
    cache.setCountLimit(2);
    cache.setTotalCostLimit(100);
    auto entry = [](int n) { return QVariantMap{{QStringLiteral("n"), n}}; };
    cache.setObject(entry(1), QStringLiteral("a"), 10);
    cache.setObject(entry(2), QStringLiteral("b"), 10);
    // This lookup is part of the scenario: reading an entry refreshes its place in the order.
    // Without it a would be the oldest, and adding c would evict a instead of b.
    ASSERT_TRUE(cache.objectForKey(QStringLiteral("a")));   // a is now the most recent
    cache.setObject(entry(3), QStringLiteral("c"), 10);
    EXPECT_FALSE(cache.objectForKey(QStringLiteral("b")));
    EXPECT_TRUE(cache.objectForKey(QStringLiteral("a")));
    EXPECT_EQ(cache.count(), 2);

    // Replacing keeps one entry per key; cost over the total evicts; an entry over the limit is not kept.
    cache.setObject(entry(4), QStringLiteral("a"), 60);
    EXPECT_EQ(cache.objectForKey(QStringLiteral("a"))->value(QStringLiteral("n")).toInt(), 4);
    // The cache holds c at cost 10 and a at cost 60. Adding d at 60 makes three entries, so c
    // goes; the total is then 120, still over 100, so a goes as well and d is left alone at 60.
    cache.setObject(entry(5), QStringLiteral("d"), 60);
    EXPECT_FALSE(cache.objectForKey(QStringLiteral("a")));
    // A cost of 101 could not fit even in an empty cache. The entry is turned away without
    // evicting d, which would gain nothing.
    cache.setObject(entry(6), QStringLiteral("e"), 101);
    EXPECT_FALSE(cache.objectForKey(QStringLiteral("e")));
    EXPECT_TRUE(cache.objectForKey(QStringLiteral("d")));

    // The service's own cache has its documented limits.
    EXPECT_EQ(Spindrel::cache().name(), QStringLiteral("com.vantorel.Spindrel.results"));
    EXPECT_EQ(Spindrel::cache().countLimit(), 16u);
    EXPECT_EQ(Spindrel::cache().totalCostLimit(), 0x10000000u);
}

TEST(SpindrelTest, StoredAreasAndDefocusBeyondThePhotoAreBounded)
{
    const Photo photo = decode(greenScreenJpeg(QStringLiteral("bounded.jpg")));
    Spindrel importer;
    // The records of a first request, so that the areas act.
    const QString path = greenScreenJpeg(QStringLiteral("bounded-records.jpg"));
    QVariantMap first = with(photo.properties, {{QStringLiteral("colorMatchPoint"), QStringLiteral("{0.02, 0.02}")}});
    // The records are written to a second file, while the pixels come from the first; both hold
    // the same picture. The colour pick is consumed by this request, so the records reused below
    // carry no pending action.
    first.insert(Spindrel::kURLKey, QUrl::fromLocalFile(path));
    ASSERT_FALSE(importer.maskImageFromForeground(photo.bitmap, first).isNull());
    const QVariantMap records = NSURL_QAVOXMP::qavoXMP(QUrl::fromLocalFile(path))
                                    .value_or(QVariantMap())
                                    .value(Spindrel::kRecordSettingsKey)
                                    .toMap();
    ASSERT_TRUE(records.contains(QStringLiteral("fixcoef")));

    // Rectangles sampled over whole pixel rows and columns of the photo, however far they reach.
    struct Case { const char* rect; int visits; };
    const Case cases[] = {
        {"{{0, 1e13}, {0.1, 0.1}}", 7},        // the last row, columns 0 to 6
        {"{{0, 0}, {1e300, 1e300}}", 64 * 48},  // the whole photo
        {"{{0.5, 0.5}, {0.01, 0.01}}", 1},
        {"{{nan, 0}, {0.5, 0.5}}", -1},          // refused: no samples, no log line
        {"{{0, 0}, {inf, 0.5}}", -1},
        {"{{-1, 0}, {3, 3}}", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rect);
        // A fresh capture for each case keeps the log line of an earlier rectangle from satisfying
        // a later check.
        CapturedStderr captured;
        const QImage matte = importer.maskImageFromForeground(
            photo.bitmap, with(photo.properties, with(records, {{QStringLiteral("rectCleanBackground"), c.rect}})));
        // Flushing has to come before reading the text, or lines still held by the logger could be
        // missed.
        Logger::flush();
        const QString log = captured.text();
        // A refused rectangle drops the area but not the request: a full-size matte is expected in
        // every case.
        EXPECT_EQ(matte.size(), QSize(64, 48));
        if (c.visits < 0)
            EXPECT_FALSE(log.contains(QLatin1String("unique samples"))) << log.toStdString();
        else
            EXPECT_TRUE(log.contains(QStringLiteral("in %1 pixels").arg(c.visits))) << log.toStdString();
    }

    // A defocus beyond what the photo can hold is held to the largest that still blurs it (said once),
    // so the photo is keyed; only a radius that is negative or no number is refused.
    const auto matteWithDefocus = [&](const QVariant& radius) {
        return importer.maskImageFromForeground(photo.bitmap, with(photo.properties, {{QStringLiteral("defocusValue"), radius}}));
    };
    CapturedStderr captured;
    const QImage held = matteWithDefocus(20000);
    ASSERT_FALSE(held.isNull());
    EXPECT_EQ(held, matteWithDefocus(64));
    // The oversized radius is requested a second time so that the count below can show the message
    // is not repeated. The request for 64 between them is within bounds and cannot match the text,
    // which names 20000.
    EXPECT_FALSE(matteWithDefocus(20000).isNull());
    Logger::flush();
    EXPECT_EQ(captured.text().count(QStringLiteral("the defocus 20000 is held to 64, the largest that blurs a 64 x 48 photo")), 1)
        << captured.text().toStdString();
    EXPECT_FALSE(matteWithDefocus(30).isNull());
    // QVariant turns "wide" into 0 with a failed conversion flag, so the value alone would look
    // like a harmless radius; the refusal depends on noticing the failure. NaN needs its own test
    // too, because it compares false with any bound.
    for (const QVariant& refused : {QVariant(-1), QVariant(std::nan("")), QVariant(QStringLiteral("wide"))})
        EXPECT_TRUE(matteWithDefocus(refused).isNull()) << refused.toString().toStdString();
}

TEST(SpindrelTest, TheResultCacheGivesTheBuffersOfItsRepliesBack)
{
    SpindrelResultCache cache(QStringLiteral("test"));
    std::vector<QVariantMap> given;
    // The handler receives each object as it leaves the cache, and the order of the calls is
    // recorded here. It refers to a vector that is destroyed before the cache, so the cache is
    // emptied before the test ends.
    cache.setRemovalHandler([&](QVariantMap object) { given.push_back(std::move(object)); });
    cache.setCountLimit(1);
    cache.setObject({{QStringLiteral("dataFinal"), QByteArray("a")}}, QStringLiteral("a"), 1);
    cache.setObject({{QStringLiteral("dataFinal"), QByteArray("b")}}, QStringLiteral("b"), 1);   // evicts a
    cache.setObject({{QStringLiteral("dataFinal"), QByteArray("c")}}, QStringLiteral("b"), 1);   // replaces b
    // Eviction, replacement and explicit removal are the three ways out tried here. Replacement
    // hands over the old object, so b arrives second and c, stored under the same key, comes only
    // with this removal.
    cache.removeObjectForKey(QStringLiteral("b"));
    // Fatal on a mismatch, since the checks below index the first three elements.
    ASSERT_EQ(given.size(), 3u);
    EXPECT_EQ(given[0].value(QStringLiteral("dataFinal")).toByteArray(), QByteArray("a"));
    EXPECT_EQ(given[1].value(QStringLiteral("dataFinal")).toByteArray(), QByteArray("b"));
    EXPECT_EQ(given[2].value(QStringLiteral("dataFinal")).toByteArray(), QByteArray("c"));
    EXPECT_EQ(cache.count(), 0);
}
