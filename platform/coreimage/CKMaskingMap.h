#pragma once

// The masking-map text of the chroma key: override areas and colour samples as compact tokens, read
// by a hand-written parser and drawn into a mask bitmap. Plain C++ without Qt, so that the filter
// plug-in compiles it in and the keying service links it from the platform layer.
//
// Text comes from photo files, so every reader is bounds-safe and capped: at most kMaxMapLength
// characters of a map are read, at most kMaxTokens tokens kept, kMaxNumbers numbers decoded per list,
// kMaxPathPoints points per path, kMaxDrawnTokens areas and kMaxEdgeVisits edge visits drawn into one
// mask; drawing decides each pixel once, however many areas overlap.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ckfilter {

inline constexpr size_t kMaxMapLength = 4 * 1024 * 1024;
inline constexpr size_t kMaxTokens = 10000;
inline constexpr size_t kMaxNumbers = 65536;
inline constexpr size_t kMaxPathPoints = 1000000;
inline constexpr size_t kMaxDrawnTokens = 512;
// Edges met row by row while one mask is drawn, over all its areas: a path that zigzags over the
// whole picture costs its points times its rows. Areas beyond it are not drawn.
inline constexpr size_t kMaxEdgeVisits = size_t(1) << 24;

struct CKRect
{
    double x = 0, y = 0, width = 0, height = 0;
    bool isEmpty() const { return !(width != 0 && height != 0); }
    bool operator==(const CKRect&) const = default;
};

struct CKPoint
{
    double x = 0, y = 0;
};

// A path flattened into polygons (curves become short lines); coordinates in pixels, y upward.
class CKPath
{
public:
    void moveTo(double x, double y);
    void lineTo(double x, double y);
    void quadTo(double cx, double cy, double x, double y);
    void curveTo(double c1x, double c1y, double c2x, double c2y, double x, double y);
    void closeSubpath();

    static CKPath rectangle(const CKRect& rect);
    static CKPath ellipseInRect(const CKRect& rect);

    bool isEmpty() const;
    CKRect boundingBox() const;
    // The non-zero winding rule.
    bool contains(double x, double y) const;
    const std::vector<std::vector<CKPoint>>& subpaths() const { return m_subpaths; }
    size_t pointCount() const { return m_points; }

private:
    bool add(const CKPoint& point);

    std::vector<std::vector<CKPoint>> m_subpaths;
    bool m_open = false;     // the last subpath takes further lines
    CKPoint m_current;       // where the next line starts
    size_t m_points = 0;
};

// Numbers of a compact list: "5" is 0.5, "-25" is -0.25, "123" is 0.123, ",1.250" is 1.25.
std::vector<double> CKMapDecodeNumbers(std::string_view text);

// Path commands M, L, H, V, Q, C, Z (upper case absolute, lower case relative), numbers in fractions
// of width and height; nothing when no command drew.
std::optional<CKPath> CKMapCreatePathFromCommands(std::string_view commands, double width, double height);

class CKMapToken
{
public:
    // Nothing when the type is not two letters, the value is empty or a letter is not allowed.
    static std::optional<CKMapToken> tokenWithType(std::string_view type, std::string_view value);
    // Every token of the text, in order; text between tokens is ignored.
    static std::vector<CKMapToken> tokensFromMap(std::string_view map);

    char shapeLetter() const { return m_shape; } // R, E, B or F
    char typeLetter() const { return m_type; }   // R, G, B, A, L or K
    const std::string& geometry() const { return m_geometry; }
    const std::optional<std::string>& thresholds() const { return m_thresholds; }
    const std::string& string() const { return m_string; } // the two letters and the geometry
    bool isSample() const { return m_type == 'L' || m_type == 'K'; }

    // (x, y, width, height) in fractions of the image; the zero rectangle unless exactly 4 numbers.
    CKRect normalizedRect() const;
    // The token's outline at a size in pixels; nothing when it has no usable area.
    std::optional<CKPath> newPathForSize(double width, double height) const;
    std::string description() const;

private:
    char m_shape = 0;
    char m_type = 0;
    std::string m_geometry;
    std::optional<std::string> m_thresholds;
    std::string m_string;
};

// An 8-bit premultiplied RGBA bitmap; row 0 is the bottom row.
struct CKMaskImage
{
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;

    const uint8_t* pixel(uint32_t x, uint32_t y) const { return &pixels[(size_t(y) * width + x) * 4]; }
};

class CKMaskingMap
{
public:
    // Calls visit(row, begin, end, index) for every run of pixels [begin, end) of one row (row 0 at the
    // bottom) whose pixel centres the non-sample token tokens[index] decides: the last such token, of
    // the first kMaxDrawnTokens, whose area covers them (non-zero rule, no anti-aliasing). Tokens are
    // taken from the last to the first and each pixel is decided once, so the work grows with the
    // pixels and the tokens' outlines, not with their product. False, visiting nothing, when the size
    // is below one pixel or no token is drawable.
    using CoverageVisitor = std::function<void(uint32_t row, uint32_t begin, uint32_t end, size_t index)>;
    static bool coverTokens(const std::vector<CKMapToken>& tokens, double width, double height,
                            const CoverageVisitor& visit);

    // The non-sample tokens drawn without anti-aliasing at the size (truncated to whole pixels):
    // G green, R red, A cleared, B cleared or covered with its threshold colour. Nothing when the
    // size is below one pixel or no token is drawable.
    static std::optional<CKMaskImage> newImageForTokens(const std::vector<CKMapToken>& tokens, double width,
                                                        double height);
};

} // namespace ckfilter
