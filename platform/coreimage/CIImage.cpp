/*
 * Builds images as trees of nodes and computes pixels only on demand: the factory functions create
 * a node holding its input images, and rendering pulls premultiplied float RGBA tiles recursively
 * from the top node down to bitmaps or plain colours. CIImage::render is the gate between nodes,
 * clearing what lies outside an extent so that a node's own render gets a tile within it. Row 0 is
 * the bottom of an image, so the bitmap source flips rows. Successive colour stages are gathered
 * into one node instead of nesting. A separate 8-bit path must be asked for with canRenderBytes
 * before renderBytes is called. Scratch buffers and the 8-bit result count are kept per thread.
 */
#include "CIImage.h"

#include "CIImage_p.h"
#include "ColorTable.h"
#include "FilterKernelSupport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace {

// About minus half of kInfiniteSize, so the infinite rectangle is centred on zero and its far
// edge, origin plus size, is still a finite double near 8.99e307.
constexpr double kInfiniteOrigin = -8.98846567431158e307;
constexpr double kInfiniteSize = std::numeric_limits<double>::max();

// Buffers handed back by ScratchTile for the next one on the same thread. Being thread-local they
// need no lock, and they keep their size and old contents.
thread_local std::vector<std::vector<float>> t_freeBuffers;
// A depth rather than a flag, so that the end of a nested ByteResult does not switch off the outer
// one.
thread_local int t_byteResults = 0;

// 8-bit components to floats in [0, 1], sixteen at a time.
void bytesToFloats(const uchar* in, float* out, int count)
{
    // Interleaving with zero widens the unsigned bytes to 16 and then 32 bits without a sign, so
    // 200 stays 200 and does not turn negative.
    const __m128i zero = _mm_setzero_si128();
    const __m128 scale = _mm_set1_ps(1.0f / 255.0f);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        // Unaligned access, because a run may start at any pixel of a row.
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i low = _mm_unpacklo_epi8(bytes, zero), high = _mm_unpackhi_epi8(bytes, zero);
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(low, zero)), scale));
        _mm_storeu_ps(out + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(low, zero)), scale));
        _mm_storeu_ps(out + i + 8, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(high, zero)), scale));
        _mm_storeu_ps(out + i + 12, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(high, zero)), scale));
    }
    // The remaining components: a run of 5 pixels has 20, of which 16 go through the loop above
    // and 4 through here. The reciprocal is the same, so a value does not depend on its place in
    // the run.
    for (; i < count; ++i)
        out[i] = float(in[i]) * (1.0f / 255.0f);
}

// Bitmap source: keeps the bitmap in one of three premultiplied formats and converts rows on demand.
class BitmapNode final : public CIImageNode
{
public:
    // The extent starts at the origin with one unit per pixel. Converting the format leaves the
    // size alone, so the extent also fits m_image.
    explicit BitmapNode(const QImage& image)
        : CIImageNode(QRectF(0, 0, image.width(), image.height())), m_image(normalised(image))
    {
    }

    // No bounds are checked here: the tile must lie within the bitmap, which CIImage::render
    // ensures by clipping to the extent.
    void render(const PixelTile& tile) const override
    {
        const int height = m_image.height();
        for (int r = 0; r < tile.height; ++r) {
            const int sourceRow = height - 1 - (tile.y + r);
            float* out = tile.row(r);
            switch (m_image.format()) {
            case QImage::Format_RGBA8888_Premultiplied: {
                const uchar* in = m_image.constScanLine(sourceRow) + ptrdiff_t(tile.x) * 4;
                bytesToFloats(in, out, tile.width * 4);
                break;
            }
            case QImage::Format_RGBA64_Premultiplied: {
                const auto* in = reinterpret_cast<const quint16*>(m_image.constScanLine(sourceRow)) + ptrdiff_t(tile.x) * 4;
                for (int i = 0; i < tile.width * 4; ++i)
                    out[i] = float(in[i]) * (1.0f / 65535.0f);
                break;
            }
            // normalised() leaves three formats, so this is the 32-bit float one. It is copied
            // unscaled, and values outside [0, 1] survive.
            default: {
                const auto* in = reinterpret_cast<const float*>(m_image.constScanLine(sourceRow)) + ptrdiff_t(tile.x) * 4;
                std::memcpy(out, in, size_t(tile.width) * 4 * sizeof(float));
                break;
            }
            }
        }
    }

    // Offers the whole bitmap without copying. The pointer refers to m_image's own memory, so it
    // may be used only while this node lives.
    bool byteSource(CIImage::ByteTile* whole) const override
    {
        if (m_image.format() != QImage::Format_RGBA8888_Premultiplied)
            return false;
        // Only read through: the kernels' input tiles are const in use.
        whole->bits = const_cast<uchar*>(m_image.constScanLine(m_image.height() - 1));
        whole->x = 0;
        whole->y = 0;
        whole->width = m_image.width();
        whole->height = m_image.height();
        whole->stride = -m_image.bytesPerLine();
        return true;
    }

    // An 8-bit bitmap rendered into an 8-bit result is its own rows, copied.
    bool canRenderBytes(const QRect& region) const override
    {
        // The region counts from the bottom and m_image from the top, but both ranges are 0 to
        // height - 1, so one containment test serves for both.
        return m_image.format() == QImage::Format_RGBA8888_Premultiplied && m_image.rect().contains(region);
    }

