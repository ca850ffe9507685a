// JPEG through libjpeg-turbo: headers, and pixels at full size or DCT-scaled to 1/2, 1/4 or 1/8.

#include "ImageSource_p.h"

#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ImageDecode {

namespace {

// Reads a JPEG held in memory, either just its header facts or its pixels, which go row by row
// into a RowPipeline. Both entry points build a JpegState, call setjmp on its error manager and
// only then call startReading, because a library error writes its text into that manager and
// longjmps back. decodeJpeg sets the output colour space and scale before the pipeline allocates
// the raster, and starts decompression once the pipeline has said which row layout it takes.
struct JpegErrorManager
{
    // Has to stay the first member: cinfo->err points at pub, and the handlers cast that pointer
    // back to the whole manager.
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return. The text is formatted before the jump, while
// cinfo still describes the error.
[[noreturn]] void jpegErrorExit(j_common_ptr cinfo)
{
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->message);
    longjmp(manager->jump, 1);
}

// A photo that ends early is an error here, not grey rows made up by the library.
void jpegEmitMessage(j_common_ptr cinfo, int level)
{
    // Negative levels are warnings, after which libjpeg would carry on. Only running out of data
    // and meeting a marker inside the compressed data become errors; other messages are dropped.
    if (level < 0 && (cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->msg_code == JWRN_HIT_MARKER))
        jpegErrorExit(cinfo);
}

// Empty, so the library prints nothing to stderr.
void jpegOutputMessage(j_common_ptr)
{
}

// A progressive file of endless tiny scans would keep the decoder busy without bound.
void jpegProgress(j_common_ptr cinfo)
{
    // The hook's type is shared with compressors, for which the cast below would be wrong.
    if (!cinfo->is_decompressor)
        return;
    auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    // input_scan_number counts the scans begun so far, so a single-scan picture stays at 1. There
    // is no library error code for this case, so the text is written by hand before taking the
    // same jump as jpegErrorExit.
    if (dinfo->inputctl && dinfo->input_scan_number > ImageSource::kMaxProgressiveScans) {
        auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
        std::snprintf(manager->message, sizeof manager->message, "more than %d scans",
                      ImageSource::kMaxProgressiveScans);
        longjmp(manager->jump, 1);
    }
}

// Everything that lives across the library's longjmp is made before setjmp.
struct JpegState
{
    jpeg_decompress_struct cinfo;
    JpegErrorManager errors;
    jpeg_progress_mgr progress;
    // The pipeline and the row buffer are members, not locals of decodeJpeg, so the return after a
    // jump destroys them in the ordinary way.
    RowPipeline pipeline;
    std::vector<uint8_t> row;
    RowPipeline::Format format;
    // Set once jpeg_create_decompress has returned; until then the destructor leaves cinfo alone.
    bool created = false;

    JpegState()
    {
        std::memset(&cinfo, 0, sizeof cinfo);
        std::memset(&progress, 0, sizeof progress);
        // err must be set before jpeg_create_decompress, which can already report errors through
        // it. jpeg_std_error fills in the default handlers, so the overrides have to follow it.
        cinfo.err = jpeg_std_error(&errors.pub);
        errors.pub.error_exit = jpegErrorExit;
        errors.pub.emit_message = jpegEmitMessage;
        errors.pub.output_message = jpegOutputMessage;
        errors.message[0] = 0;
        progress.progress_monitor = jpegProgress;
    }
    ~JpegState()
    {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
};

// Called inside the setjmp scope.
void startReading(JpegState& state, const QByteArray& data)
{
    jpeg_create_decompress(&state.cinfo);
    state.created = true;
    // jpeg_create_decompress clears the struct except for err and client_data, and creates mem, so
    // the hook and the memory limit can only be set after it.
    state.cinfo.progress = &state.progress;
    state.cinfo.mem->max_memory_to_use = 1024L * 1024 * 1024;
    // The library reads straight from these bytes, so data has to outlive the decoding.
    jpeg_mem_src(&state.cinfo, reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<unsigned long>(data.size()));
    // Markers are discarded unless asked for before jpeg_read_header. APP1 carries the Exif block
    // for markerOrientation, APP2 the pieces of the ICC profile; 0xFFFF keeps even the longest
    // marker whole.
    jpeg_save_markers(&state.cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&state.cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&state.cinfo, TRUE);
}

int markerOrientation(const jpeg_decompress_struct& cinfo)
{
    // APP1 is used for XMP too, so the signature decides. The TIFF block begins after its six
    // bytes, hence the shifted pointer and shortened length.
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0)
            return exifOrientation(m->data + 6, m->data_length - 6);
    return 0;
}

QByteArray iccProfile(jpeg_decompress_struct& cinfo)
{
    JOCTET* icc = nullptr;
    unsigned int length = 0;
    QByteArray profile;
    // The library joins the APP2 pieces into one malloc'd block that the caller owns, so it is
    // copied and then released with free. Without a usable profile the result stays empty.
    if (jpeg_read_icc_profile(&cinfo, &icc, &length) && icc) {
        profile = QByteArray(reinterpret_cast<const char*>(icc), qsizetype(length));
        std::free(icc);
    }
    return profile;
}

bool corrupt(Error* error, const JpegState& state)
{
    return failWith(error, ImageSource::kErrorCorrupt,
                    QStringLiteral("The JPEG picture cannot be decoded: %1").arg(QString::fromLatin1(state.errors.message)));
}

} // namespace

