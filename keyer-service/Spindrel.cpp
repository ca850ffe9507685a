/*
 * Turns photo files into keyed TIFF replies: a cut-out, a cut-out with its mask, or a composite
 * over a background. Each import reads the file through readRegularFile, decodes it to a bitmap,
 * merges the bitmap's properties with the photo's settings, keys it and packs the result. Two
 * things are shared between requests: the slots that bound parallel work, and the result cache,
 * which only the plain cut-out uses. The work is done inside a slot, and the slot is given back
 * before the reply callback runs. An empty reply means failure.
 */
#include "Spindrel.h"

#include "Logger.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_Dispatch.h"
#include "NSURL_QAVOXMP.h"
#include "Plist.h"
#include "SpindrelBitmaps.h"
#include "SpindrelMaskAreas.h"
#include "SpindrelResultCache.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <semaphore>
#include <sys/stat.h>
#include <unistd.h>

const QString Spindrel::kRecordSettingsKey = QStringLiteral("CKZorvanta");
// Used in three places: the dictionary inside a sidecar, the fast key's settings inside a photo's
// record, and the settings stored with a cache entry.
const QString Spindrel::kSidecarSettingsKey = QStringLiteral("CKSettings");
const QString Spindrel::kDataFinalKey = QStringLiteral("dataFinal");
const QString Spindrel::kURLKey = QStringLiteral("url1");
const QString Spindrel::kFileIdentityKey = QStringLiteral("fileIdentity");