    // Neither format nor bounds are tested here, so canRenderBytes must have returned true for the
    // tile's region.
    void renderBytes(const CIImage::ByteTile& tile) const override
    {
        const int height = m_image.height();
        for (int r = 0; r < tile.height; ++r)
            std::memcpy(tile.row(r), m_image.constScanLine(height - 1 - (tile.y + r)) + ptrdiff_t(tile.x) * 4,
                        size_t(tile.width) * 4);
    }

private:
    // Reduces the many QImage formats to the three that render() reads. Sources with 16-bit or
    // float components keep their precision; formats not listed end up with 8 bits a component,
    // the format that the byte path needs.
    static QImage normalised(const QImage& image)
    {
        switch (image.format()) {
        case QImage::Format_RGBA8888_Premultiplied:
        case QImage::Format_RGBA64_Premultiplied:
        case QImage::Format_RGBA32FPx4_Premultiplied:
            return image;
        case QImage::Format_RGBA64:
        case QImage::Format_RGBX64:
        case QImage::Format_Grayscale16:
            return image.convertToFormat(QImage::Format_RGBA64_Premultiplied);
        // Half floats are widened to 32-bit floats too, which spares render() a fourth case.
        case QImage::Format_RGBA16FPx4:
        case QImage::Format_RGBA16FPx4_Premultiplied:
        case QImage::Format_RGBX16FPx4:
        case QImage::Format_RGBA32FPx4:
        case QImage::Format_RGBX32FPx4:
            return image.convertToFormat(QImage::Format_RGBA32FPx4_Premultiplied);
        default:
            return image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
        }
    }

    QImage m_image;
};

// Gives the same four components for any pixel asked for. With an infinite extent it is a plain
// colour, with an empty one the empty image.
class ColorNode final : public CIImageNode
{
public:
    ColorNode(const QRectF& extent, float r, float g, float b, float a) : CIImageNode(extent), m_rgba{r, g, b, a} {}

    void render(const PixelTile& tile) const override
    {
        for (int r = 0; r < tile.height; ++r) {
            float* out = tile.row(r);
            for (int x = 0; x < tile.width; ++x, out += 4)
                std::memcpy(out, m_rgba, sizeof m_rgba);
        }
    }

private:
    float m_rgba[4];
};

// Limits an image to a rectangle that may have fractional edges. Such edges are not blended: a
// pixel is either taken whole or cleared.
class CropNode final : public CIImageNode
{
public:
    CropNode(const CIImage& input, const QRectF& extent) : CIImageNode(extent), m_input(input) {}

    void render(const PixelTile& tile) const override
    {
        // A pixel belongs to the crop when its centre lies inside the rectangle.
        const QRectF crop = extent();
        // Pixel i has its centre at i + 0.5, so the first one inside is ceil(left - 0.5) and the
        // end, exclusive, is ceil(right - 0.5). A crop from 0.5 to 2.5 takes pixels 0 and 1; pixel
        // 2, centred on the right edge, goes to a neighbouring crop that starts there.
        const int x0 = std::max(tile.x, int(std::ceil(crop.left() - 0.5)));
        const int x1 = std::min(tile.x + tile.width, int(std::ceil(crop.right() - 0.5)));
        const int y0 = std::max(tile.y, int(std::ceil(crop.top() - 0.5)));
        const int y1 = std::min(tile.y + tile.height, int(std::ceil(crop.bottom() - 0.5)));
        // Possible although CIImage::render has clipped the tile: the integral extent also covers
        // border pixels whose centres lie outside the crop.
        if (x0 >= x1 || y0 >= y1) {
            clearTile(tile);
            return;
        }
        // The input draws straight into the caller's memory through a sub-tile, so only the border
        // around it has to be cleared and no scratch tile is needed.
        const QRect inside(x0, y0, x1 - x0, y1 - y0);
        if (inside != tileRect(tile))
            clearOutside(tile, inside);
        m_input.render(subTile(tile, inside));
    }

private:
    CIImage m_input;
};

// A move by whole pixels: the input's pixels as they are, at other coordinates (no resampling).
class ShiftNode final : public CIImageNode
{
public:
    // An infinite extent is passed on unmoved, so that it remains the infinite rectangle.
    ShiftNode(const CIImage& input, int dx, int dy)
        : CIImageNode(CIImage::isInfinite(input.extent()) ? CIImage::infiniteRect()
                                                            : input.extent().translated(dx, dy))
        , m_input(input), m_dx(dx), m_dy(dy)
    {
    }

    void render(const PixelTile& tile) const override
    {
        // The copied tile still points at the caller's pixels; just its coordinates change. With
        // m_dx = 10, a tile at x = 12 is filled with the input's pixels from x = 2.
        PixelTile moved = tile;
        moved.x -= m_dx;
        moved.y -= m_dy;
        m_input.render(moved);
    }

private:
    CIImage m_input;
    int m_dx;
    int m_dy;
};

// Resamples by inverse mapping: for each output pixel it finds the place in the input and blends
// the four pixels around it.
class TransformNode final : public CIImageNode
{
public:
    // The transform must be invertible, since QTransform::inverted() gives the identity otherwise;
    // imageByApplyingTransform turns singular ones away beforehand.
    TransformNode(const CIImage& input, const QTransform& transform)
        : CIImageNode(CIImage::isInfinite(input.extent()) ? CIImage::infiniteRect()
                                                            : transform.mapRect(input.extent()))
        , m_input(input), m_transform(transform), m_inverse(transform.inverted())
    {
    }

