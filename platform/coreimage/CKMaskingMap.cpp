/*
 * Reads a compact text map of shapes and paints it into an RGBA mask. The text is cut into tokens
 * of a shape letter, a type letter and a value; the geometry in the value, scaled by the drawing's
 * size, becomes a path of straight segments, which is scanned row by row into runs of pixels.
 * Tokens are scanned from last to first and each row remembers the pixels already taken, so a
 * pixel goes to the last token that covers it. Limits on map length, tokens, numbers, path points
 * and edge visits bound the work.
 */
#include "CKMaskingMap.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <numbers>

namespace ckfilter {

namespace {

constexpr int kCurveSegments = 16;

inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

inline char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

bool isShapeLetter(char c)
{
    c = upper(c);
    return c == 'R' || c == 'E' || c == 'B' || c == 'F';
}

bool isTypeLetter(char c)
{
    c = upper(c);
    return c == 'R' || c == 'G' || c == 'B' || c == 'A' || c == 'L' || c == 'K';
}

// Characters of a token's value: minus, digits, point, comma, colon and the path commands.
bool isValueChar(char c)
{
    if (isDigit(c) || c == '-' || c == '.' || c == ',' || c == ':')
        return true;
    // No shape letter (R, E, B, F) may appear here: the shape letter of the next token is what
    // ends a value when tokens follow each other without a gap.
    switch (upper(c)) {
    case 'M': case 'L': case 'H': case 'V': case 'Q': case 'C': case 'Z': case 'T':
        return true;
    default:
        return false;
    }
}

bool isCommandLetter(char c)
{
    // The same letters as in isValueChar. A command added only here would cut a token's value
    // short at its letter.
    switch (upper(c)) {
    case 'M': case 'L': case 'Q': case 'C': case 'H': case 'V': case 'T': case 'Z':
        return true;
    default:
        return false;
    }
}

bool isCommandArgumentChar(char c)
{
    return isDigit(c) || c == '-' || c == ' ' || c == ',' || c == '.';
}

size_t digitsAt(std::string_view s, size_t i)
{
    // An index at or past the end gives 0, so callers may pass the position after a point without
    // checking it.
    size_t n = 0;
    while (i + n < s.size() && isDigit(s[i + n]))
        ++n;
    return n;
}

// The length of the number that starts at `pos`, trying the five forms in order; 0 for none.
size_t matchNumber(std::string_view s, size_t pos)
{
    const size_t n = s.size();
    // 1 and 2: a comma, an optional minus, digits; then a point and exactly three digits (1) or not (2).
    if (s[pos] == ',') {
        // ",12.345" matches whole (7 characters). ",12.34" has only two digits after the point, so
        // just ",12" matches and ".34" is left to be read as a number of its own.
        size_t i = pos + 1;
        if (i < n && s[i] == '-')
            ++i;
        const size_t digits = digitsAt(s, i);
        if (digits > 0) {
            const size_t afterDigits = i + digits;
            if (afterDigits < n && s[afterDigits] == '.' && digitsAt(s, afterDigits + 1) == 3)
                return afterDigits + 4 - pos;
            return afterDigits - pos;
        }
    }
    // 3: an optional comma, an optional minus, a point and digits.
    {
        size_t i = pos;
        if (i < n && s[i] == ',')
            ++i;
        if (i < n && s[i] == '-')
            ++i;
        if (i < n && s[i] == '.') {
            const size_t digits = digitsAt(s, i + 1);
            if (digits > 0)
                return i + 1 + digits - pos;
        }
    }
    // 4: a single zero.
    if (s[pos] == '0')
        return 1;
    // 5: an optional minus, a digit 1 to 9 and further digits.
    {
        size_t i = pos;
        if (s[i] == '-')
            ++i;
        if (i < n && s[i] >= '1' && s[i] <= '9')
            return i + 1 + digitsAt(s, i + 1) - pos;
    }
    return 0;
}

bool readDecimal(const std::string& text, double* value)
{
    double parsed = 0;
    // from_chars ignores the locale, so the point is the decimal separator everywhere. The whole
    // text must be consumed, and *value is untouched on failure.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(parsed))
        return false;
    *value = parsed;
    return true;
}

// The sRGB transfer encoding of a legacy unit clamped to 0..1: the threshold colours of B areas.
double encodedUnit(double u)
{
    u = std::clamp(u, 0.0, 1.0);
    const double e = u <= 0.0031308 ? 12.92 * u : 1.055 * std::pow(u, 0.4166666666666667) - 0.055;
    // (e * 255 - 128 + 128) / 255, clamped as the stored colour is.
    return std::clamp(e, 0.0, 1.0);
}

// A path side stored with y0 < y1, as scanPath builds it; direction is 1 when the path ran towards
// larger y and -1 when the ends were swapped.
struct Edge
{
    double x0, y0, x1, y1;
    int direction;
};

// G green, R red, A cleared, B cleared or covered with its threshold colour.
std::array<uint8_t, 4> tokenColour(const CKMapToken& token)
{
    std::array<uint8_t, 4> colour{0, 0, 0, 0};
    switch (token.typeLetter()) {
    case 'G': colour[1] = colour[3] = 255; break;
    case 'R': colour[0] = colour[3] = 255; break;
    case 'B': {
        const std::vector<double> t = token.thresholds() ? CKMapDecodeNumbers(*token.thresholds()) : std::vector<double>{};
        // Any other count of thresholds leaves the area clear.
        if (t.size() == 4) {
            // Second number to blue, third to green; blue and alpha at least 1/255.
            const double r = encodedUnit(t[0]), g = encodedUnit(t[2]);
            // The floor keeps the stored alpha from reaching 0: thresholds "0000" give (0, 0, 0,
            // 1), which still differs from a cleared pixel. Colour is stored multiplied by alpha.
            const double b = std::max(encodedUnit(t[1]), 1.0 / 255), a = std::max(encodedUnit(t[3]), 1.0 / 255);
            auto store = [](double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
            colour = {store(r * a), store(g * a), store(b * a), store(a)};
        }
        break;
    }
    default: // A: cleared
        break;
    }
    return colour;
}

} // namespace

// --- paths ---------------------------------------------------------------------------------------

bool CKPath::add(const CKPoint& point)
{
    // A full path refuses points and keeps m_current at the last one stored; the curve methods
    // stop on the false. A subpath must already exist, which moveTo sees to.
    if (m_points >= kMaxPathPoints)
        return false;
    m_subpaths.back().push_back(point);
    ++m_points;
    m_current = point;
    return true;
}

void CKPath::moveTo(double x, double y)
{
    // Tested before the subpath is created, so a full path does not gain an empty one.
    if (m_points >= kMaxPathPoints)
        return;
    if (!m_subpaths.empty() && m_subpaths.back().size() == 1 && m_open)
        m_subpaths.back().clear(); // a lone move is replaced, as a later move replaces it
    else
        m_subpaths.emplace_back();
    m_open = true;
    add({x, y});
}

void CKPath::lineTo(double x, double y)
{
    if (!m_open) // a line after a close starts again where the closed subpath began
        moveTo(m_current.x, m_current.y);
    add({x, y});
}

void CKPath::quadTo(double cx, double cy, double x, double y)
{
    if (!m_open)
        moveTo(m_current.x, m_current.y);
    // Copied because add() moves m_current with every point, while the whole curve is computed
    // from its start.
    const CKPoint p0 = m_current;
    // Begins at 1 because the start point is already in the subpath. The last step has t = 1 and u
    // = 0, so the curve ends exactly on (x, y).
    for (int i = 1; i <= kCurveSegments; ++i) {
        const double t = double(i) / kCurveSegments, u = 1 - t;
        if (!add({u * u * p0.x + 2 * u * t * cx + t * t * x, u * u * p0.y + 2 * u * t * cy + t * t * y}))
            return;
    }
}

void CKPath::curveTo(double c1x, double c1y, double c2x, double c2y, double x, double y)
{
    if (!m_open)
        moveTo(m_current.x, m_current.y);
    const CKPoint p0 = m_current;
    for (int i = 1; i <= kCurveSegments; ++i) {
        const double t = double(i) / kCurveSegments, u = 1 - t;
        // The cubic Bernstein weights, which sum to 1: at t = 0.5 they are 0.125, 0.375, 0.375 and
        // 0.125.
        const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
        if (!add({a * p0.x + b * c1x + c * c2x + d * x, a * p0.y + b * c1y + c * c2y + d * y}))
            return;
    }
}

void CKPath::closeSubpath()
{
    // Going back to the first point is what lets a following lineTo or curve start there. No
    // closing point is added; contains() and scanPath() join the last point to the first
    // themselves.
    if (m_open && !m_subpaths.empty() && !m_subpaths.back().empty())
        m_current = m_subpaths.back().front();
    m_open = false;
}

CKPath CKPath::rectangle(const CKRect& r)
{
    CKPath path;
    path.moveTo(r.x, r.y);
    path.lineTo(r.x + r.width, r.y);
    path.lineTo(r.x + r.width, r.y + r.height);
    path.lineTo(r.x, r.y + r.height);
    path.closeSubpath();
    return path;
}

CKPath CKPath::ellipseInRect(const CKRect& r)
{
    CKPath path;
    const double cx = r.x + r.width / 2, cy = r.y + r.height / 2, rx = r.width / 2, ry = r.height / 2;
    // An estimate of the perimeter that gives sides of about two pixels. A 100 by 50 rectangle has
    // half axes 50 and 25, so about 235.6 in perimeter and 117 segments; the clamp keeps tiny
    // ellipses round and huge ones affordable.
    const double perimeter = std::numbers::pi * (std::abs(rx) + std::abs(ry));
    const int segments = int(std::clamp(perimeter / 2, 32.0, 4096.0));
    path.moveTo(cx + rx, cy);
    for (int i = 1; i < segments; ++i) {
        const double a = 2 * std::numbers::pi * i / segments;
        path.lineTo(cx + rx * std::cos(a), cy + ry * std::sin(a));
    }
    path.closeSubpath();
    return path;
}

bool CKPath::isEmpty() const
{
    // A subpath with only its starting move encloses nothing and does not count.
    for (const auto& subpath : m_subpaths)
        if (subpath.size() > 1)
            return false;
    return true;
}

CKRect CKPath::boundingBox() const
{
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const auto& subpath : m_subpaths)
        for (const CKPoint& p : subpath) {
            x0 = std::min(x0, p.x);
            y0 = std::min(y0, p.y);
            x1 = std::max(x1, p.x);
            y1 = std::max(y1, p.y);
        }
    // The bounds are still at their infinite starting values when there was no point.
    if (x0 > x1)
        return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

bool CKPath::contains(double x, double y) const
{
    // Counts the sides crossed by a ray going right from the point, by direction. In the square
    // (0, 0) to (4, 4), the point (1, 1) meets only the side at x = 4, so the winding is 1 and the
    // point is inside.
    int winding = 0;
    for (const auto& subpath : m_subpaths) {
        const size_t n = subpath.size();
        if (n < 2)
            continue;
        for (size_t i = 0; i < n; ++i) { // every subpath counts as closed, as filling closes it
            const CKPoint& a = subpath[i];
            const CKPoint& b = subpath[(i + 1) % n];
            // Half-open in y: a corner shared by two sides is counted once, and a horizontal side
            // never passes, so the division below cannot be by zero. scanPath uses the same rule.
            if ((a.y <= y) != (b.y <= y)) {
                const double cross = a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y);
                if (cross > x)
                    winding += b.y > a.y ? 1 : -1;
            }
        }
    }
    return winding != 0;
}

// --- numbers and commands ------------------------------------------------------------------------

std::vector<double> CKMapDecodeNumbers(std::string_view text)
{
    std::vector<double> numbers;
    size_t pos = 0;
    while (pos < text.size() && numbers.size() < kMaxNumbers) {
        const size_t length = matchNumber(text, pos);
        // A character that starts no number is a separator. A minus before a zero falls here too,
        // so "-0" reads as 0.
        if (length == 0) {
            ++pos;
            continue;
        }
        std::string_view match = text.substr(pos, length);
        pos += length;
        // Digits without a comma or point are a fraction, while a comma introduces a number taken
        // as written: "25" is 0.25, "-5" is -0.5, ",12" is 12 and ",-3" is -3. So "0.5" yields two
        // numbers, 0 and 0.5.
        std::string_view prefix, rest = match;
        if (match.front() == ',') {
            rest = match.substr(1);
        } else if (match.size() >= 2 && match[0] == '-' && match[1] == '.') {
            prefix = "-0";
            rest = match.substr(1);
        } else if (match.front() == '-') {
            prefix = "-0.";
            rest = match.substr(1);
        } else if (match.front() != '.') {
            prefix = ".";
        }
        std::string decimal;
        decimal.reserve(prefix.size() + rest.size());
        decimal.append(prefix).append(rest);
        double value = 0;
        // A number beyond the range of double is dropped, which changes the count that callers
        // check.
        if (readDecimal(decimal, &value))
            numbers.push_back(value);
    }
    return numbers;
}

// Each command letter takes the argument characters after it, and its numbers are scaled by width
// and height. A command with the wrong count of numbers is skipped and leaves the current point
// alone. At 200 by 100, "M.25.5l.1-.2" moves to (50, 50) and draws a line to (70, 30).
std::optional<CKPath> CKMapCreatePathFromCommands(std::string_view commands, double width, double height)
{
    CKPath path;
    bool drawn = false;
    double cx = 0, cy = 0;
    size_t pos = 0;
    while (pos < commands.size()) {
        if (!isCommandLetter(commands[pos])) {
            ++pos;
            continue;
        }
        const char letter = commands[pos];
        size_t end = pos + 1;
        while (end < commands.size() && isCommandArgumentChar(commands[end]))
            ++end;
        const std::vector<double> n = CKMapDecodeNumbers(commands.substr(pos + 1, end - pos - 1));
        pos = end;
        const bool relative = letter >= 'a' && letter <= 'z';
        // Fixed before cx and cy change, so the control points and the end of a relative curve all
        // count from the curve's start.
        const double bx = relative ? cx : 0, by = relative ? cy : 0;
        auto px = [&](size_t i) { return bx + n[i] * width; };
        auto py = [&](size_t i) { return by + n[i] * height; };
        switch (upper(letter)) {
        case 'M':
            if (n.size() != 2)
                break;
            cx = px(0), cy = py(1);
            path.moveTo(cx, cy);
            drawn = true;
            break;
        case 'L':
            if (n.size() != 2)
                break;
            cx = px(0), cy = py(1);
            path.lineTo(cx, cy);
            drawn = true;
            break;
        case 'H':
            if (n.size() != 1)
                break;
            cx = px(0);
            path.lineTo(cx, cy);
            drawn = true;
            break;
        case 'V':
            if (n.size() != 1)
                break;
            cy = by + n[0] * height;
            path.lineTo(cx, cy);
            drawn = true;
            break;
        case 'Q': {
            if (n.size() != 4)
                break;
            const double qx = px(0), qy = py(1);
            cx = px(2), cy = py(3);
            path.quadTo(qx, qy, cx, cy);
            drawn = true;
            break;
        }
        case 'C': {
            if (n.size() != 6)
                break;
            const double c1x = px(0), c1y = py(1), c2x = px(2), c2y = py(3);
            cx = px(4), cy = py(5);
            path.curveTo(c1x, c1y, c2x, c2y, cx, cy);
            drawn = true;
            break;
        }
        case 'Z':
            path.closeSubpath();
            break;
        default: // T is ignored
            break;
        }
    }
    // Happens when the text holds nothing but closes, ignored letters and malformed commands. A
    // lone move does give a path, though it covers no pixel.
    if (!drawn)
        return std::nullopt;
    path.closeSubpath();
    return path;
}

// --- tokens --------------------------------------------------------------------------------------

std::optional<CKMapToken> CKMapToken::tokenWithType(std::string_view type, std::string_view value)
{
    if (type.size() != 2 || value.empty() || !isShapeLetter(type[0]) || !isTypeLetter(type[1]))
        return std::nullopt;
    CKMapToken token;
    token.m_shape = upper(type[0]);
    token.m_type = upper(type[1]);
    // Only the first colon splits the value; later ones stay in the thresholds. m_string leaves
    // the thresholds out, and description() puts them back.
    const size_t colon = value.find(':');
    if (colon == std::string_view::npos) {
        token.m_geometry = std::string(value);
    } else {
        token.m_geometry = std::string(value.substr(0, colon));
        token.m_thresholds = std::string(value.substr(colon + 1));
    }
    token.m_string = std::string{token.m_shape, token.m_type} + token.m_geometry;
    return token;
}

std::vector<CKMapToken> CKMapToken::tokensFromMap(std::string_view map)
{
    std::vector<CKMapToken> tokens;
    // Text beyond the limit is ignored, so a token across the cut keeps only the part before it.
    map = map.substr(0, std::min(map.size(), kMaxMapLength));
    size_t pos = 0;
    while (pos + 2 < map.size() && tokens.size() < kMaxTokens) {
        // Advancing by one lets a token start inside a failed match: "RRG0" fails at the first R
        // and gives the token "RG0" from the second.
        if (!isShapeLetter(map[pos]) || !isTypeLetter(map[pos + 1]) || !isValueChar(map[pos + 2])) {
            ++pos;
            continue;
        }
        size_t end = pos + 2;
        while (end < map.size() && isValueChar(map[end]))
            ++end;
        if (auto token = tokenWithType(map.substr(pos, 2), map.substr(pos + 2, end - pos - 2)))
            tokens.push_back(std::move(*token));
        pos = end;
    }
    return tokens;
}

CKRect CKMapToken::normalizedRect() const
{
    const std::vector<double> n = CKMapDecodeNumbers(m_geometry);
    // An empty rectangle makes newPathForSize give no path, so a token with a wrong count of
    // numbers draws nothing.
    if (n.size() != 4)
        return {};
    return {n[0], n[1], n[2], n[3]};
}

std::optional<CKPath> CKMapToken::newPathForSize(double width, double height) const
{
    if (m_shape == 'B')
        return CKMapCreatePathFromCommands(m_geometry, width, height);
    const CKRect unit = normalizedRect();
    CKRect rect{unit.x * width, unit.y * height, unit.width * width, unit.height * height};
    // One infinite or NaN term makes the sum non-finite, so a single test covers all four.
    if (rect.isEmpty() || !std::isfinite(rect.x + rect.y + rect.width + rect.height))
        return std::nullopt;
    // With x = 75 and width = -50 the result is x = 25 and width = 50.
    if (rect.width < 0) { // a rectangle of negative size covers the same area counted the other way
        rect.x += rect.width;
        rect.width = -rect.width;
    }
    if (rect.height < 0) {
        rect.y += rect.height;
        rect.height = -rect.height;
    }
    // R and F both end here as rectangles.
    return m_shape == 'E' ? CKPath::ellipseInRect(rect) : CKPath::rectangle(rect);
}

std::string CKMapToken::description() const
{
    return m_thresholds ? m_string + ":" + *m_thresholds : m_string;
}

// --- the mask ------------------------------------------------------------------------------------

namespace {

// The mask size of a drawing, or false when nothing can be drawn at it.
bool maskSize(double width, double height, uint32_t* w, uint32_t* h)
{
    // Written as negated comparisons so that NaN is refused too. The upper limits come before the
    // conversion to uint32_t, which drops the fraction: 100.9 becomes 100.
    if (!(width >= 1) || !(height >= 1) || width > 1e6 || height > 1e6)
        return false;
    *w = uint32_t(width);
    *h = uint32_t(height);
    // Multiplied as size_t, since a million by a million does not fit in 32 bits.
    return size_t(*w) * *h <= size_t(1) << 30;
}

// The runs of pixel centres of each row inside a path (non-zero rule): visit(row, begin, end). Each
// edge met on a row takes one of *budget; false when the budget ran out before the path was done.
template <typename Visit>
bool scanPath(const CKPath& path, uint32_t w, uint32_t h, std::vector<Edge>& edges,
              std::vector<std::pair<double, int>>& crossings, size_t* budget, Visit visit)
{
    edges.clear();
    for (const auto& subpath : path.subpaths()) {
        const size_t n = subpath.size();
        if (n < 2)
            continue;
        for (size_t i = 0; i < n; ++i) {
            const CKPoint& a = subpath[i];
            const CKPoint& b = subpath[(i + 1) % n];
            // A horizontal side crosses no row of centres and would divide by zero below.
            if (a.y == b.y || !std::isfinite(a.x + a.y + b.x + b.y))
                continue;
            edges.push_back(a.y < b.y ? Edge{a.x, a.y, b.x, b.y, 1} : Edge{b.x, b.y, a.x, a.y, -1});
        }
    }
    if (edges.empty())
        return true;
    // Sorted by lower end so that nextEdge only moves forward. The active list points into this
    // vector, so it must not change from here on.
    std::sort(edges.begin(), edges.end(), [](const Edge& l, const Edge& r) { return l.y0 < r.y0; });
    const CKRect box = path.boundingBox();
    const long rowFirst = std::max(0L, long(std::floor(box.y - 0.5)));
    const long rowEnd = std::min(long(h), long(std::ceil(box.y + box.height + 0.5)));
    std::vector<const Edge*> active;
    size_t nextEdge = 0;
    for (long row = rowFirst; row < rowEnd; ++row) {
        const double yc = row + 0.5;
        while (nextEdge < edges.size() && edges[nextEdge].y0 <= yc)
            active.push_back(&edges[nextEdge++]);
        // After this an active edge satisfies y0 <= yc < y1. An edge that lies wholly between two
        // rows of centres is added and removed in the same step.
        std::erase_if(active, [yc](const Edge* e) { return e->y1 <= yc; });
        // The extra 1 makes rows without edges cost something too, so a tall path cannot run for
        // free.
        if (active.size() + 1 > *budget)
            return false;
        *budget -= active.size() + 1;
        crossings.clear();
        for (const Edge* e : active)
            if (e->y0 <= yc && yc < e->y1)
                crossings.emplace_back(e->x0 + (yc - e->y0) * (e->x1 - e->x0) / (e->y1 - e->y0), e->direction);
        std::sort(crossings.begin(), crossings.end());
        int winding = 0;
        for (size_t i = 0; i < crossings.size(); ++i) {
            // The winding now holds for the span up to the next crossing. Nested shapes of one
            // direction give 1, 2, 1, 0, hence three runs that touch but do not overlap.
            winding += crossings[i].second;
            if (winding == 0 || i + 1 >= crossings.size())
                continue;
            // Pixels whose centre x + 0.5 lies in [left, right).
            const double left = crossings[i].first, right = crossings[i + 1].first;
            // From 2.5 to 4.5 this gives pixels 2 and 3: centre 2.5 is in and centre 4.5 is out,
            // so shapes that share a side do not both claim a pixel.
            const long first = std::max(0L, long(std::ceil(left - 0.5)));
            const long end = std::min(long(w), long(std::ceil(right - 0.5)));
            if (first < end)
                visit(uint32_t(row), uint32_t(first), uint32_t(end));
        }
    }
    return true;
}

// The pixels of one row already decided, as sorted runs that neither overlap nor touch.
using DecidedRuns = std::vector<std::pair<uint32_t, uint32_t>>;

// Decides the pixels of [begin, end) not decided yet, calling undecided(b, e) for each run of them.
template <typename Undecided>
void decide(DecidedRuns& runs, uint32_t begin, uint32_t end, Undecided undecided)
{
    // Finds the first run that overlaps or touches begin. With runs [2, 4) and [6, 8), deciding
    // [3, 7) reports only [4, 6) and leaves the single run [2, 8).
    auto first = std::lower_bound(runs.begin(), runs.end(), begin,
                                  [](const std::pair<uint32_t, uint32_t>& run, uint32_t at) { return run.second < at; });
    uint32_t at = begin, mergedBegin = begin, mergedEnd = end;
    auto it = first;
    for (; it != runs.end() && it->first <= end; ++it) {
        if (it->first > at)
            undecided(at, it->first);
        at = std::max(at, it->second);
        mergedBegin = std::min(mergedBegin, it->first);
        mergedEnd = std::max(mergedEnd, it->second);
    }
    if (at < end)
        undecided(at, end);
    // Replacing the merged runs at the same place keeps the list sorted and free of touching runs,
    // which the binary search relies on.
    it = runs.erase(first, it);
    runs.insert(it, {mergedBegin, mergedEnd});
}

} // namespace

bool CKMaskingMap::coverTokens(const std::vector<CKMapToken>& tokens, double width, double height,
                               const CoverageVisitor& visit)
{
    uint32_t w = 0, h = 0;
    if (!maskSize(width, height, &w, &h))
        return false;
    std::vector<size_t> drawable;
    // When there are more tokens than the limit, the first ones in the map are kept. Samples are
    // never drawn and do not use up the limit.
    for (size_t i = 0; i < tokens.size() && drawable.size() < kMaxDrawnTokens; ++i)
        if (!tokens[i].isSample())
            drawable.push_back(i);
    if (drawable.empty())
        return false;

    std::vector<DecidedRuns> decided(h);
    std::vector<Edge> edges;
    std::vector<std::pair<double, int>> crossings;
    // One budget for all tokens together, not one for each.
    size_t budget = kMaxEdgeVisits;
    // Going from last to first lets a later token claim its pixels before earlier ones are
    // scanned, so nothing is painted twice. The visitor therefore sees token indexes in falling
    // order.
    for (auto index = drawable.rbegin(); index != drawable.rend(); ++index) {
        const std::optional<CKPath> path = tokens[*index].newPathForSize(width, height);
        if (!path)
            continue;
        const bool done = scanPath(*path, w, h, edges, crossings, &budget, [&](uint32_t row, uint32_t begin, uint32_t end) {
            decide(decided[row], begin, end, [&](uint32_t b, uint32_t e) { visit(row, b, e, *index); });
        });
        // Runs already visited stand, and the result is still true; the tokens given up are the
        // earliest in the map.
        if (!done)
            break;   // the rest of the map would cost more than any mask of ours
    }
    return true;
}

std::optional<CKMaskImage> CKMaskingMap::newImageForTokens(const std::vector<CKMapToken>& tokens, double width,
                                                           double height)
{
    uint32_t w = 0, h = 0;
    if (!maskSize(width, height, &w, &h))
        return std::nullopt;
    if (std::none_of(tokens.begin(), tokens.end(), [](const CKMapToken& t) { return !t.isSample(); }))
        return std::nullopt;
    CKMaskImage image;
    image.width = w;
    image.height = h;
    // Pixels that no token covers stay fully clear.
    image.pixels.assign(size_t(w) * h * 4, 0);

    // Each pixel takes the colour of the last token that covers it.
    std::vector<std::optional<std::array<uint8_t, 4>>> colours(tokens.size());
    // The result can be ignored, as both cases that return false were ruled out above. A token
    // whose colour is clear still claims its pixels, so it cuts a hole in the tokens before it.
    coverTokens(tokens, width, height, [&](uint32_t row, uint32_t begin, uint32_t end, size_t index) {
        // Worked out on a token's first run and kept, since a B token's thresholds must be decoded
        // from text.
        if (!colours[index])
            colours[index] = tokenColour(tokens[index]);
        const std::array<uint8_t, 4>& colour = *colours[index];
        uint8_t* p = &image.pixels[(size_t(row) * w + begin) * 4];
        for (uint32_t x = begin; x < end; ++x, p += 4)
            std::copy(colour.begin(), colour.end(), p);
    });
    return image;
}

} // namespace ckfilter
