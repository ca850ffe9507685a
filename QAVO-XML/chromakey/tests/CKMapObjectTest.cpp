/*
 * Checks the text codes of masking map areas: how a map is split into areas, how numbers are read
 * and written, how path commands become shapes, and how an outline layer changes its area's code.
 * Most tests feed short literal codes to CKMapObject and compare the results with values worked
 * out by hand. One test writes many random areas and reads them back through both CKMapObject and
 * the filter's own CKMapToken, which must agree. Coordinates in a code are fractions of the image
 * and become points only when a size is given. The tests share no state, so each can run alone.
 */
#include "CKMapObject.h"

#include "CKMaskingMap.h"
#include "CapturedStderr.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Half of the last place of a number written with three decimals, the most that correct rounding
// can move it.
constexpr double kTolerance = 0.0005;

// The closed polygon a path is made of at a size, one point per element end.
QList<QPointF> endPoints(const CKBezierPath& path)
{
    QList<QPointF> points;
    for (const CKBezierPath::Element& element : path.elements()) {
        switch (element.kind) {
        case CKBezierPath::Element::Move:
        case CKBezierPath::Element::Line: points.append(element.points[0]); break;
        // The end point comes after the control points: a quad has one control point before it, a
        // cubic two. Close adds nothing, so the first point is not repeated at the end of the
        // list.
        case CKBezierPath::Element::Quad: points.append(element.points[1]); break;
        case CKBezierPath::Element::Cubic: points.append(element.points[2]); break;
        case CKBezierPath::Element::Close: break;
        }
    }
    return points;
}

void expectNear(const QRectF& a, const QRectF& b, double tolerance = 1e-9)
{
    EXPECT_NEAR(a.x(), b.x(), tolerance);
    EXPECT_NEAR(a.y(), b.y(), tolerance);
    EXPECT_NEAR(a.width(), b.width(), tolerance);
    EXPECT_NEAR(a.height(), b.height(), tolerance);
}

} // namespace

TEST(CKMapObjectTest, RectangleSamplesReadAsListed)
{
    struct Case
    {
        const char* code;
        qint64 shape;
        qint64 type;
        QRectF rect;
    };
    // The first letter gives the shape (F rectangle, E ellipse), the second the type (R exclude, G
    // include, A clear, B custom), in either case; x, y, width and height follow. A dot starts a
    // fraction and a comma a number with its own whole part, so ",-1.250.500,5.1" reads as -1.25,
    // 0.5, 5 and 0.1.
    const Case cases[] = {
        {"FR.001.001.998.998", CKMapObject::Rectangle, CKMapObject::Exclude, {0.001, 0.001, 0.998, 0.998}},
        {"fg.5.5.25.25", CKMapObject::Rectangle, CKMapObject::Include, {0.5, 0.5, 0.25, 0.25}},
        {"EA-.000-.000,1.000,1.000", CKMapObject::Ellipse, CKMapObject::Clear, {0, 0, 1, 1}},
        {"RB,-1.250.500,5.1", CKMapObject::Rectangle, CKMapObject::Custom, {-1.25, 0.5, 5, 0.1}},
        {"FR.1.1.1", CKMapObject::Rectangle, CKMapObject::Exclude, {}},   // three numbers: nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const CKMapObject::Ptr object = CKMapObject::mapObjectWithString(QString::fromLatin1(c.code));
        ASSERT_TRUE(object);
        EXPECT_EQ(object->shape(), c.shape);
        EXPECT_EQ(object->type(), c.type);
        expectNear(object->rectNormal(), c.rect);
    }
    // An incomplete rectangle still makes an object with its shape and type, so a caller can't
    // take a non-null pointer as proof that there is something to draw.
    const CKMapObject::Ptr three = CKMapObject::mapObjectWithString(QStringLiteral("FR.1.1.1"));
    EXPECT_TRUE(three->pathForSize({100, 100}).isEmpty());
}

