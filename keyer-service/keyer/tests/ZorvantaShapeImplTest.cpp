/*
 * Checks the mask shape functions: null handling, field storage, point lists, copying, blending,
 * and the text form in which shapes are saved. A shape keeps its points in parallel arrays for x,
 * y, kind and mark, so the tests look at several of them after each change in size. The text tests
 * go through in-memory streams, savedText for writing and loadedShape for reading, and can
 * therefore compare exact text and see how far the reader went. Shapes are held in ShapePtr, while
 * the functions under test take raw pointers.
 */
#include "ZorvantaShapeImpl.h"

#include "KeyerTestShapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The text a shape is saved as.
std::string savedText(ZorvantaShapeImpl* shape)
{
    char* data = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&data, &size);
    saveShape(shape, f);
    // The stream settles data and size when it is closed, so the text may be built only after this
    // call.
    std::fclose(f);
    std::string text(data, size);
    // open_memstream allocates the buffer and leaves it to the caller to free. The string already
    // has its own copy.
    std::free(data);
    return text;
}

// Reads a shape from text; rest receives what loadShape left unread.
ShapePtr loadedShape(const std::string& text, std::string* rest = nullptr)
{
    // fmemopen wants a writable pointer even for reading, and the buffer must live until the
    // stream is closed, hence the local copy.
    std::string buffer = text;
    FILE* f = fmemopen(buffer.data(), buffer.size(), "r");
    ShapePtr shape(loadShape(f));
    if (rest) {
        rest->clear();
        // c is an int so that EOF stays distinct from every character value.
        for (int c; (c = std::fgetc(f)) != EOF;)
            rest->push_back(char(c));
    }
    std::fclose(f);
    return shape;
}

} // namespace

TEST(ZorvantaShape, NewShapeAndNullArguments)
{
    ShapePtr shape(allocateShape());
    EXPECT_EQ(isInverted(shape.get()), 0);
    EXPECT_EQ(getAlpha(shape.get()), 0);
    EXPECT_EQ(getBlurRadius(shape.get()), 0);
    EXPECT_EQ(getCompMode(shape.get()), 0);
    EXPECT_EQ(getNumPoints(shape.get()), 0);

    EXPECT_EQ(isInverted(nullptr), 0);
    EXPECT_EQ(getNumPoints(nullptr), 0);
    // The setters return nothing, so for them the test is that the calls come back without
    // touching the null pointer.
    setAlpha(nullptr, 1);
    addPoint(nullptr, 0, true, 1, 1);
    setNumPoints(nullptr, 5);
    copyShape(nullptr, shape.get());
    copyShape(shape.get(), nullptr);
    saveShape(nullptr, stdout);
    EXPECT_EQ(loadShape(nullptr), nullptr);
    freeShape(nullptr);
}

TEST(ZorvantaShape, FieldsStoreWhatTheyAreGiven)
{
    ShapePtr shape(allocateShape());
    setInverted(shape.get(), 3);   // bit 0 counts
    EXPECT_EQ(isInverted(shape.get()), 1);
    setInverted(shape.get(), 2);
    EXPECT_EQ(isInverted(shape.get()), 0);
    setAlpha(shape.get(), 0.25f);
    setBlurRadius(shape.get(), -0.5f);
    setCompMode(shape.get(), 42);   // no range check
    EXPECT_EQ(getAlpha(shape.get()), 0.25f);
    EXPECT_EQ(getBlurRadius(shape.get()), -0.5f);
    EXPECT_EQ(getCompMode(shape.get()), 42);
}

