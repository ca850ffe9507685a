/*
 * Tests how values become keyed archives and how they are read back. Round trips go through
 * archivedData() and unarchivedObject(), where a list of allowed classes decides what may be
 * decoded, and some tests also inspect the property list in between. Other input is put together
 * by hand as XML, with each object referred to by its place in $objects. Two small structs stand
 * for model classes and are registered with the archiver once per process, so tests that need them
 * can run in any order.
 */
#include "KeyedArchiver.h"
#include "Plist.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QLineF>
#include <QRectF>
#include <QUrl>

#include <gtest/gtest.h>

#include <limits>

namespace {

// A model class of the kind our folder sets and tokens are: plain values, a nested dictionary, a URL.
struct TestFolder
{
    QString path;
    qint64 kind = 0;
    double scale = 0;
    bool enabled = false;
    QVariantMap options;
    // An empty URL is archived as nil and reads back as an empty one.
    QUrl url;
};

// Wraps one dictionary that its encoder writes as a mutable object.
struct TestSettingsHolder
{
    QVariantMap settings;
};

} // namespace

// The macro has to stand outside any namespace, which is why the unnamed one is closed above and
// reopened below. It must also come before the first use of qMetaTypeId() with these types.
Q_DECLARE_METATYPE(TestFolder)
Q_DECLARE_METATYPE(TestSettingsHolder)

namespace {

const QString kTestFolderClass = QStringLiteral("QAVO_TestFolder");

// Every test that archives a TestFolder calls this first. Repeated calls do no harm.
void registerTestFolder()
{
    // The static runs the registration only once. A second attempt would be refused because the
    // name is already taken.
    static const bool registered = [] {
        KeyedArchiver::ClassDescription description;
        description.className = kTestFolderClass;
        // The class itself comes first, then its bases. Allowing any name of this chain when
        // reading also admits the class.
        description.classes = {kTestFolderClass, QStringLiteral("QAVO_TestBase"), QStringLiteral("NSObject")};
        description.metaTypeId = qMetaTypeId<TestFolder>();
        // The keys and kinds used here must match those in `decode` below.
        description.encode = [](const QVariant& object, KeyedArchiver& coder) {
            const auto folder = object.value<TestFolder>();
            coder.encodeObject(folder.path, QStringLiteral("self.path"));
            coder.encodeInt(folder.kind, QStringLiteral("self.kind"));
            coder.encodeDouble(folder.scale, QStringLiteral("self.scale"));
            coder.encodeBool(folder.enabled, QStringLiteral("self.enabled"));
            coder.encodeObject(folder.options, QStringLiteral("self.options"));
            // The key starts with a dollar sign like the format's own $class, so the round trip
            // covers that spelling too.
            coder.encodeObject(folder.url.isEmpty() ? QVariant() : QVariant(folder.url), QStringLiteral("$url"));
        };
        description.decode = [](KeyedUnarchiver& coder) -> QVariant {
            TestFolder folder;
            folder.path = coder.decodeObjectOfClasses(QStringLiteral("self.path"), {"NSString"}).toString();
            folder.kind = coder.decodeInt(QStringLiteral("self.kind"));
            folder.scale = coder.decodeDouble(QStringLiteral("self.scale"));
            folder.enabled = coder.decodeBool(QStringLiteral("self.enabled"));
            // The list has to name the classes of the dictionary's contents as well as the
            // dictionary, since nested objects are checked too.
            folder.options = coder.decodeObjectOfClasses(QStringLiteral("self.options"),
                                                         {"NSDictionary", "NSString", "NSNumber"}).toMap();
            folder.url = coder.decodeObjectOfClasses(QStringLiteral("$url"), {"NSURL"}).toUrl();
            return QVariant::fromValue(folder);
        };
        Error error;
        const bool ok = KeyedArchiver::registerClass(description, &error);
        // ASSERT_TRUE needs a function returning void, so the lambda only records the failure, and
        // the assertion follows outside it.
        EXPECT_TRUE(ok) << error.toLogString().toStdString();
        return ok;
    }();
    ASSERT_TRUE(registered);
}

// A date given in milliseconds from the reference date of the format: 10500 is 10.5 seconds after
// it, and negative values lie before it.
QDateTime sinceReferenceDate(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(Plist::kEpochOffsetSeconds * 1000 + ms, Qt::UTC);
}

// The XML spelling of a reference to object n, a dictionary with the single key CF$UID.
QByteArray uid(int n)
{
    return "<dict><key>CF$UID</key><integer>" + QByteArray::number(n) + "</integer></dict>";
}

// An archive written by hand: the given $objects after "$null", root at UID 1 unless said otherwise.
QByteArray archiveXml(const QList<QByteArray>& objects, const QByteArray& top = uid(1),
                      const QByteArray& archiver = "NSKeyedArchiver", const QByteArray& first = "<string>$null</string>")
{
    // `first` takes place 0 in $objects, so the first entry of `objects` is UID 1. The parameters
    // with defaults let a test spoil exactly one part of the frame.
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                     "<key>$version</key><integer>100000</integer>"
                     "<key>$archiver</key><string>" + archiver + "</string>"
                     "<key>$top</key><dict><key>root</key>" + top + "</dict>"
                     "<key>$objects</key><array>" + first;
    for (const QByteArray& object : objects)
        xml += object;
    return xml + "</array></dict></plist>";
}

// The entry that describes a class: its name, and its chain of the class and one base.
QByteArray classDict(const QByteArray& name, const QByteArray& base = "NSObject")
{
    return "<dict><key>$classname</key><string>" + name + "</string><key>$classes</key><array><string>" + name
        + "</string><string>" + base + "</string></array></dict>";
}

} // namespace

