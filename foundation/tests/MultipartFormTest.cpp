/*
 * Checks the bytes of multipart/form-data bodies. A form goes through its parts in order and
 * writes for each a delimiter, the headers and the payload, then the closing delimiter. A part is
 * left out when it has no object, when its type cannot be settled, or when its name would break
 * the header; a payload that does not suit its type is written empty. The last two also set the
 * form's error, which a sender has to look at after body().
 */
#include "MultipartForm.h"

#include "TestEnvironment.h"
#include "Uti.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// A file that cannot be opened fails the test here and yields empty bytes, so the comparison in
// the caller fails as well.
QByteArray golden(const QString& name)
{
    QFile file(QavoTest::sourcePath(QStringLiteral("foundation/tests/fixtures/") + name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(file.fileName());
    return file.readAll();
}

// Mixes the ways through the writer: with and without a file name, XML, JSON, text without a type,
// a part without an object, and bytes both as data and as text. The blob is given its length of 5
// because it starts with a zero byte and would be empty if measured as a C string.
QList<MultipartFormPart> fixtureParts()
{
    const QVariantMap contact{{QStringLiteral("email"), QStringLiteral("ann@example.com")},
                              {QStringLiteral("name"), QStringLiteral("Ann & Bob <Sitting 4>")}};
    const QVariantMap order{{QStringLiteral("count"), 2}, {QStringLiteral("url"), QStringLiteral("https://example.com/a")}};
    return {
        MultipartFormPart(QStringLiteral("datafile"), QStringLiteral("data"), Uti::kXML, contact),
        MultipartFormPart(QStringLiteral("order"), {}, Uti::kJSON, order),
        MultipartFormPart(QStringLiteral("note"), {}, {}, QStringLiteral("Grüße")),
        MultipartFormPart(QStringLiteral("nothing"), {}, Uti::kText, QVariant()),
        MultipartFormPart(QStringLiteral("blob"), QStringLiteral("photo.bin"), Uti::kData,
                          QByteArray("\x00\x01\xff\r\n", 5)),
        MultipartFormPart(QStringLiteral("raw"), {}, Uti::kText, QByteArray("bytes")),
    };
}

} // namespace

TEST(MultipartForm, BodyMatchesGoldenBytes)
{
    MultipartForm form(fixtureParts());
    // The boundary is fixed, which is what makes a comparison with stored bytes possible.
    EXPECT_EQ(form.boundary(), QStringLiteral("0xKhTmLbOuNdArY"));
    const QByteArray body = form.body();
    EXPECT_EQ(body, golden(QStringLiteral("multipart-body.bin")));
    // Building the body also fills in the missing type of the third part, so a second call starts
    // from a changed form and must still agree.
    EXPECT_EQ(form.body(), body) << "a second call gives the same bytes";
    // The text part without a type was typed as text, and keeps that type.
    EXPECT_EQ(form.parts().at(2).contentType(), Uti::kText);
    // The part without an object was skipped, and that is no error.
    EXPECT_TRUE(form.error().isNull());
}

TEST(MultipartForm, EmptyFormsAreTheClosingDelimiterAlone)
{
    const QByteArray closing("\r\n--0xKhTmLbOuNdArY--\r\n");
    EXPECT_EQ(MultipartForm().body(), closing);
    // One part for each silent reason to skip: no object, bytes without a type, and a type that is
    // not known.
    MultipartForm onlySkipped({MultipartFormPart(QStringLiteral("a"), {}, Uti::kText, QVariant()),
                               MultipartFormPart(QStringLiteral("b"), {}, {}, QByteArray("untyped data")),
                               MultipartFormPart(QStringLiteral("c"), {}, QStringLiteral("com.example.unknown"),
                                                 QStringLiteral("x"))});
    EXPECT_EQ(onlySkipped.body(), closing);
}

TEST(MultipartForm, RefusesNamesThatWouldInjectHeaders)
{
    // A line break would end the header line and start a new one; a quote would close the name and
    // let a second attribute follow.
    const QString evil[] = {QStringLiteral("a\r\nX-Injected: 1"), QStringLiteral("a\nb"),
                            QStringLiteral("a\"; filename=\"x")};
    for (const QString& name : evil) {
        // The same text is tried as the name and then as the file name. In both places the whole
        // part is dropped, not just the attribute, and the error is set.
        MultipartForm byName({MultipartFormPart(name, {}, Uti::kText, QStringLiteral("x"))});
        EXPECT_EQ(byName.body(), QByteArray("\r\n--0xKhTmLbOuNdArY--\r\n")) << qPrintable(name);
        EXPECT_TRUE(byName.error().is(Error::kCocoaDomain, MultipartForm::kUnwritablePartCode)) << qPrintable(name);
        MultipartForm byFile({MultipartFormPart(QStringLiteral("ok"), name, Uti::kText, QStringLiteral("x"))});
        EXPECT_EQ(byFile.body(), QByteArray("\r\n--0xKhTmLbOuNdArY--\r\n")) << qPrintable(name);
        EXPECT_FALSE(byFile.error().isNull()) << qPrintable(name);
    }
}

TEST(MultipartForm, PayloadAndSuffixFollowTheTypeFamily)
{
    // The expected bytes begin at the Content-Type header; the frame around them is the same for
    // each case and is added in the loop.
    struct Case { QString type; QVariant object; QByteArray expected; bool unwritable; };
    const QVariantMap map{{QStringLiteral("k"), QStringLiteral("v")}};
    // Only the text type carries a charset. Ready bytes are accepted for JSON as they are, while a
    // bare string is not, since it is neither an object nor an array.
    const Case cases[] = {
        {Uti::kText, QByteArray("d"), "Content-Type: text/plain; charset=UTF-8\r\n\r\nd", false},
        {Uti::kData, QByteArray("d"), "Content-Type: application/octet-stream\r\n\r\nd", false},
        {Uti::kJSON, map, "Content-Type: application/json\r\n\r\n{\"k\":\"v\"}", false},
        {Uti::kJSON, QByteArray("[1]"), "Content-Type: application/json\r\n\r\n[1]", false},
        // Not serialisable as its type: the part is empty and the form carries the error, so the
        // sender does not post it.
        {Uti::kJSON, QStringLiteral("fragment"), "Content-Type: application/json\r\n\r\n", true},
        {Uti::kXML, QStringLiteral("text"), "Content-Type: application/xml\r\n\r\n", true},
        {Uti::kData, QStringLiteral("text"), "Content-Type: application/octet-stream\r\n\r\n", true},
        {Uti::kText, QVariantMap(), "Content-Type: text/plain; charset=UTF-8\r\n\r\n", true},
        {Uti::kXML, map,
         "Content-Type: application/xml\r\n\r\n<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
         "<data>\n  <k>v</k>\n</data>\n", false},
    };
    for (const Case& c : cases) {
        MultipartForm form({MultipartFormPart(QStringLiteral("p"), {}, c.type, c.object)});
        const QByteArray expected = "\r\n--0xKhTmLbOuNdArY\r\nContent-Disposition: form-data; name=\"p\"\r\n"
            + c.expected + "\r\n--0xKhTmLbOuNdArY--\r\n";
        EXPECT_EQ(form.body(), expected) << qPrintable(c.type) << " " << c.object.typeName();
        // The part's headers are in the body either way, so the error is the only sign that a
        // payload is missing.
        if (c.unwritable)
            EXPECT_TRUE(form.error().is(Error::kCocoaDomain, MultipartForm::kUnwritablePartCode)) << qPrintable(c.type);
        else
            EXPECT_TRUE(form.error().isNull()) << qPrintable(c.type) << " " << c.object.typeName();
    }
}

TEST(MultipartFormPart, DefaultPartIsText)
{
    const MultipartFormPart part;
    EXPECT_EQ(part.name(), QStringLiteral("text"));
    EXPECT_TRUE(part.filename().isEmpty());
    EXPECT_EQ(part.contentType(), Uti::kText);
    // A part made without arguments is a complete text part, with the word "text" as both its name
    // and its content.
    EXPECT_EQ(part.object(), QVariant(QStringLiteral("text")));
}