TEST(ZorvantaShape, PointsAppendReplaceAndResize)
{
    ShapePtr shape(allocateShape());
    addPoint(shape.get(), 0, false, 0.1f, 0.2f);    // no point 0 yet: appended
    addPoint(shape.get(), 5, true, 0.3f, 0.4f);     // beyond the end: appended
    addPoint(shape.get(), -1, false, 0.5f, 0.6f);   // below 0: appended
    ASSERT_EQ(getNumPoints(shape.get()), 3);
    // The mark is set by hand so that the replacement below can show that it rewrites position and
    // kind but not the mark.
    shape->pointMark[1] = 1;
    addPoint(shape.get(), 1, false, 0.7f, 0.8f);    // replaced, mark kept
    float x = 0, y = 0;
    bool corner = true;
    getPoint(shape.get(), 1, &x, &y, &corner);
    EXPECT_EQ(x, 0.7f);
    EXPECT_EQ(y, 0.8f);
    EXPECT_FALSE(corner);
    EXPECT_EQ(shape->pointMark[1], 1);
    // Point 1 was added as a corner and replaced as a smooth point, so its kind is 1 like that of
    // the others.
    EXPECT_EQ(shape->pointKind, (std::vector<int32_t>{1, 1, 1}));

    shape->pointKind[0] = 2;   // any multiplicity but 1 is a corner
    getPoint(shape.get(), 0, &x, &y, &corner);
    EXPECT_TRUE(corner);
    // -9 lies outside the values stored above, so it would reveal a write. Index 3 is the first
    // one past the three points.
    x = -9;
    getPoint(shape.get(), 3, &x, &y, &corner);   // no such point: nothing written
    EXPECT_EQ(x, -9);

    // Growing extends every array together, and the new points get kind 0. Shrinking to 2 cuts
    // them together, and a negative count empties the shape.
    setNumPoints(shape.get(), 5);
    EXPECT_EQ(shape->px.size(), 5u);
    EXPECT_EQ(shape->pointKind[4], 0);
    EXPECT_EQ(shape->pointMark.size(), 5u);
    setNumPoints(shape.get(), 2);
    EXPECT_EQ(getNumPoints(shape.get()), 2);
    EXPECT_EQ(shape->py.size(), 2u);
    setNumPoints(shape.get(), -4);
    EXPECT_EQ(getNumPoints(shape.get()), 0);
}

TEST(ZorvantaShape, CopyAndBlend)
{
    ShapePtr from = makeRectangle(0.1f, 0.1f, 0.5f, 0.5f, 1.0f, 0.02f, true, kZorvShapeMaximum);
    ShapePtr to = makeRectangle(0.3f, 0.3f, 0.9f, 0.9f, 0.0f, 0.5f, false, kZorvShapeAdd);
    from->pointMark[2] = 1;

    ShapePtr copy(allocateShape());
    copyShape(from.get(), copy.get());
    EXPECT_EQ(copy->px, from->px);
    EXPECT_EQ(copy->pointMark, from->pointMark);
    EXPECT_TRUE(copy->inverted);
    copyShape(copy.get(), copy.get());   // onto itself: unchanged
    EXPECT_EQ(copy->px, from->px);

    ShapePtr result(allocateShape());
    ZorvantaShapeImpl* out = result.get();
    // The fraction is the weight of the from shape. The first x becomes 0.1 * 0.25 + 0.3 * 0.75 =
    // 0.25, and the third y becomes 0.5 * 0.25 + 0.9 * 0.75 = 0.8.
    animateShape(from.get(), to.get(), 0.25f, &out);
    EXPECT_FLOAT_EQ(result->alpha, 0.25f);
    EXPECT_FLOAT_EQ(result->px[0], 0.1f * 0.25f + 0.3f * 0.75f);
    EXPECT_FLOAT_EQ(result->py[2], 0.5f * 0.25f + 0.9f * 0.75f);
    EXPECT_EQ(result->blurRadius, 0.02f);   // the rest is the from shape's
    EXPECT_TRUE(result->inverted);
    EXPECT_EQ(result->compMode, kZorvShapeMaximum);
    EXPECT_EQ(result->pointMark[2], 1);

    // Different point counts blend the opacity only.
    ShapePtr triangle = makeShape({{0.9f, 0.9f, 1}, {0.8f, 0.9f, 1}, {0.9f, 0.8f, 1}}, 0.5f);
    // Four points cannot be paired with three, so the result keeps the from shape's points
    // exactly. The opacity is still blended: 1.0 * 0.5 + 0.5 * 0.5 = 0.75.
    animateShape(from.get(), triangle.get(), 0.5f, &out);
    EXPECT_FLOAT_EQ(result->alpha, 0.75f);
    EXPECT_EQ(result->px, from->px);

    // The result may be the to shape itself.
    ZorvantaShapeImpl* self = to.get();
    // A weight of 0 keeps the to shape's coordinates, which shows that they are read before they
    // are overwritten. The inverted flag still comes from the from shape, so it turns true.
    animateShape(from.get(), to.get(), 0.0f, &self);
    EXPECT_FLOAT_EQ(to->px[0], 0.3f);
    EXPECT_TRUE(to->inverted);

    // Both a null result pointer and a null address of one must be accepted, and nothing is
    // allocated in their place.
    ZorvantaShapeImpl* none = nullptr;
    animateShape(from.get(), to.get(), 0.5f, &none);
    animateShape(from.get(), to.get(), 0.5f, nullptr);
}

