#pragma once

#include "CIImage.h"
#include "FilterRegistration.h"

#include <QRect>

#include <vector>

// One step of an image recipe. render() is asked only for regions inside integralRect(extent()).
class CIImageNode
{
public:
    explicit CIImageNode(const QRectF& extent) : m_extent(extent) {}
    virtual ~CIImageNode() = default;

    QRectF extent() const { return m_extent; }
    virtual void render(const PixelTile& tile) const = 0;

    // An 8-bit bitmap source gives its whole bitmap; a kernel with a byte path renders bytes.
    virtual bool byteSource(CIImage::ByteTile*) const { return false; }
    virtual bool canRenderBytes(const QRect&) const { return false; }
    virtual void renderBytes(const CIImage::ByteTile&) const {}

    static CIImage wrap(std::shared_ptr<const CIImageNode> node) { return CIImage(std::move(node)); }
    static bool byteSourceOf(const CIImage& image, CIImage::ByteTile* whole)
    {
        return image.m_node && image.m_node->byteSource(whole);
    }

private:
    QRectF m_extent;
};

// Held while this thread renders a band whose result is stored in 8-bit components: a node may then
// take a road whose error stays within a quarter of a byte's step.
class ByteResult
{
public:
    ByteResult();
    ~ByteResult();
    ByteResult(const ByteResult&) = delete;
    ByteResult& operator=(const ByteResult&) = delete;
    static bool active();
};

// A tile with its own float buffer, taken from a per-thread pool so that bands allocate nothing
// after the first render.
class ScratchTile
{
public:
    explicit ScratchTile(const QRect& rect);
    ~ScratchTile();
    ScratchTile(const ScratchTile&) = delete;
    ScratchTile& operator=(const ScratchTile&) = delete;

    const PixelTile& tile() const { return m_tile; }

private:
    std::vector<float> m_buffer;
    PixelTile m_tile;
};

inline QRect tileRect(const PixelTile& tile)
{
    return QRect(tile.x, tile.y, tile.width, tile.height);
}

// Fills the part of `tile` covered by `rect` with zeros.
void clearTile(const PixelTile& tile);
// Fills the pixels of `tile` outside `inside` (a part of it) with zeros.
void clearOutside(const PixelTile& tile, const QRect& inside);
// The part of `tile` that lies inside `rect` (which must intersect it).
PixelTile subTile(const PixelTile& tile, const QRect& rect);