TEST(KeyedArchiver, DictionaryRoundTripsAndHasThePlatformLayout)
{
    // QVariantMap keeps its keys sorted, so the order list, n, name, when is fixed and the layout
    // below can be written down in advance.
    const QVariantMap root{{"list", QVariantList{QStringLiteral("x"), 2}},
                           {"n", 7},
                           {"name", QStringLiteral("Anna")},
                           {"when", sinceReferenceDate(10500)}};
    Error error;
    const QByteArray data = KeyedArchiver::archivedData(root, &error);
    ASSERT_FALSE(data.isEmpty()) << error.toLogString().toStdString();
    EXPECT_TRUE(data.startsWith("bplist00"));

    const QVariant back = KeyedUnarchiver::unarchivedObject(data, {"NSDictionary", "NSArray", "NSDate"}, &error);
    ASSERT_TRUE(back.isValid()) << error.toLogString().toStdString();
    EXPECT_EQ(back, QVariant(root));
    EXPECT_EQ(back.toMap().value("when").toDateTime(), sinceReferenceDate(10500));
    // Integers are read back as 64-bit values whatever their width was. The comparison above still
    // holds because QVariant compares numbers by value.
    EXPECT_EQ(back.toMap().value("n").typeId(), QMetaType::LongLong);

    // Keys before values, each object before what it holds, class dictionaries after their object.
    const QByteArray expected = archiveXml({
        "<dict><key>NS.keys</key><array>" + uid(2) + uid(3) + uid(4) + uid(5) + "</array>"
        "<key>NS.objects</key><array>" + uid(6) + uid(10) + uid(11) + uid(12) + "</array>"
        "<key>$class</key>" + uid(14) + "</dict>",
        "<string>list</string>", "<string>n</string>", "<string>name</string>", "<string>when</string>",
        "<dict><key>NS.objects</key><array>" + uid(7) + uid(8) + "</array><key>$class</key>" + uid(9) + "</dict>",
        "<string>x</string>", "<integer>2</integer>", classDict("NSArray"),
        "<integer>7</integer>", "<string>Anna</string>",
        "<dict><key>NS.time</key><real>10.5</real><key>$class</key>" + uid(13) + "</dict>", classDict("NSDate"),
        classDict("NSDictionary"),
    });
    // The root is UID 1 and its keys are 2 to 5. The array is 6, with members 7 and 8 and class 9.
    // Then come 7 and Anna at 10 and 11, the date at 12 with class 13, and the root's class at 14.
    // Both sides are compared as parsed structures, so XML against binary makes no difference.
    const QVariant expectedStructure = Plist::fromData(expected, &error);
    ASSERT_TRUE(expectedStructure.isValid()) << error.toLogString().toStdString();
    EXPECT_EQ(Plist::fromData(data), expectedStructure);

    // plistutil sees a binary plist with real UIDs in it.
    QTemporaryDir dir;
    QFile file(dir.filePath("archive.bplist"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    // The file must be closed, and so written out, before another process reads it.
    file.close();
    QProcess tool;
    // Needs the plistutil program on the search path. Without it the process does not start and
    // the assertion below fails.
    tool.start(QStringLiteral("plistutil"), {"-i", file.fileName(), "-f", "xml"});
    ASSERT_TRUE(tool.waitForFinished(30000));
    const QByteArray xml = tool.readAllStandardOutput();
    EXPECT_TRUE(xml.contains("<key>CF$UID</key>")) << xml.toStdString();
    EXPECT_TRUE(xml.contains("<string>NSKeyedArchiver</string>"));
    EXPECT_TRUE(xml.contains("<integer>100000</integer>"));
}

TEST(KeyedArchiver, PlatformValuesRoundTrip)
{
    // Covers each plain kind, with values at the edges: text beyond ASCII, a zero byte in data, an
    // escaped space in a URL, a date before the reference date with odd milliseconds, and an
    // integer too large for a signed 64-bit type.
    const QVariantList values{
        QStringLiteral("Grüße"), qlonglong(-3), 2.0, true, QByteArray("\x00\xff", 2),
        QUrl(QStringLiteral("file:///srv/Shared/Jobs%20Pending/")), QVariant::fromValue(nullptr),
        QVariantList{QVariantMap{{"deep", QStringList{"a", "a"}}}}, sinceReferenceDate(-86400123),
        std::numeric_limits<qulonglong>::max(),
    };
    Error error;
    // NSObject is the base of the classes in this archive, so naming it alone admits them all.
    const QVariant back = KeyedUnarchiver::unarchivedObject(KeyedArchiver::archivedData(values, &error),
                                                            {"NSObject"}, &error);
    ASSERT_TRUE(back.isValid()) << error.toLogString().toStdString();
    const QVariantList list = back.toList();
    ASSERT_EQ(list.size(), values.size());
    EXPECT_EQ(list.at(2).typeId(), QMetaType::Double); // a whole real stays a real
    EXPECT_EQ(list.at(3).typeId(), QMetaType::Bool);
    EXPECT_EQ(list.at(5).toUrl(), values.at(5).toUrl());
    EXPECT_EQ(list.at(6).typeId(), QMetaType::Nullptr);
    // The largest unsigned value would not fit a signed integer and has to keep its unsigned type.
    EXPECT_EQ(list.at(9).typeId(), QMetaType::ULongLong);
    // String lists come back as arrays; NSNull has no value to compare.
    EXPECT_EQ(list.at(7), QVariant(QVariantList{QVariantMap{{"deep", QVariantList{"a", "a"}}}}));
    // Entries 6 and 7 were checked above, because they do not come back in a directly comparable
    // form.
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i != 6 && i != 7) {
            EXPECT_EQ(list.at(i), values.at(i)) << i;
        }
    }
}