    void render(const PixelTile& tile) const override
    {
        // The tile's bounding box in the input, widened for the neighbours that blending reads.
        // For a move by 0.5 and a tile over x 0 to 3, the box runs from -0.5 to 3.5 and the source
        // covers pixels -2 to 4, while the samples read -1 to 3.
        const QRectF wanted = m_inverse.mapRect(QRectF(tile.x, tile.y, tile.width, tile.height));
        QRect source = QRect(int(std::floor(wanted.left())) - 1, int(std::floor(wanted.top())) - 1,
                             int(std::ceil(wanted.width())) + 3, int(std::ceil(wanted.height())) + 3);
        // Keeps the scratch tile down to pixels that exist. An infinite input must skip this,
        // because integralRect returns an empty rectangle for it.
        if (!CIImage::isInfinite(m_input.extent()))
            source = source.intersected(CIImage::integralRect(m_input.extent()));
        if (source.isEmpty()) {
            clearTile(tile);
            return;
        }
        ScratchTile scratch(source);
        m_input.render(scratch.tile());
        const PixelTile& in = scratch.tile();
        // Pixels outside the rendered source count as transparent black, so the image's border
        // fades out instead of being repeated.
        auto fetch = [&](int x, int y, int c) -> float {
            if (x < in.x || y < in.y || x >= in.x + in.width || y >= in.y + in.height)
                return 0.0f;
            return in.row(y - in.y)[ptrdiff_t(x - in.x) * 4 + c];
        };
        for (int r = 0; r < tile.height; ++r) {
            float* out = tile.row(r);
            for (int c = 0; c < tile.width; ++c, out += 4) {
                // Pixel centres are mapped, then 0.5 is taken off to get back to pixel indices. At
                // double size, output pixel 0 has its centre at 0.5, which maps to 0.25 and gives
                // sx = -0.25: ix is -1 and fx 0.75, so a quarter comes from pixel -1 and three
                // quarters from pixel 0.
                const QPointF p = m_inverse.map(QPointF(tile.x + c + 0.5, tile.y + r + 0.5));
                const double sx = p.x() - 0.5, sy = p.y() - 0.5;
                const int ix = int(std::floor(sx)), iy = int(std::floor(sy));
                const float fx = float(sx - ix), fy = float(sy - iy);
                // Alpha is blended with the same weights as colour. This is right because the
                // pixels are premultiplied: a transparent neighbour adds no colour of its own.
                for (int k = 0; k < 4; ++k) {
                    const float top = fetch(ix, iy, k) * (1 - fx) + fetch(ix + 1, iy, k) * fx;
                    const float bottom = fetch(ix, iy + 1, k) * (1 - fx) + fetch(ix + 1, iy + 1, k) * fx;
                    out[k] = top * (1 - fy) + bottom * fy;
                }
            }
        }
    }

private:
    CIImage m_input;
    QTransform m_transform;
    QTransform m_inverse;
};

// Extends an image without end by repeating its border pixels. The input must have a finite
// extent, which imageByClampingToExtent checks.
class ClampNode final : public CIImageNode
{
public:
    explicit ClampNode(const CIImage& input) : CIImageNode(CIImage::infiniteRect()), m_input(input) {}

    void render(const PixelTile& tile) const override
    {
        const QRect source = CIImage::integralRect(m_input.extent());
        if (source.isEmpty()) {
            clearTile(tile);
            return;
        }
        // QRect::right() and bottom() are the last pixel inside, not one past it, so they serve as
        // clamp limits directly: for a width of 10, x = 50 reads pixel 9.
        auto clampX = [&](int x) { return std::clamp(x, source.left(), source.right()); };
        auto clampY = [&](int y) { return std::clamp(y, source.top(), source.bottom()); };
        // The part of the input that the tile's clamped coordinates can reach. It is built from
        // inclusive corners and so is at least one pixel: a tile over x 20 to 29 beside an image
        // 10 wide needs just column 9.
        const QRect needed(QPoint(clampX(tile.x), clampY(tile.y)),
                           QPoint(clampX(tile.x + tile.width - 1), clampY(tile.y + tile.height - 1)));
        ScratchTile scratch(needed);
        m_input.render(scratch.tile());
        const PixelTile& in = scratch.tile();
        for (int r = 0; r < tile.height; ++r) {
            const float* row = in.row(clampY(tile.y + r) - in.y);
            float* out = tile.row(r);
            for (int c = 0; c < tile.width; ++c)
                std::memcpy(out + ptrdiff_t(c) * 4, row + ptrdiff_t(clampX(tile.x + c) - in.x) * 4, 4 * sizeof(float));
        }
    }

private:
    CIImage m_input;
};

// Runs a kernel over one or more inputs. The float path renders for each input the region the
// kernel asks for; the byte path hands over the inputs' whole bitmaps.
class KernelNode final : public CIImageNode
{
public:
    KernelNode(const QRectF& extent, std::vector<CIImage> inputs, std::vector<CIImage::RegionOfInterest> rois,
               CIImage::Kernel kernel, bool pointwise, CIImage::ByteKernel byteKernel = {})
        : CIImageNode(extent), m_inputs(std::move(inputs)), m_rois(std::move(rois)), m_kernel(std::move(kernel))
        , m_byteKernel(std::move(byteKernel)), m_pointwise(pointwise)
    {
        // Afterwards there is one entry per input. Those not supplied are empty functions, which
        // render() takes to mean the destination region itself.
        m_rois.resize(m_inputs.size());
    }

    // The byte path is open when there is a byte kernel and each input can show an 8-bit bitmap
    // covering the region. Regions of interest are not consulted. An infinite extent gives an
    // empty integralRect, which contains nothing, so the answer is then false.
    bool canRenderBytes(const QRect& region) const override
    {
        if (!m_byteKernel || m_inputs.empty() || !CIImage::integralRect(extent()).contains(region))
            return false;
        CIImage::ByteTile whole;
        for (const CIImage& input : m_inputs)
            if (!byteSourceOf(input, &whole) || !QRect(whole.x, whole.y, whole.width, whole.height).contains(region))
                return false;
        return true;
    }

    // The results of byteSourceOf are not looked at again here, so canRenderBytes must have
    // returned true for this region.
    void renderBytes(const CIImage::ByteTile& tile) const override
    {
        std::vector<CIImage::ByteTile> tiles(m_inputs.size());
        for (size_t i = 0; i < m_inputs.size(); ++i)
            byteSourceOf(m_inputs[i], &tiles[i]);
        m_byteKernel(tiles.data(), int(tiles.size()), tile);
    }

