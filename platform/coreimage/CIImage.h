#pragma once

#include <QByteArray>
#include <QImage>
#include <QMetaType>
#include <QRect>
#include <QRectF>
#include <QTransform>

#include <functional>
#include <memory>
#include <vector>

struct PixelTile;
class CIImageNode;

// An image as filters pass it: an extent in image coordinates (origin at the bottom left, like the
// system's) and a recipe that produces premultiplied RGBA float pixels for any region on demand.
// Nothing is computed until a context renders it; copies are cheap and share the recipe.
class CIImage
{
public:
    CIImage() = default;

    // The bitmap's top row becomes the highest row of the extent (0, 0, width, height).
    static CIImage imageWithQImage(const QImage& image);
    // A colour without bounds (premultiplied components).
    static CIImage imageWithColor(float red, float green, float blue, float alpha);
    static CIImage emptyImage();

    static QRectF infiniteRect();
    static bool isInfinite(const QRectF& rect);

    bool isNull() const { return !m_node; }
    QRectF extent() const;

    CIImage imageByCroppingToRect(const QRectF& rect) const;
    // Bilinear resampling; the transform maps this image's coordinates to the result's.
    CIImage imageByApplyingTransform(const QTransform& transform) const;
    CIImage imageByTranslating(double dx, double dy) const;
    // Extends the edge pixels outward without limit.
    CIImage imageByClampingToExtent() const;

    // Fills the tile with this image's pixels; pixels outside the extent are clear.
    void render(const PixelTile& tile) const;

    // Which region of an input a kernel reads for a given destination region.
    using RegionOfInterest = std::function<QRect(const QRect& destination)>;
    using Kernel = std::function<void(const PixelTile* inputs, int inputCount, const PixelTile& output)>;
    // A kernel over `inputs`; rois[i] (or the destination itself when empty) says what input i
    // must provide. Runs once per band of rows, on several threads at once.
    // A pointwise kernel reads input 0 only where it writes, so it may run in place on it.
    static CIImage applyKernel(const QRectF& extent, const std::vector<CIImage>& inputs,
                               const std::vector<RegionOfInterest>& rois, Kernel kernel, bool pointwise = false);

    // Premultiplied RGBA bytes in image coordinates: row r is image row y + r, `stride` bytes after
    // row r - 1 (negative for a bitmap, whose top row is the highest).
    struct ByteTile
    {
        uchar* bits = nullptr;
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        qsizetype stride = 0;

        uchar* row(int r) const { return bits + qsizetype(r) * stride; }
    };
    // The same kernel over bytes, taken instead of the float one when every input is an 8-bit
    // bitmap covering the rendered region and the result goes to an 8-bit bitmap: no conversion
    // to floats and back. Each input tile is its whole bitmap (read only); the output a band.
    using ByteKernel = std::function<void(const ByteTile* inputs, int inputCount, const ByteTile& output)>;
    static CIImage applyKernel(const QRectF& extent, const std::vector<CIImage>& inputs,
                               const std::vector<RegionOfInterest>& rois, Kernel kernel, ByteKernel byteKernel,
                               bool pointwise = false);
    // Whether `region` of this image can be rendered straight into 8-bit pixels, and doing so.
    bool canRenderBytes(const QRect& region) const;
    void renderBytes(const ByteTile& tile) const;
    // A kernel that maps each pixel by itself: in and out are `count` RGBA pixels.
    using PointKernel = std::function<void(const float* in, float* out, int count)>;
    static CIImage applyPointKernel(const CIImage& input, PointKernel kernel);

    // A colour stage maps colour pixel by pixel: unpremultiplied, one plane per channel, `count`
    // pixels (a multiple of four; the planes are 16-byte aligned). Pixels without alpha come black.
    // The colour it leaves is held to [0, 1] and premultiplied by the alpha it leaves. A stage
    // applied to the result of another runs fused with it: one pass over the pixels, unpremultiplied
    // once and premultiplied once, however long the chain. Rendered into 8-bit components from a large
    // 8-bit bitmap, a chain of two or more stages runs from a table of itself where the table follows
    // it within a quarter of a level (the result then within one level of the exact chain's).
    struct ColorPlanes
    {
        float* r;
        float* g;
        float* b;
        float* a;
        int count;
    };
    using ColorStage = std::function<void(const ColorPlanes& planes)>;
    // `alone`, when given, is the same stage as a point kernel, run instead when nothing is fused
    // with the stage (one pass over the premultiplied pixels, without planes).
    // `key`, when given, says exactly what the stage does: a name for its function and the bytes of
    // every value it uses, so that stages with equal keys map every colour alike. A chain whose
    // stages all have keys shares its table with other images of the same chain (a preview
    // rendered again and again, a filter set on many photos).
    static CIImage applyColorStage(const CIImage& input, ColorStage stage, PointKernel alone = {}, QByteArray key = {});
    // A stage that maps each of red, green and blue alone by the same function of [0, 1]. It runs
    // from a table: within 1e-3 of the function, steep ones near black too (below 2^-32 it runs
    // straight from the function's black); consecutive curves share one table. `key` as for a stage.
    using ColorCurve = std::function<float(float)>;
    static CIImage applyColorCurve(const CIImage& input, ColorCurve curve, QByteArray key = {});
    // How many colour stages run in this image's last pass over its pixels (0 when it ends in none).
    int fusedColorStageCount() const;

    // The smallest whole-pixel rectangle covering a finite extent.
    static QRect integralRect(const QRectF& rect);

    bool isSameImage(const CIImage& other) const { return m_node == other.m_node; }

private:
    explicit CIImage(std::shared_ptr<const CIImageNode> node) : m_node(std::move(node)) {}
    friend class CIImageNode;

    std::shared_ptr<const CIImageNode> m_node;
};

Q_DECLARE_METATYPE(CIImage)