TEST(KeyedArchiver, GeometryValuesTravelAsTheirTextForm)
{
    const QVariantMap root{{"frame", QRectF(100, 50, 400, 300)}, {"offset", QPointF(4, -6.5)},
                           {"size", QSizeF(0.25, 0.5)}, {"whole", QRect(1, 2, 3, 4)}};
    Error error;
    const QByteArray data = KeyedArchiver::archivedData(root, &error);
    ASSERT_FALSE(data.isEmpty()) << error.toLogString().toStdString();
    const QVariantMap back = KeyedUnarchiver::unarchivedObject(data, {"NSDictionary", "NSValue"}, &error).toMap();
    ASSERT_TRUE(error.isNull()) << error.toLogString().toStdString();
    EXPECT_EQ(back.value("frame").typeId(), QMetaType::QRectF);
    EXPECT_EQ(back.value("frame").toRectF(), QRectF(100, 50, 400, 300));
    EXPECT_EQ(back.value("offset").toPointF(), QPointF(4, -6.5));
    EXPECT_EQ(back.value("size").toSizeF(), QSizeF(0.25, 0.5));
    // The text form does not tell whole numbers from real ones, so the QRect comes back as a
    // QRectF.
    EXPECT_EQ(back.value("whole").toRectF(), QRectF(1, 2, 3, 4));
    // The platform's layout: the kind in NS.special, the text inline in the object.
    const QByteArray xml = Plist::toData(Plist::fromData(data), Plist::Format::Xml);
    EXPECT_TRUE(xml.contains("<string>{{100, 50}, {400, 300}}</string>")) << xml.toStdString();
    EXPECT_TRUE(xml.contains("<key>NS.rectval</key>"));
    EXPECT_TRUE(xml.contains("<string>NSValue</string>"));
    // Not allowed, not decoded.
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObject(data, {"NSDictionary"}, &error).isValid());
    EXPECT_TRUE(error.is(KeyedArchive::kErrorDomain, KeyedArchive::kReadCorruptError));
}