    void render(const PixelTile& tile) const override
    {
        const QRect destination = tileRect(tile);
        // Owns the scratch tiles until the kernel has returned, since the entries of tiles merely
        // point into them. Entries stay null for inputs that are shared or rendered in place.
        std::vector<std::unique_ptr<ScratchTile>> owned(m_inputs.size());
        std::vector<PixelTile> tiles(m_inputs.size());
        std::vector<QRect> regions(m_inputs.size());
        for (size_t i = 0; i < m_inputs.size(); ++i) {
            regions[i] = m_rois[i] ? m_rois[i](destination) : destination;
            // The same image asked for the same region (a kernel that takes its input twice) is
            // rendered once.
            size_t same = i;
            // Both the image and the region must match: a kernel that reads one image at two
            // offsets still gets two tiles.
            for (size_t j = 0; j < i; ++j)
                if (m_inputs[j].isSameImage(m_inputs[i]) && regions[j] == regions[i]) {
                    same = j;
                    break;
                }
            if (same != i) {
                tiles[i] = tiles[same];
                continue;
            }
            // A pointwise kernel can find its first input in the output tile, which saves a
            // scratch tile. A later input equal to the first is then the output tile as well, so
            // such a kernel must have read a pixel from all its inputs before it writes that
            // pixel.
            if (i == 0 && m_pointwise && regions[0] == destination) {
                m_inputs[0].render(tile);
                tiles[0] = tile;
                continue;
            }
            // The kernel still gets a tile with real memory behind it when it asked for nothing.
            // regions[i] itself stays empty, so a later equal request still matches it.
            QRect region = regions[i];
            if (region.isEmpty())
                region = QRect(destination.topLeft(), QSize(1, 1));
            owned[i] = std::make_unique<ScratchTile>(region);
            m_inputs[i].render(owned[i]->tile());
            tiles[i] = owned[i]->tile();
        }
        m_kernel(tiles.data(), int(tiles.size()), tile);
    }

private:
    std::vector<CIImage> m_inputs;
    std::vector<CIImage::RegionOfInterest> m_rois;
    CIImage::Kernel m_kernel;
    CIImage::ByteKernel m_byteKernel;
    bool m_pointwise = false;
};

// Applies a function of the pixel alone, a row at a time. The kernel gets the same pointer as
// input and output and must allow for that; it is told no coordinates.
class PointKernelNode final : public CIImageNode
{
public:
    PointKernelNode(const CIImage& input, CIImage::PointKernel kernel)
        : CIImageNode(input.extent()), m_input(input), m_kernel(std::move(kernel))
    {
    }

    void render(const PixelTile& tile) const override
    {
        // In place: the input is rendered into the output tile and mapped there.
        m_input.render(tile);
        for (int r = 0; r < tile.height; ++r)
            m_kernel(tile.row(r), tile.row(r), tile.width);
    }

private:
    CIImage m_input;
    CIImage::PointKernel m_kernel;
};

// A curve over [0, 1] as a table, piecewise linear in steps that shrink with the value: each
// power-of-two interval [2^e, 2^(e+1)) from 2^-32 up to 1 in kSteps equal steps, so curves steep near
// black (small powers) keep their precision there. Looked up straight from a float's bits.
class CurveTable
{
public:
    explicit CurveTable(const std::function<float(float)>& curve)
    {
        // Zero needs its own entry, since halving intervals never reach it.
        m_black = curve(0.0f);
        // Entry e * kSteps + j holds the curve at (1 + j / 128) * 2^(e - 32). For e = 31 and j =
        // 64 that is 1.5 * 0.5 = 0.75, at index 4032.
        for (int e = 0; e < kOctaves; ++e)
            for (int j = 0; j < kSteps; ++j)
                m_values[size_t(e * kSteps + j)] = curve(std::ldexp(1.0f + float(j) / kSteps, e - kOctaves));
        m_values[kOctaves * kSteps] = m_values[kOctaves * kSteps + 1] = curve(1.0f);
    }

    // Four values, each held to [0, 1] first.
    FilterKernel::Vec lookup(FilterKernel::Vec x) const
    {
        using namespace FilterKernel;
        x = clamp01(x);
        // For a positive float, the exponent and the leading mantissa bits taken together count
        // the table's steps. 0.75 is 0x3F400000; shifted right by 16 it is 16192, and less 95 *
        // 128 = 12160 that gives 4032, its entry in the constructor. 1.0 gives 4096, the last
        // index a pair may start at.
        const __m128i bits = _mm_castps_si128(x);
        // Index: the exponent above 2^-32 and the top mantissa bits; the fraction: the rest.
        __m128i index = _mm_sub_epi32(_mm_srli_epi32(bits, 23 - kStepBits), _mm_set1_epi32((127 - kOctaves) << kStepBits));
        // The index is negative for such values, and the arithmetic shift spreads its sign into a
        // mask of all ones. The next line sets those lanes to index 0, so the loads below stay
        // inside the table.
        const Vec tiny = _mm_castsi128_ps(_mm_srai_epi32(index, 31)); // below 2^-32
        index = _mm_andnot_si128(_mm_castps_si128(tiny), index);
        // The low 16 mantissa bits as a part of one step. Between 0.5 and 1 a step is 1/256, so
        // 0.75 + 1/512 lies halfway and gives 0.5.
        const Vec fraction = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(bits, _mm_set1_epi32((1 << (23 - kStepBits)) - 1))),
                                        splat(1.0f / float(1 << (23 - kStepBits))));
        // Each lane's pair of neighbouring entries in one load.
        auto pair = [this](int i) { return reinterpret_cast<const __m64*>(m_values.data() + i); };
        const Vec p01 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pair(_mm_cvtsi128_si32(index))),
                                     pair(_mm_cvtsi128_si32(_mm_shuffle_epi32(index, 1))));
        const Vec p23 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pair(_mm_cvtsi128_si32(_mm_shuffle_epi32(index, 2)))),
                                     pair(_mm_cvtsi128_si32(_mm_shuffle_epi32(index, 3))));
        // p01 holds entry, next entry for lane 0 and then for lane 1, and p23 the same for lanes 2
        // and 3. The even places are therefore the lower ends and the odd places the upper ends.
        const Vec low = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
        const Vec high = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
        const Vec value = _mm_add_ps(low, _mm_mul_ps(_mm_sub_ps(high, low), fraction));
        // Below 2^-32: from black to the first entry.
        const Vec black = splat(m_black);
        // x * 2^32 runs from 0 to 1 over this range: 2^-33 gives 0.5, halfway between black and
        // the first entry.
        const Vec nearBlack = _mm_add_ps(black, _mm_mul_ps(_mm_sub_ps(splat(m_values[0]), black), _mm_mul_ps(x, splat(0x1p32f))));
        return select(tiny, nearBlack, value);
    }

