// Reading package files: the current form, the older forms, and the files that are refused.
#include "QAVO_PackageDocument.h"

#include "QAVO_Template.h"

#include <gtest/gtest.h>

namespace {

using ReadPackage = QAVO_PackageDocument;

// Package text is parsed here with a reply callback, and what the callback reports is kept beside
// the package: the errors and the number of calls. readForReading fills this struct and the tests
// compare it with the fields, outputs and templates the package then holds. A reply with a null
// error reports progress and may stop the reading, while one with an error reports a refused file.
// The cases run from the current form and an older one to files of the wrong type or version, text
// that is not well-formed and too many outputs.
struct Reading
{
    std::shared_ptr<ReadPackage> package;
    QList<Error> errors;
    int replies = 0;
};

// Runs the whole reading and returns the record. The callback writes to a local variable by
// reference, so this depends on the replies being made before parseXMLWithReply returns.
Reading readForReading(const QString& text, bool stopAfterRoot = false)
{
    Reading reading;
    reading.package = std::make_shared<ReadPackage>();
    // Accepting the text says nothing about its content: even malformed XML passes this step, and
    // the refusal comes as an error while parsing.
    EXPECT_TRUE(reading.package->initWithObject(text));
    reading.package->parseXMLWithReply([&](const QVariantMap&, const Error& error, bool& stop) {
        ++reading.replies;
        // On an error the stop flag is left alone, so it is the parser itself that has to end the
        // reading of a refused file.
        if (!error.isNull())
            reading.errors.append(error);
        else if (stopAfterRoot)
            stop = true;
    });
    return reading;
}

QString value(const Reading& reading, const char* key)
{
    return reading.package->objectForKeyedSubscript(QString::fromLatin1(key)).toString();
}

} // namespace

TEST(QAVO_PackageDocumentReading, TheCurrentFormReadsEveryFieldAndOutput)
{
    // The type is in lower case and the PLU stands on both the root and the package element, so
    // the text also covers those variations.
    const Reading reading = readForReading(QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<data type="qavo_package" version="1.0" name="Two Prints" plucode="4x6">
  <package type="inline" id="Two Prints" plucode="4x6">
    <quantity>2</quantity>
    <shouldPromptQuantity>yes</shouldPromptQuantity>
    <CustomPromptMessage>Which frame?</CustomPromptMessage>
    <price>$12.50</price>
    <backgroundcolor>#FF0000</backgroundcolor>
    <productid>77</productid>
    <!-- a comment -->
    <output name="Print"/>
    <output name="Second"/>
    <image1><filepath>x.jpg</filepath></image1>
  </package>
</data>)"));
    EXPECT_TRUE(reading.errors.isEmpty());
    // Two replies for a file with many fields and two outputs: they do not come once per child.
    EXPECT_EQ(reading.replies, 2);
    const auto& package = reading.package;
    EXPECT_EQ(package->type(), QStringLiteral("QAVO_Package"));   // the class name, whatever the case in the file
    EXPECT_EQ(package->name(), QStringLiteral("Two Prints"));
    EXPECT_EQ(package->pluCode(), QStringLiteral("4x6"));
    EXPECT_EQ(package->quantityMultiplier(), 2);
    EXPECT_TRUE(package->promptForQuantity());
    EXPECT_EQ(package->customPrompt(), QStringLiteral("Which frame?"));
    // The currency sign is skipped when the price is read as a number, so $12.50 gives 12.5.
    EXPECT_EQ(package->priceNumber(), 12.5);
    EXPECT_EQ(package->backgroundColor(), QColor(255, 0, 0));
    EXPECT_EQ(value(reading, "productid"), QStringLiteral("77"));
    // image1 holds another element instead of text and leaves no value in the package.
    EXPECT_FALSE(package->hasValue(QStringLiteral("image1")));
    ASSERT_EQ(package->outputs().size(), 2);
    EXPECT_EQ(package->outputs().at(0)->name(), QStringLiteral("Print"));
    EXPECT_EQ(package->outputs().at(1)->name(), QStringLiteral("Second"));
    EXPECT_EQ(package->outputs().at(0)->package(), package);

    // Reading again does not double the outputs.
    package->parseXMLWithReply({});
    // The second reading passes an empty callback, which is allowed.
    EXPECT_EQ(package->outputs().size(), 2);
}