TEST(KeyedUnarchiver, GeometryTextsHeldByReferenceAreRead)
{
    // Other writers keep the text as a string object of its own and refer to it.
    const QByteArray value = classDict("NSValue");
    // `special` is the kind stored in NS.special: 1 for a point, 2 for a size, 3 for a rectangle.
    // `key` is where that kind keeps its text.
    struct Case { int special; const char* key; const char* text; QVariant expected; };
    const Case cases[] = {{3, "NS.rectval", "{{1, 2}, {3, 4}}", QRectF(1, 2, 3, 4)},
                          {1, "NS.pointval", "{5, -6.5}", QPointF(5, -6.5)},
                          {2, "NS.sizeval", "{7, 8}", QSizeF(7, 8)}};
    for (const Case& c : cases) {
        // The value is UID 1, its class UID 2 and the text UID 3. The inlined form below has the
        // text in the value itself and needs no third object.
        const QByteArray byReference = archiveXml({"<dict><key>NS.special</key><integer>" + QByteArray::number(c.special) + "</integer><key>"
                                                       + c.key + "</key>" + uid(3) + "<key>$class</key>" + uid(2) + "</dict>",
                                                   value, QByteArray("<string>") + c.text + "</string>"});
        const QByteArray inlined = archiveXml({"<dict><key>NS.special</key><integer>" + QByteArray::number(c.special) + "</integer><key>"
                                                   + c.key + "</key><string>" + c.text + "</string><key>$class</key>" + uid(2) + "</dict>",
                                               value});
        // Both spellings must give the same value.
        for (const QByteArray& xml : {byReference, inlined}) {
            Error error;
            const QVariant read = KeyedUnarchiver::unarchivedObject(xml, {"NSValue"}, &error);
            ASSERT_TRUE(error.isNull()) << c.key << ": " << error.toLogString().toStdString();
            EXPECT_EQ(read, c.expected) << c.key;
        }
    }
    // A reference to anything but a string is no geometry text.
    Error error;
    // UID 3 exists here but is an integer, so the reference itself is good and only its target is
    // of the wrong type.
    const QByteArray toNumber = archiveXml({"<dict><key>NS.special</key><integer>3</integer><key>NS.rectval</key>" + uid(3)
                                                + "<key>$class</key>" + uid(2) + "</dict>",
                                            value, "<integer>4</integer>"});
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObject(toNumber, {"NSValue"}, &error).isValid());
    EXPECT_TRUE(error.is(KeyedArchive::kErrorDomain, KeyedArchive::kReadCorruptError));
}