private:
    static constexpr int kOctaves = 32;
    static constexpr int kStepBits = 7;
    static constexpr int kSteps = 1 << kStepBits;

    float m_black = 0;
    std::array<float, kOctaves * kSteps + 2> m_values{}; // the last twice, so that 1 has a pair
};

// Consecutive colour stages over one source, run in one pass: each band of the source is rendered
// once, and each run of pixels is unpremultiplied into planes, mapped by every stage and
// premultiplied back, all while it sits in the first-level cache. Consecutive curves (one function
// of each channel alone) are composed into one table.
class ColorStagesNode final : public CIImageNode
{
public:
    // Holds either one general stage or a run of curves, never both; whether stage is set tells
    // them apart.
    struct Step
    {
        CIImage::ColorStage stage;                    // a general stage (and the same as one
        CIImage::PointKernel alone;                   // pass over premultiplied pixels), or
        std::vector<CIImage::ColorCurve> curves;      // consecutive curves, in order,
        std::shared_ptr<const CurveTable> table;      // composed into one table
        std::vector<QByteArray> keys;                 // what each of them does (empty: unsaid)
        // Counts stages as they were applied, not steps, which is also the number of keys
        // expected: three curves in one step count as 3.
        int count() const { return stage ? 1 : int(curves.size()); }
    };

    ColorStagesNode(const CIImage& source, std::vector<Step> steps)
        : CIImageNode(source.extent()), m_source(source), m_steps(std::move(steps))
    {
        // A large 8-bit picture through more than one stage: worth a table of the whole chain when
        // the result is 8-bit too.
        CIImage::ByteTile whole;
        int count = 0;
        for (const Step& step : m_steps)
            count += step.count();
        // Decided once, from the source's full size rather than a tile's, so small tiles of a
        // large picture qualify as well.
        m_wantsTable = count >= 2 && byteSourceOf(m_source, &whole) && qint64(whole.width) * whole.height >= kTablePixels;
    }

    const CIImage& source() const { return m_source; }
    const std::vector<Step>& steps() const { return m_steps; }

    // Makes a single table for the run, so that several curves cost one lookup and are
    // interpolated once. Each result is held to [0, 1] before the next curve, as it would be if
    // stored in between. Capturing by reference is enough because the constructor evaluates the
    // curve at once and does not keep it.
    static std::shared_ptr<const CurveTable> composed(const std::vector<CIImage::ColorCurve>& curves)
    {
        return std::make_shared<const CurveTable>([&curves](float x) {
            for (const CIImage::ColorCurve& curve : curves)
                x = std::clamp(curve(x), 0.0f, 1.0f);
            return x;
        });
    }

    void render(const PixelTile& tile) const override
    {
        CIImage::ByteTile whole;
        // table() comes last on purpose: the lookup or construction of a table is reached only
        // when the other tests have passed. It also sets m_table, which renderThroughTable uses
        // directly.
        if (m_wantsTable && ByteResult::active() && byteSourceOf(m_source, &whole)
            && QRect(whole.x, whole.y, whole.width, whole.height).contains(tileRect(tile)) && table().ready()) {
            renderThroughTable(tile, whole);
            return;
        }
        // The source goes straight into the output tile, and the stages then change it in place.
        m_source.render(tile);
        // Curve steps leave alone empty, so a single run of curves takes the path through planes
        // below.
        if (m_steps.size() == 1 && m_steps.front().alone) { // one stage: no planes needed
            for (int r = 0; r < tile.height; ++r)
                m_steps.front().alone(tile.row(r), tile.row(r), tile.width);
            return;
        }
        for (int r = 0; r < tile.height; ++r) {
            float* row = tile.row(r);
            for (int x = 0; x < tile.width; x += kRun)
                mapRun(row + ptrdiff_t(x) * 4, std::min(kRun, tile.width - x));
        }
    }

private:
    // The chain's table, one of those kept for equal chains or a new one, found on first use: a node
    // that is only a step on the way to a longer chain neither builds one nor pushes others out.
    const ColorTable& table() const
    {
        // Several threads may render this image at once. One of them sets m_table while the others
        // wait, and after that it does not change.
        std::call_once(m_tableFound, [this] {
            // The table's chain holds its own copy of the steps: a kept table outlives this image.
            ColorTable::Chain chain = [steps = m_steps](const CIImage::ColorPlanes& p) {
                runSteps(steps, p);
                using namespace FilterKernel;
                // runSteps leaves the last stage's result unbounded, so it is held to range here
                // just as mapRun does when storing. The planes must be 16-byte aligned and padded
                // to whole groups of four.
                for (int i = 0; i < p.count; i += 4) {
                    _mm_store_ps(p.r + i, clamp01(_mm_load_ps(p.r + i)));
                    _mm_store_ps(p.g + i, clamp01(_mm_load_ps(p.g + i)));
                    _mm_store_ps(p.b + i, clamp01(_mm_load_ps(p.b + i)));
                    _mm_store_ps(p.a + i, _mm_max_ps(_mm_load_ps(p.a + i), _mm_setzero_ps()));
                }
            };
            // Without a key nothing tells whether two chains are equal, so the table then belongs
            // to this node alone.
            const QByteArray key = chainKey(m_steps);
            m_table = key.isEmpty() ? std::make_shared<const ColorTable>(std::move(chain))
                                    : ColorTable::shared(key, std::move(chain));
        });
        return *m_table;
    }

    // Opaque runs of the bitmap through the table; runs with any other alpha exactly.
    void renderThroughTable(const PixelTile& tile, const CIImage::ByteTile& whole) const
    {
        for (int r = 0; r < tile.height; ++r) {
            // Valid because render() has checked that the tile lies within the bitmap. The
            // bitmap's stride may be negative, which row() takes care of.
            const uchar* bytes = whole.row(tile.y + r - whole.y) + ptrdiff_t(tile.x - whole.x) * 4;
            float* row = tile.row(r);
            for (int x = 0; x < tile.width; x += kRun) {
                const int count = std::min(kRun, tile.width - x);
                const uchar* in = bytes + ptrdiff_t(x) * 4;
                float* pixels = row + ptrdiff_t(x) * 4;
                // The choice is made for each run of up to 256 pixels, so one translucent pixel
                // costs the table only within its own run. The exact path rewrites the whole run.
                if (!m_table->mapOpaque(in, pixels, count)) {
                    bytesToFloats(in, pixels, count * 4);
                    mapRun(pixels, count);
                }
            }
        }
    }

