/*
 * Creates, edits, blends, saves and loads shapes through free functions that do nothing, or give
 * zero, when handed a null shape. A shape's four point lists run in parallel, so the functions
 * that change their length reserve room in all of them first and then grow them together. Text
 * goes out through saveShape and comes back through readShape, which takes its lines from a
 * LineReader; loadShape only wraps a stream in one.
 */
#include "ZorvantaShapeImpl.h"

#include "ZorvantaShapeImpl_p.h"

#include <memory>
#include <new>

namespace {

// Room for n points in every list, or false with the shape unchanged: the lists grow together.
bool reservePoints(ZorvantaShapeImpl* shape, size_t n)
{
    // Reserving changes capacity, not size, so a failure at the third list still leaves all four
    // with equal lengths. After success, growing to n entries allocates nothing and cannot stop
    // halfway.
    try {
        shape->px.reserve(n);
        shape->py.reserve(n);
        shape->pointKind.reserve(n);
        shape->pointMark.reserve(n);
    } catch (...) {
        return false;
    }
    return true;
}

} // namespace

ZorvantaShapeImpl* allocateShape()
{
    // Running out of memory gives null here instead of an exception, so callers test the pointer.
    return new (std::nothrow) ZorvantaShapeImpl;
}

void freeShape(ZorvantaShapeImpl* shape)
{
    delete shape;
}

void copyShape(ZorvantaShapeImpl* source, ZorvantaShapeImpl* destination)
{
    if (!source || !destination || source == destination)
        return;
    try {
        *destination = *source;
    } catch (...) {
        // No room for the copy: the destination keeps what it held.
    }
}

void animateShape(ZorvantaShapeImpl* from, ZorvantaShapeImpl* to, float t, ZorvantaShapeImpl** result)
{
    if (!from || !to || !result || !*result)
        return;
    try {
        // Built apart first: the result may be the from or the to shape itself.
        ZorvantaShapeImpl blended = *from;
        // t is the weight of from: t = 1 gives from, t = 0 gives to. With opacities 0.2 and 0.8
        // and t = 0.25 the result is 0.05 + 0.6 = 0.65.
        blended.alpha = from->alpha * t + to->alpha * (1 - t);
        // With different point counts there is no pairing of points, so the outline of from stays
        // as copied. Inversion, blur radius, composite mode and multiplicities come from from in
        // either case.
        if (from->px.size() == to->px.size()) {
            for (size_t i = 0; i < blended.px.size(); ++i) {
                blended.px[i] = from->px[i] * t + to->px[i] * (1 - t);
                blended.py[i] = from->py[i] * t + to->py[i] * (1 - t);
            }
        }
        **result = std::move(blended);
    } catch (...) {
    }
}

int isInverted(ZorvantaShapeImpl* shape)
{
    return shape && shape->inverted ? 1 : 0;
}

void setInverted(ZorvantaShapeImpl* shape, int inverted)
{
    // Only the lowest bit counts: 1 and 3 set the inversion, 0 and 2 clear it.
    if (shape)
        shape->inverted = (inverted & 1) != 0;
}

float getAlpha(ZorvantaShapeImpl* shape)
{
    return shape ? shape->alpha : 0;
}

void setAlpha(ZorvantaShapeImpl* shape, float alpha)
{
    if (shape)
        shape->alpha = alpha;
}

float getBlurRadius(ZorvantaShapeImpl* shape)
{
    return shape ? shape->blurRadius : 0;
}

void setBlurRadius(ZorvantaShapeImpl* shape, float blurRadius)
{
    if (shape)
        shape->blurRadius = blurRadius;
}

int getCompMode(ZorvantaShapeImpl* shape)
{
    return shape ? shape->compMode : 0;
}

void setCompMode(ZorvantaShapeImpl* shape, int compMode)
{
    if (shape)
        shape->compMode = compMode;
}

int getNumPoints(ZorvantaShapeImpl* shape)
{
    return shape ? int(shape->px.size()) : 0;
}

void setNumPoints(ZorvantaShapeImpl* shape, int n)
{
    if (!shape)
        return;
    // A negative n counts as 0 and empties the lists; converted straight to size_t it would become
    // a huge length.
    const size_t count = n > 0 ? size_t(n) : 0;
    if (!reservePoints(shape, count))
        return;
    shape->px.resize(count, 0.0f);
    shape->py.resize(count, 0.0f);
    shape->pointKind.resize(count, 0);
    shape->pointMark.resize(count, 0);
}

