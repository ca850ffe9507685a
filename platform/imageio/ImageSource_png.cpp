// PNG through libpng, with its chunk and size limits set before anything is read.

#include "ImageSource_p.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace ImageDecode {

namespace {

// Owns what libpng needs for one read. It's declared before setjmp in both readers, and the pixel
// buffers are members rather than locals after it, so a jump out of libpng passes over no
// destructor of theirs: the struct, the info and the buffers are released when the function
// returns.
struct PngState
{
    png_structp png = nullptr;
    png_infop info = nullptr;
    // Borrowed, not copied: the array must outlive the state, since pngRead copies out of it
    // during each libpng read.
    const QByteArray* data = nullptr;
    size_t position = 0;
    char message[256] = {};
    RowPipeline pipeline;
    RowPipeline::Format format;
    std::vector<uint8_t> image;
    std::vector<png_bytep> rows;
    ~PngState()
    {
        // The info struct is missing when its creation failed, so its address is passed only when
        // there is one.
        if (png)
            png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

void pngError(png_structp png, png_const_charp text)
{
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    // Text longer than 255 characters is cut to fit the fixed buffer. Copying here, before the
    // jump, lets pngCorrupt use the message afterwards.
    std::snprintf(state->message, sizeof state->message, "%s", text ? text : "");
    // libpng demands that its error handler doesn't return. Control goes back to the setjmp in
    // readPngHeader or decodePng, which then answers through pngCorrupt.
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp)
{
}

void pngRead(png_structp png, png_bytep data, size_t length)
{
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    const size_t size = size_t(state->data->size());
    // The position grows only after this test, so it never passes the size and the subtraction
    // cannot wrap. With 100 bytes and position 90, a read of 10 passes and one of 11 fails.
    // png_error doesn't return, so the copy below is reached only when the bytes are there.
    if (length > size - state->position)
        png_error(png, "the file ends early");
    std::memcpy(data, state->data->constData() + state->position, length);
    state->position += length;
}

// Called inside the setjmp scope: the reader with its limits, up to the image header.
void pngStartReading(PngState& state)
{
    // The order matters: png_read_info already parses the header and the chunks before the image,
    // so limits set after it would come too late for them.
    png_set_read_fn(state.png, &state, pngRead);
    png_set_user_limits(state.png, ImageSource::kMaxSide, ImageSource::kMaxSide);
    png_set_chunk_cache_max(state.png, 1000);
    png_set_chunk_malloc_max(state.png, 64 * 1024 * 1024);
    png_read_info(state.png, state.info);
}

// Runs before the caller's setjmp, so it only creates the structs. Everything that reads has to
// wait until the jump target is set.
bool made(PngState& state, const QByteArray& data, Error* error)
{
    state.data = &data;
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, pngError, pngWarning);
    if (state.png)
        state.info = png_create_info_struct(state.png);
    // The info stays null whether the read struct or the info struct failed, so one test covers
    // both.
    return state.info ? true
                      : failWith(error, ImageSource::kErrorUnreadable, QStringLiteral("No memory for the PNG reader"));
}

QByteArray pngIccProfile(PngState& state)
{
    // An sRGB chunk takes precedence over an embedded profile: the result is then empty, the same
    // as for a picture without a profile.
    if (png_get_valid(state.png, state.info, PNG_INFO_sRGB))
        return {};
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    // The profile bytes belong to the info struct and go away with it, so the returned array is a
    // copy.
    if (png_get_iCCP(state.png, state.info, &name, &compression, &profile, &length) && profile)
        return QByteArray(reinterpret_cast<const char*>(profile), qsizetype(length));
    return {};
}

// Gives 0 when the picture has no Exif chunk.
int orientation(PngState& state)
{
    png_uint_32 length = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(state.png, state.info, &length, &exif) && exif)
        return exifOrientation(exif, length);
    return 0;
}

bool pngCorrupt(Error* error, const PngState& state)
{
    return failWith(error, ImageSource::kErrorCorrupt,
                    QStringLiteral("The PNG picture cannot be decoded: %1").arg(QString::fromLatin1(state.message)));
}

} // namespace

