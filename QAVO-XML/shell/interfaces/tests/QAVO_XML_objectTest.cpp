/*
 * Exercises the XML document base from end to end: keyed values shared between threads, text
 * loaded from strings, files and bytes, the tree parsed later on demand, saving, copying,
 * archiving and relative paths. Loading and parsing are separate steps, so several tests first
 * expect a document and then a null tree from it. Log output is part of the expected behaviour; a
 * CapturedStderr therefore has to exist before the call whose lines are counted. Files live in
 * temporary folders made per test, and saving is checked by reading the written file back.
 */
#include "QAVO_XML_object.h"

#include "CapturedStderr.h"
#include "MRVKLN_Extras_NSURL.h"
#include "QAVO.h"
#include "QAVO_TestDocuments.h"
#include "RunProcess.h"

#include "KeyedArchiver.h"
#include "Plist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

// The umlaut, the sharp s and the euro sign take different bytes in UTF-8 and UTF-16, so a wrong
// decoding shows up in the name attribute.
const QString kTemplateText = QString::fromUtf8(
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<data type=\"QAVO_Template\" version=\"1.0\">\n"
    "    <layout name=\"Grüße €\" key=\"image1\"/>\n</data>\n");

// Returns the full path; the file is closed when the function ends, so callers can read it at
// once. EXPECT is used because ASSERT only works in functions that return void.
QString writeObjectFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

QByteArray encoded(const QString& text, QStringConverter::Encoding encoding)
{
    // The byte-order mark goes in front of the text, so the reader can recognise the encoding and
    // byte order from the first bytes.
    QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
    return encoder.encode(text);
}

// A document that lies inside a job bundle's folder of its own, as outputs and templates do.
class BundledDocument : public QAVO_XML_object
{
public:
    explicit BundledDocument(QUrl container) : m_container(std::move(container)) {}
    QString parentDirectoryPathComponent() const override { return QStringLiteral("Templates"); }
    // A root that differs from the container's folder lets the path test tell which of the two
    // baseDirectory() chose.
    QUrl baseDirectoryRoot() const override { return QAVO::qavoDirectoryTemplates(); }
    QUrl urlJobContainer() const override { return m_container; }

private:
    QUrl m_container;
};

// The null test, not an empty one, decides about the attribute: the default argument leaves
// plucode out, while an empty but non-null string would write plucode="". The empty URL makes a
// package that has no file yet.
std::shared_ptr<testdocs::TestPackage> makePackage(const QString& name, const QString& plu = {})
{
    XmlElement root = XmlElement::create(QStringLiteral("package"));
    root.setAttribute(QStringLiteral("name"), name);
    if (!plu.isNull())
        root.setAttribute(QStringLiteral("plucode"), plu);
    return std::make_shared<testdocs::TestPackage>(QUrl(), root);
}

} // namespace

// Walks one document through its keyed values: a key never set reads as an invalid QVariant, and
// storing an invalid QVariant removes the key. At the end only "frame" may be left, which also
// proves that the write under an empty key stored nothing.
TEST(QAVO_XML_object, ValuesReadWriteAndRemove)
{
    const auto document = std::make_shared<QAVO_XML_object>();
    EXPECT_FALSE(document->objectForKeyedSubscript(QStringLiteral("never")).isValid());
    document->setObject(QStringLiteral("Wedding"), QAVO_XML_object::kNameKey);
    document->setObject(QRectF(1, 2, 3, 4), QStringLiteral("frame"));
    EXPECT_EQ(document->name(), QStringLiteral("Wedding"));
    EXPECT_EQ(document->objectForKeyedSubscript(QStringLiteral("frame")).toRectF(), QRectF(1, 2, 3, 4));
    document->setObject(QVariant(), QAVO_XML_object::kNameKey);
    EXPECT_FALSE(document->hasValue(QAVO_XML_object::kNameKey));
    // No key on either side: nothing happens.
    document->setObject(QStringLiteral("x"), QString());
    EXPECT_FALSE(document->objectForKeyedSubscript(QString()).isValid());
    EXPECT_EQ(document->valuesDict().keys(), QStringList{QStringLiteral("frame")});
}