void getPoint(ZorvantaShapeImpl* shape, int index, float* x, float* y, bool* corner)
{
    if (!shape || index < 0 || index >= getNumPoints(shape))
        return;
    if (x)
        *x = shape->px[size_t(index)];
    if (y)
        *y = shape->py[size_t(index)];
    // Multiplicities 0, 2 and 3 all report a corner, so a point just made by setNumPoints does
    // too.
    if (corner)
        *corner = shape->pointKind[size_t(index)] != 1;
}

void addPoint(ZorvantaShapeImpl* shape, int index, bool corner, float x, float y)
{
    if (!shape)
        return;
    const int32_t kind = corner ? 3 : 1;
    const int n = getNumPoints(shape);
    if (index >= 0 && index < n) {
        shape->px[size_t(index)] = x;
        shape->py[size_t(index)] = y;
        shape->pointKind[size_t(index)] = kind;
        return;
    }
    // Reached for a negative index as well as for one past the end; the new point then takes index
    // n, whatever index was asked for.
    if (!reservePoints(shape, size_t(n) + 1))
        return;
    shape->px.push_back(x);
    shape->py.push_back(y);
    shape->pointKind.push_back(kind);
    shape->pointMark.push_back(0);
}

void saveShape(ZorvantaShapeImpl* shape, FILE* stream)
{
    if (!shape || !stream)
        return;
    // Keeps the decimal separator a point while the numbers are printed, whatever locale the
    // program runs in.
    zorv_detail::CLocaleScope cLocale;
    std::fprintf(stream, "%i\n%f\n%f\n%i\n%i\n", shape->inverted ? 1 : 0, double(shape->alpha),
                 double(shape->blurRadius), shape->compMode, getNumPoints(shape));
    for (size_t i = 0; i < shape->px.size(); ++i)
        std::fprintf(stream, "%f %f %d\n", double(shape->px[i]), double(shape->py[i]), shape->pointKind[i]);
}

ZorvantaShapeImpl* loadShape(FILE* stream)
{
    if (!stream)
        return nullptr;
    zorv_detail::LineReader lines(stream);
    return zorv_detail::readShape(lines);
}

namespace zorv_detail {

ZorvantaShapeImpl* readShape(LineReader& lines)
{
    int inverted = 0, compMode = 0, count = 0;
    float alpha = 0, blurRadius = 0;
    // Each call uses up one line, and atEnd refuses a line with anything left after its number.
    // The header is therefore read in file order by the short-circuit chain below, which stops at
    // the first bad line.
    auto integerLine = [&](int* value) {
        const char* line = lines.next();
        if (!line)
            return false;
        LineFields fields(line);
        return fields.readInteger(value) && fields.atEnd();
    };
    auto floatLine = [&](float* value) {
        const char* line = lines.next();
        if (!line)
            return false;
        LineFields fields(line);
        return fields.readFloat(value) && fields.atEnd();
    };
    if (!integerLine(&inverted) || !floatLine(&alpha) || !floatLine(&blurRadius) || !integerLine(&compMode) ||
        !integerLine(&count))
        return nullptr;
    // The count is checked before anything is allocated for it.
    if (count == 0 || count > kZorvMaxShapePoints)
        return nullptr;

    // Owns the shape until release, so each early return below frees what was built so far.
    std::unique_ptr<ZorvantaShapeImpl> shape(allocateShape());
    if (!shape)
        return nullptr;
    shape->inverted = inverted != 0;
    shape->alpha = alpha;
    shape->blurRadius = blurRadius;
    shape->compMode = compMode;
    // A negative count skips both this and the loop, giving a shape without points; size_t(-1)
    // would ask for an impossible reservation.
    if (count > 0 && !reservePoints(shape.get(), size_t(count)))
        return nullptr;
    for (int i = 0; i < count; ++i) {
        const char* line = lines.next();
        if (!line)
            return nullptr;
        LineFields fields(line);
        float x = 0, y = 0;
        int kind = 0;
        if (!fields.readFloat(&x) || !fields.readFloat(&y) || !fields.readInteger(&kind) || !fields.atEnd())
            return nullptr;
        // The four lists grow together within the room reserved above, so these calls do not
        // allocate.
        shape->px.push_back(x);
        shape->py.push_back(y);
        shape->pointKind.push_back(kind);
        shape->pointMark.push_back(0);
    }
    return shape.release();
}

} // namespace zorv_detail