TEST(CKMapObjectTest, LettersOutsideTheTablesAndShortTextsMakeNothing)
{
    // X is in neither letter table, which is tried once as the shape and once as the type. Two
    // valid letters with no value after them are not enough either.
    for (const char* code : {"XR.1.1.1.1", "FX.1.1.1.1", "FR", "F", ""})
        EXPECT_FALSE(CKMapObject::mapObjectWithString(QString::fromLatin1(code))) << code;
    // A third letter spoils the type text although its first two letters are valid.
    EXPECT_FALSE(CKMapObject::makeWithTypeValue(QStringLiteral("FRG"), QStringLiteral(".1")));
    EXPECT_TRUE(CKMapObject::mapObjectsForString(QStringLiteral("FR.")).isEmpty());
    EXPECT_TRUE(CKMapObject::mapObjectsForString(QStringLiteral("nothing here")).isEmpty());
}

// The list runs against the text: the area written last is at index 0. Code that pairs objects
// with their text order, or writes a map back, has to walk the list from its end.
TEST(CKMapObjectTest, AMapListsTheLastAreaFirst)
{
    const QList<CKMapObject::Ptr> objects = CKMapObject::mapObjectsForString(QStringLiteral("FR.100.100.500.500EG.050.200.300.300"));
    ASSERT_EQ(objects.size(), 2);
    EXPECT_EQ(objects[0]->shape(), CKMapObject::Ellipse);
    EXPECT_EQ(objects[0]->string(), QStringLiteral("EG.050.200.300.300"));
    EXPECT_EQ(objects[1]->shape(), CKMapObject::Rectangle);
}

