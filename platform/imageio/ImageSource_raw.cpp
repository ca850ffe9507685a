// Camera raw files through libraw: demosaiced into sRGB, at full or half size. The preview JPEG a
// raw file carries is never used.

#include "ImageSource_p.h"

#include <libraw/libraw.h>

#include <cstring>
#include <exception>
#include <memory>

namespace ImageDecode {

namespace {

// libraw's flip (dcraw's) as an EXIF orientation.
int orientationForFlip(int flip)
{
    // The flip is a set of bits: 1 mirrors left to right, 2 mirrors top to bottom, 4 swaps the
    // axes. So 3 is both mirrors, a half turn (EXIF 3), and 6 is a quarter turn clockwise (EXIF
    // 6). 0 and unknown values fall to 1, not turned.
    switch (flip) {
    case 1: return 2;
    case 2: return 4;
    case 3: return 3;
    case 4: return 5;
    case 5: return 8;
    case 6: return 6;
    case 7: return 7;
    default: return 1;
    }
}

bool signatureAt(const QByteArray& data, qsizetype offset, const char* signature, qsizetype length)
{
    // The size is tested first, so short data gives false and nothing is read past its end: 8
    // bytes at offset 4 need at least 12. The length is passed in because some signatures contain
    // zero bytes, where a string function would stop.
    return data.size() >= offset + length && std::memcmp(data.constData() + offset, signature, size_t(length)) == 0;
}

// Opens the file in libraw and checks its size before anything is unpacked.
bool open(LibRaw& raw, const QByteArray& data, Error* error)
{
    // Set before the file is opened so that it holds for the unpacking too. Other parameters stay
    // as the caller set them.
    raw.imgdata.params.max_raw_memory_mb = 1024;
    // libraw goes on reading from this buffer while it unpacks, so the data must outlive the
    // LibRaw object.
    const int status = raw.open_buffer(const_cast<char*>(data.constData()), size_t(data.size()));
    if (status != LIBRAW_SUCCESS)
        return failWith(error, ImageSource::kErrorCorrupt,
                        QStringLiteral("The camera raw picture cannot be opened: %1").arg(QString::fromLatin1(libraw_strerror(status))));
    // Both sizes count: the raw one includes the sensor's border and decides what unpacking needs,
    // the other is the visible area. The second is checked only if the first passes.
    return checkSize(raw.imgdata.sizes.raw_width, raw.imgdata.sizes.raw_height, error)
        && checkSize(raw.imgdata.sizes.width, raw.imgdata.sizes.height, error);
}

} // namespace

bool looksLikeCameraRaw(const QByteArray& data)
{
    // Raw formats of their own shape; TIFF-shaped ones (digital negatives, CR2) are told apart by
    // the caller.
    return signatureAt(data, 4, "ftypcrx ", 8)          // Canon CR3
        || signatureAt(data, 0, "FUJIFILMCCD-RAW", 15)  // Fujifilm RAF
        || signatureAt(data, 0, "IIRO", 4) || signatureAt(data, 0, "IIRS", 4) || signatureAt(data, 0, "MMOR", 4)
        || signatureAt(data, 0, "IIU\0", 4)              // Panasonic RW2
        || signatureAt(data, 6, "HEAPCCDR", 8)           // Canon CRW
        || signatureAt(data, 0, "\0MRM", 4)              // Minolta MRW
        || signatureAt(data, 0, "FOVb", 4);              // Sigma X3F
}

bool readRawHeader(const QByteArray& data, Header* header, Error* error)
{
    try {
        // A LibRaw object is large, so it lives on the heap rather than on the stack.
        auto raw = std::make_unique<LibRaw>(0);
        if (!open(*raw, data, error))
            return false;
        const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
        // Taken before the sizes are adjusted: `sizes` refers to libraw's live data, and the
        // adjustment replaces its flip with the user's 0, which would report every picture as not
        // turned.
        const int flip = sizes.flip;
        // The picture as it comes out of the demosaicing, not turned: the visible area with the
        // pixel aspect applied.
        raw->imgdata.params.user_flip = 0;
        // Works out the output sizes without unpacking any pixels. With flip 6 a 6000 x 4000
        // sensor is reported as 6000 x 4000 with orientation 6, not as 4000 x 6000.
        raw->adjust_sizes_info_only();
        header->size = QSize(int(sizes.iwidth), int(sizes.iheight));
        header->orientation = orientationForFlip(flip);
        header->colorModel = ImageSource::kColorModelRGB;
        // A fixed value for every raw file, whatever the depth of its sensor.
        header->depth = 16;
        header->hasAlpha = false;
        // Checked once more because the pixel aspect can make the output larger than the sizes
        // checked on opening.
        return checkSize(header->size.width(), header->size.height(), error);
    } catch (const std::exception& e) {
        return failWith(error, ImageSource::kErrorCorrupt,
                        QStringLiteral("The camera raw picture cannot be read: %1").arg(QString::fromLocal8Bit(e.what())));
    }
}

bool decodeRaw(const QByteArray& data, const ImageSource::DecodeOptions& options, int orientation,
               ImageSource::Raster* raster, Error* error)
{
    try {
        auto raw = std::make_unique<LibRaw>(0);
        // The parameters have to be in place before dcraw_process, which is the step that applies
        // them.
        libraw_output_params_t& params = raw->imgdata.params;
        params.user_flip = 0;   // turned by our own pipeline, like every other format
        params.output_color = 1;   // sRGB
        // The pair is the inverse power and the slope of the straight part near black; 1/2.4 and
        // 12.92 give the sRGB curve, to match the sRGB output colours.
        params.gamm[0] = 1 / 2.4;
        params.gamm[1] = 12.92;
        params.use_camera_wb = 1;
        // Half size is the only reduction libraw does here: for a reduction of 2, 4 or 8 alike,
        // 6000 x 4000 comes out as about 3000 x 2000. The pipeline then gets the sides of that
        // bitmap along with the same options.
        params.half_size = options.reduction >= 2 ? 1 : 0;
        params.output_bps = options.format == ImageSource::PixelFormat::RGBA16 ? 16 : 8;
        if (!open(*raw, data, error))
            return false;
        // Processing runs only after a successful unpack, and the one test below reports a failure
        // of either step.
        int status = raw->unpack();
        if (status == LIBRAW_SUCCESS)
            status = raw->dcraw_process();
        if (status != LIBRAW_SUCCESS)
            return failWith(error, ImageSource::kErrorCorrupt,
                            QStringLiteral("The camera raw picture cannot be decoded: %1").arg(QString::fromLatin1(libraw_strerror(status))));
        int made = LIBRAW_SUCCESS;
        // The bitmap is a separate allocation that must go back through dcraw_clear_mem; the
        // deleter does that on every way out, an exception included.
        std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> image{
            raw->dcraw_make_mem_image(&made), [](libraw_processed_image_t* p) { LibRaw::dcraw_clear_mem(p); }};
        // The loop below relies on this: three samples a pixel of 8 or 16 bits, and a bitmap
        // rather than an embedded JPEG.
        if (!image || made != LIBRAW_SUCCESS || image->type != LIBRAW_IMAGE_BITMAP || image->colors != 3
            || (image->bits != 8 && image->bits != 16))
            return failWith(error, ImageSource::kErrorCorrupt, QStringLiteral("The camera raw picture gave no bitmap"));
        // Rows follow each other without padding: 3000 pixels at 16 bits take 3000 * 3 * 2 = 18000
        // bytes. The next test makes sure that all rows lie inside the data before any is read.
        const size_t rowBytes = size_t(image->width) * 3 * (image->bits / 8);
        if (size_t(image->data_size) < rowBytes * image->height)
            return failWith(error, ImageSource::kErrorCorrupt, QStringLiteral("The camera raw picture gave a short bitmap"));
        RowPipeline pipeline;
        RowPipeline::Format format;
        format.model = RowPipeline::Model::RGB;
        format.stride = 3;
        if (!pipeline.begin(image->width, image->height, orientation, format, options, raster, error))
            return false;
        for (int y = 0; y < image->height; ++y) {
            const unsigned char* row = image->data + rowBytes * size_t(y);
            // libraw gives 16-bit samples in the machine's byte order, so they need no swap.
            image->bits == 16 ? pipeline.putRow16(y, reinterpret_cast<const uint16_t*>(row)) : pipeline.putRow8(y, row);
        }
        return true;
    } catch (const std::exception& e) {
        return failWith(error, ImageSource::kErrorCorrupt,
                        QStringLiteral("The camera raw picture cannot be decoded: %1").arg(QString::fromLocal8Bit(e.what())));
    }
}

} // namespace ImageDecode