bool readJpegHeader(const QByteArray& data, Header* header, Error* error)
{
    JpegState state;
    // setjmp returns 0 on the first pass and 1 when a handler jumps back here, with the text
    // already in state.errors.message.
    if (setjmp(state.errors.jump))
        return corrupt(error, state);
    startReading(state, data);
    if (!checkSize(state.cinfo.image_width, state.cinfo.image_height, error))
        return false;
    header->size = QSize(int(state.cinfo.image_width), int(state.cinfo.image_height));
    header->orientation = markerOrientation(state.cinfo);
    header->depth = 8;
    header->hasAlpha = false;
    // This is the colour space the file stores, so the usual YCbCr photo falls to the default,
    // RGB.
    switch (state.cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE: header->colorModel = ImageSource::kColorModelGray; break;
    case JCS_CMYK:
    case JCS_YCCK: header->colorModel = ImageSource::kColorModelCMYK; break;
    default: header->colorModel = ImageSource::kColorModelRGB; break;
    }
    header->profileName = profileDescription(iccProfile(state.cinfo));
    if (state.cinfo.saw_JFIF_marker && state.cinfo.X_density > 0 && state.cinfo.Y_density > 0) {
        // Unit 1 is dots per inch and 2 dots per centimetre: 118 per cm becomes 118 * 2.54 =
        // 299.72. Other units give only a pixel aspect ratio, so both values come out as 0.
        const double perInch = state.cinfo.density_unit == 1 ? 1.0 : state.cinfo.density_unit == 2 ? 2.54 : 0;
        header->dpiWidth = state.cinfo.X_density * perInch;
        header->dpiHeight = state.cinfo.Y_density * perInch;
    }
    jpeg_abort_decompress(&state.cinfo);
    return true;
}

bool decodeJpeg(const QByteArray& data, const ImageSource::DecodeOptions& options, int orientation,
                ImageSource::Raster* raster, Error* error)
{
    JpegState state;
    if (setjmp(state.errors.jump))
        return corrupt(error, state);
    startReading(state, data);
    // The stored size is checked, not the reduced one: the whole file is read either way.
    if (!checkSize(state.cinfo.image_width, state.cinfo.image_height, error))
        return false;
    // Has to be in the format before begin(), which builds the colour transform from it.
    state.format.iccProfile = iccProfile(state.cinfo);
    switch (state.cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        state.cinfo.out_color_space = JCS_GRAYSCALE;
        state.format.model = RowPipeline::Model::Grey;
        state.format.stride = 1;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        // libjpeg turns YCCK into CMYK but has no conversion from CMYK to RGB, so the pipeline
        // gets the four inks.
        state.cinfo.out_color_space = JCS_CMYK;
        state.format.model = RowPipeline::Model::CMYK;
        state.format.stride = 4;
        // Adobe's CMYK JPEGs, the only kind in use, store ink inverted.
        state.format.inverted = state.cinfo.saw_Adobe_marker;
        break;
    default:
        state.cinfo.out_color_space = JCS_RGB;
        state.format.model = RowPipeline::Model::RGB;
        state.format.stride = 3;
        break;
    }
    const int reduction = options.reduction;
    // Any other value leaves full size. The library rounds up: with reduction 4, a width of 4001
    // becomes 1001.
    if (reduction == 2 || reduction == 4 || reduction == 8) {
        state.cinfo.scale_num = 1;
        state.cinfo.scale_denom = unsigned(reduction);
    }
    // Works out output_width and output_height now, so the raster gets the reduced size before
    // decompression starts.
    jpeg_calc_output_dimensions(&state.cinfo);
    if (!state.pipeline.begin(int(state.cinfo.output_width), int(state.cinfo.output_height), orientation,
                              state.format, options, raster, error))
        return false;
    // Opaque sRGB rows go into the raster as the library makes them, four bytes a pixel with
    // the fourth (alpha) set to 255.
    const bool rgbx = state.pipeline.takesRGBX8();
    // Has to come before jpeg_start_decompress, which fixes the output layout.
    if (rgbx)
        state.cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&state.cinfo);
    const int components = int(state.cinfo.output_components);
    // The row buffer is sized by components, while the pipeline steps by 4 or by stride, so the
    // two have to agree.
    if ((rgbx && components != 4) || (!rgbx && components != state.format.stride))
        return failWith(error, ImageSource::kErrorCorrupt, QStringLiteral("The JPEG picture has unexpected components"));
    state.row.resize(size_t(state.cinfo.output_width) * size_t(components));
    while (state.cinfo.output_scanline < state.cinfo.output_height) {
        // Taken before the read, because jpeg_read_scanlines advances output_scanline.
        const int y = int(state.cinfo.output_scanline);
        uint8_t* inPlace = state.pipeline.rowInPlace(y);
        JSAMPROW rows[1] = {inPlace ? inPlace : state.row.data()};
        if (jpeg_read_scanlines(&state.cinfo, rows, 1) != 1)
            return failWith(error, ImageSource::kErrorCorrupt, QStringLiteral("The JPEG picture ends early"));
        if (inPlace)
            continue;
        if (rgbx)
            state.pipeline.putRowRGBX8(y, rows[0]);
        else
            state.pipeline.putRow8(y, rows[0]);
    }
    jpeg_abort_decompress(&state.cinfo);   // trailing data after the picture is not our concern
    return true;
}

} // namespace ImageDecode