TEST(QAVO_PackageDocumentReading, OlderFilesHoldTheFieldsAsRootAttributesAndTheContentInData)
{
    // There is no package element here: the fields are attributes of the root and the content lies
    // directly beneath it. Version 1.5 is accepted, and the attribute legacy is kept although the
    // package has no getter for it in this test.
    const Reading reading = readForReading(QStringLiteral(R"(<data type="QAVO_Package" version="1.5" name="Old" plucode="8x10" priority="3" prepaidDownloadCount="1" legacy="kept">
  <price>20</price>
  <upgrades><upgrade id="R00000001"/></upgrades>
  <portrait name="portrait" size="{400, 600}"/>
  <landscape name="landscape" size="{600, 400}"/>
</data>)"));
    EXPECT_TRUE(reading.errors.isEmpty());
    EXPECT_EQ(reading.package->pluCode(), QStringLiteral("8x10"));
    EXPECT_EQ(reading.package->priority(), QStringLiteral("3"));
    EXPECT_EQ(reading.package->prepaidDownloadCount(), QStringLiteral("1"));
    EXPECT_EQ(value(reading, "legacy"), QStringLiteral("kept"));
    EXPECT_EQ(reading.package->price(), QStringLiteral("20"));
    // The portrait and landscape elements become pairs of a name and a template, in the order of
    // the file.
    const auto templates = reading.package->qavoNodes();
    ASSERT_EQ(templates.size(), 2);
    EXPECT_EQ(templates.at(0).first, QStringLiteral("portrait"));
    EXPECT_EQ(templates.at(1).first, QStringLiteral("landscape"));
    ASSERT_TRUE(templates.at(1).second);
}

TEST(QAVO_PackageDocumentReading, FilesOfAnotherTypeOrVersionAreRefused)
{
    // Each root is completed with the same valid content, so the refusal can only come from the
    // type or version. With 1.0 and 1.5 accepted in the other tests, 0.9 and 2.0 lie outside on
    // either side.
    const struct
    {
        const char* root;
        qint64 code;
        QString description;
    } cases[] = {
        {R"(<data type="QAVO_Package" version="2.0" name="A">)", -3, QStringLiteral("file version too new 2.0 when parsing QAVO_Package")},
        {R"(<data type="QAVO_Package" version="0.9" name="A">)", -3, QStringLiteral("file version too old 0.9 when parsing QAVO_Package")},
        {R"(<data type="QAVO_Output" version="1.0" name="A">)", -2,
         QStringLiteral("encountered incorrect file type QAVO_Output when parsing QAVO_Package")},
    };
    for (const auto& c : cases) {
        const Reading reading = readForReading(QString::fromLatin1(c.root) + QStringLiteral("<package><price>9</price></package></data>"));
        // One error and one reply: the reading ends with the refusal, and no progress is reported
        // before or after it.
        ASSERT_EQ(reading.errors.size(), 1) << c.root;
        EXPECT_EQ(reading.errors.first().domain(), QStringLiteral("NSPOSIXErrorDomain"));
        EXPECT_EQ(reading.errors.first().code(), c.code);
        EXPECT_EQ(reading.errors.first().localizedDescription(), c.description);
        EXPECT_EQ(reading.replies, 1);
        EXPECT_FALSE(reading.package->hasValue(QStringLiteral("price"))) << "children are not read";
    }
}

// A package file is read whole or not at all: one that is not well-formed XML (an attribute given
// twice, say) is refused with its reason, and none of its values is taken; what the forgiving
// reading makes of it was sold (a package at 0.01).
TEST(QAVO_PackageDocumentReading, AFileThatIsNotWellFormedIsRefused)
{
    // The first bad file and the good one at the end share this content and differ only in the
    // repeated plucode, so nothing else can explain the different results.
    const QString body = QStringLiteral("<package><price>0.01</price><output name=\"Print\"/></package></data>");
    // Three faults at different depths: an attribute repeated on the root, even with the same
    // value, one repeated on the package element, and a price element that is not closed.
    const QString cases[] = {
        QStringLiteral(R"(<data type="QAVO_Package" version="1.0" plucode="4x6" plucode="4x6">)") + body,
        QStringLiteral(R"(<data type="QAVO_Package" version="1.0" plucode="4x6"><package id="A" id="B"><price>0.01</price></package></data>)"),
        QStringLiteral(R"(<data type="QAVO_Package" version="1.0" plucode="4x6"><package><price>0.01</price><price></package></data>)"),
    };
    for (const QString& text : cases) {
        SCOPED_TRACE(text.toStdString());
        const Reading reading = readForReading(text);
        ASSERT_EQ(reading.errors.size(), 1);
        EXPECT_TRUE(reading.errors.first().is(Error::kCocoaDomain, QAVO_PackageDocument::kPackageFileCorruptCode))
            << reading.errors.first().toLogString().toStdString();
        EXPECT_TRUE(reading.errors.first().localizedDescription().contains(QStringLiteral("not well-formed")));
        // In the second and third cases the root itself is in order and the fault comes later. The
        // PLU is still empty, so the whole text has to be checked before the first value is taken.
        EXPECT_TRUE(reading.package->pluCode().isEmpty());
        EXPECT_FALSE(reading.package->hasValue(QStringLiteral("price")));
        EXPECT_TRUE(reading.package->outputs().isEmpty());
    }
    // The same file, well-formed, reads.
    const Reading good = readForReading(QStringLiteral(R"(<data type="QAVO_Package" version="1.0" plucode="4x6">)") + body);
    EXPECT_TRUE(good.errors.isEmpty());
    EXPECT_EQ(good.package->pluCode(), QStringLiteral("4x6"));
}

TEST(QAVO_PackageDocumentReading, AReplyThatStopsLeavesTheChildrenUnread)
{
    // The callback sets stop at its first reply without an error. By then the root's attributes
    // have been read, hence the PLU A, but the price inside the package element has not.
    const Reading reading = readForReading(QStringLiteral(R"(<data type="QAVO_Package" version="1.0" plucode="A"><package><price>9</price></package></data>)"), true);
    EXPECT_EQ(reading.package->pluCode(), QStringLiteral("A"));
    EXPECT_FALSE(reading.package->hasValue(QStringLiteral("price")));
}

TEST(QAVO_PackageDocumentReading, AFileWithTooManyOutputsKeepsTheFirstOnes)
{
    QString text = QStringLiteral(R"(<data type="QAVO_Package" version="1.0"><package>)");
    // The loop writes 50 outputs more than the limit, numbered from o0. The surplus is dropped and
    // the package is still read, so a file like this costs outputs but is not refused.
    for (qsizetype i = 0; i < QAVO_PackageDocument::kMaxOutputs + 50; ++i)
        text += QStringLiteral("<output name=\"o%1\"/>").arg(i);
    text += QStringLiteral("</package></data>");
    const Reading reading = readForReading(text);
    EXPECT_EQ(reading.package->outputs().size(), QAVO_PackageDocument::kMaxOutputs);
}
