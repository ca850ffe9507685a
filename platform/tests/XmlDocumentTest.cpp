/*
 * Checks the way from bytes, decoded text or files to a tree and back to UTF-8 output. The tests
 * read each failure in two places, a null document and the Error passed in, whose domain and code
 * tell parser errors from file errors. Many inputs run under several parse options, since strict
 * and tidy parsing must agree on what is refused for entities and document types. Two helpers
 * watch effects that no return value shows: captureStderr collects what is printed during a call,
 * and LoopbackListener notices network connections.
 */
#include "XmlDocument.h"

#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// TidyXML is not set, so malformed input is refused and not repaired.
const XmlDocument::Options kStrictPreserving = XmlDocument::PreserveWhitespace;

// Returns the path as encoded bytes, ready to be spliced into XML source. The file is closed, and
// so flushed, when the QFile goes out of scope. EXPECT_TRUE is used because ASSERT_TRUE does not
// compile in a function that returns a value.
QByteArray writeTempFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return QFile::encodeName(file.fileName());
}

// Everything written to file descriptor 2 while the callable runs.
template <typename F>
std::string captureStderr(F&& run)
{
    // Text still buffered from before the call would otherwise end up in the pipe.
    std::fflush(stderr);
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return "pipe failed";
    // Keeps the real stderr open under another number, so that it can be put back after the call.
    const int saved = ::dup(2);
    ::dup2(pipeEnds[1], 2);
    // Nothing reads the pipe until the callable has returned, so it must print less than the pipe
    // can hold or it would block here.
    run();
    // Has to happen while descriptor 2 still leads to the pipe, or the last text would go to the
    // real stderr.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(pipeEnds[1]);
    std::string captured;
    char buffer[512];
    ssize_t n;
    // read() reports the end only when no write end is left open. That is why descriptor 2 is
    // restored and pipeEnds[1] closed before this loop; otherwise it would wait forever.
    while ((n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        captured.append(buffer, size_t(n));
    ::close(pipeEnds[0]);
    return captured;
}

// A listening loopback socket that tells whether anybody connected to it.
class LoopbackListener
{
public:
    // Binds to port 0, which lets the system choose a free port, and reads the choice back with
    // getsockname(). If a step fails, m_port stays 0, and the test has to check for that before it
    // relies on the listener.
    LoopbackListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_fd, 4) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        // The address holds the port in network byte order.
        m_port = ntohs(address.sin_port);
    }
    ~LoopbackListener() { if (m_fd >= 0) ::close(m_fd); }
    int port() const { return m_port; }
    // A connection attempt made before now is already queued, so there is nothing to wait for.
    bool wasContacted() const
    {
        // A listening socket becomes readable when a connection waits to be accepted. The timeout
        // of 0 makes poll() return at once, and as nothing is accepted, the answer stays true
        // after a first contact.
        pollfd entry{m_fd, POLLIN, 0};
        return ::poll(&entry, 1, 0) > 0;
    }

private:
    // Stays negative if no socket could be made, and the destructor then closes nothing.
    int m_fd = -1;
    int m_port = 0;
};

} // namespace