TEST(KeyedArchiver, MutableObjectsCarryTheirMutableClass)
{
    // Registered here and not in a helper, because only this test uses the type.
    static const bool registered = [] {
        KeyedArchiver::ClassDescription description;
        description.className = QStringLiteral("QAVO_TestSettingsHolder");
        description.classes = {description.className, QStringLiteral("NSObject")};
        description.metaTypeId = qMetaTypeId<TestSettingsHolder>();
        description.encode = [](const QVariant& object, KeyedArchiver& coder) {
            // Marks only the dictionary passed in as mutable. The containers inside it are written
            // with their plain classes.
            coder.encodeMutableObject(object.value<TestSettingsHolder>().settings, QStringLiteral("self.settings"));
        };
        description.decode = [](KeyedUnarchiver& coder) -> QVariant {
            return QVariant::fromValue(TestSettingsHolder{
                coder.decodeObjectOfClasses(QStringLiteral("self.settings"), {"NSMutableDictionary", "NSString", "NSArray"}).toMap()});
        };
        return KeyedArchiver::registerClass(description);
    }();
    ASSERT_TRUE(registered);
    // The settings hold an array with another dictionary in it, so both the mutable and the plain
    // dictionary class must turn up.
    const TestSettingsHolder holder{{{"gravity", "resizeAspect"}, {"list", QVariantList{QVariantMap{{"inner", "x"}}}}}};
    Error error;
    const QByteArray data = KeyedArchiver::archivedData(QVariant::fromValue(holder), &error);
    ASSERT_FALSE(data.isEmpty()) << error.toLogString().toStdString();
    // The class names as a reader of the archive sees them: only the one value is mutable.
    QStringList classNames;
    // Only class entries have a $classname. Every other object yields an empty string here, and
    // those are removed below.
    for (const QVariant& object : Plist::fromData(data).toMap().value("$objects").toList())
        classNames.append(object.toMap().value("$classname").toString());
    classNames.removeAll(QString());
    classNames.sort();
    // The exact list also shows that each class is described once. NSDictionary comes from the
    // inner dictionary and NSMutableDictionary from the settings.
    EXPECT_EQ(classNames, (QStringList{"NSArray", "NSDictionary", "NSMutableDictionary", "QAVO_TestSettingsHolder"}));
    const QVariant back = KeyedUnarchiver::unarchivedObject(data, {"QAVO_TestSettingsHolder"}, &error);
    ASSERT_TRUE(error.isNull()) << error.toLogString().toStdString();
    EXPECT_EQ(back.value<TestSettingsHolder>().settings, holder.settings);
}

TEST(KeyedArchiver, RegisteredClassesRoundTripOnlyWhenAllowed)
{
    registerTestFolder();
    TestFolder first{"/srv/Shared/Pending", 2, 1.0, true, {{"count", 3}, {"label", "A"}},
                     QUrl("smb://server/share/")};
    // The odd cases: a text with a leading dollar sign, a negative number, an empty dictionary and
    // no URL.
    TestFolder second{"$odd", -1, 0.25, false, {}, {}};
    const QVariantList list{QVariant::fromValue(first), QVariant::fromValue(second)};
    Error error;
    const QByteArray data = KeyedArchiver::archivedData(list, &error);
    ASSERT_FALSE(data.isEmpty()) << error.toLogString().toStdString();

    // Three ways to allow the same content: by exact name, by the mutable array class and a base
    // of the folder class, and by the common base of all.
    for (const QStringList& allowed : {QStringList{"NSArray", kTestFolderClass}, QStringList{"NSMutableArray", "QAVO_TestBase"},
                                       QStringList{"NSObject"}}) {
        const QVariant back = KeyedUnarchiver::unarchivedObject(data, allowed, &error);
        ASSERT_TRUE(back.isValid()) << error.toLogString().toStdString();
        ASSERT_EQ(back.toList().size(), 2);
        const auto a = back.toList().at(0).value<TestFolder>();
        const auto b = back.toList().at(1).value<TestFolder>();
        EXPECT_EQ(a.path, first.path);
        EXPECT_EQ(a.kind, 2);
        EXPECT_EQ(a.scale, 1.0);
        EXPECT_TRUE(a.enabled);
        EXPECT_EQ(a.options, first.options);
        EXPECT_EQ(a.url, first.url);
        EXPECT_EQ(b.path, QStringLiteral("$odd"));
        EXPECT_EQ(b.kind, -1);
        EXPECT_EQ(b.scale, 0.25);
        EXPECT_FALSE(b.enabled);
        EXPECT_TRUE(b.url.isEmpty());
    }
    // The first list lacks the folder class, the second the array around the folders, and the
    // third is empty. Each must be refused, since the outer object and its members all need
    // permission.
    for (const QStringList& refused : {QStringList{"NSArray"}, QStringList{kTestFolderClass}, QStringList{}}) {
        Error refusal;
        EXPECT_FALSE(KeyedUnarchiver::unarchivedObject(data, refused, &refusal).isValid());
        EXPECT_TRUE(refusal.is(KeyedArchive::kErrorDomain, KeyedArchive::kReadCorruptError));
    }
}

