/*
 * Checks script lookup, the decoding of scanned Base64 text and the booking ID read from it, and
 * the composed version string. The lookup depends on an environment variable and the version on a
 * process-wide dictionary, so both are swapped for the test and put back afterwards.
 */
#include "QavoNSStringAdditions.h"

#include "Defaults.h"
#include "MRVKLN_NSBundle.h"
#include "Paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// Makes missing parent directories first, so a test can write into a tree that does not exist yet.
bool writeStringTestFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

class ScriptPath : public testing::Test
{
protected:
    void SetUp() override
    {
        m_savedResources = qgetenv("QAVO_RESOURCES_DIR");
        m_resources = m_dir.filePath(QStringLiteral("share/qavo"));
        // Only the variable is set; the directory itself is not created, so lookup starts with
        // nothing installed.
        qputenv("QAVO_RESOURCES_DIR", QFile::encodeName(m_resources));
    }
    void TearDown() override { qputenv("QAVO_RESOURCES_DIR", m_savedResources); }

    QTemporaryDir m_dir;
    QString m_resources;
    QByteArray m_savedResources;
};

TEST_F(ScriptPath, OnlyTheInstalledOrConfiguredScriptIsFound)
{
    const QString installed = QDir(m_resources).filePath(QStringLiteral("post.sh"));
    const QString planted = QDir(Paths::desktop()).filePath(QStringLiteral("post.sh"));
    ASSERT_TRUE(writeStringTestFile(planted, "echo planted\n"));
    // Checked before the installed script exists, so a fallback to the Desktop would show up here.
    EXPECT_TRUE(QavoNSStringAdditions::getPathToScript(QStringLiteral("post.sh")).isNull())
        << "a copy on the Desktop must never be chosen";

    ASSERT_TRUE(writeStringTestFile(installed, "echo installed\n"));
    EXPECT_EQ(QavoNSStringAdditions::getPathToScript(QStringLiteral("post.sh")), installed);

    const QString configured = m_dir.filePath(QStringLiteral("operator/post.sh"));
    ASSERT_TRUE(writeStringTestFile(configured, "echo operator\n"));
    EXPECT_EQ(QavoNSStringAdditions::getPathToScript(configured), configured);
    // A directory is refused although it exists at an absolute path.
    EXPECT_TRUE(QavoNSStringAdditions::getPathToScript(m_dir.filePath(QStringLiteral("operator"))).isNull());
    // From share/qavo this path leads back to the installed script, which exists, so the refusal
    // is due to the form of the path.
    EXPECT_TRUE(QavoNSStringAdditions::getPathToScript(QStringLiteral("../qavo/post.sh")).isNull());
    EXPECT_TRUE(QavoNSStringAdditions::getPathToScript(QString()).isNull());
}

TEST(QavoNSStringAdditions, DecodesScannedBase64)
{
    const QString json = QStringLiteral(R"({"booking_id":"BK-42","b":"other"})");
    const QString encoded = QString::fromLatin1(json.toUtf8().toBase64());
    // Surrounding white space and the data prefix must both go before decoding.
    EXPECT_EQ(QavoNSStringAdditions::decodeFromBase64ToPlainString(QStringLiteral("  data:application/json;base64,") + encoded + u'\n'), json);
    // The foreign characters sit after 8 Base64 characters, or two full groups of four, and must
    // be skipped without shifting the rest.
    EXPECT_EQ(QavoNSStringAdditions::decodeFromBase64ToPlainString(encoded.left(8) + QStringLiteral("!!") + encoded.mid(8)), json);
    EXPECT_TRUE(QavoNSStringAdditions::decodeFromBase64ToPlainString(QStringLiteral(" \n")).isNull());

    // The strict form refuses foreign characters but drops function-key characters.
    EXPECT_TRUE(QavoNSStringAdditions::decodeFromBase64ToPlainStringOLD(encoded.left(8) + QStringLiteral("!!") + encoded.mid(8)).isNull());
    // The capital DATA shows that the prefix is matched without regard to case.
    EXPECT_EQ(QavoNSStringAdditions::decodeFromBase64ToPlainStringOLD(QChar(0xF701) + QStringLiteral("DATA:application/json;base64,") + encoded), json);
    // Text before a comma is not enough to count as a data prefix.
    EXPECT_TRUE(QavoNSStringAdditions::decodeFromBase64ToPlainStringOLD(QStringLiteral("x,") + encoded).isNull());

    // With both keys present, booking_id wins over b, which serves when booking_id is absent.
    EXPECT_EQ(QavoNSStringAdditions::getBookingID(encoded), QStringLiteral("BK-42"));
    const QString onlyB = QString::fromLatin1(QByteArray(R"({"b":"B7"})").toBase64());
    EXPECT_EQ(QavoNSStringAdditions::getBookingID(onlyB), QStringLiteral("B7"));
    const QString neither = QString::fromLatin1(QByteArray(R"({"c":1})").toBase64());
    // Without a usable key the input comes back as it was, still encoded.
    EXPECT_EQ(QavoNSStringAdditions::getBookingID(neither), neither);
    EXPECT_EQ(QavoNSStringAdditions::getBookingID(QStringLiteral("PLAIN")), QStringLiteral("PLAIN"));
}

TEST(QavoNSStringAdditions, AppVersionStringIsStored)
{
    const QVariantMap saved = MRVKLN_NSBundle::infoDictionary();
    MRVKLN_NSBundle::setInfoDictionary({{QStringLiteral("CFBundleName"), QStringLiteral("QAVO-Vantorel")},
                                        {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("3.2")},
                                        {QStringLiteral("DTXcode"), QStringLiteral("1500")}});
    const QString version = QavoNSStringAdditions::getAppVersionString();
    // Restored before the checks, so later tests see the real dictionary whatever the outcome.
    MRVKLN_NSBundle::setInfoDictionary(saved);
    EXPECT_EQ(version, QStringLiteral("QAVO-Vantorel - v3.2 [XC-1500 sdk-??]"));
    EXPECT_EQ(Defaults::standard().stringForKey(QavoNSStringAdditions::kAppVersionKey), version);
}

} // namespace