// The writer publishes a number only after the document holds it. A reader that first loads the
// published number and then reads the document must therefore find that number or a larger one; a
// smaller one would be a stale read.
TEST(QAVO_XML_object, AReadAfterAWriteOnAnotherThreadSeesIt)
{
    const auto document = std::make_shared<QAVO_XML_object>();
    std::atomic<int> written{-1};
    std::atomic<bool> mismatch{false};
    std::thread reader([&] {
        // The loop has no step of its own: it spins until the first number is published and ends
        // once it has seen 1999, since 1999 + 1 reaches the limit. Numbers may be skipped or seen
        // twice, so the reader does not have to keep pace with the writer.
        for (int seen = 0; seen < 2000;) {
            const int number = written.load();
            if (number < 0)
                continue;
            // Whatever was written before this read started is there (or something newer).
            if (document->objectForKeyedSubscript(QStringLiteral("n")).toInt() < number)
                mismatch = true;
            seen = number + 1;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        document->setObject(i, QStringLiteral("n"));
        // Must come after setObject; published earlier, the number could be ahead of the document
        // and the reader would report a mismatch that is none.
        written.store(i);
    }
    reader.join();
    EXPECT_FALSE(mismatch.load());
}

TEST(QAVO_XML_object, ManyReadersAndWritersSeeWholeValuesOnly)
{
    // More threads than the lock has reader slots, so some share one; every value is read whole.
    const auto document = std::make_shared<QAVO_XML_object>();
    // Set before the threads start, so a reader that runs ahead of the writers finds a rectangle
    // with four equal numbers too.
    document->setObject(QRectF(0, 0, 0, 0), QStringLiteral("frame"));
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 70; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // Threads 0, 10, 20 up to 60 write, which makes 7 writers and 63 readers of 300
                // rounds each.
                if (t % 10 == 0) {
                    document->setObject(QRectF(i, i, i, i), QStringLiteral("frame"));
                } else {
                    const QRectF r = document->objectForKeyedSubscript(QStringLiteral("frame")).toRectF();
                    // Writers store the same number in all four fields, so two different numbers
                    // in one rectangle mean that parts of two writes were mixed.
                    if (r.x() != r.y() || r.y() != r.width() || r.width() != r.height())
                        torn = true;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Gathered in an atomic flag and checked after the joins, so a failure is reported once and
    // not from within the threads.
    EXPECT_FALSE(torn.load());
}

// The same text arrives as a path, a file URL and raw bytes. A plain string can be a path or the
// XML itself: here the path is opened as a file, while other tests pass markup directly.
TEST(QAVO_XML_object, TextComesFromStringsFilesAndBytes)
{
    QTemporaryDir dir;
    const QString utf8 = writeObjectFile(dir, QStringLiteral("Wedding.xml"), kTemplateText.toUtf8());
    // The encoding named in the declaration is changed along with the bytes, so the two agree.
    const QString utf16 = writeObjectFile(dir, QStringLiteral("Wedding16.xml"),
                                    encoded(QString(kTemplateText).replace(QStringLiteral("UTF-8"), QStringLiteral("UTF-16")),
                                            QStringConverter::Utf16LE));

    const QAVO_XML_objectPtr fromFile = QAVO_XML_object::instanceWithXMLObject(utf8);
    const QAVO_XML_objectPtr fromUtf16 = QAVO_XML_object::instanceWithXMLObject(QUrl::fromLocalFile(utf16));
    const QAVO_XML_objectPtr fromBytes = QAVO_XML_object::instanceWithXMLObject(kTemplateText.toUtf8());
    ASSERT_TRUE(fromFile && fromUtf16 && fromBytes);
    EXPECT_EQ(fromFile->documentURL(), QUrl::fromLocalFile(utf8));
    EXPECT_EQ(fromFile->lastPathComponent(), QStringLiteral("Wedding.xml"));
    EXPECT_EQ(fromFile->filename(), QStringLiteral("Wedding"));
    // The raw text comes back unchanged, declaration and line breaks included, since it is not
    // rebuilt from the tree.
    EXPECT_EQ(fromBytes->xmlString(), kTemplateText);

    // The UTF-16 twin with its byte-order mark loads as the UTF-8 one does.
    const XmlDocument eight = fromFile->xmlDoc();
    const XmlDocument sixteen = fromUtf16->xmlDoc();
    ASSERT_FALSE(eight.isNull());
    ASSERT_FALSE(sixteen.isNull());
    // Root elements are compared and not whole documents, because the two declarations name
    // different encodings.
    EXPECT_EQ(sixteen.rootElement().xmlString(), eight.rootElement().xmlString());
    EXPECT_EQ(sixteen.rootElement().childElements().value(0).attribute(QStringLiteral("name")), QString::fromUtf8("Grüße €"));

    // Nothing to read: no document.
    EXPECT_EQ(QAVO_XML_object::instanceWithXMLObject(QVariant()), nullptr);
    EXPECT_EQ(QAVO_XML_object::instanceWithXMLObject(dir.path()), nullptr);   // a folder
    CapturedStderr captured;
    EXPECT_EQ(QAVO_XML_object::instanceWithXMLObject(dir.filePath(QStringLiteral("missing.xml"))), nullptr);
    EXPECT_TRUE(captured.text().contains(QStringLiteral("missing.xml")));
}

// Loading accepts any text, as parsing waits until xmlDoc() is called. The strict reading comes
// first and the forgiving one only after it fails, so the number of log lines tells how far it
// went: two when both fail, one when the second mends the text.
TEST(QAVO_XML_object, TextThatIsNoXMLMakesADocumentWhoseTreeFailsLater)
{
    const auto document = std::make_shared<QAVO_XML_object>();
    ASSERT_TRUE(document->initWithObject(QStringLiteral("this is <not xml")));
    CapturedStderr captured;
    EXPECT_TRUE(document->xmlDoc().isNull());
    // Logged twice: the strict reading, then the forgiving one.
    EXPECT_EQ(captured.lines().size(), 2) << captured.text().toStdString();

    // The forgiving reading mends what it can.
    const auto mended = std::make_shared<QAVO_XML_object>();
    ASSERT_TRUE(mended->initWithObject(QStringLiteral("<data><layer></data>")));
    CapturedStderr quiet;
    const XmlDocument tree = mended->xmlDoc();
    ASSERT_FALSE(tree.isNull());
    EXPECT_EQ(tree.rootElement().name(), QStringLiteral("data"));
    // The strict reading logged its failure on the unclosed layer; the forgiving one then
    // succeeded and had nothing to log.
    EXPECT_EQ(quiet.lines().size(), 1);
    // Made once and kept.
    EXPECT_EQ(mended->xmlDoc().rootElement(), tree.rootElement());
}

// Eight threads ask for the tree of a text that needs mending. The log line of the failed strict
// reading serves as a counter: a second parse would add a second line.
TEST(QAVO_XML_object, TheTreeIsMadeOnceHoweverManyThreadsAsk)
{
    const auto document = std::make_shared<QAVO_XML_object>();
    ASSERT_TRUE(document->initWithObject(QStringLiteral("<data><unclosed></data>")));
    CapturedStderr captured;
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread fills its own element and the vector is not
    // reallocated under them.
    std::vector<XmlElement> roots(8);
    for (size_t i = 0; i < roots.size(); ++i)
        threads.emplace_back([&, i] { roots[i] = document->xmlDoc().rootElement(); });
    for (std::thread& thread : threads)
        thread.join();
    // The strict reading failed and was logged once (the forgiving one mended it), not once per thread.
    EXPECT_EQ(captured.lines().size(), 1) << captured.text().toStdString();
    // Equal roots show that the threads were given the same tree; the null check below rules out
    // that they are equal merely because all are null.
    for (const XmlElement& root : roots)
        EXPECT_EQ(root, roots.front());
    EXPECT_FALSE(roots.front().isNull());
}

// Two documents with a DOCTYPE: one whose entity points to a file, one whose entities nest. Each
// must load as text, then give a null tree and a log line that names the file.
TEST(QAVO_XML_object, EntitiesAndDocumentTypesAreRefusedWithALogLine)
{
    QTemporaryDir dir;
    const QString secret = writeObjectFile(dir, QStringLiteral("secret.txt"), "TOPSECRET");
    // Entity a is 10 characters long, and a1 to a5 each repeat the one before ten times. Expanded,
    // a1 has 100 characters and a5 has 1,000,000, from a text of a few hundred bytes.
    QByteArray bomb = "<!DOCTYPE data [<!ENTITY a \"aaaaaaaaaa\">";
    for (int level = 1; level < 6; ++level)
        bomb += "<!ENTITY a" + QByteArray::number(level) + " \"" + QByteArray("&a" + (level > 1 ? QByteArray::number(level - 1) : QByteArray()) + ";").repeated(10) + "\">";
    bomb += "]><data>&a5;</data>";
    const QList<QByteArray> hostile = {
        "<?xml version=\"1.0\"?><!DOCTYPE data [<!ENTITY x SYSTEM \"file://" + QFile::encodeName(secret) + "\">]><data>&x;</data>",
        bomb,
    };
    for (const QByteArray& xml : hostile) {
        const QString path = writeObjectFile(dir, QStringLiteral("hostile.xml"), xml);
        const QAVO_XML_objectPtr document = QAVO_XML_object::instanceWithXMLObject(path);
        // Loading succeeds because the text is not parsed yet; the refusal comes from xmlDoc()
        // below.
        ASSERT_TRUE(document);
        CapturedStderr captured;
        EXPECT_TRUE(document->xmlDoc().isNull()) << xml.toStdString();
        const QString log = captured.text();
        EXPECT_TRUE(log.contains(QStringLiteral("hostile.xml"))) << log.toStdString();
        // The log may name the document, but the contents of the file its entity points to must
        // not turn up there.
        EXPECT_FALSE(log.contains(QStringLiteral("TOPSECRET")));
    }
}

// Covers two limits: the byte size, checked when the file is loaded, and the nesting depth,
// checked when the tree is made.
TEST(QAVO_XML_object, HostileFilesAreBoundedBeforeTheyAreRead)
{
    QTemporaryDir dir;
    // Larger than any document of ours: refused by its size, not read.
    const QString huge = dir.filePath(QStringLiteral("huge.xml"));
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One byte over the limit is the smallest size that must be refused. Resizing gives the
        // file that length without the test having to write the data.
        ASSERT_TRUE(file.resize(QAVO_XML_object::kMaxDocumentBytes + 1));
    }
    CapturedStderr captured;
    EXPECT_EQ(QAVO_XML_object::instanceWithXMLObject(huge), nullptr);
    EXPECT_TRUE(captured.text().contains(QStringLiteral("huge.xml")));

    // Nesting deeper than the parser allows is refused by the strict reading (logged); the forgiving
    // one keeps at most what the parser's depth bound allows, instead of exhausting the stack.
    const QByteArray deep = QByteArray("<a>").repeated(100000) + QByteArray("</a>").repeated(100000);
    const QAVO_XML_objectPtr document = QAVO_XML_object::instanceWithXMLObject(writeObjectFile(dir, QStringLiteral("deep.xml"), deep));
    // 100,000 nested elements take only 700,000 bytes and the document loads, so what follows
    // tests the depth and not the size.
    ASSERT_TRUE(document);
    CapturedStderr logged;
    const XmlDocument tree = document->xmlDoc();
    EXPECT_GE(logged.lines().size(), 1);
    int depth = 0;
    // Follows the first child from level to level, which is the whole tree here. A null tree gives
    // depth 0 and passes as well, since both a refusal and a shortened tree are acceptable.
    for (XmlElement at = tree.rootElement(); !at.isNull(); at = at.childElements().value(0))
        ++depth;
    EXPECT_LE(depth, 1000);
}

// Saves a package first to a foreign URL and then to its own file. The first save shows the exact
// shape of the document, and that a package without a code writes the text "pluCode" for it; the
// second shows the real code and the snapshot.
TEST(QAVO_XML_object, APackageWithoutPLUSavesTheXMLObjectDocument)
{
    QTemporaryDir dir;
    const auto package = makePackage(QStringLiteral("Prints & more"));
    const QString target = dir.filePath(QStringLiteral("deeper/still/package.xml"));
    QUrl written;
    Error error;
    int replies = 0;
    package->saveChangesToURL(QUrl::fromLocalFile(target), [&](const QUrl& url, const Error& failure) {
        written = url;
        error = failure;
        ++replies;
    });
    // Checked right after the call without waiting: the reply must have run before
    // saveChangesToURL returned, and only once.
    ASSERT_EQ(replies, 1);
    ASSERT_TRUE(error.isNull()) << error.toLogString().toStdString();
    EXPECT_EQ(written, QUrl::fromLocalFile(target));
    // Saved elsewhere than its own file: lastSaved stays as it was.
    EXPECT_EQ(package->lastSaved(), nullptr);

    // An outside parser reads the file. The attributes are addressed by position, so the expected
    // line fixes their order as well as their values; the counts at the end rule out a fifth
    // attribute or a second child. The "&" in the name shows that escaping survives the round
    // trip.
    const QavoTest::ProcessResult attributes = QavoTest::runProcess(
        QStringLiteral("xmllint"),
        {QStringLiteral("--xpath"),
         QStringLiteral("concat(name(/data/@*[1]),'=',/data/@*[1],' ',name(/data/@*[2]),'=',/data/@*[2],' ',"
                        "name(/data/@*[3]),'=',/data/@*[3],' ',name(/data/@*[4]),'=',/data/@*[4],' ',count(/data/@*),' ',"
                        "count(/data/*),' ',name(/data/*[1]))"),
         target});
    ASSERT_TRUE(attributes.succeeded()) << attributes.standardError.constData();
    EXPECT_EQ(attributes.standardOutput.trimmed(),
              "type=QAVO_Package version=1.0 name=Prints & more plucode=pluCode 4 1 object");
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<data ")) << bytes.constData();
    // The package had no file URL when it was saved, so its object element is empty, without a
    // filepath child; the four spaces come from the pretty printing.
    EXPECT_TRUE(bytes.contains("\n    <object/>\n")) << bytes.constData();

    // With its PLU code, and saved to its own file: the snapshot is taken.
    package->setPluCode(QStringLiteral("PRT-8x10"));
    package->setDocumentURL(QUrl::fromLocalFile(target));
    package->saveChanges({});
    QFile replaced(target);   // written beside and renamed over: a new file
    ASSERT_TRUE(replaced.open(QIODevice::ReadOnly));
    EXPECT_TRUE(replaced.readAll().contains("plucode=\"PRT-8x10\""));
    ASSERT_NE(package->lastSaved(), nullptr);
    // The snapshot holds the values as they were at the save, the new code among them.
    EXPECT_EQ(package->lastSaved()->objectForKeyedSubscript(QStringLiteral("plucode")).toString(), QStringLiteral("PRT-8x10"));
}

// Takes three failures in the order in which a save can meet them: no target, no folder, no write.
// The first two reach the reply as an error; the last has no reply and is looked for in the log.
TEST(QAVO_XML_object, SaveErrorsAreReportedAndTheFileStays)
{
    QTemporaryDir dir;
    const auto document = std::make_shared<QAVO_XML_object>();
    Error error;
    // The document has no file and saveChanges passes no URL, so there is no target left to fall
    // back on.
    document->saveChanges([&](const QUrl& url, const Error& failure) {
        EXPECT_TRUE(url.isEmpty());
        error = failure;
    });
    EXPECT_TRUE(error.is(Error::kURLDomain, -1));
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("No filepathURL specified"));

    // The folder cannot be made (a file stands where it should be): nothing is written.
    QList<Error> presented;
    // Making a folder presents its failure through this hook. Catching it here keeps the error
    // from being shown and lets the test count it: once, in addition to the error given to the
    // reply.
    MRVKLN_Extras_NSURL::setErrorPresenter([&](const Error& shown) { presented.append(shown); });
    const QString blocker = writeObjectFile(dir, QStringLiteral("blocker"), "keep");
    document->saveChangesToURL(QUrl::fromLocalFile(blocker + QStringLiteral("/doc.xml")),
                               [&](const QUrl&, const Error& failure) { error = failure; });
    // The presenter refers to the local list, so it has to be taken out before the list goes out
    // of scope.
    MRVKLN_Extras_NSURL::setErrorPresenter({});
    EXPECT_TRUE(error.is(Error::kURLDomain, -2)) << error.toLogString().toStdString();
    EXPECT_TRUE(error.localizedDescription().startsWith(QStringLiteral("Could not make a directory at file://")));
    EXPECT_EQ(presented.size(), 1);

    // A failed write leaves the old file whole; without a reply the error is logged.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("locked")));
    const QString existing = writeObjectFile(dir, QStringLiteral("locked/doc.xml"), "<old/>");
    // Without write permission on the folder no new file can be created beside doc.xml, and a
    // write that goes through a new file and a rename fails although doc.xml itself stays
    // writable.
    ASSERT_TRUE(QFile::setPermissions(dir.filePath(QStringLiteral("locked")), QFile::ReadOwner | QFile::ExeOwner));
    CapturedStderr captured;
    document->saveChangesToURL(QUrl::fromLocalFile(existing), {});
    const QString log = captured.text();
    // Given back so that the temporary folder can be removed with its contents at the end of the
    // test.
    QFile::setPermissions(dir.filePath(QStringLiteral("locked")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (::geteuid() != 0) {   // root writes anyway
        EXPECT_TRUE(log.contains(QStringLiteral("-[QAVO_XML_object filePath:saveChanges:]:"))) << log.toStdString();
        QFile old(existing);
        ASSERT_TRUE(old.open(QIODevice::ReadOnly));
        EXPECT_EQ(old.readAll(), "<old/>");
    }
}

// The first save aims at a name that is taken and must fail with EEXIST, leaving the other file's
// bytes alone. The second uses a free name, which shows that the refusal depends on the file and
// not on the package.
TEST(QAVO_XML_object, ASaveUnderANewNameNeverReplacesAnotherFile)
{
    QTemporaryDir dir;
    const auto package = makePackage(QStringLiteral("Prints"));
    const QString taken = writeObjectFile(dir, QStringLiteral("101_Prints.xml"), "<other/>");
    Error error;
    QUrl written;
    package->saveChangesToNewURL(QUrl::fromLocalFile(taken), [&](const QUrl& url, const Error& failure) {
        written = url;
        error = failure;
    });
    EXPECT_TRUE(written.isEmpty());
    EXPECT_TRUE(error.is(Error::kPOSIXDomain, EEXIST)) << error.toLogString().toStdString();
    QFile other(taken);
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    EXPECT_EQ(other.readAll(), "<other/>");
    // Hidden files are listed too, so a temporary file left behind by the refused save would be
    // noticed.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("101_Prints.xml")});

    const QString fresh = dir.filePath(QStringLiteral("102_Prints.xml"));
    package->saveChangesToNewURL(QUrl::fromLocalFile(fresh), [&](const QUrl& url, const Error& failure) {
        written = url;
        error = failure;
    });
    EXPECT_TRUE(error.isNull()) << error.toLogString().toStdString();
    EXPECT_EQ(written, QUrl::fromLocalFile(fresh));
    EXPECT_TRUE(QFileInfo(fresh).size() > 0);
}

// Copies a document that holds an image, which cannot be archived, next to a name and a list with
// a nested document. The image is missing from the copy but stays in the original, and the rest is
// copied by value.
TEST(QAVO_XML_object, CopyingKeepsWhatCannotBeArchivedInTheOriginalOnly)
{
    const auto document = std::make_shared<QAVO_XML_object>();
    document->setObject(QStringLiteral("Wedding"), QAVO_XML_object::kNameKey);
    document->setObject(QVariant::fromValue(QImage(4, 4, QImage::Format_ARGB32)), QStringLiteral("preview"));
    const auto nested = std::make_shared<QAVO_XML_object>();
    nested->setObject(QPointF(4, 6), QStringLiteral("offset"));
    document->setObject(QVariantList{nested->asValue(), 3}, QStringLiteral("list"));

    CapturedStderr captured;
    const QAVO_XML_objectPtr first = document->copy();
    // The second copy is there for the log: together the two may give only one line about the
    // image, so repeated copying does not fill the log.
    const QAVO_XML_objectPtr second = document->copy();
    const QStringList lines = captured.lines();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(document->hasValue(QStringLiteral("preview")));
    EXPECT_FALSE(first->hasValue(QStringLiteral("preview")));
    EXPECT_EQ(first->name(), QStringLiteral("Wedding"));
    ASSERT_EQ(lines.size(), 1) << captured.text().toStdString();
    EXPECT_TRUE(lines.first().contains(QStringLiteral("found a non-coding object"))) << lines.first().toStdString();
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral("for key preview")));

    // Nested documents are copies of their own, equal by value.
    const QAVO_XML_objectPtr copiedNested = QAVO_XML_object::documentInValue(first->objectForKeyedSubscript(QStringLiteral("list")).toList().value(0));
    ASSERT_TRUE(copiedNested);
    // Different objects with equal values: the nested document was copied and is not shared.
    EXPECT_NE(copiedNested, nested);
    EXPECT_TRUE(QAVO_XML_object::valuesEqual(first->objectForKeyedSubscript(QStringLiteral("list")),
                                             document->objectForKeyedSubscript(QStringLiteral("list"))));
    // Changes the original after the copy was made; the copy must keep its offset of (4, 6).
    nested->setObject(QPointF(1, 1), QStringLiteral("offset"));
    EXPECT_EQ(copiedNested->objectForKeyedSubscript(QStringLiteral("offset")).toPointF(), QPointF(4, 6));
}

// Archives a document with a file URL, its text, a nested map and a URL value, and expects all of
// it back. The same archive is then altered to show what reading refuses: a class that is not
// allowed, a root that is no document, and bytes that cannot be read.
TEST(QAVO_XML_object, ArchivesRoundTripAndRefuseWhatTheyMayNotHold)
{
    QTemporaryDir dir;
    const auto document = std::make_shared<QAVO_XML_object>();
    ASSERT_TRUE(document->initWithObject(QUrl::fromLocalFile(writeObjectFile(dir, QStringLiteral("a.xml"), "<data/>"))));
    document->setObject(QVariantMap{{QStringLiteral("frame"), QRectF(0.25, 0.25, 0.5, 0.5)}, {QStringLiteral("n"), 2}},
                        QStringLiteral("settings"));
    document->setObject(QUrl(QStringLiteral("file:///srv/x.png")), QStringLiteral("url"));

    Error error;
    const QByteArray data = document->archivedData(&error);
    ASSERT_FALSE(data.isEmpty()) << error.toLogString().toStdString();
    const QAVO_XML_objectPtr back = QAVO_XML_object::unarchivedObject(data, &error);
    ASSERT_TRUE(back) << error.toLogString().toStdString();
    // Compared by value through the whole map, so the rectangle inside the nested "settings"
    // counts as well.
    EXPECT_TRUE(QAVO_XML_object::valuesEqual(back->valuesDict(), document->valuesDict()));
    EXPECT_EQ(back->documentURL(), document->documentURL());
    EXPECT_EQ(back->xmlString(), QStringLiteral("<data/>"));

    // An archive whose URLs became objects of a class the document may not hold is refused and
    // logged; so is one whose root is no document.
    QByteArray hostile = Plist::toData(Plist::fromData(data), Plist::Format::Xml);
    // In the XML form the class names are plain text and can be swapped. If NSURL did not occur,
    // the replacement below would change nothing and the test would check an intact archive.
    ASSERT_TRUE(hostile.contains("<string>NSURL</string>"));
    hostile.replace("<string>NSURL</string>", "<string>NSNull</string>");
    CapturedStderr captured;
    EXPECT_EQ(QAVO_XML_object::unarchivedObject(hostile, &error), nullptr);
    EXPECT_TRUE(error.is(KeyedArchive::kErrorDomain, KeyedArchive::kReadCorruptError)) << error.toLogString().toStdString();
    EXPECT_FALSE(captured.text().isEmpty());
    // The archive itself is well formed, but its root is a plain map and not a document.
    EXPECT_EQ(QAVO_XML_object::unarchivedObject(KeyedArchiver::archivedData(QVariantMap{{QStringLiteral("x"), 1}}), &error), nullptr);
    EXPECT_EQ(QAVO_XML_object::unarchivedObject(QByteArray("bplist00 truncated"), &error), nullptr);
    EXPECT_TRUE(error.is(KeyedArchive::kErrorDomain, KeyedArchive::kReadCorruptError));
}

// Moves one document through four places, since the base is worked out anew from the current URL:
// inside the job bundle, in the templates folder, in the temporary folder and somewhere else.
TEST(QAVO_XML_object, RelativePathsFollowTheJobBundleOrTheDataFolder)
{
    QTemporaryDir dir;
    const QUrl bundle = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Job 1.qavojob")));
    const auto inBundle = std::make_shared<BundledDocument>(bundle);
    inBundle->setDocumentURL(QUrl::fromLocalFile(dir.filePath(QStringLiteral("Job 1.qavojob/Templates/Sub/Wedding.xml"))));
    EXPECT_EQ(inBundle->baseDirectory().toLocalFile(), dir.filePath(QStringLiteral("Job 1.qavojob/Templates")));
    // The path counts from the bundle's Templates folder, so neither the bundle's name nor
    // "Templates" appears in it.
    EXPECT_EQ(inBundle->relativePath(), QStringLiteral("Sub/Wedding.xml"));

    const QString templates = QAVO::qavoDirectoryTemplates().toLocalFile();
    // The document still has its container but no longer lies in it, so the base becomes the root
    // given by BundledDocument. The relative path is the same as in the bundle.
    inBundle->setDocumentURL(QUrl::fromLocalFile(QDir(templates).filePath(QStringLiteral("Sub/Wedding.xml"))));
    EXPECT_EQ(inBundle->relativePath(), QStringLiteral("Sub/Wedding.xml"));

    const QString temporary = QAVO::temporaryDirectory().toLocalFile();
    // Outside both the bundle and the templates folder; now the temporary directory serves as the
    // base and the subfolder "t" is kept.
    inBundle->setDocumentURL(QUrl::fromLocalFile(QDir(temporary).filePath(QStringLiteral("t/Wedding.xml"))));
    EXPECT_EQ(inBundle->relativePath(), QStringLiteral("t/Wedding.xml"));

    // None of the folders holds this file, so only its name is left.
    inBundle->setDocumentURL(QUrl::fromLocalFile(QStringLiteral("/elsewhere/Wedding.xml")));
    EXPECT_EQ(inBundle->relativePath(), QStringLiteral("Wedding.xml"));
}