bool readPngHeader(const QByteArray& data, Header* header, Error* error)
{
    PngState state;
    if (!made(state, data, error))
        return false;
    // Returns 0 at first; an error in any later libpng call comes back here with 1. The jump
    // target must be set before pngStartReading, and this frame must stay alive while libpng is in
    // use.
    if (setjmp(png_jmpbuf(state.png)))
        return pngCorrupt(error, state);
    pngStartReading(state);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0;
    png_get_IHDR(state.png, state.info, &width, &height, &depth, &colourType, nullptr, nullptr, nullptr);
    if (!checkSize(width, height, error))
        return false;
    header->size = QSize(int(width), int(height));
    header->depth = depth;
    // A palette or a plain colour type can still be transparent through a tRNS chunk, so both
    // places are asked.
    header->hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) || png_get_valid(state.png, state.info, PNG_INFO_tRNS);
    // The palette type also carries the colour bit (3 = 2 + 1), so palette pictures count as RGB.
    header->colorModel = (colourType & PNG_COLOR_MASK_COLOR) ? ImageSource::kColorModelRGB : ImageSource::kColorModelGray;
    header->orientation = orientation(state);
    header->profileName = profileDescription(pngIccProfile(state));
    png_uint_32 xPerUnit = 0, yPerUnit = 0;
    int unit = 0;
    if (png_get_pHYs(state.png, state.info, &xPerUnit, &yPerUnit, &unit) && unit == PNG_RESOLUTION_METER) {
        // Pixels per metre to pixels per inch: 2835 becomes 72.009. With another unit, or no pHYs
        // chunk, the two fields stay as the caller left them.
        header->dpiWidth = xPerUnit * 0.0254;
        header->dpiHeight = yPerUnit * 0.0254;
    }
    return true;
}

bool decodePng(const QByteArray& data, const ImageSource::DecodeOptions& options, int orientation,
               ImageSource::Raster* raster, Error* error)
{
    PngState state;
    if (!made(state, data, error))
        return false;
    if (setjmp(png_jmpbuf(state.png)))
        return pngCorrupt(error, state);
    pngStartReading(state);

    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(state.png, state.info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);
    if (!checkSize(width, height, error))
        return false;
    // These transforms bring every layout to 8 or 16 bits a sample, which is all the row pipeline
    // is fed. A tRNS chunk becomes a real alpha channel, so grey goes from 1 channel to 2 and RGB
    // from 3 to 4.
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(state.png);
    if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(state.png);
    if (png_get_valid(state.png, state.info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(state.png);
    // PNG stores 16-bit samples high byte first, while the rows are handed on as native uint16_t.
    if (depth == 16 && Q_BYTE_ORDER == Q_LITTLE_ENDIAN)
        png_set_swap(state.png);
    // Gives 7 for an interlaced picture and 1 otherwise. It has to be asked before the update
    // below, which fixes the transforms.
    const int passes = png_set_interlace_handling(state.png);
    // From here on the info describes the rows after the transforms, so channels, bit depth and
    // row size may be read only after this call.
    png_read_update_info(state.png, state.info);

    const int channels = png_get_channels(state.png, state.info);
    const int bitDepth = png_get_bit_depth(state.png, state.info);
    state.format.model = channels >= 3 ? RowPipeline::Model::RGB : RowPipeline::Model::Grey;
    state.format.stride = channels;
    // Alpha is the last sample: index 1 for grey with alpha, 3 for RGBA, -1 for none.
    state.format.alphaIndex = (channels == 2 || channels == 4) ? channels - 1 : -1;
    state.format.iccProfile = pngIccProfile(state);

    if (!state.pipeline.begin(int(width), int(height), orientation, state.format, options, raster, error))
        return false;
    const size_t rowBytes = png_get_rowbytes(state.png, state.info);
    // Makes sure that a row buffer holds all the samples the pipeline will read: 100 pixels of
    // 16-bit RGBA need 100 * 4 * 2 = 800 bytes.
    if (rowBytes < size_t(width) * size_t(channels) * size_t(bitDepth / 8) || (bitDepth != 8 && bitDepth != 16))
        return failWith(error, ImageSource::kErrorCorrupt, QStringLiteral("The PNG picture has unexpected rows"));
    const auto put = [&](int y, png_bytep row) {
        bitDepth == 16 ? state.pipeline.putRow16(y, reinterpret_cast<const uint16_t*>(row))
                       : state.pipeline.putRow8(y, row);
    };
    if (passes > 1) {
        // Interlaced rows arrive in passes: the whole stored picture first.
        state.image.resize(rowBytes * height);
        // The row pointers lead into the image buffer, so that buffer must not be resized after
        // they are filled.
        state.rows.resize(height);
        for (png_uint_32 y = 0; y < height; ++y)
            state.rows[y] = state.image.data() + rowBytes * y;
        png_read_image(state.png, state.rows.data());
        for (png_uint_32 y = 0; y < height; ++y)
            put(int(y), state.rows[y]);
    } else {
        // Without interlacing one row of memory is enough; each read overwrites the row before, so
        // it's handed on at once.
        state.image.resize(rowBytes);
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(state.png, state.image.data(), nullptr);
            put(int(y), state.image.data());
        }
    }
    return true;
}

} // namespace ImageDecode