TEST(CKMapObjectTest, NumberWritersFollowTheirForms)
{
    struct Case
    {
        double value;
        const char* rect;
        const char* path;
        const char* drag;
    };
    // The comma form begins when the rounded value reaches 1 in size: 0.9996 rounds to 1.000 and
    // needs it, 0.9994 stays .999. The drag form keeps two decimals, so 0.005 becomes .01; 0.9994
    // would turn into 1.00 there and is written with three decimals as ,0.999 instead. Zero
    // differs too: the rectangle and drag forms give it a minus sign, the path form does not.
    const Case cases[] = {
        {0, "-.000", ".000", "-.00"},
        {1, ",1.000", ",1.000", ",1.000"},
        {0.9996, ",1.000", ",1.000", ",1.000"},
        {0.9994, ".999", ".999", ",0.999"},
        {0.25, ".250", ".250", ".25"},
        {0.005, ".005", ".005", ".01"},
        {-0.25, "-.250", "-.250", "-.25"},
        {-1.25, ",-1.250", ",-1.250", ",-1.250"},
        {-0.0001, "-.000", "-.000", "-.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(CKMapObject::rectValueNumber(c.value), QLatin1String(c.rect));
        EXPECT_EQ(CKMapObject::pathValueNumber(c.value), QLatin1String(c.path));
        EXPECT_EQ(CKMapObject::dragValueNumber(c.value), QLatin1String(c.drag));
    }
    // The whole image as a rectangle value, and back.
    EXPECT_EQ(CKMapObject::mapcodeForFrame({0, 0, 200, 100}, {200, 100}), QStringLiteral("-.000-.000,1.000,1.000"));
    // A size with a zero side has no fractions to write, so the result is an empty text.
    EXPECT_EQ(CKMapObject::mapcodeForFrame({0, 0, 200, 100}, {0, 100}), QString());
}

TEST(CKMapObjectTest, TheNumberGrammarTakesTheFirstFormThatFits)
{
    struct Case
    {
        const char* text;
        QList<double> numbers;
    };
    // Digits without a comma count as decimals whatever their number: "5" is 0.5 and "998" is
    // 0.998. That is why "1.000" splits into "1", read as 0.1, and ".000", read as 0, and why a
    // value with a whole part must be written with the comma in front.
    const Case cases[] = {
        {",1.000", {1}},
        {",-1.250", {-1.25}},
        {"0", {0}},
        {"5", {0.5}},
        {"998", {0.998}},
        {"-25", {-0.25}},
        {".250", {0.25}},
        {"-.250", {-0.25}},
        {",5", {5}},
        {"-,5", {0}},
        {"1.000", {0.1, 0}},   // without the comma: two numbers
        {".5.5.25.25", {0.5, 0.5, 0.25, 0.25}},
    };
    for (const Case& c : cases) {
        const QList<double> numbers = CKMapObject::decodeNumbers(QString::fromLatin1(c.text), QString::fromLatin1(c.text));
        ASSERT_EQ(numbers.size(), c.numbers.size()) << c.text;
        for (qsizetype i = 0; i < numbers.size(); ++i)
            EXPECT_NEAR(numbers[i], c.numbers[i], 1e-12) << c.text;
    }
}

TEST(CKMapObjectTest, ABadValueIsLoggedOnceNotPerCharacter)
{
    CapturedStderr captured;
    // The second argument is the text named in the log message, not the one decoded; the two
    // differ here so that the check below can tell them apart. The run of x characters is skipped
    // and the number after it is still read.
    const QList<double> numbers = CKMapObject::decodeNumbers(QStringLiteral(".5xxxxxxxxxxxxxxxxxxxx.5"), QStringLiteral("FR.5xxxx"));
    const QString log = captured.text();
    EXPECT_EQ(numbers, (QList<double>{0.5, 0.5}));
    EXPECT_EQ(log.count(QStringLiteral("probable corrupt input 'FR.5xxxx' skipping one char...")), 1);
    // Digits beyond any double's range are refused, not taken as infinity.
    const QString huge = QStringLiteral(",") + QString(400, u'9') + QStringLiteral(".000");
    // A double ends near 1.8e308, and this number has 400 digits before its point. The ".000" at
    // its end must not be picked up as a separate zero either.
    EXPECT_TRUE(CKMapObject::decodeNumbers(huge, huge).isEmpty());
}

TEST(CKMapObjectTest, PathCommandsBuildTheirShapes)
{
    const QSizeF size(200, 100);
    struct Case
    {
        const char* code;
        QList<QPointF> points;
        CKBezierPath::Element::Kind second;
    };
    // Capital letters take positions and small ones take steps from the current point. At 200 by
    // 100, M.1.1 is (20, 10); h.5 adds 100 to x for (120, 10), v.5 adds 50 to y for (120, 60),
    // then H.2 sets x to 40 and V.1 sets y to 10.
    const Case cases[] = {
        {"BRM.100.100l.500.000l.000.500", {{20, 10}, {120, 10}, {120, 60}}, CKBezierPath::Element::Line},
        {"BRM.1.1Q.5.9.9.1", {{20, 10}, {180, 10}}, CKBezierPath::Element::Quad},
        {"BRM.1.1C.2.9.8.9.9.1", {{20, 10}, {180, 10}}, CKBezierPath::Element::Cubic},
        {"BRM.1.1h.5v.5H.2V.1", {{20, 10}, {120, 10}, {120, 60}, {40, 60}, {40, 10}}, CKBezierPath::Element::Line},
        {"BRm.1.1L.5", {{20, 10}}, CKBezierPath::Element::Close},   // L with one number draws nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const CKMapObject::Ptr object = CKMapObject::mapObjectWithString(QString::fromLatin1(c.code));
        ASSERT_TRUE(object);
        const CKBezierPath path = object->pathForSize(size);
        EXPECT_EQ(endPoints(path), c.points);
        // Stops the test before the index below could run past a path that came out too short.
        ASSERT_GE(path.elements().size(), 2);
        EXPECT_EQ(path.elements()[1].kind, c.second);
        EXPECT_EQ(path.elements().last().kind, CKBezierPath::Element::Close);
    }
    // endPoints leaves out control points, so the curves are built once more to check them: .5.9
    // at 200 by 100 is (100, 90).
    const CKBezierPath quad = CKMapObject::mapObjectWithString(QStringLiteral("BRM.1.1Q.5.9.9.1"))->pathForSize(size);
    EXPECT_EQ(quad.elements()[1].points[0], QPointF(100, 90));
    const CKBezierPath cubic = CKMapObject::mapObjectWithString(QStringLiteral("BRM.1.1C.2.9.8.9.9.1"))->pathForSize(size);
    EXPECT_EQ(cubic.elements()[1].points[0], QPointF(40, 90));
    EXPECT_EQ(cubic.elements()[1].points[1], QPointF(160, 90));
}

// Z is no close command in this grammar, unlike in SVG. It is logged with its decoded number and
// adds no element, so only the move and the closing element remain.
TEST(CKMapObjectTest, UnrecognizedCommandsAreLoggedAndThePathStillCloses)
{
    CapturedStderr captured;
    const CKBezierPath path = CKMapObject::mapObjectWithString(QStringLiteral("BRM.1.1Z.1"))->pathForSize({100, 100});
    const QString log = captured.text();
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: unrecognized path sequence Z:(0.1)"))) << log.toStdString();
    ASSERT_EQ(path.elements().size(), 2);
    EXPECT_EQ(path.elements().last().kind, CKBezierPath::Element::Close);
}

TEST(CKMapObjectTest, TenThousandWrittenAreasReadBackThroughBothReaders)
{
    // Deterministic areas: rectangles and free forms written by the editor's writers.
    QRandomGenerator random(20240501);
    // The sides differ, so a writer or reader that mixed up width and height would miss the
    // expected fractions.
    const QSizeF size(1000, 800);
    QString map;
    struct Expected
    {
        bool path;
        QRectF rect;
        QList<QPointF> points;
    };
    QList<Expected> expected;
    for (int i = 0; i < 10000; ++i) {
        // Even turns give rectangles and odd turns free forms. A rectangle starts below 900 by 700
        // and is less than 100 wide and high, so it stays inside the image.
        if (i % 2 == 0) {
            const QRectF r(random.bounded(900.0), random.bounded(700.0), 1 + random.bounded(99.0), 1 + random.bounded(99.0));
            map += QStringLiteral("FG") + CKMapObject::mapcodeForFrame(r, size);
            expected.append({false, CKMapObject::normalizedRect(r, size), {}});
        } else {
            CKBezierPath path;
            QList<QPointF> points;
            QPointF p(random.bounded(1000.0), random.bounded(800.0));
            path.moveTo(p);
            points.append({p.x() / size.width(), p.y() / size.height()});
            for (int k = 0; k < 40; ++k) {   // long free forms: rounding must not add up
                // Steps of at least a pixel each way, turned back at the edges.
                const auto step = [&](double at, double limit) {
                    // From 5 a step of -12 would land at -7, so it goes to 17 instead. A step of
                    // one pixel is 0.001 of the width, so it does not vanish when written with
                    // three decimals.
                    const double d = (1 + random.bounded(19.0)) * (random.bounded(2) ? 1 : -1);
                    return at + d < 0 || at + d > limit ? at - d : at + d;
                };
                p = QPointF(step(p.x(), 1000), step(p.y(), 800));
                path.lineTo(p);
                points.append({p.x() / size.width(), p.y() / size.height()});
            }
            path.closeSubpath();
            // Takes the two free form writers in turn: mapcodeForFreeForm is given the type and
            // writes the letters itself, while mapcodeForPath writes only the commands and needs
            // "BR" in front.
            const QString code = (i % 4 == 1) ? CKMapObject::mapcodeForFreeForm(path, size, CKMapObject::Exclude)
                                              : QStringLiteral("BR") + CKMapObject::mapcodeForPath(path, size, {});
            map += code;
            expected.append({true, {}, points});
        }
    }
    const QList<CKMapObject::Ptr> objects = CKMapObject::mapObjectsForString(map);
    ASSERT_EQ(objects.size(), expected.size());
    const std::vector<ckfilter::CKMapToken> tokens = ckfilter::CKMapToken::tokensFromMap(map.toStdString());
    ASSERT_EQ(tokens.size(), size_t(expected.size()));
    int worst = 0;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        // The objects come last area first while the tokens keep the order of the text, so the two
        // are indexed from opposite ends.
        const CKMapObject::Ptr& object = objects[objects.size() - 1 - i];
        const Expected& e = expected[i];
        if (!e.path) {
            expectNear(object->rectNormal(), e.rect, kTolerance);
            const ckfilter::CKRect r = tokens[size_t(i)].normalizedRect();
            expectNear(QRectF(r.x, r.y, r.width, r.height), e.rect, kTolerance);
            continue;
        }
        // At a size of 1 by 1 the points are the fractions themselves and compare directly with
        // the stored ones.
        const QList<QPointF> read = endPoints(object->pathForSize({1, 1}));
        ASSERT_EQ(read.size(), e.points.size());
        const auto filterPath = ckfilter::CKMapCreatePathFromCommands(tokens[size_t(i)].geometry(), 1, 1);
        ASSERT_TRUE(filterPath);
        const std::vector<ckfilter::CKPoint>& filterPoints = filterPath->subpaths().front();
        // The filter's path may hold one point fewer than was written; the bounds test in the loop
        // skips that one.
        ASSERT_GE(filterPoints.size(), size_t(e.points.size()) - 1);
        for (qsizetype k = 0; k < e.points.size(); ++k) {
            // The last point gets the same tolerance as the first. If each of 40 steps could add
            // its own error of 0.0005, the end might be 0.02 off, so this fails for a writer that
            // rounds steps without making up for it.
            EXPECT_NEAR(read[k].x(), e.points[k].x(), kTolerance);
            EXPECT_NEAR(read[k].y(), e.points[k].y(), kTolerance);
            if (size_t(k) < filterPoints.size()) {
                EXPECT_NEAR(filterPoints[size_t(k)].x, e.points[k].x(), kTolerance);
                EXPECT_NEAR(filterPoints[size_t(k)].y, e.points[k].y(), kTolerance);
            }
        }
        worst = std::max(worst, int(read.size()));
    }
    // One start point and 40 steps: proof that full-length free forms were read and compared.
    EXPECT_EQ(worst, 41);
}