TEST(KeyedArchiver, RegistrationIsChecked)
{
    // The cases for a duplicate name and a taken meta type rely on this registration being in
    // place.
    registerTestFolder();
    // Builds a description that has both functions set, so a refusal cannot be due to an absent
    // coder. The functions are never run.
    auto description = [](const QString& name, QStringList classes, int type) {
        KeyedArchiver::ClassDescription d;
        d.className = name;
        d.classes = std::move(classes);
        d.metaTypeId = type;
        d.encode = [](const QVariant&, KeyedArchiver&) {};
        d.decode = [](KeyedUnarchiver&) { return QVariant(); };
        return d;
    };
    struct Case { KeyedArchiver::ClassDescription d; const char* why; };
    const Case cases[] = {
        {description("", {""}, qMetaTypeId<TestFolder>()), "no name"},
        {description("NSArray", {"NSArray", "NSObject"}, qMetaTypeId<QPoint>()), "platform class"},
        {description(kTestFolderClass, {kTestFolderClass}, qMetaTypeId<QPoint>()), "duplicate name"},
        {description("QAVO_Other", {"QAVO_Other"}, qMetaTypeId<TestFolder>()), "meta type taken"},
        {description("QAVO_Other", {"NSObject"}, qMetaTypeId<QPoint>()), "chain not starting with the class"},
        {description("QAVO_Other", {"QAVO_Other"}, QMetaType::QString), "built-in meta type"},
    };
    for (const Case& c : cases) {
        Error error;
        EXPECT_FALSE(KeyedArchiver::registerClass(c.d, &error)) << c.why;
        EXPECT_FALSE(error.isNull()) << c.why;
    }
}

TEST(KeyedArchiver, ValuesThatCannotBeArchivedAreErrors)
{
    // In turn: a type with no archived form, an invalid value in a dictionary, an invalid date and
    // a string containing a zero character. All sit inside a container, and the error must come up
    // from there and leave no data.
    for (const QVariant& value : {QVariant(QVariantList{QVariant::fromValue(QLineF(1, 2, 3, 4))}),
                                  QVariant(QVariantMap{{"a", QVariant()}}), QVariant(QVariantList{QDateTime()}),
                                  QVariant(QVariantList{QString(QChar(0))})}) {
        Error error;
        EXPECT_TRUE(KeyedArchiver::archivedData(value, &error).isEmpty());
        EXPECT_TRUE(error.is(KeyedArchive::kErrorDomain, KeyedArchive::kInvalidValueError))
            << error.toLogString().toStdString();
    }
    // A nil root is an archive of nil.
    Error error;
    const QByteArray nilArchive = KeyedArchiver::archivedData(QVariant(), &error);
    ASSERT_FALSE(nilArchive.isEmpty());
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObject(nilArchive, {"NSObject"}, &error).isValid());
    // A nil root reads back as an invalid QVariant, just as a failure does. Only the error tells
    // the two apart, so callers have to look at it.
    EXPECT_TRUE(error.isNull());
}

