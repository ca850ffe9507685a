// Photos for the keyer: decoded by the programs' one decoder (platform/imageio) into upright 16-bit
// sRGB, into the photo-sized buffers the resident service keeps between requests.

#include "SpindrelBitmaps.h"
#include "SpindrelBitmaps_p.h"

#include "ImageSource.h"
#include "LargeBuffer.h"

#include <mutex>
#include <vector>

namespace SpindrelDecode {

bool failWith(Error* error, qint64 code, const QString& text)
{
    return fail(error, Error::kCocoaDomain, code, text);
}

// --- kept rasters ------------------------------------------------------------------------------------

namespace {

// Smaller buffers come cheaply from the allocator; only photo-sized ones are kept.
constexpr qsizetype kKeptRasterMinimum = 8 << 20;
// Two requests' worth of 24-megapixel working rasters.
constexpr qsizetype kKeptRasterTotal = 1024LL << 20;

struct RasterPool
{
    std::mutex mutex;
    std::vector<QByteArray> kept;   // oldest first
    qsizetype total = 0;
};

RasterPool& rasterPool()
{
    static RasterPool* pool = new RasterPool;   // threads may still give rasters back while the process exits
    return *pool;
}

} // namespace

QByteArray allocateRaster(qsizetype bytes)
{
    if (bytes >= kKeptRasterMinimum) {
        RasterPool& pool = rasterPool();
        std::lock_guard lock(pool.mutex);
        // The best fit that wastes at most a quarter: a kept photo buffer is not spent on a small reply.
        auto best = pool.kept.end();
        for (auto it = pool.kept.begin(); it != pool.kept.end(); ++it)
            if (it->capacity() >= bytes && it->capacity() <= bytes + bytes / 4
                && (best == pool.kept.end() || it->capacity() < best->capacity()))
                best = it;
        if (best != pool.kept.end()) {
            QByteArray raster = std::move(*best);
            pool.kept.erase(best);
            pool.total -= raster.capacity();
            raster.resize(bytes);
            return raster;
        }
    }
    return LargeBuffer::uninitialized(bytes);
}

void recycleRaster(QByteArray raster)
{
    if (raster.capacity() < kKeptRasterMinimum || !raster.isDetached() || raster.capacity() > kKeptRasterTotal)
        return;
    RasterPool& pool = rasterPool();
    std::lock_guard lock(pool.mutex);
    pool.total += raster.capacity();
    pool.kept.push_back(std::move(raster));
    while (pool.total > kKeptRasterTotal) {
        pool.total -= pool.kept.front().capacity();
        pool.kept.erase(pool.kept.begin());
    }
}

void releaseRasters()
{
    RasterPool& pool = rasterPool();
    std::lock_guard lock(pool.mutex);
    pool.kept.clear();
    pool.total = 0;
}

// --- decoding ----------------------------------------------------------------------------------------

namespace {

bool decodeOpened(const ImageSource& source, UprightPhoto* photo, Error* error, QSize atLeast)
{
    if (!source.isValid())
        return false;
    int reduction = 1;
    if (atLeast.isValid() && !atLeast.isEmpty()) {
        // The reduction is worked out in the stored orientation, the size asked for is upright.
        const int orientation = source.orientation();
        reduction = ImageSource::reductionFor(source.pixelSize(), orientation >= 5 && orientation <= 8 ? atLeast.transposed()
                                                                                                          : atLeast);
    }
    ImageSource::DecodeOptions options;
    options.upright = true;
    options.reduction = reduction;
    options.format = ImageSource::PixelFormat::RGBA16;
    options.allocate = allocateRaster;
    ImageSource::Raster raster = source.decodeRaster(options, error);
    if (raster.isNull()) {
        *photo = {};
        return false;
    }
    photo->width = raster.width;
    photo->height = raster.height;
    photo->rgba = std::move(raster.pixels);
    return true;
}

} // namespace

bool decodeUprightPhoto(const QByteArray& encoded, UprightPhoto* photo, Error* error, QSize atLeast)
{
    return decodeOpened(ImageSource::openData(encoded, error), photo, error, atLeast);
}

bool decodePhotoSource(const QVariant& source, UprightPhoto* photo, Error* error, QSize atLeast)
{
    return decodeOpened(ImageSource::openObject(source, error), photo, error, atLeast);
}

} // namespace SpindrelDecode