    // What the whole chain does, to share its colour table: each stage's or curve's key in order,
    // each marked as the one or the other and preceded by its length (consecutive curves are
    // composed, so the marks decide how). Empty when any stage does not say.
    static QByteArray chainKey(const std::vector<Step>& steps)
    {
        // The lengths keep the borders between keys apart: without them, "ab" then "c" would read
        // the same as "a" then "bc", and two different chains would share a table.
        QByteArray key;
        for (const Step& step : steps) {
            if (step.keys.size() != size_t(step.count()))
                return {};
            for (const QByteArray& part : step.keys) {
                // A single unsaid key makes the whole chain unsaid. Leaving it out instead would
                // match this chain with one that lacks the stage.
                if (part.isEmpty())
                    return {};
                const quint32 length = quint32(part.size());
                key.append(step.stage ? 'S' : 'C');
                key.append(reinterpret_cast<const char*>(&length), sizeof length);
                key.append(part);
            }
        }
        return key;
    }

    void runSteps(const CIImage::ColorPlanes& part) const { runSteps(m_steps, part); }

    // Every stage on planes of unpremultiplied colour.
    static void runSteps(const std::vector<Step>& steps, const CIImage::ColorPlanes& part)
    {
        using namespace FilterKernel;
        for (const Step& step : steps) {
            if (step.stage) {
                step.stage(part);
                if (&step != &steps.back()) // the last is held to [0, 1] as it is stored
                    normalise(part);
            } else {
                const CurveTable& table = *step.table;
                for (int i = 0; i < part.count; i += 4) {
                    // Keeps fully transparent pixels black. A curve that lifts 0 to 0.2 would
                    // otherwise show the next stage a colour where there is none.
                    const Vec visible = _mm_cmpgt_ps(_mm_load_ps(part.a + i), _mm_setzero_ps());
                    _mm_store_ps(part.r + i, _mm_and_ps(visible, table.lookup(_mm_load_ps(part.r + i))));
                    _mm_store_ps(part.g + i, _mm_and_ps(visible, table.lookup(_mm_load_ps(part.g + i))));
                    _mm_store_ps(part.b + i, _mm_and_ps(visible, table.lookup(_mm_load_ps(part.b + i))));
                }
            }
        }
    }

    // Up to kRun premultiplied pixels, in place: unpremultiplied into planes, every stage, and
    // premultiplied back, all while they sit in the first-level cache.
    void mapRun(float* pixels, int count) const
    {
        using namespace FilterKernel;
        alignas(16) float planes[4][kRun];
        // The count is rounded up to whole groups of four, for example 5 to 8, since the stages
        // load and store four values at a time.
        const CIImage::ColorPlanes run{planes[0], planes[1], planes[2], planes[3], (count + 3) & ~3};
        // The colour is divided by alpha for the stages, and a negative alpha is raised to zero
        // first.
        forEachQuad(pixels, pixels, count, [&](const float* from, float*, int i) {
            Quad q = load(from);
            q.a = _mm_max_ps(q.a, _mm_setzero_ps());
            const Vec inverse = inverseAlpha(q.a);
            _mm_store_ps(run.r + i, _mm_mul_ps(q.r, inverse));
            _mm_store_ps(run.g + i, _mm_mul_ps(q.g, inverse));
            _mm_store_ps(run.b + i, _mm_mul_ps(q.b, inverse));
            _mm_store_ps(run.a + i, q.a);
        });
        runSteps(run);
        forEachQuad(pixels, pixels, count, [&](const float*, float* to, int i) {
            // Colour is held to [0, 1] before the multiplication, so a stored component does not
            // exceed its alpha. Alpha itself is kept from falling below zero but has no upper
            // limit.
            const Vec a = _mm_max_ps(_mm_load_ps(run.a + i), _mm_setzero_ps());
            store(to, Quad{_mm_mul_ps(clamp01(_mm_load_ps(run.r + i)), a), _mm_mul_ps(clamp01(_mm_load_ps(run.g + i)), a),
                           _mm_mul_ps(clamp01(_mm_load_ps(run.b + i)), a), a});
        });
    }

    // Must stay a multiple of four: mapRun rounds its count up to whole groups inside planes of
    // exactly this length.
    static constexpr int kRun = 256; // pixels per pass of the stages: 4 KB of planes
    // Pixels of the source from which a table of the chain pays: several times its lattice.
    static constexpr qint64 kTablePixels = qint64(16) * ColorTable::kPoints * ColorTable::kPoints * ColorTable::kPoints;

    // What the next stage sees is what it would see after a premultiplied store: colour held to
    // [0, 1], black where there is no alpha. (A curve keeps to [0, 1] by its table.)
    static void normalise(const CIImage::ColorPlanes& p)
    {
        using namespace FilterKernel;
        for (int i = 0; i < p.count; i += 4) {
            // Alpha is bounded below only, as in mapRun's final store.
            const Vec a = _mm_max_ps(_mm_load_ps(p.a + i), _mm_setzero_ps());
            const Vec visible = _mm_cmpgt_ps(a, _mm_setzero_ps());
            _mm_store_ps(p.r + i, _mm_and_ps(visible, clamp01(_mm_load_ps(p.r + i))));
            _mm_store_ps(p.g + i, _mm_and_ps(visible, clamp01(_mm_load_ps(p.g + i))));
            _mm_store_ps(p.b + i, _mm_and_ps(visible, clamp01(_mm_load_ps(p.b + i))));
            _mm_store_ps(p.a + i, a);
        }
    }

    CIImage m_source;
    std::vector<Step> m_steps;
    bool m_wantsTable = false;
    mutable std::once_flag m_tableFound;
    // Null until table() has run. It is mutable, like the flag, because the table is found during
    // a const render.
    mutable std::shared_ptr<const ColorTable> m_table;
};