namespace {

using Clock = std::chrono::steady_clock;

// 16 MiB; a larger sidecar is refused before a buffer is made for it.
constexpr qint64 kMaxSidecarBytes = 16LL * 1024 * 1024;

// Each request holds several full-size 16-bit buffers; these slots bound how many do at once.
std::counting_semaphore<Spindrel::kMaxConcurrentRequests> gRequestSlots(Spindrel::kMaxConcurrentRequests);

// Holds one slot for the length of a scope; the constructor blocks until one is free. It cannot be
// copied, because a copy would release the same slot twice.
struct RequestSlot
{
    RequestSlot() { gRequestSlots.acquire(); }
    ~RequestSlot() { gRequestSlots.release(); }
    RequestSlot(const RequestSlot&) = delete;
    RequestSlot& operator=(const RequestSlot&) = delete;
};

double secondsBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// t0 to t1 is reading and keying, t1 to t2 packing, t2 to t3 handing over the reply. Times of 0,
// 1.2, 1.5 and 1.6 seconds log 1.20 for the composite, 0.30 for packing, then 1.50, 0.10 and a
// total of 1.60.
void logTimings(Clock::time_point t0, Clock::time_point t1, Clock::time_point t2, Clock::time_point t3)
{
    Logger::setError(QString::asprintf("Image composite completed in %.2f", secondsBetween(t0, t1)));
    Logger::setError(QString::asprintf("Image pkging completed in %.2f", secondsBetween(t1, t2)));
    Logger::setError(QString::asprintf("Image Import completed in %.2f and transferred in %.2f (total %.2f)",
                                       secondsBetween(t0, t2), secondsBetween(t2, t3), secondsBetween(t0, t3)));
}

// The bitmap's own values (size, layout, colour space) must survive a merge with settings read
// from the photo or its sidecar.
QVariantMap mergedProperties(const QVariantMap& bitmapProperties, const QList<std::optional<QVariantMap>>& settings)
{
    QVariantMap merged = bitmapProperties;
    // Later dictionaries win: given sidecar and record, a key found in both takes the record's
    // value.
    for (const auto& dictionary : settings)
        if (dictionary)
            for (auto it = dictionary->cbegin(); it != dictionary->cend(); ++it)
                merged.insert(it.key(), it.value());
    // A URL from the settings is dropped here, so a caller that needs one has to insert its own
    // after the merge.
    merged.remove(Spindrel::kURLKey);
    for (auto it = bitmapProperties.cbegin(); it != bitmapProperties.cend(); ++it)
        merged.insert(it.key(), it.value());
    return merged;
}

std::optional<QVariantMap> sidecarSettings(const QUrl& url, bool logFailure)
{
    // The suffix is added to the full name, so photo.jpg has its sidecar in photo.jpg.plist.
    const QUrl sidecar = QUrl::fromLocalFile(url.toLocalFile() + QStringLiteral(".plist"));
    Error error;
    const QByteArray bytes = Spindrel::readRegularFile(sidecar, kMaxSidecarBytes, &error);
    QVariant value;
    // An empty file reads without an error, so one is made here to give the log below something to
    // say.
    if (!bytes.isEmpty())
        value = Plist::fromData(bytes, &error);
    else if (!error)
        error = Error(Plist::kErrorDomain, Plist::kReadCorruptError, QStringLiteral("The sidecar is empty."));
    if (value.typeId() != QMetaType::QVariantMap) {
        if (logFailure)
            Logger::setError(QStringLiteral("%1 %2").arg(QStringLiteral("-[Spindrel ckSettingsForURL:]"),
                                                         Logger::escaped(error.localizedDescription())));
        return std::nullopt;
    }
    // A sidecar that parses but has no settings dictionary counts as having no settings, and
    // nothing is logged.
    const QVariant settings = value.toMap().value(Spindrel::kSidecarSettingsKey);
    if (settings.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return settings.toMap();
}

std::optional<QVariantMap> recordSettings(const QUrl& url)
{
    const auto record = NSURL_QAVOXMP::qavoXMP(url);
    if (!record)
        return std::nullopt;
    // Without the keyer's own dictionary the record gives nothing, even if it holds settings of
    // the fast key.
    const QVariant settings = record->value(Spindrel::kRecordSettingsKey);
    if (settings.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    QVariantMap keyer = settings.toMap();
    // A photo has one set of override areas. A record whose areas were painted only into the fast
    // key's settings (the workflow canvas, before the keyer's copy was kept too) is keyed with those.
    const QString mapKey = SpindrelMaskAreas::kInputMaskingMapKey;
    // A map of the keyer's own is kept even when it is an empty string; only a missing or
    // non-string value is filled in.
    if (keyer.value(mapKey).typeId() != QMetaType::QString) {
        const QVariant fastKey = record->value(Spindrel::kSidecarSettingsKey);
        const QVariant map = fastKey.typeId() == QMetaType::QVariantMap ? fastKey.toMap().value(mapKey) : QVariant();
        if (map.typeId() == QMetaType::QString)
            keyer.insert(mapKey, map);
    }
    return keyer;
}

Spindrel::FileIdentity identityOf(const struct stat& info)
{
    // The time is widened to 64 bits before it is multiplied, then counted in nanoseconds: 2
    // seconds and 5 nanoseconds give 2000000005.
    return {quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
            qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

// The upright photo, decoded once into the bitmap the keyer read, cut out by the mask, as TIFF.
QByteArray maskedPhotoTiff(const QByteArray& bitmap, const QVariantMap& properties, const QImage& mask)
{
    return SpindrelBitmaps::maskedImageTiffData(SpindrelBitmaps::imageOverBitmapData(bitmap, properties), mask);
}

// The keyer's matte shaped by the mask areas of the settings: the final 8-bit grey mask.
QImage shapedMask(const QImage& matte, const std::optional<QVariantMap>& settings)
{
    return SpindrelMaskAreas::maskImageFromImage(matte, settings.value_or(QVariantMap()));
}

} // namespace

// The text form is what a cache entry stores and what a lookup compares, so a change of its layout
// must serve both.
QString Spindrel::FileIdentity::toString() const
{
    return QStringLiteral("%1:%2:%3:%4").arg(device).arg(inode).arg(size).arg(modified);
}

bool Spindrel::isRegularLocalFile(const QUrl& url, Error* error, FileIdentity* identity)
{
    Error failure;
    // With a limit of 0 nothing is read: success returns an empty but non-null array and failure a
    // null one, so isNull tells them apart.
    const bool regular = !readRegularFile(url, 0, &failure, identity).isNull() || !failure;
    return regular ? true : fail(error, failure);
}

// Returns the whole file, or nothing with *error set. An empty file also gives empty bytes but no
// error, so a caller that cares must look at both. *identity is written only on success.
QByteArray Spindrel::readRegularFile(const QUrl& url, qint64 maxBytes, Error* error, FileIdentity* identity)
{
    if (!url.isLocalFile() || !QDir::isAbsolutePath(url.toLocalFile())) {
        fail(error, Error::kCocoaDomain, SpindrelBitmaps::kErrorUnsupported,
             QStringLiteral("“%1” is not a local file.").arg(url.toString()));
        return {};
    }
    const QString path = url.toLocalFile();
    // No symlink is followed and a FIFO does not block the open; what is not a regular file is refused.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fail(error, Error::fromErrno(errno, path));
        return {};
    }
    struct stat info{};
    QByteArray bytes;
    // The check is made on the open descriptor, not on the path, so it holds for the very file
    // that is read below even if the name is given to another one meanwhile.
    if (::fstat(fd, &info) != 0) {
        fail(error, Error::fromErrno(errno, path));
    } else if (!S_ISREG(info.st_mode)) {
        fail(error, Error::kCocoaDomain, SpindrelBitmaps::kErrorUnsupported,
             QStringLiteral("“%1” is not a regular file.").arg(path));
    } else if (maxBytes == 0) {
        bytes = QByteArray("");   // only the check was asked for
        if (identity)
            *identity = identityOf(info);
    } else if (info.st_size > maxBytes) {
        fail(error, Error::kCocoaDomain, SpindrelBitmaps::kErrorTooLarge, QStringLiteral("“%1” is too large.").arg(path));
    } else {
        // A photo-sized buffer kept between requests; give it back with SpindrelBitmaps::recycleBitmap.
        bytes = SpindrelBitmaps::workingBitmap(qsizetype(info.st_size));
        qsizetype done = 0;
        // read may deliver less than asked for, so it is repeated until the size seen by fstat is
        // reached. An interrupted call is tried again; end of file or an error leaves the loop
        // with too few bytes.
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        // Part of a photo is never returned: a file that became shorter fails as a whole.
        if (done != bytes.size()) {
            fail(error, Error::kCocoaDomain, SpindrelBitmaps::kErrorUnreadable, QStringLiteral("“%1” changed while it was read.").arg(path));
            bytes = QByteArray();
        } else if (identity) {
            *identity = identityOf(info);
        }
    }
    ::close(fd);
    return bytes;
}

SpindrelResultCache& Spindrel::cache()
{
    // Made on the first call and never deleted, so a delayed removal that runs while the process
    // ends still finds it.
    static SpindrelResultCache* results = [] {
        auto* made = new SpindrelResultCache(QStringLiteral("com.vantorel.Spindrel.results"));
        made->setCountLimit(kResultCacheCountLimit);
        made->setTotalCostLimit(kResultCacheTotalCostLimit);
        // A reply nobody holds any more becomes the buffer of a later one: fresh photo-sized memory
        // costs more in page faults than writing the reply.
        made->setRemovalHandler([](QVariantMap entry) {
            // take moves the bytes out of the entry instead of sharing them, so the entry keeps no
            // reference to the buffer that is passed on.
            QByteArray data = entry.take(kDataFinalKey).toByteArray();
            entry.clear();
            SpindrelBitmaps::recycleBitmap(std::move(data));
        });
        return made;
    }();
    return *results;
}

void Spindrel::setResultCacheCountLimit(quint64 countLimit, quint64 totalCostLimit)
{
    // Both limits are replaced together; the first use of cache() sets the defaults, and these
    // calls then override them.
    cache().setCountLimit(countLimit);
    cache().setTotalCostLimit(totalCostLimit);
}

// The record in the photo comes first, and the sidecar is read only when the record gives nothing
// or an empty dictionary. The two are not merged here, unlike in
// importCKImageOverClearResultWithImageAndMask. No value means that the photo has no settings.
std::optional<QVariantMap> Spindrel::ckSettingsForURL(const QUrl& url)
{
    Error error;
    if (!isRegularLocalFile(url, &error)) {
        Logger::setError(QStringLiteral("-[Spindrel ckSettingsForURL:] %1").arg(Logger::escaped(error.localizedDescription())));
        return std::nullopt;
    }
    if (const auto settings = recordSettings(url); settings && !settings->isEmpty())
        return settings;
    return sidecarSettings(url, true);
}

void Spindrel::importCKImageOverClear(const QUrl& url, const DataReply& result)
{
    // The settings are looked up again for each request, so once they are edited the cached reply
    // no longer matches and the photo is keyed anew.
    importCKImageOverClearSettings(url, ckSettingsForURL(url), result);
}

// Calls result once, before returning, whether the reply comes from the cache or is made now.
// Without settings the photo is keyed with the bitmap's properties alone, and the cache is neither
// asked nor filled.
void Spindrel::importCKImageOverClearSettings(const QUrl& url, const std::optional<QVariantMap>& settings,
                                              const DataReply& result)
{
    const auto t0 = Clock::now();
    const QString key = url.toLocalFile();
    // The key is captured by value because the removal runs after this function has returned.
    const auto scheduleRemoval = [key] {
        MRVKLN_Coalesce::runOnceForKeyAfterWaiting(key, MRVKLN_Dispatch::dispatchQueueGlobal(), kResultCacheExpiry,
                                                   [key] { Spindrel::cache().removeObjectForKey(key); });
    };
    // A photo replaced under the same name is another photo: the entry must be of this very file.
    FileIdentity identity;
    if (settings && isRegularLocalFile(url, nullptr, &identity)) {
        // The entry must match in settings and in file identity; the path alone is not enough.
        // This copy ends with the block, so it does not hold on to the buffer when a stale entry
        // is removed below.
        const auto entry = cache().objectForKey(key);
        if (entry && entry->value(kSidecarSettingsKey).toMap() == *settings
            && entry->value(kFileIdentityKey).toString() == identity.toString()) {
            result(entry->value(kDataFinalKey).toByteArray());
            Logger::setError(QString::asprintf("Cached CKImage transferred in %.2f", secondsBetween(t0, Clock::now())));
            scheduleRemoval();
            return;
        }
    }

    // A stale entry for the path goes now: its reply's buffer can then take the new reply.
    if (cache().objectForKey(key))
        cache().removeObjectForKey(key);

    QByteArray reply;
    Clock::time_point t1, t2;
    {
        RequestSlot slot;
        Error error;
        // identity is filled again from the descriptor that is read here, so the new cache entry
        // describes the bytes that were keyed and not those of the earlier check.
        QByteArray photo = readRegularFile(url, SpindrelBitmaps::kMaxFileBytes, &error, &identity);
        QVariantMap properties;
        QByteArray bitmap = photo.isEmpty() ? QByteArray()
                                            : SpindrelBitmaps::rgbaBitmapDataWithObject(photo, &properties, &error);
        // The file's bytes are not needed after decoding; handing the buffer back now makes it
        // available while the matte is made.
        SpindrelBitmaps::recycleBitmap(std::move(photo));

        QImage mask;
        if (!bitmap.isEmpty()) {
            const QImage matte = maskImageFromForeground(bitmap, mergedProperties(properties, {settings}));
            // A null matte gives a null mask, which skips the packing and leaves the reply empty.
            mask = matte.isNull() ? QImage() : shapedMask(matte, settings);
        } else {
            Logger::setError(QStringLiteral("-[Spindrel importCKImageOverClear:result:] no bitmap: %1")
                                 .arg(Logger::escaped(error.localizedDescription())));
        }
        t1 = Clock::now();
        if (!mask.isNull())
            reply = maskedPhotoTiff(bitmap, properties, mask);
        t2 = Clock::now();
        // Only now may the bitmap go: the TIFF above is made from the same pixels that were keyed.
        SpindrelBitmaps::recycleBitmap(std::move(bitmap));
    }
    // The caller is served before the cache is filled. Failures are not stored, so the next
    // request tries again. The cost of an entry is the size of its reply in bytes.
    result(reply);
    if (settings && !reply.isEmpty())
        cache().setObject({{kDataFinalKey, reply}, {kSidecarSettingsKey, *settings}, {kFileIdentityKey, identity.toString()}},
                          key, quint64(reply.size()));
    logTimings(t0, t1, t2, Clock::now());
    scheduleRemoval();
}

void Spindrel::importCKImageOverClearResultWithImageAndMask(const QUrl& url, const ImageAndMaskReply& result)
{
    const auto t0 = Clock::now();
    QVariantMap reply;
    Clock::time_point t1, t2;
    {
        RequestSlot slot;
        Error error;
        QByteArray photo = readRegularFile(url, SpindrelBitmaps::kMaxFileBytes, &error);
        std::optional<QVariantMap> sidecar;
        std::optional<QVariantMap> record;
        QVariantMap properties;
        QByteArray bitmap;
        if (!photo.isEmpty()) {
            // Settings are read only once the photo itself could be read. A missing sidecar is not
            // logged here, as the record may supply the settings.
            sidecar = sidecarSettings(url, false);
            record = recordSettings(url);
            bitmap = SpindrelBitmaps::rgbaBitmapDataWithObject(photo, &properties, &error);
        }
        SpindrelBitmaps::recycleBitmap(std::move(photo));
        QImage mask;
        if (!bitmap.isEmpty()) {
            // Sidecar first, record second, so the record wins where both have a key; the bitmap's
            // own values win over both.
            QVariantMap keyerProperties = mergedProperties(properties, {sidecar, record});
            // The write-back goes to the photo asked for, never to a file named in its settings.
            keyerProperties.insert(kURLKey, url);
            const QImage matte = maskImageFromForeground(bitmap, keyerProperties);
            // The record's override areas shape the editor's mask as they shape the final render's,
            // so the editor shows what will be printed.
            std::optional<QVariantMap> areas = sidecar;
            // Starts from the sidecar and lays the record over it: a sidecar with map A and a
            // threshold, and a record with map B, give map B and the threshold. With neither, the
            // matte is shaped with an empty dictionary.
            if (record) {
                if (!areas)
                    areas.emplace();
                for (auto it = record->cbegin(); it != record->cend(); ++it)
                    areas->insert(it.key(), it.value());
            }
            mask = matte.isNull() ? QImage() : shapedMask(matte, areas);
        } else {
            Logger::setError(QStringLiteral("-[Spindrel importCKImageOverClear:resultWithImageAndMask:] no bitmap: %1")
                                 .arg(Logger::escaped(error.localizedDescription())));
        }
        t1 = Clock::now();
        if (!mask.isNull()) {
            const QByteArray image = maskedPhotoTiff(bitmap, properties, mask);
            const QByteArray maskData = tiffDataFromImage(mask);
            // Image and mask are sent together or not at all; if either fails, the reply stays an
            // empty map.
            if (!image.isEmpty() && !maskData.isEmpty())
                reply = {{QStringLiteral("image"), image}, {QStringLiteral("mask"), maskData}};
        }
        t2 = Clock::now();
        SpindrelBitmaps::recycleBitmap(std::move(bitmap));
    }
    result(reply);
    logTimings(t0, t1, t2, Clock::now());
}

void Spindrel::importImage(const QUrl& foreground, const QUrl& background, const DataReply& result)
{
    const auto t0 = Clock::now();
    QByteArray reply;
    Clock::time_point t1 = t0, t2;
    {
        RequestSlot slot;
        Error error;
        const QByteArray photo = readRegularFile(foreground, SpindrelBitmaps::kMaxFileBytes, &error);
        QVariantMap properties;
        const QByteArray bitmap = photo.isEmpty() ? QByteArray()
                                                  : SpindrelBitmaps::rgbaBitmapDataWithObject(photo, &properties, &error);
        // Only the sidecar is asked here, not the photo's record. Without sidecar settings no
        // composite is made and the reply is empty.
        const std::optional<QVariantMap> sidecar = photo.isEmpty() ? std::nullopt : sidecarSettings(foreground, false);
        if (!bitmap.isEmpty() && sidecar) {
            const QByteArray backgroundPhoto = readRegularFile(background, SpindrelBitmaps::kMaxFileBytes, &error);
            // The background is decoded against the foreground's properties, as the two are
            // combined in one bitmap. If it cannot be read, an empty bitmap is passed on.
            const QByteArray backgroundBitmap =
                backgroundPhoto.isEmpty()
                    ? QByteArray()
                    : SpindrelBitmaps::rgbaBitmapDataWithObjectMatchingPoperties(backgroundPhoto, properties, &error);
            const QByteArray composite =
                bitmapDataCompositingForeground(bitmap, backgroundBitmap, mergedProperties(properties, {sidecar}));
            t1 = Clock::now();
            QVariantMap imageProperties = properties;
            // The composite keeps the foreground's properties except for the alpha entry, which is
            // replaced in a copy.
            imageProperties.insert(SpindrelBitmaps::kAlphaInfoKey, 0x1005);
            const QImage image = SpindrelBitmaps::imageFromBitmapData(composite, imageProperties);
            // A reply is TIFF data or nil; raw pixels would be misread as an image by the caller.
            if (!image.isNull())
                reply = tiffDataFromImage(image);
        } else {
            // Sets the end of the keying step on this path too, so the logged times stay in order.
            t1 = Clock::now();
        }
        t2 = Clock::now();
    }
    result(reply);
    logTimings(t0, t1, t2, Clock::now());
}

// Neither argument is read and result is not called, so a caller must not wait for it;
// ServiceDelegate sends no reply for this operation.
void Spindrel::adjustCKSettings(const QVariant& object, const std::function<void(const QVariant&)>& result)
{
    Q_UNUSED(object);
    Q_UNUSED(result);
}