TEST(CKMapObjectTest, AreasTheEditorCannotEditAreKeptAsRead)
{
    // One area of each kind: a sample area, a plain rectangle that can be edited, and one with a
    // second group of numbers after a colon. The text must come back character for character, even
    // from the two that can't be edited.
    const QString map = QStringLiteral("FL.100.100.200.200FG.300.300.100.100FB.1.1.1.1:.5.5.5.5");
    const QList<CKMapObject::Ptr> objects = CKMapObject::mapObjectsForString(map);
    ASSERT_EQ(objects.size(), 3);
    EXPECT_FALSE(objects[2]->isEditable());   // the sample area
    EXPECT_TRUE(objects[1]->isEditable());
    EXPECT_FALSE(objects[0]->isEditable());   // the thresholds
    QString written;
    // Walks from the back because the list holds the last area first; forward, the map would come
    // out in reverse order.
    for (auto it = objects.crbegin(); it != objects.crend(); ++it)
        written += (*it)->mapcode();
    EXPECT_EQ(written, map);
}

TEST(CKMapObjectTest, OutlinesCarryTheCodeAndMovesChangeIt)
{
    class Observer : public CKMapObjectObserver
    {
    public:
        void invalidateLayout() override { ++count; }
        int count = 0;
    };
    // Declared before the map object that is given its address, so it is destroyed after it.
    Observer observer;
    const CKShapeLayer::Ptr superlayer = CKShapeLayer::layer();
    superlayer->setFrame({0, 0, 200, 100});
    const CKMapObject::Ptr rect = CKMapObject::mapObjectWithString(QStringLiteral("FG.100.100.500.500"));
    rect->setMapMaker(&observer);
    CKShapeLayer::Ptr outline = CKShapeLayer::layer();
    superlayer->addSublayer(outline);
    rect->setShapeLayer(outline);
    rect->resetForSize(superlayer->size());
    // At 200 by 100, .100.100.500.500 becomes x 20, y 10, width 100 and height 50.
    EXPECT_EQ(outline->frame(), QRectF(20, 10, 100, 50));
    EXPECT_EQ(rect->mapcode(), QStringLiteral("FG.100.100.500.500"));
    const int before = observer.count;
    // Moving the layer is enough to tell the observer and change the code: 20 of 200 and 10 of 100
    // are 0.1 each, so .100.100 becomes .200.200 while the size stays.
    outline->setPosition(outline->position() + QPointF(20, 10));
    EXPECT_GT(observer.count, before);
    EXPECT_EQ(rect->needsUpdate(), QStringLiteral("FG.200.200.500.500"));
    EXPECT_EQ(outline->strokeColor(), CKMapObject::colorForType(CKMapObject::Include));
    EXPECT_DOUBLE_EQ(outline->lineWidth(), 1.5);

    // A moved path: absolute points follow the layer, relative steps stay.
    const CKMapObject::Ptr path = CKMapObject::mapObjectWithString(QStringLiteral("BRM.100.100l.500.000l.000.500"));
    CKShapeLayer::Ptr pathOutline = CKShapeLayer::layer();
    superlayer->addSublayer(pathOutline);
    path->setShapeLayer(pathOutline);
    path->resetForSize(superlayer->size());
    EXPECT_EQ(path->mapcode(), QStringLiteral("BRM.100.100l.500.000l.000.500"));
    // 20 of 200 is 0.1, so only the x of the starting point rises, from .100 to .200.
    pathOutline->setPosition(QPointF(20, 0));
    EXPECT_EQ(path->mapcode(), QStringLiteral("BRM.200.100l.500.000l.000.500"));

    // A rectangle without an outline writes what it read; ellipses and paths need one.
    EXPECT_EQ(CKMapObject::mapObjectWithString(CKMapObject::kFullImageRectangle)->mapcode(), QString(CKMapObject::kFullImageRectangle));
    EXPECT_EQ(CKMapObject::mapObjectWithString(QStringLiteral("EG.1.1.1.1"))->mapcode(), QStringLiteral("EG"));
}