TEST(XmlDocument, RoundTripKeepsAttributeOrderTextAndComments)
{
    // Written just as the serializer writes it, with the same escapes, no declaration and no
    // whitespace between elements, so the output can be compared with the source itself. The
    // attributes are not in alphabetical order, which would expose sorting.
    const QByteArray source =
        "<data type=\"QAVO_Job\" version=\"1.0\" zeta=\"z\" alpha=\"a &amp; b\">"
        "<code>A&lt;1&gt; &amp; \xC3\xA9</code><!-- note --><empty/><![CDATA[<raw>]]></data>";
    Error error;
    const XmlDocument document = XmlDocument::fromData(source, kStrictPreserving, &error);
    ASSERT_FALSE(document.isNull()) << error.toLogString().toStdString();
    EXPECT_TRUE(error.isNull());

    const XmlElement root = document.rootElement();
    EXPECT_EQ(root.name(), QStringLiteral("data"));
    const QList<XmlElement::Attribute> expected = {{"type", "QAVO_Job"}, {"version", "1.0"},
                                                   {"zeta", "z"}, {"alpha", "a & b"}};
    EXPECT_EQ(root.attributes(), expected);
    EXPECT_EQ(root.attribute(QStringLiteral("alpha")), QStringLiteral("a & b"));
    // A missing attribute gives a null string, which callers can tell from an empty value by
    // isNull().
    EXPECT_TRUE(root.attribute(QStringLiteral("missing")).isNull());

    const QList<XmlNode> children = root.children();
    // The element code, the comment, the element empty and the CDATA section.
    ASSERT_EQ(children.size(), 4);
    EXPECT_EQ(children[0].kind(), XmlNode::ElementKind);
    EXPECT_EQ(children[0].stringValue(), QString::fromUtf8("A<1> & \xC3\xA9"));
    EXPECT_EQ(children[1].kind(), XmlNode::CommentKind);
    EXPECT_EQ(children[1].stringValue(), QStringLiteral(" note "));
    // Qt treats null and empty strings as equal here, so this checks just that there is no text.
    EXPECT_EQ(children[2].stringValue(), QString());
    // A CDATA section counts as text when read, yet the comparison with the source below requires
    // it to be written back as CDATA.
    EXPECT_EQ(children[3].kind(), XmlNode::TextKind);
    EXPECT_EQ(children[3].stringValue(), QStringLiteral("<raw>"));
    // The index counts from 0 among all children, comments included. Levels start at 1 for the
    // root, so its children are at 2.
    EXPECT_EQ(children[1].index(), 1);
    EXPECT_EQ(children[1].level(), 2);
    EXPECT_EQ(root.level(), 1);

    // The output ends with a line break that the source does not have.
    EXPECT_EQ(document.toData(XmlNode::OmitDeclaration), source + "\n");
    EXPECT_TRUE(document.toData().startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<data"));
}

TEST(XmlDocument, WhitespaceTextNodesStayOnlyWhenPreserved)
{
    const QByteArray source = "<data>\n    <image1>\n        <filepath>a.jpg</filepath>\n    </image1>\n</data>";
    const XmlDocument preserved = XmlDocument::fromData(source, XmlDocument::PreserveWhitespace);
    const XmlDocument plain = XmlDocument::fromData(source, XmlDocument::NoOptions);
    ASSERT_FALSE(preserved.isNull());
    ASSERT_FALSE(plain.isNull());

    // value(0) gives a null element for an empty list, so a missing image1 fails the next check
    // instead of reading out of bounds.
    const XmlElement preservedImage = preserved.rootElement().elementsForName(QStringLiteral("image1")).value(0);
    // The line break and indentation before filepath, filepath itself, and the line break after
    // it.
    ASSERT_EQ(preservedImage.childCount(), 3);
    EXPECT_EQ(preservedImage.children()[0].kind(), XmlNode::TextKind);
    EXPECT_EQ(preservedImage.children()[1].name(), QStringLiteral("filepath"));

    const XmlElement plainImage = plain.rootElement().childElements().value(0);
    EXPECT_EQ(plainImage.childCount(), 1);
    EXPECT_EQ(plainImage.stringValue(), QStringLiteral("a.jpg"));
}

TEST(XmlDocument, PrettyAndPlainOutputOfABuiltDocument)
{
    XmlElement job = XmlElement::create(QStringLiteral("job"));
    job.setAttribute(QStringLiteral("qavoVersion"), QStringLiteral("2"));
    job.addChildElement(QStringLiteral("code"), QStringLiteral("A&B <C>"));
    job.addChildElement(QStringLiteral("empty"));
    // Renaming after the element is filled must keep its attributes and children.
    job.setName(QStringLiteral("data"));

    XmlDocument document = XmlDocument::withRootElement(job);
    document.setStandalone(true);
    // rootElement() returns a handle to the tree and not a copy of it, so a change made through
    // this temporary shows up in the output below.
    document.rootElement().setAttribute(QStringLiteral("type"), QStringLiteral("QAVO_Job"));

    // Elements that hold text stay on one line, because added line breaks would become part of
    // their content. Nested elements are indented by four spaces.
    EXPECT_EQ(document.toData(XmlNode::PrettyPrint),
              QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                         "<data qavoVersion=\"2\" type=\"QAVO_Job\">\n"
                         "    <code>A&amp;B &lt;C&gt;</code>\n"
                         "    <empty/>\n"
                         "</data>\n"));
    // Without PrettyPrint nothing is put between the elements, and leaving out the declaration
    // also drops its standalone mark.
    EXPECT_EQ(document.toData(XmlNode::OmitDeclaration),
              QByteArray("<data qavoVersion=\"2\" type=\"QAVO_Job\"><code>A&amp;B &lt;C&gt;</code><empty/></data>\n"));
    // A single element is written without the line break that ends a whole document.
    EXPECT_EQ(document.rootElement().childElements().value(0).xmlString(),
              QStringLiteral("<code>A&amp;B &lt;C&gt;</code>"));

    // What was written reads back the same.
    const XmlDocument reread = XmlDocument::fromData(document.toData(XmlNode::PrettyPrint), XmlDocument::NoOptions);
    ASSERT_FALSE(reread.isNull());
    EXPECT_TRUE(reread.isStandalone());
    EXPECT_EQ(reread.rootElement().elementsForName(QStringLiteral("code")).value(0).stringValue(),
              QStringLiteral("A&B <C>"));
}