TEST(KeyedUnarchiver, BrokenArchivesAreErrorsNeverCrashes)
{
    const QByteArray array = classDict("NSArray");
    struct Case { const char* what; QByteArray xml; };
    // Each entry is a readable property list with a fault in the archive's structure. Usually UID
    // 1 is the faulty object and UID 2 its class. In the first case UID 1 lists itself as a
    // member; in the second, 1 holds 3 and 3 holds 1.
    QList<Case> cases{
        {"cycle", archiveXml({"<dict><key>NS.objects</key><array>" + uid(1) + "</array><key>$class</key>" + uid(2) + "</dict>", array})},
        {"indirect cycle", archiveXml({"<dict><key>NS.objects</key><array>" + uid(3) + "</array><key>$class</key>" + uid(2) + "</dict>", array,
                                       "<dict><key>NS.objects</key><array>" + uid(1) + "</array><key>$class</key>" + uid(2) + "</dict>"})},
        {"reference out of range", archiveXml({"<dict><key>NS.objects</key><array>" + uid(99) + "</array><key>$class</key>" + uid(2) + "</dict>", array})},
        {"root out of range", archiveXml({"<string>a</string>"}, uid(5))},
        {"class is a string", archiveXml({"<dict><key>$class</key>" + uid(2) + "</dict>", "<string>NSArray</string>"})},
        {"class is nil", archiveXml({"<dict><key>NS.objects</key><array/><key>$class</key>" + uid(0) + "</dict>"})},
        {"no class", archiveXml({"<dict><key>NS.objects</key><array/></dict>"})},
        {"unknown class", archiveXml({"<dict><key>$class</key>" + uid(2) + "</dict>", classDict("NSTask")})},
        {"objects not an array", archiveXml({"<dict><key>NS.objects</key><string>x</string><key>$class</key>" + uid(2) + "</dict>", array})},
        {"members not references", archiveXml({"<dict><key>NS.objects</key><array><integer>1</integer></array><key>$class</key>" + uid(2) + "</dict>", array})},
        {"keys and values differ", archiveXml({"<dict><key>NS.keys</key><array>" + uid(3) + "</array><key>NS.objects</key><array/><key>$class</key>" + uid(2) + "</dict>", classDict("NSDictionary"), "<string>k</string>"})},
        {"key not a string", archiveXml({"<dict><key>NS.keys</key><array>" + uid(3) + "</array><key>NS.objects</key><array>" + uid(3) + "</array><key>$class</key>" + uid(2) + "</dict>", classDict("NSDictionary"), "<integer>4</integer>"})},
        {"date without time", archiveXml({"<dict><key>NS.time</key><string>now</string><key>$class</key>" + uid(2) + "</dict>", classDict("NSDate")})},
        {"value of no known kind", archiveXml({"<dict><key>NS.special</key><integer>9</integer><key>NS.rectval</key><string>{{1, 2}, {3, 4}}</string><key>$class</key>" + uid(2) + "</dict>", classDict("NSValue")})},
        {"value without its text", archiveXml({"<dict><key>NS.special</key><integer>3</integer><key>NS.pointval</key><string>{1, 2}</string><key>$class</key>" + uid(2) + "</dict>", classDict("NSValue")})},
        {"number as object", archiveXml({"<dict><key>NS.intval</key><integer>1</integer><key>$class</key>" + uid(2) + "</dict>", classDict("NSNumber", "NSValue")})},
        {"url without string", archiveXml({"<dict><key>NS.base</key>" + uid(0) + "<key>NS.relative</key>" + uid(3) + "<key>$class</key>" + uid(2) + "</dict>", classDict("NSURL"), "<integer>1</integer>"})},
        {"nested object array", archiveXml({"<array/>"})},
        {"wrong archiver", archiveXml({"<string>a</string>"}, uid(1), "NSArchiver")},
        {"no $null first", archiveXml({"<string>a</string>"}, uid(1), "NSKeyedArchiver", "<string>b</string>")},
        {"root not a reference", archiveXml({"<string>a</string>"}, "<integer>1</integer>")},
    };
    // A chain of arrays deeper than any model: refused, not a stack overflow.
    QList<QByteArray> deep;
    // Array i holds array i + 1, and the last one, 5000, holds the string at 5001. All of them
    // share the class at 5002.
    for (int i = 1; i <= 5000; ++i)
        deep.append("<dict><key>NS.objects</key><array>" + uid(i + 1 <= 5000 ? i + 1 : 5001) + "</array><key>$class</key>" + uid(5002) + "</dict>");
    // The order matters: the string must land on UID 5001 and the class on 5002, as the loop above
    // refers to them.
    deep << "<string>end</string>" << array;
    cases.append({"deep nesting", archiveXml(deep)});

    for (const Case& c : cases) {
        Error error;
        // NSObject allows as much as a caller can, so these refusals come from the broken
        // structure and not from a narrow list.
        EXPECT_FALSE(KeyedUnarchiver::unarchivedObject(c.xml, {"NSObject"}, &error).isValid()) << c.what;
        EXPECT_TRUE(error.is(KeyedArchive::kErrorDomain, KeyedArchive::kReadCorruptError))
            << c.what << ": " << error.toLogString().toStdString();
    }
}