TEST(CKMapObjectTest, HostileMapsStayWithinTheCaps)
{
    // More areas than the filter's reader keeps.
    QString many;
    for (size_t i = 0; i < ckfilter::kMaxTokens + 50; ++i)
        many += QStringLiteral("FR.1.1.1.1");
    // Exactly the cap, not merely at most: the areas that fit are kept when the rest is dropped.
    EXPECT_EQ(size_t(CKMapObject::mapObjectsForString(many).size()), ckfilter::kMaxTokens);

    // A text longer than the cap is read only up to it.
    QString longMap = QStringLiteral("FG.1.1.1.1") + QString(qsizetype(ckfilter::kMaxMapLength), u'x') + QStringLiteral("FR.1.1.1.1");
    const QList<CKMapObject::Ptr> capped = CKMapObject::mapObjectsForString(longMap);
    // The run of x alone is as long as the cap, so the second area starts beyond it and is not
    // read, while the first one survives.
    ASSERT_EQ(capped.size(), 1);
    EXPECT_EQ(capped[0]->type(), CKMapObject::Include);

    // A path of more points than the cap is cut there.
    QString points = QStringLiteral("M.1.1");
    points.reserve(qsizetype(ckfilter::kMaxPathPoints) * 3 + 16);
    for (size_t i = 0; i < ckfilter::kMaxPathPoints + 10; ++i)
        points += QStringLiteral("h1");
    const CKMapObject::Ptr path = CKMapObject::makeWithTypeValue(QStringLiteral("BR"), points);
    CapturedStderr captured;
    const CKBezierPath built = path->pathForSize({10, 10});
    captured.text();
    // The one element above the cap leaves room for the closing element, which is added after the
    // points.
    EXPECT_LE(size_t(built.elements().size()), ckfilter::kMaxPathPoints + 1);
}
