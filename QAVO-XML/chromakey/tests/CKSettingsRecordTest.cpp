/*
 * Checks how loosely typed chroma-key values are judged before use: single values against a kind,
 * whole dictionaries that keep what fits, and imports that are taken whole or refused. The tests
 * pass QVariants built in place straight to CKSettingsRecord, so they need no photo and no editor
 * and share no state. The last test covers which override areas count when the two dictionaries
 * hold different maps.
 */
#include "CKSettingsRecord.h"

#include "CKMaskingMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Kind = CKSettingsRecord::Kind;

TEST(CKSettingsRecordTest, ValuesFitTheirKindsOrAreRefused)
{
    struct Case
    {
        Kind kind;
        QVariant value;
        bool accepted;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // QVariant itself could turn the text "0.25" into a double, so the refused rows show that the
    // held type counts, not whether a conversion would work. Whole numbers still pass as Number
    // (3) and as Boolean (1). NaN and infinity are doubles and are refused all the same, also one
    // level down inside a coefficient dictionary.
    const Case cases[] = {
        {Kind::Number, 0.25, true},
        {Kind::Number, 3, true},
        {Kind::Number, QStringLiteral("0.25"), false},   // a text where a number belongs
        {Kind::Number, nan, false},
        {Kind::Number, infinity, false},
        {Kind::Integer, 7, true},
        {Kind::Integer, 1e12, false},
        {Kind::Boolean, true, true},
        {Kind::Boolean, 1, true},
        {Kind::Boolean, QStringLiteral("YES"), false},
        {Kind::MaskingMap, QStringLiteral("FR.1.1.1.1"), true},
        {Kind::MaskingMap, QVariantList{QStringLiteral("FR.1.1.1.1")}, false},   // a list where a text belongs
        {Kind::BgRemovalMode, QStringLiteral("person"), true},
        {Kind::BgRemovalMode, QStringLiteral("everything"), false},
        {Kind::PointText, QStringLiteral("{0.5, 0.25}"), true},
        {Kind::RectText, QStringLiteral("{{0.1, 0.1}, {0.2, 0.2}}"), true},
        {Kind::RectText, 4, false},
        {Kind::Coefficients, QVariantMap{{QStringLiteral("a"), QVariantList{1, 2.5, true}}}, true},
        {Kind::Coefficients, QVariantList{1}, false},   // a list where a dictionary belongs
        {Kind::Coefficients, QVariantMap{{QStringLiteral("a"), nan}}, false},
    };
    for (const Case& c : cases) {
        // A dictionary has no text form, so for those rows the kind's number is what identifies
        // the failing case.
        SCOPED_TRACE(c.value.toString().toStdString() + " as kind " + std::to_string(int(c.kind)));
        EXPECT_EQ(CKSettingsRecord::checkedValue(c.kind, c.value).has_value(), c.accepted);
    }
    // Texts are cut before they are read.
    const QString longMap(qsizetype(ckfilter::kMaxMapLength) + 10, u'x');
    // Ten characters over the limit come back as exactly the limit, so an overlong map is
    // shortened, not refused. A run of x passes too, although it names no area: this check does
    // not judge the map's syntax.
    EXPECT_EQ(CKSettingsRecord::checkedValue(Kind::MaskingMap, longMap)->toString().size(), qsizetype(ckfilter::kMaxMapLength));
}

TEST(CKSettingsRecordTest, CoefficientRecordsAreCappedInDepthCountAndBytes)
{
    // Wraps the number in two more dictionaries than the limit; were the limit 4, it would lie
    // under 6. The margin keeps the result the same whether or not the outermost dictionary counts
    // as a level.
    QVariant deep = 1;
    for (int i = 0; i < CKSettingsRecord::kMaxCoefficientDepth + 2; ++i)
        deep = QVariantMap{{QStringLiteral("d"), deep}};
    EXPECT_FALSE(CKSettingsRecord::checkedValue(Kind::Coefficients, deep));

    QVariantList many;
    // The list's own elements exceed the limit by one, so the refusal does not depend on whether
    // containers are counted as values.
    many.fill(1, CKSettingsRecord::kMaxCoefficientValues + 1);
    EXPECT_FALSE(CKSettingsRecord::checkedValue(Kind::Coefficients, QVariantMap{{QStringLiteral("many"), many}}));

    const QByteArray big(CKSettingsRecord::kMaxCoefficientBytes + 1, 'x');
    EXPECT_FALSE(CKSettingsRecord::checkedValue(Kind::Coefficients, QVariantMap{{QStringLiteral("big"), big}}));
    // The counterpart to the refusal above: bytes are allowed as a coefficient, so it was their
    // size that ruled out the larger array.
    EXPECT_TRUE(CKSettingsRecord::checkedValue(Kind::Coefficients, QVariantMap{{QStringLiteral("fine"), QByteArray(1024, 'x')}}));
}

TEST(CKSettingsRecordTest, RecordsKeepWhatFitsAndImportsAreAllOrNothing)
{
    // One known key with a text for its number, one that fits, and one unknown key. The same
    // dictionary is read as a stored record and then as an import, which treat it differently.
    const QVariantMap stored{{QStringLiteral("inputColorAMax"), QStringLiteral("0.2")},
                             {QStringLiteral("inputColorBMax"), 0.9},
                             {QStringLiteral("somebodyElses"), QStringLiteral("kept")}};
    // Reading drops only the misfit. The unknown key stays, since its kind cannot be judged and
    // dropping it would lose another writer's data.
    EXPECT_EQ(CKSettingsRecord::checkedCKSettings(stored, QStringLiteral("test")),
              (QVariantMap{{QStringLiteral("inputColorBMax"), 0.9}, {QStringLiteral("somebodyElses"), QStringLiteral("kept")}}));
    EXPECT_TRUE(CKSettingsRecord::checkedZorvanta(QVariantList{}, QStringLiteral("test")).isEmpty());

    QString reason;
    EXPECT_FALSE(CKSettingsRecord::checkedImport({{QStringLiteral("CKSettings"), stored}}, &reason));
    // Two keys could be named as the reason; the test leaves open which one is met first.
    EXPECT_TRUE(reason.contains(QStringLiteral("inputColorAMax")) || reason.contains(QStringLiteral("somebodyElses")));
    EXPECT_FALSE(CKSettingsRecord::checkedImport({}, &reason));
    const QVariantMap good{{QStringLiteral("CKSettings"), QVariantMap{{QStringLiteral("inputColorBMax"), 0.9}}},
                           {QStringLiteral("CKZorvanta"), QVariantMap{{QStringLiteral("defocusValue"), 2}}}};
    // Comparing with an optional makes a refusal fail the test instead of dereferencing an empty
    // result.
    EXPECT_EQ(CKSettingsRecord::checkedImport(good, &reason), std::optional<QVariantMap>(good));
}

// One set of override areas per photo; a record of either tool, or one whose two copies differ
// (written before both were kept), reads as its print keyed it.
TEST(CKSettingsRecordTest, TheOverrideAreasAreReadFromEitherDictionary)
{
    const QString fast = QStringLiteral("FG.100.100.200.200"), keyer = QStringLiteral("FR.500.500.100.100");
    const QVariantMap byService{{QStringLiteral("useMultiStep"), true}};
    // Takes the dictionary by value, so byService stays without a map for the later rows. A null
    // QVariant still inserts the key, which gives a record where the key is present but holds no
    // map.
    const auto with = [](QVariantMap dictionary, const QVariant& map) {
        dictionary.insert(QStringLiteral("inputMaskingMap"), map);
        return dictionary;
    };
    struct Case
    {
        const char* what;
        QVariantMap ckSettings, zorvanta;
        QString areas;
    };
    // With a map in both dictionaries, useMultiStep set to true picks the keyer's and otherwise
    // the fast key's wins. If the preferred side has no text, the other side is read, as in the
    // row with fixcoef alone. An empty text does count as a map: it means that the areas were
    // removed, so the keyer's older ones must not come back.
    const Case cases[] = {
        {"none", {}, {}, QString()},
        {"the fast key's only", with({}, fast), {}, fast},
        {"the keyer's only", {}, with({}, keyer), keyer},
        {"the keyer's only, keyed by the service", with(byService, QVariant()), with({}, keyer), keyer},
        {"the fast key's only, keyed by the service", with(byService, fast), {{QStringLiteral("fixcoef"), QVariantMap()}}, fast},
        {"both, the fast key", with({}, fast), with({}, keyer), fast},
        {"both, keyed by the service", with(byService, fast), with({}, keyer), keyer},
        {"emptied by the fast key", with({}, QString()), with({}, keyer), QString()},
        {"no text is no map", with({}, QVariantList{fast}), with({}, keyer), keyer},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CKSettingsRecord::overrideAreas(c.ckSettings, c.zorvanta), c.areas) << c.what;
}