TEST(ZorvantaShape, TextFormRoundTrips)
{
    // The coordinates are binary fractions that six decimals write in full, so they can be
    // compared for equality after reading. A value such as 1/3 would come back slightly changed.
    ShapePtr shape = makeShape({{0.125f, 0.5f, 3}, {0.75f, 0.25f, 1}, {0.5f, 0.875f, 2}}, 0.5f, 0.02f, true, 2);
    const std::string text = savedText(shape.get());
    EXPECT_EQ(text, "1\n0.500000\n0.020000\n2\n3\n0.125000 0.500000 3\n0.750000 0.250000 1\n0.500000 0.875000 2\n");
    std::string rest;
    ShapePtr back = loadedShape(text + "EXTSHAPE\n", &rest);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->px, shape->px);
    EXPECT_EQ(back->py, shape->py);
    EXPECT_EQ(back->pointKind, shape->pointKind);
    // The text has no column for the mark, so a loaded shape starts with all marks at 0.
    EXPECT_EQ(back->pointMark, std::vector<char>(3, 0));
    EXPECT_TRUE(back->inverted);
    EXPECT_EQ(back->alpha, 0.5f);
    EXPECT_EQ(back->compMode, 2);
    EXPECT_EQ(rest, "EXTSHAPE\n");   // exactly the shape's lines are read
}

TEST(ZorvantaShape, CountsWithoutPointsAndIntegerForms)
{
    // No points: the count line "0", read back as no shape, its five lines consumed.
    ShapePtr empty(allocateShape());
    const std::string text = savedText(empty.get());
    EXPECT_EQ(text, "0\n0.000000\n0.000000\n0\n0\n");
    std::string rest;
    EXPECT_FALSE(loadedShape(text + "next\n", &rest));
    EXPECT_EQ(rest, "next\n");

    // A negative count gives a shape without points.
    ShapePtr negative = loadedShape("0\n1\n0\n0\n-3\n");
    ASSERT_TRUE(negative);
    EXPECT_EQ(getNumPoints(negative.get()), 0);

    // Integer lines take every form of "%i".
    ShapePtr forms = loadedShape("0x1\n0.5\n0\n010\n0x3\n0 0 3\n1 0 0x2\n1 1 1\n");
    ASSERT_TRUE(forms);
    EXPECT_TRUE(forms->inverted);
    EXPECT_EQ(forms->compMode, 8);
    EXPECT_EQ(forms->pointKind, (std::vector<int32_t>{3, 2, 1}));
}

// The name is printed when a case fails, since the text alone would not say which rule it was
// meant to break.
struct HostileText {
    const char* name;
    std::string text;
};

class HostileShapeText : public testing::TestWithParam<HostileText> {};

TEST_P(HostileShapeText, GivesNoShape)
{
    EXPECT_FALSE(loadedShape(GetParam().text)) << GetParam().name;
}

// A count of 1000000000 fits an int but not the reader's limit, while 99999999999 does not even
// fit. In "1e9" an integer read would stop after the 1, so accepting it would take the wrong
// count. The 300 spaces would be harmless to a number scan and fail only through the line length.
INSTANTIATE_TEST_SUITE_P(
    Texts, HostileShapeText,
    testing::Values(HostileText{"count over the limit", "0\n1\n0\n0\n1000000000\n0 0 1\n"},
                    HostileText{"count beyond an int", "0\n1\n0\n0\n99999999999\n"},
                    HostileText{"count in float form", "0\n1\n0\n0\n1e9\n"},
                    HostileText{"ends before the count", "0\n1\n0\n"},
                    HostileText{"ends before the last point", "0\n1\n0\n0\n3\n0 0 1\n1 1 1\n"},
                    HostileText{"no number", "zero\n1\n0\n0\n3\n0 0 1\n1 0 1\n1 1 1\n"},
                    HostileText{"point missing a value", "0\n1\n0\n0\n3\n0 0\n1 0 1\n1 1 1\n"},
                    HostileText{"trailing text", "0\n1\n0\n0\n3\n0 0 1 x\n1 0 1\n1 1 1\n"},
                    HostileText{"line over 255 characters",
                                "0\n1\n0\n0\n3\n" + std::string(300, ' ') + "0 0 1\n1 0 1\n1 1 1\n"},
                    HostileText{"empty", ""}));

TEST(ZorvantaShape, OddValuesAreReadAsTheyStand)
{
    // Rendering limits these; the text form keeps them.
    ShapePtr shape = loadedShape("-7\n-0.5\n-1\n-2\n3\n1e30 -1e30 -5\nnan 0 7\n0.5 0.5 0\n");
    ASSERT_TRUE(shape);
    // Bit 0 decides here as well: -7 is odd, so the shape is inverted.
    EXPECT_TRUE(shape->inverted);
    EXPECT_EQ(shape->blurRadius, -1.0f);
    EXPECT_EQ(shape->pointKind, (std::vector<int32_t>{-5, 7, 0}));
    // NaN is unequal to itself, so a plain comparison could not confirm it.
    EXPECT_TRUE(std::isnan(shape->px[1]));
}