// The steps of `input` when it ends in colour stages (and its source), else none and the input.
std::pair<std::vector<ColorStagesNode::Step>, CIImage> stepsOf(const std::shared_ptr<const CIImageNode>& node,
                                                               const CIImage& input)
{
    // Returns copies, so the input image keeps its own shorter chain. Adding a stage to an image
    // with stages A and B gives one node with A, B and the new one over the original source, not a
    // node on top of a node.
    if (auto fused = std::dynamic_pointer_cast<const ColorStagesNode>(node))
        return {fused->steps(), fused->source()};
    return {{}, input};
}

} // namespace

// While such an object exists, the current thread is producing an 8-bit result, which lets
// ColorStagesNode use its interpolated colour table. It must end on the thread where it began,
// because the count is per thread.
ByteResult::ByteResult()
{
    ++t_byteResults;
}

ByteResult::~ByteResult()
{
    --t_byteResults;
}

bool ByteResult::active()
{
    return t_byteResults > 0;
}

ScratchTile::ScratchTile(const QRect& rect)
{
    // Takes the buffer returned last, whatever its size; it grows below if it is too small.
    if (!t_freeBuffers.empty()) {
        m_buffer = std::move(t_freeBuffers.back());
        t_freeBuffers.pop_back();
    }
    const size_t floats = size_t(std::max(0, rect.width())) * size_t(std::max(0, rect.height())) * 4;
    // Buffers grow but do not shrink, and what they held before is not cleared. Whoever uses a
    // scratch tile must therefore fill all of it before reading.
    if (m_buffer.size() < floats)
        m_buffer.resize(floats);
    m_tile.pixels = m_buffer.data();
    m_tile.x = rect.x();
    m_tile.y = rect.y();
    m_tile.width = std::max(0, rect.width());
    m_tile.height = std::max(0, rect.height());
    // Counted in floats, four to a pixel, with no gap between rows.
    m_tile.stride = ptrdiff_t(m_tile.width) * 4;
}

ScratchTile::~ScratchTile()
{
    // At most 16 idle buffers are kept per thread; any further one is freed together with this
    // object.
    if (t_freeBuffers.size() < 16)
        t_freeBuffers.push_back(std::move(m_buffer));
}

// Goes row by row because the tile may be part of a wider one, whose pixels between the rows must
// stay as they are.
void clearTile(const PixelTile& tile)
{
    for (int r = 0; r < tile.height; ++r)
        std::memset(tile.row(r), 0, size_t(tile.width) * 4 * sizeof(float));
}

// inside must not be empty and must lie within the tile, or the pixel counts below would go wrong.
void clearOutside(const PixelTile& tile, const QRect& inside)
{
    const QRect all = tileRect(tile);
    for (int r = 0; r < tile.height; ++r) {
        float* row = tile.row(r);
        const int y = tile.y + r;
        if (y < inside.top() || y > inside.bottom()) {
            std::memset(row, 0, size_t(tile.width) * 4 * sizeof(float));
            continue;
        }
        // For a tile over x 0 to 9 and an inside of 3 to 6, this clears 3 pixels from 0, and the
        // next call clears 9 - 6 = 3 pixels from 7. QRect::right() is the last pixel inside, hence
        // the + 1.
        std::memset(row, 0, size_t(inside.left() - all.left()) * 4 * sizeof(float));
        std::memset(row + ptrdiff_t(inside.right() + 1 - all.left()) * 4, 0,
                    size_t(all.right() - inside.right()) * 4 * sizeof(float));
    }
}

// A view of part of a tile, sharing its memory and stride; rect must lie within the tile. For a
// tile at (10, 20) and a rect at (12, 21), the pixels start one stride plus 8 floats further on.
PixelTile subTile(const PixelTile& tile, const QRect& rect)
{
    PixelTile sub = tile;
    sub.pixels = tile.pixels + ptrdiff_t(rect.y() - tile.y) * tile.stride + ptrdiff_t(rect.x() - tile.x) * 4;
    sub.x = rect.x();
    sub.y = rect.y();
    sub.width = rect.width();
    sub.height = rect.height();
    return sub;
}

CIImage CIImage::imageWithQImage(const QImage& image)
{
    if (image.isNull())
        return {};
    return CIImage(std::make_shared<BitmapNode>(image));
}

// The components reach the tiles unchanged, and tiles hold premultiplied colour.
CIImage CIImage::imageWithColor(float red, float green, float blue, float alpha)
{
    return CIImage(std::make_shared<ColorNode>(infiniteRect(), red, green, blue, alpha));
}

// Unlike a null image this one has a node, so further operations still work on it. Its extent is
// empty, and CIImage::render clears any tile asked of it.
CIImage CIImage::emptyImage()
{
    return CIImage(std::make_shared<ColorNode>(QRectF(), 0, 0, 0, 0));
}

QRectF CIImage::infiniteRect()
{
    return QRectF(kInfiniteOrigin, kInfiniteOrigin, kInfiniteSize, kInfiniteSize);
}

bool CIImage::isInfinite(const QRectF& rect)
{
    // The limit is far below kInfiniteSize, so a rectangle still counts as infinite after
    // arithmetic has changed its size somewhat. One infinite direction is enough.
    return rect.width() >= 1e300 || rect.height() >= 1e300;
}

QRectF CIImage::extent() const
{
    return m_node ? m_node->extent() : QRectF();
}

// The smallest rectangle of whole pixels that covers rect. An infinite one does not fit into int
// and gives an empty result, so code that must tell infinite from empty asks isInfinite first.
QRect CIImage::integralRect(const QRectF& rect)
{
    if (isInfinite(rect) || rect.isEmpty())
        return {};
    // The small tolerance absorbs rounding errors: a right edge at 10.0000000001 gives 10 and not
    // an extra column up to 11.
    const int x0 = int(std::floor(rect.left() + 1e-9)), y0 = int(std::floor(rect.top() + 1e-9));
    const int x1 = int(std::ceil(rect.right() - 1e-9)), y1 = int(std::ceil(rect.bottom() - 1e-9));
    return QRect(x0, y0, x1 - x0, y1 - y0);
}

