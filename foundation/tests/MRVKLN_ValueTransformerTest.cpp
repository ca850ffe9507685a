/*
 * Checks the value transformers that are looked up by name and turn one QVariant into another:
 * photo effect names, vector components, rotation text and colours. The rotation one works
 * forwards only. What happens to unsuitable input differs: photo effects hand it back unchanged,
 * vector components fall back to 1, and rotation and colour give an invalid value going forwards.
 * Lookups go through named(), which reports a missing name.
 */
#include "MRVKLN_ValueTransformer.h"

#include "CIVector.h"

#include <QColor>
#include <QTransform>

#include <gtest/gtest.h>

namespace {

std::shared_ptr<const MRVKLN_ValueTransformer> named(const char* name)
{
    auto transformer = MRVKLN_ValueTransformer::valueTransformerForName(QString::fromUtf8(name));
    // This check does not stop the test, so callers assert the pointer themselves before using it.
    EXPECT_TRUE(transformer) << name;
    return transformer;
}

} // namespace

TEST(MRVKLN_ValueTransformer, TheSystemTransformersAreRegisteredByName)
{
    struct Case
    {
        const char* name;
        const char* resultClass;
        bool reverse;
    };
    const Case cases[] = {{"QAVO_PhotoEffectTransformer", "QString", true},
                          {"CIVectorXTransformer", "double", true},
                          {"CIVectorWTransformer", "double", true},
                          {"CGAffineTransformToRotationDegrees", "QString", false},
                          {"ColorTransformer", "QColor", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto transformer = named(c.name);
        ASSERT_TRUE(transformer);
        EXPECT_EQ(transformer->transformedValueClass(), QLatin1String(c.resultClass));
        EXPECT_EQ(transformer->allowsReverseTransformation(), c.reverse);
    }
    // An unknown name gives null, and registering under an empty name is refused.
    EXPECT_FALSE(MRVKLN_ValueTransformer::valueTransformerForName(QStringLiteral("NSNegateBoolean")));
    EXPECT_FALSE(MRVKLN_ValueTransformer::setValueTransformer(QString(), nullptr));
}

// The forward direction looks a string up from either side, so a display name given to it comes
// back as the short name. Values it does not know, such as "glow" or the number 42, pass through
// unchanged.
TEST(MRVKLN_ValueTransformer, PhotoEffectsTranslateBothWaysAndEachListInItsOwnWay)
{
    auto effects = named("QAVO_PhotoEffectTransformer");
    ASSERT_TRUE(effects);
    EXPECT_EQ(effects->transformedValue(QStringLiteral("mono")).toString(), QStringLiteral("Black and White (Low Contrast)"));
    EXPECT_EQ(effects->reverseTransformedValue(QStringLiteral("Black and White (Low Contrast)")).toString(), QStringLiteral("mono"));
    EXPECT_EQ(effects->transformedValue(QStringLiteral("Black and White (Low Contrast)")).toString(), QStringLiteral("mono"));
    EXPECT_EQ(effects->reverseTransformedValue(QStringLiteral("Sepia Tone")).toString(), QStringLiteral("sepia"));
    EXPECT_EQ(effects->transformedValue(QStringLiteral("glow")).toString(), QStringLiteral("glow"));
    EXPECT_EQ(effects->transformedValue(42).toInt(), 42);
    EXPECT_EQ(QAVO_PhotoEffectTransformer::dict().size(), 22);

    // Lists are translated item by item. Both results are compared only after the second call, so
    // a result kept from the first list would be noticed.
    const QVariantList first = effects->transformedValue(QVariantList{QStringLiteral("none"), QStringLiteral("sepia")}).toList();
    const QVariantList second = effects->transformedValue(QVariantList{QStringLiteral("noir"), QStringLiteral("–")}).toList();
    EXPECT_EQ(first, (QVariantList{QStringLiteral("No Photo Effect"), QStringLiteral("Sepia Tone")}));
    EXPECT_EQ(second, (QVariantList{QStringLiteral("Black and White (High Contrast)"), QStringLiteral("–")}));
}

TEST(MRVKLN_ValueTransformer, VectorComponentsAndTheirFallbacks)
{
    // The four components all differ, so reading the wrong one cannot pass.
    const QVariant vector = QVariant::fromValue(CIVector{0.5, 2, 3, 4});
    struct Case
    {
        const char* name;
        double component;
        int index;
    };
    const Case cases[] = {{"CIVectorXTransformer", 0.5, 0}, {"CIVectorYTransformer", 2, 1}, {"CIVectorZTransformer", 3, 2},
                          {"CIVectorWTransformer", 4, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto transformer = named(c.name);
        ASSERT_TRUE(transformer);
        EXPECT_DOUBLE_EQ(transformer->transformedValue(vector).toDouble(), c.component);
        const QVariant fallback = transformer->transformedValue(QStringLiteral("text"));
        // The fallback is the integer 1. toInt() would also accept a double of 1.0, so the type is
        // checked separately.
        EXPECT_EQ(fallback.typeId(), QMetaType::Int);
        EXPECT_EQ(fallback.toInt(), 1);

        QList<double> expected{0, 0, 0, 0};
        // Going back, the number lands in the transformer's own component and the others are zero:
        // for Y, 0.25 becomes {0, 0.25, 0, 0}. Input that is not a number counts as 1 in that same
        // place.
        expected[c.index] = 0.25;
        EXPECT_EQ(transformer->reverseTransformedValue(0.25).value<CIVector>(), CIVector(expected));
        expected[c.index] = 1;
        EXPECT_EQ(transformer->reverseTransformedValue(QVariant()).value<CIVector>(), CIVector(expected));
        EXPECT_EQ(transformer->reverseTransformedValue(QVariantMap{}).value<CIVector>(), CIVector(expected));
    }
}

// 150 degrees is the telling case: its sine is 0.5, the same as for 30, so the angle needs the
// sign of the cosine as well. An even scale multiplies both by the same factor and leaves the
// angle alone.
TEST(MRVKLN_ValueTransformer, RotationTextKeepsTurnsBeyondAQuarter)
{
    auto degrees = named("CGAffineTransformToRotationDegrees");
    ASSERT_TRUE(degrees);
    struct Case
    {
        double angle;
        const char* text;
    };
    const Case cases[] = {{30, "(30.0°)"}, {150, "(150.0°)"}, {0, "(0.0°)"}, {-45, "(-45.0°)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        // QTransform::rotate turns clockwise on screen: its m12 is the b of the platform's transform.
        EXPECT_EQ(degrees->transformedValue(QVariant::fromValue(QTransform().rotate(c.angle))).toString(),
                  QString::fromUtf8(c.text));
    }
    // A scale does not change the angle read.
    EXPECT_EQ(degrees->transformedValue(QVariant::fromValue(QTransform().rotate(150).scale(3, 3))).toString(),
              QStringLiteral("(150.0°)"));
    EXPECT_FALSE(degrees->transformedValue(12).isValid());
}

TEST(MRVKLN_ValueTransformer, ColoursAndTheirFallbacks)
{
    auto colours = named("ColorTransformer");
    ASSERT_TRUE(colours);
    // The code is accepted without a leading '#'.
    EXPECT_EQ(colours->transformedValue(QStringLiteral("FF0000")).value<QColor>().red(), 255);
    EXPECT_FALSE(colours->transformedValue(12).isValid());
    // In reverse, a missing value and a string, even a colour's name, both give black; only a real
    // QColor is turned into its code.
    EXPECT_EQ(colours->reverseTransformedValue(QVariant()).toString(), QStringLiteral("000000"));
    EXPECT_EQ(colours->reverseTransformedValue(QStringLiteral("red")).toString(), QStringLiteral("000000"));
    // A colour comes back as its code with alpha.
    const QString code = colours->reverseTransformedValue(QColor(0, 255, 0)).toString();
    // The '#' is optional here, but the order is not: alpha stands last, so opaque green is
    // 00FF00FF, while Qt's own ARGB form would give FF00FF00.
    EXPECT_EQ(code.mid(code.startsWith(QLatin1Char('#')) ? 1 : 0).toUpper(), QStringLiteral("00FF00FF"));
}