TEST(XmlDocument, TidyRecoversWhatTheStrictParseRejects)
{
    struct Case { const char* xml; const char* rootName; const char* firstText; };
    // An end tag that does not match, end tags that are missing, and a bare ampersand. Recovery
    // drops the ampersand but keeps the spaces on both sides of it, hence the two spaces in "fish
    // chips".
    const Case cases[] = {
        {"<data><a>one</b><c>two</c></data>", "data", "one"},
        {"<data><a>one</a><c>two", "data", "one"},
        {"<data><a>fish & chips</a></data>", "data", "fish  chips"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        Error strictError;
        // The strict parse has to fail first, or the case would say nothing about recovery.
        EXPECT_TRUE(XmlDocument::fromData(c.xml, XmlDocument::NoOptions, &strictError).isNull());
        EXPECT_EQ(strictError.domain(), XmlDocument::kErrorDomain);
        EXPECT_NE(strictError.code(), 0);

        Error tidyError;
        const XmlDocument tidy = XmlDocument::fromData(c.xml, XmlDocument::TidyXML, &tidyError);
        ASSERT_FALSE(tidy.isNull()) << tidyError.toLogString().toStdString();
        EXPECT_EQ(tidy.rootElement().name(), QLatin1String(c.rootName));
        EXPECT_EQ(tidy.rootElement().childElements().value(0).stringValue(), QLatin1String(c.firstText));
    }

    // Nothing to recover.
    Error error;
    // Recovery needs at least one element to make a root of. Empty input and plain text have none,
    // so even the tidy parse returns a null document with an error.
    EXPECT_TRUE(XmlDocument::fromData("", XmlDocument::TidyXML, &error).isNull());
    EXPECT_EQ(error.domain(), XmlDocument::kErrorDomain);
    EXPECT_TRUE(XmlDocument::fromData("just text", XmlDocument::TidyXML, &error).isNull());
}

TEST(XmlDocument, ParseErrorNamesLineAndColumnAndPrintsNothing)
{
    Error error;
    XmlDocument document;
    // libxml2 by default reports parse errors on stderr, so the parse itself has to run inside the
    // capture. The document is declared outside to be checked afterwards.
    const std::string printed = captureStderr([&] {
        document = XmlDocument::fromData("<data>\n  <a>\n  </b>\n</data>\n", XmlDocument::NoOptions, &error);
    });
    EXPECT_TRUE(document.isNull());
    // Spelled out here, while other tests compare with kErrorDomain, so a changed constant is
    // noticed.
    EXPECT_EQ(error.domain(), QStringLiteral("NSXMLParserErrorDomain"));
    EXPECT_EQ(error.code(), 76);   // libxml2: opening and ending tag mismatch
    // The end tag b on the third line meets the a opened on the second; the error names the line
    // of the end tag.
    EXPECT_TRUE(error.localizedDescription().startsWith(QStringLiteral("Line 3, column ")))
        << error.localizedDescription().toStdString();
    EXPECT_TRUE(printed.empty()) << printed;
}

TEST(XmlDocument, ExternalEntitiesAreNeverLoaded)
{
    QTemporaryDir dir;
    const QByteArray secretPath = writeTempFile(dir, QStringLiteral("secret.txt"), "TOPSECRET");
    // Holds the same marker word as the secret file, so one search finds a leak by either way.
    const QByteArray dtdPath = writeTempFile(dir, QStringLiteral("leak.dtd"), "<!ENTITY leak \"TOPSECRET\">");
    const LoopbackListener listener;
    ASSERT_NE(listener.port(), 0);
    const QByteArray httpUrl = "http://127.0.0.1:" + QByteArray::number(listener.port()) + "/x";

    // The ways to name something external: a general entity by file URL and by bare path, a
    // parameter entity that would bring in the definition of leak, an external subset, and the
    // last two over HTTP.
    const QList<QByteArray> documents = {
        "<!DOCTYPE data [<!ENTITY x SYSTEM \"file://" + secretPath + "\">]><data>&x;</data>",
        "<!DOCTYPE data [<!ENTITY x SYSTEM \"" + secretPath + "\">]><data>&x;</data>",
        "<!DOCTYPE data [<!ENTITY % p SYSTEM \"file://" + dtdPath + "\"> %p;]><data>&leak;</data>",
        "<!DOCTYPE data SYSTEM \"file://" + dtdPath + "\"><data>&leak;</data>",
        "<!DOCTYPE data [<!ENTITY x SYSTEM \"" + httpUrl + "\">]><data>&x;</data>",
        "<!DOCTYPE data SYSTEM \"" + httpUrl + "\"><data/>",
    };
    for (const QByteArray& xml : documents) {
        for (XmlDocument::Options options : {XmlDocument::Options(XmlDocument::NoOptions),
                                             XmlDocument::Options(XmlDocument::PreserveWhitespace),
                                             XmlDocument::Options(XmlDocument::TidyXML)}) {
            SCOPED_TRACE(xml.toStdString());
            Error error;
            const XmlDocument document = XmlDocument::fromData(xml, options, &error);
            // Both outcomes are accepted, a refusal or a document without the entity's content.
            // The text and the written output are searched separately, since an entity can stay a
            // reference in one and be expanded in the other.
            if (!document.isNull()) {
                EXPECT_FALSE(document.rootElement().stringValue().contains(QStringLiteral("TOPSECRET")));
                EXPECT_FALSE(document.toData().contains("TOPSECRET"));
            }
        }
    }
    // One check after all parses is enough, because a connection made during one of them would
    // still be waiting in the queue.
    EXPECT_FALSE(listener.wasContacted()) << "the parser tried to fetch an entity over the network";
}

TEST(XmlDocument, EntityExpansionBombFailsWithAnError)
{
    QByteArray bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
    // Each level refers ten times to the one before. lol1 stands for 10 copies of "lol", lol2 for
    // 100 and lol9 for 1,000,000,000, which would be 3,000,000,000 characters from a very small
    // source.
    for (int level = 1; level <= 9; ++level) {
        bomb += "<!ENTITY lol" + QByteArray::number(level) + " \"";
        // The first level refers to the plain entity lol, as there is no lol0.
        const QByteArray previous = level == 1 ? QByteArray("lol") : "lol" + QByteArray::number(level - 1);
        for (int i = 0; i < 10; ++i)
            bomb += "&" + previous + ";";
        bomb += "\">\n";
    }
    bomb += "]>\n<lolz>&lol9;</lolz>\n";

    for (XmlDocument::Options options : {XmlDocument::Options(XmlDocument::NoOptions),
                                         XmlDocument::Options(XmlDocument::PreserveWhitespace),
                                         XmlDocument::Options(XmlDocument::TidyXML)}) {
        Error error;
        EXPECT_TRUE(XmlDocument::fromData(bomb, options, &error).isNull());
        EXPECT_EQ(error.domain(), XmlDocument::kErrorDomain);
        EXPECT_FALSE(error.localizedDescription().isEmpty());
        EXPECT_EQ(error.code(), 89) << error.localizedDescription().toStdString();   // libxml2: entity loop / amplification
    }

    // Many references to one large entity: libxml2 accepts it, the expansion bound refuses it.
    const QByteArray wide = "<!DOCTYPE r [<!ENTITY a \"" + QByteArray(100000, 'a') + "\">]><r>"
        + QByteArray("&a;").repeated(2000) + "</r>";
    // The same load in an attribute value instead of element content. Both sources are about 106
    // KB, while 2000 references to 100,000 characters would expand to 200,000,000.
    const QByteArray wideAttribute = "<!DOCTYPE r [<!ENTITY a \"" + QByteArray(100000, 'a') + "\">]><r v=\""
        + QByteArray("&a;").repeated(2000) + "\"/>";
    for (const QByteArray& xml : {wide, wideAttribute}) {
        for (XmlDocument::Options options : {XmlDocument::Options(XmlDocument::NoOptions),
                                             XmlDocument::Options(XmlDocument::TidyXML)}) {
            Error error;
            EXPECT_TRUE(XmlDocument::fromData(xml, options, &error).isNull());
            EXPECT_TRUE(error.is(XmlDocument::kErrorDomain, 89)) << error.toLogString().toStdString();
        }
    }

    // A small internal entity is harmless and stays a reference that reads as its text.
    const XmlDocument small = XmlDocument::fromData(
        "<!DOCTYPE data [<!ENTITY who \"station\">]><data>hello &who;</data>", XmlDocument::PreserveWhitespace);
    ASSERT_FALSE(small.isNull());
    // Reading the text resolves the entity, while writing keeps the reference, so a round trip
    // does not alter the source.
    EXPECT_EQ(small.rootElement().stringValue(), QStringLiteral("hello station"));
    EXPECT_TRUE(small.toData().contains("&who;"));
}

TEST(XmlDocument, FilesAndTextsWithDeclaredEncodings)
{
    // The byte E9 is an accented e in ISO-8859-1 but broken UTF-8 at this place, so the file reads
    // correctly only if its declared encoding is followed.
    QTemporaryDir dir;
    writeTempFile(dir, QStringLiteral("latin.xml"),
                  "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><data name=\"caf\xE9\"/>");
    Error error;
    const XmlDocument latin = XmlDocument::fromFile(dir.filePath(QStringLiteral("latin.xml")),
                                                    XmlDocument::NoOptions, &error);
    ASSERT_FALSE(latin.isNull()) << error.toLogString().toStdString();
    EXPECT_EQ(latin.rootElement().attribute(QStringLiteral("name")), QString::fromUtf8("caf\xC3\xA9"));
    // Output is always UTF-8.
    EXPECT_TRUE(latin.toData().contains("caf\xC3\xA9"));

    // Decoded text ignores the encoding its declaration names.
    const XmlDocument text = XmlDocument::fromString(
        QString::fromUtf8("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><data name=\"caf\xC3\xA9\"/>"),
        XmlDocument::NoOptions, &error);
    // The string is already decoded. Following the declaration would take the two UTF-8 bytes C3
    // A9 for two separate characters.
    ASSERT_FALSE(text.isNull());
    EXPECT_EQ(text.rootElement().attribute(QStringLiteral("name")), QString::fromUtf8("caf\xC3\xA9"));

    // File problems are reported with the POSIX domain and errno value, parse problems with the
    // parser's domain. The same Error object is reused, so each failing call has to overwrite what
    // the last one left.
    EXPECT_TRUE(XmlDocument::fromFile(dir.filePath(QStringLiteral("missing.xml")), XmlDocument::NoOptions, &error).isNull());
    EXPECT_TRUE(error.is(Error::kPOSIXDomain, ENOENT));
    EXPECT_TRUE(XmlDocument::fromFile(dir.path(), XmlDocument::NoOptions, &error).isNull());
    EXPECT_TRUE(error.is(Error::kPOSIXDomain, EISDIR));

    writeTempFile(dir, QStringLiteral("broken.xml"), "<data>\n<a></data>");
    EXPECT_TRUE(XmlDocument::fromFile(dir.filePath(QStringLiteral("broken.xml")), XmlDocument::NoOptions, &error).isNull());
    EXPECT_EQ(error.domain(), XmlDocument::kErrorDomain);
    // A parse error in a file also carries the path as it was passed in, so that a message can
    // name the file.
    EXPECT_EQ(error.userInfoValue(Error::kFilePathKey).toString(), dir.filePath(QStringLiteral("broken.xml")));
}

TEST(XmlDocument, DocumentTypesAreRefusedWhenAsked)
{
    // From external and nested entities down to a bare document type that declares nothing: the
    // declaration itself is refused, whatever it contains.
    const QList<QByteArray> documents = {
        "<!DOCTYPE data [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><data>&x;</data>",
        "<!DOCTYPE data [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><data>&b;&b;</data>",
        "<!DOCTYPE data SYSTEM \"other.dtd\"><data/>",
        "<!DOCTYPE data><data/>",
    };
    for (const QByteArray& xml : documents) {
        // Combined with TidyXML the refusal has to stand; recovery must not continue past it.
        for (XmlDocument::Options options : {XmlDocument::Options(XmlDocument::RefuseDocumentType),
                                             XmlDocument::RefuseDocumentType | XmlDocument::TidyXML}) {
            Error error;
            EXPECT_TRUE(XmlDocument::fromData(xml, options, &error).isNull()) << xml.toStdString();
            EXPECT_TRUE(error.is(XmlDocument::kErrorDomain, 104)) << error.toLogString().toStdString();
        }
        // Without the option the same documents parse (their entities stay references).
        EXPECT_FALSE(XmlDocument::fromData(xml, XmlDocument::NoOptions).isNull()) << xml.toStdString();
    }
    // The predefined entity amp needs no document type, so it still works under this option.
    EXPECT_FALSE(XmlDocument::fromData("<data>&amp;</data>", XmlDocument::RefuseDocumentType).isNull());
}

TEST(XmlDocument, TextOfBytesInTheirOwnEncoding)
{
    // The declaration names no encoding, so it has to be found from the bytes. The euro sign is
    // not in Latin-1, so a wrong fallback to that would not go unnoticed.
    const QString text = QString::fromUtf8("<?xml version=\"1.0\"?><data name=\"Gr\xC3\xBC\xC3\x9F\xE2\x82\xAC\"/>");
    // Encodes the sample text; the byte order mark is written on request only.
    auto encoded = [&](QStringConverter::Encoding encoding, bool mark) {
        QStringEncoder encoder(encoding, mark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
        return QByteArray(encoder.encode(text));
    };
    struct Case { const char* what; QByteArray bytes; };
    // The UTF-16LE case without a mark can be told from UTF-8 just by its zero bytes: it starts
    // with 3C 00 3F 00.
    const Case cases[] = {
        {"UTF-8", text.toUtf8()},
        {"UTF-8 with mark", encoded(QStringConverter::Utf8, true)},
        {"UTF-16LE with mark", encoded(QStringConverter::Utf16LE, true)},
        {"UTF-16BE with mark", encoded(QStringConverter::Utf16BE, true)},
        {"UTF-16LE without mark", encoded(QStringConverter::Utf16LE, false)},
        {"UTF-32BE with mark", encoded(QStringConverter::Utf32BE, true)},
    };
    for (const Case& c : cases) {
        bool ok = false;
        // The expected text has no mark at its start, so the mark must be dropped and not decoded
        // as a character.
        EXPECT_EQ(XmlDocument::textFromData(c.bytes, &ok), text) << c.what;
        EXPECT_TRUE(ok) << c.what;
    }

    bool ok = false;
    // Declared encodings, one Qt knows and one only libxml2's converters know.
    EXPECT_EQ(XmlDocument::textFromData("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><d a=\"caf\xE9\"/>", &ok),
              QString::fromUtf8("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><d a=\"caf\xC3\xA9\"/>"));
    // The declaration is kept as it was and still names the old encoding. That fits fromString(),
    // which ignores it.
    EXPECT_TRUE(ok);
    EXPECT_EQ(XmlDocument::textFromData("<?xml version='1.0' encoding='windows-1252'?><d a=\"\x80\"/>", &ok),
              QString::fromUtf8("<?xml version='1.0' encoding='windows-1252'?><d a=\"\xE2\x82\xAC\"/>"));
    // The byte 80 is the euro sign in windows-1252 but a control character in Latin-1, so the two
    // cannot be confused here.
    EXPECT_TRUE(ok);
    // Undeclared bytes that are no UTF-8 read as Latin-1.
    EXPECT_EQ(XmlDocument::textFromData("<d a=\"caf\xE9\"/>", &ok), QString::fromUtf8("<d a=\"caf\xC3\xA9\"/>"));
    // The fallback counts as success, and callers cannot tell it from a declared encoding by this
    // flag.
    EXPECT_TRUE(ok);
    // An encoding nobody knows, or bytes that break the one declared, give no text.
    EXPECT_TRUE(XmlDocument::textFromData("<?xml version=\"1.0\" encoding=\"x-nothing-9\"?><d/>", &ok).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(XmlDocument::textFromData("<?xml version=\"1.0\" encoding=\"UTF-8\"?><d a=\"\xFF\"/>", &ok).isEmpty());
    // The byte FF never occurs in UTF-8. As the encoding was declared, there is no fallback to
    // Latin-1 as for the undeclared bytes above.
    EXPECT_FALSE(ok);
}

TEST(XmlDocument, ManyThreadsParseAndWriteAtOnce)
{
    QByteArray good = "<data type=\"QAVO_Job\" version=\"1.0\">";
    for (int i = 0; i < 50; ++i)
        good += "<package name=\"p" + QByteArray::number(i) + "\"><code>c" + QByteArray::number(i) + "</code></package>";
    good += "</data>";
    // The end tag of package meets the open code on the second line, which is the line the strict
    // error has to name.
    const QByteArray broken = "<data><package>\n<code>x</package>";

    // The threads just count their failures; the one assertion is made by the main thread after
    // they have ended.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is copied because the loop changes it while the thread runs. The sources and the
        // counter are shared by reference and outlive the threads thanks to the joins below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 100; ++round) {
                // Shifts the broken rounds from thread to thread: thread 0 has them at 0, 3, 6 and
                // thread 1 at 2, 5, 8. Failing and successful parses thus overlap, which would
                // show error state shared between threads.
                const bool useBroken = (round + t) % 3 == 0;
                Error error;
                const XmlDocument document = XmlDocument::fromData(useBroken ? broken : good,
                    useBroken ? XmlDocument::NoOptions : XmlDocument::PreserveWhitespace, &error);
                if (useBroken) {
                    // The message must come from this thread's own parse, even while other threads
                    // are parsing the intact source.
                    if (!document.isNull() || !error.localizedDescription().startsWith(QStringLiteral("Line 2")))
                        ++failures;
                    const XmlDocument tidy = XmlDocument::fromData(broken, XmlDocument::TidyXML);
                    if (tidy.isNull())
                        ++failures;
                    continue;
                }
                // Checks the size first, then the layout of one package, to catch trees or output
                // mixed up between threads.
                if (document.isNull() || document.rootElement().childElements().size() != 50)
                    ++failures;
                else if (!document.toData(XmlNode::PrettyPrint).contains("\n    <package name=\"p7\">\n        <code>c7</code>"))
                    ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}