CIImage CIImage::imageByCroppingToRect(const QRectF& rect) const
{
    if (!m_node)
        return {};
    QRectF crop = rect;
    // An infinite image takes the rectangle as it is; a finite one cannot grow by cropping.
    if (!isInfinite(extent()))
        crop = rect.intersected(extent());
    if (crop.isEmpty())
        return emptyImage();
    return CIImage(std::make_shared<CropNode>(*this, crop));
}

CIImage CIImage::imageByApplyingTransform(const QTransform& transform) const
{
    if (!m_node)
        return {};
    if (transform.isIdentity())
        return *this;
    // A singular transform flattens the image to a line or a point, which covers no area and has
    // no inverse to sample through.
    if (!transform.isInvertible())
        return emptyImage();
    // Whole-pixel moves (crops put back at the origin, parts placed on a sheet) need no resampling.
    const bool wholePixels = transform.type() == QTransform::TxTranslate && std::abs(transform.dx()) < 1e9
        && std::abs(transform.dy()) < 1e9 && transform.dx() == std::round(transform.dx())
        && transform.dy() == std::round(transform.dy());
    // The limit of 1e9 keeps these conversions within int. A move by 2.0 comes here, while one by
    // 2.5 goes on to TransformNode and is blended.
    if (wholePixels)
        return CIImage(std::make_shared<ShiftNode>(*this, int(transform.dx()), int(transform.dy())));
    return CIImage(std::make_shared<TransformNode>(*this, transform));
}

CIImage CIImage::imageByTranslating(double dx, double dy) const
{
    return imageByApplyingTransform(QTransform::fromTranslate(dx, dy));
}

CIImage CIImage::imageByClampingToExtent() const
{
    // An infinite image has no border to repeat.
    if (!m_node || isInfinite(extent()))
        return *this;
    return CIImage(std::make_shared<ClampNode>(*this));
}

// Fills the whole tile whatever the image covers. Nodes rely on the clipping done here: for a
// bitmap 10 wide and a tile over x -2 to 7, the first two columns are cleared and the node is
// asked for 0 to 7.
void CIImage::render(const PixelTile& tile) const
{
    if (tile.width <= 0 || tile.height <= 0)
        return;
    if (!m_node) {
        clearTile(tile);
        return;
    }
    const QRect wanted = tileRect(tile);
    QRect inside = wanted;
    // An infinite extent must not go through integralRect, whose empty result would clear the
    // whole tile.
    if (!isInfinite(extent()))
        inside = wanted.intersected(integralRect(extent()));
    if (inside.isEmpty()) {
        clearTile(tile);
        return;
    }
    if (inside != wanted)
        clearOutside(tile, inside);
    m_node->render(subTile(tile, inside));
}

CIImage CIImage::applyKernel(const QRectF& extent, const std::vector<CIImage>& inputs,
                             const std::vector<RegionOfInterest>& rois, Kernel kernel, bool pointwise)
{
    // No byte kernel is passed on, so canRenderBytes is false for such an image and it renders
    // through floats.
    return CIImage(std::make_shared<KernelNode>(extent, inputs, rois, std::move(kernel), pointwise));
}

CIImage CIImage::applyKernel(const QRectF& extent, const std::vector<CIImage>& inputs,
                             const std::vector<RegionOfInterest>& rois, Kernel kernel, ByteKernel byteKernel,
                             bool pointwise)
{
    return CIImage(std::make_shared<KernelNode>(extent, inputs, rois, std::move(kernel), pointwise, std::move(byteKernel)));
}

bool CIImage::canRenderBytes(const QRect& region) const
{
    return m_node && !region.isEmpty() && m_node->canRenderBytes(region);
}

void CIImage::renderBytes(const ByteTile& tile) const
{
    // Without a node there is nothing to call, so canRenderBytes must have returned true first; it
    // covers the null image too.
    m_node->renderBytes(tile);
}

CIImage CIImage::applyPointKernel(const CIImage& input, PointKernel kernel)
{
    if (input.isNull())
        return {};
    return CIImage(std::make_shared<PointKernelNode>(input, std::move(kernel)));
}

// Adds a general stage to the chain that the input ends in. Leaving alone empty is allowed: a
// single stage then runs through planes like a longer chain.
CIImage CIImage::applyColorStage(const CIImage& input, ColorStage stage, PointKernel alone, QByteArray key)
{
    if (input.isNull() || !stage)
        return input;
    auto [steps, source] = stepsOf(input.m_node, input);
    // The key is stored even when empty, so that the number of keys still matches count() and
    // chainKey sees that this stage is unsaid.
    steps.push_back({std::move(stage), std::move(alone), {}, {}, {std::move(key)}});
    return CIImage(std::make_shared<ColorStagesNode>(source, std::move(steps)));
}

CIImage CIImage::applyColorCurve(const CIImage& input, ColorCurve curve, QByteArray key)
{
    if (input.isNull() || !curve)
        return input;
    auto [steps, source] = stepsOf(input.m_node, input);
    // A curve joins the last step if that is a run of curves, and otherwise starts a new one.
    // Curve, curve, stage, curve makes three steps, with a fusedColorStageCount of 4.
    if (steps.empty() || steps.back().stage)
        steps.push_back({});
    ColorStagesNode::Step& last = steps.back();
    last.curves.push_back(std::move(curve));
    last.keys.push_back(std::move(key));
    // The table is built anew from all curves of the run. The input image's steps were copied, so
    // its own table stays as it was.
    last.table = ColorStagesNode::composed(last.curves);
    return CIImage(std::make_shared<ColorStagesNode>(source, std::move(steps)));
}

// Gives 0 for an image that does not end in colour stages, the null image included.
int CIImage::fusedColorStageCount() const
{
    const auto fused = std::dynamic_pointer_cast<const ColorStagesNode>(m_node);
    int count = 0;
    for (const ColorStagesNode::Step& step : fused ? fused->steps() : std::vector<ColorStagesNode::Step>())
        count += step.count();
    return count;
}