TEST(KeyedUnarchiver, SharedObjectsDecodeOnceAndTheirExpansionIsBounded)
{
    // Each level refers to the next twice: 2^levels paths through levels + 2 objects.
    const auto archive = [](int levels) {
        // With two levels, object 1 holds 2 twice, 2 holds the leaf 3 twice, and the class is 4.
        // That makes four paths through four objects.
        QList<QByteArray> objects;
        for (int i = 1; i <= levels; ++i)
            objects.append("<dict><key>NS.objects</key><array>" + uid(i + 1) + uid(i + 1) + "</array><key>$class</key>"
                           + uid(levels + 2) + "</dict>");
        objects << "<string>leaf</string>" << classDict("NSArray");
        return archiveXml(objects);
    };
    Error error;
    const QVariant value = KeyedUnarchiver::unarchivedObject(archive(12), {"NSArray"}, &error);
    ASSERT_TRUE(value.isValid()) << error.toLogString().toStdString();
    // Follows the second reference at each level. These are the ones that meet an object already
    // decoded, and they must still lead to the full content.
    QVariant node = value;
    for (int level = 0; level < 12; ++level) {
        ASSERT_EQ(node.toList().size(), 2);
        node = node.toList().at(1);
    }
    EXPECT_EQ(node, QVariant(QStringLiteral("leaf")));

    // 2^60 paths are refused quickly, not decoded into a value nobody could walk.
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObject(archive(60), {"NSArray"}, &error).isValid());
    EXPECT_TRUE(error.is(KeyedArchive::kErrorDomain, KeyedArchive::kReadCorruptError)) << error.toLogString().toStdString();
}

TEST(KeyedUnarchiver, TruncatedArchivesAreErrors)
{
    registerTestFolder();
    // A small archive that still contains a registered class, a nested dictionary, a URL and a
    // date, so the cuts and changes below hit many kinds of entries.
    const QByteArray data = KeyedArchiver::archivedData(
        QVariantList{QVariant::fromValue(TestFolder{"/p", 1, 2.5, true, {{"k", "v"}}, QUrl("file:///x")}),
                     QVariantMap{{"when", sinceReferenceDate(0)}}});
    ASSERT_FALSE(data.isEmpty());
    // Tries every shorter length, from no bytes at all to all but the last one. Each must fail and
    // set an error.
    for (qsizetype length = 0; length < data.size(); ++length) {
        Error error;
        EXPECT_FALSE(KeyedUnarchiver::unarchivedObject(data.left(length), {"NSObject"}, &error).isValid()) << length;
        EXPECT_FALSE(error.isNull());
    }
    // Starts behind the eight bytes of "bplist00", so the data is still taken for a binary
    // property list and the damage reaches the parser.
    for (qsizetype i = 8; i < data.size(); ++i) {
        QByteArray broken = data;
        // XOR with a non-zero value changes the byte in every case. The cast is there because the
        // result of the operation is an int.
        broken[i] = char(broken[i] ^ 0x5a);
        // The result is not checked, because a changed byte inside a text or number can still give
        // a readable archive. The call only has to return.
        KeyedUnarchiver::unarchivedObject(broken, {"NSObject"});
    }
}
