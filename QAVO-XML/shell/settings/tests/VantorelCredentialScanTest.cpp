// Credentials files: which files are read, what they say, which one fills the uploader settings, and
// that a file anyone could have written is refused.
#include "VantorelCredentialScan.h"

#include "CapturedStderr.h"
#include "QAVO_CredentialPrefsApplier.h"
#include "SpinUntil.h"

#include "Defaults.h"
#include "Paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds a complete credentials document around the given values. They go in without XML escaping,
// and extra lands just before the closing tag, so it can carry further slot elements. The
// three-argument arg() fills all places in one pass, so a value that itself contains "%1" is left
// as it stands.
QString credentialsText(const QString& account, const QString& location, const QString& extra = {})
{
    return QStringLiteral("<credentials>\n<store_number>17</store_number>\n<date>2026-01-02</date>\n"
                          "<bq5_account>%1</bq5_account>\n<bq5_location>%2</bq5_location>\n%3</credentials>\n")
        .arg(account, location, extra);
}

// Creates the parent folders, replaces any earlier content and returns the path. An empty string
// means the file could not be opened or was not written in full.
QString writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return {};
    file.close();
    // The mode is set explicitly because the umask could strip write bits at creation, and because
    // truncating an existing file keeps its old mode. The permission cases below depend on getting
    // exactly the bits they ask for.
    QFile::setPermissions(path, permissions);
    return path;
}

// Text is stored as UTF-8 with the default owner-only mode. Tests that need broken bytes or other
// permissions call the byte overload directly.
QString writeFile(const QString& path, const QString& text)
{
    return writeFile(path, text.toUtf8());
}

QUrl fileUrl(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

// The trailing slash marks the URL as a folder; QUrl treats a path with and without it as
// different URLs.
QUrl folderUrl(const QString& path)
{
    return QUrl::fromLocalFile(path + QLatin1Char('/'));
}

// googletest builds a new fixture object for each test, so each one gets its own temporary folder,
// deleted with its contents when the fixture goes.
class CredentialFiles : public testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test writes through an
    // invalid folder.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const QString& name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(CredentialFiles, ParsingReadsTheValuesAndRefusesBrokenFiles)
{
    // One input and its expected outcome. The pairs are keyed by slot name, and rows that are not
    // usable leave them empty because the loop moves on before comparing them.
    struct Case
    {
        const char* name;
        QByteArray bytes;
        bool usable;
        QMap<QString, VantorelCredentialPair> pairs;
    };
    // Element names use underscores while slot keys use a hyphen: bq5_2_account fills "bq5-2". A
    // single bad slot costs the whole file, as "12-34-56" does with its six characters beside a
    // valid main pair. A missing closing tag is tolerated, but the opening tag must be lower case,
    // so "<Credentials>" does not count. The bytes ff fe can never occur in UTF-8.
    const Case cases[] = {
        {"trimmed across lines", credentialsText(QStringLiteral(" A1 "), QStringLiteral("\n  1234-ABCD\n")).toUtf8(), true,
         {{QStringLiteral("bq5"), {QStringLiteral("A1"), QStringLiteral("1234-ABCD")}}}},
        {"all three slots",
         credentialsText(QStringLiteral("main"), QStringLiteral("12345678"),
                         QStringLiteral("<bq5_2_account>two</bq5_2_account><bq5_2_location>ABCDEFGH</bq5_2_location>"
                                        "<bq5_3_account>three</bq5_3_account><bq5_3_location>ÄÖÜ-abcde</bq5_3_location>"))
             .toUtf8(),
         true,
         {{QStringLiteral("bq5"), {QStringLiteral("main"), QStringLiteral("12345678")}},
          {QStringLiteral("bq5-2"), {QStringLiteral("two"), QStringLiteral("ABCDEFGH")}},
          {QStringLiteral("bq5-3"), {QStringLiteral("three"), QStringLiteral("ÄÖÜ-abcde")}}}},
        {"only a second pair",
         QByteArray("<credentials><bq5_2_account>two</bq5_2_account><bq5_2_location>ABCD-1234</bq5_2_location>"), true,
         {{QStringLiteral("bq5-2"), {QStringLiteral("two"), QStringLiteral("ABCD-1234")}}}},
        {"second pair with a short location spoils the file",
         credentialsText(QStringLiteral("main"), QStringLiteral("12345678"),
                         QStringLiteral("<bq5_2_account>two</bq5_2_account><bq5_2_location>12-34-56</bq5_2_location>"))
             .toUtf8(),
         false, {}},
        {"main location with a space", credentialsText(QStringLiteral("main"), QStringLiteral("1234 ABCD")).toUtf8(), false, {}},
        {"account without location",
         QByteArray("<credentials><bq5_account>a</bq5_account><bq5_location>   </bq5_location></credentials>"), false, {}},
        {"no marker", QByteArray("<Credentials><bq5_account>a</bq5_account><bq5_location>12345678</bq5_location>"), false, {}},
        {"not UTF-8", QByteArray("<credentials><bq5_account>\xff\xfe</bq5_account><bq5_location>12345678</bq5_location>"), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round overwrites the same file, which is why the expected set name below is "case"
        // for each usable row.
        const QString file = writeFile(path(QStringLiteral("credentials_case.xml")), c.bytes);
        const std::optional<VantorelCredentialFile> parsed = VantorelCredentialScan::parseCredentialFile(fileUrl(file));
        // The assertion is fatal, so the first row with the wrong outcome ends the whole test; the
        // trace above names that row.
        ASSERT_EQ(parsed.has_value(), c.usable);
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->pairs, c.pairs);
        EXPECT_EQ(parsed->setName, QStringLiteral("case"));
        EXPECT_EQ(parsed->fileURL, fileUrl(file));
    }

    // A name with nothing after "credentials" has no suffix to use as its set name, so the set is
    // called "credentials" itself.
    const QString full = writeFile(path(QStringLiteral("credentials.txt")), credentialsText(QStringLiteral("a"), QStringLiteral("12345678")));
    const std::optional<VantorelCredentialFile> parsed = VantorelCredentialScan::parseCredentialFile(fileUrl(full));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->storeNumber, std::optional<QString>(QStringLiteral("17")));
    EXPECT_EQ(parsed->date, std::optional<QString>(QStringLiteral("2026-01-02")));
    EXPECT_EQ(parsed->fields.value(QStringLiteral("bq5_account")), QStringLiteral("a"));
    // The four fields are store_number, date, bq5_account and bq5_location; the enclosing
    // credentials element is not counted.
    EXPECT_EQ(parsed->fields.size(), 4);
    EXPECT_EQ(parsed->setName, QStringLiteral("credentials"));
}

TEST(CredentialRules, LocationsAndSetNames)
{
    // A location needs exactly eight letters or digits once hyphens are left out: "--1234abcd--"
    // leaves eight and passes, "12-34-56" leaves six and "123456789" has nine, so both fail. An
    // underscore or a space is refused whatever the count.
    const std::pair<const char*, bool> locations[] = {
        {"1234-ABCD", true}, {"12345678", true}, {"--1234abcd--", true}, {"ÅÄÖ12345", true},
        {"12-34-56", false}, {"123456789", false}, {"1234_ABC", false}, {"1234 ABCD", false}, {"", false},
    };
    // Decoding as UTF-8 matters for "ÅÄÖ12345": it is eight characters but eleven bytes, so a
    // count over raw bytes would reject it.
    for (const auto& [location, valid] : locations)
        EXPECT_EQ(VantorelCredentialScan::isValidLocation(QString::fromUtf8(location)), valid) << location;

    // The prefix and the extension fall away in any letter case, as do underscores at the ends,
    // while inner ones stay: "credentials_store_b.TXT" gives "store_b" and "credentials__x_.xml"
    // gives "x". What remains keeps its own case.
    const std::pair<const char*, const char*> names[] = {
        {"credentials_a.xml", "a"}, {"credentials_store_b.TXT", "store_b"}, {"credentials.xml", "credentials"},
        {"credentials__x_.xml", "x"}, {"Credentials.Txt", "Credentials"},
    };
    for (const auto& [name, set] : names)
        EXPECT_EQ(VantorelCredentialScan::credentialSetName(QLatin1String(name)), QLatin1String(set)) << name;
}

TEST_F(CredentialFiles, CandidatesAreCredentialNamedFilesSortedByPath)
{
    const QString text = credentialsText(QStringLiteral("a"), QStringLiteral("12345678"));
    // The files are created out of order on purpose, so the sorted results below cannot come from
    // creation order.
    writeFile(path(QStringLiteral("Credentials.TXT")), text);
    writeFile(path(QStringLiteral("credentials_b.xml")), text);
    writeFile(path(QStringLiteral("credentials_a.xml")), text);
    // From here on come names that must be left out of the flat listing: a wrong prefix, a wrong
    // extension, a hidden file, a folder, and files in subfolders.
    writeFile(path(QStringLiteral("my_credentials.xml")), text);
    writeFile(path(QStringLiteral("credentials.json")), text);
    writeFile(path(QStringLiteral(".credentials_hidden.xml")), text);
    QDir().mkpath(path(QStringLiteral("credentials.xml")));   // a folder
    writeFile(path(QStringLiteral("sub/credentials_deep.xml")), text);
    writeFile(path(QStringLiteral(".hidden/credentials_secret.xml")), text);

    // With false, only the folder itself is listed. The order is case-sensitive: "C" sorts before
    // "c", so Credentials.TXT comes ahead of credentials_a.xml.
    const QList<QUrl> flat = VantorelCredentialScan::candidateCredentialFiles({folderUrl(m_dir.path()), false});
    EXPECT_EQ(flat, (QList<QUrl>{fileUrl(path(QStringLiteral("Credentials.TXT"))), fileUrl(path(QStringLiteral("credentials_a.xml"))),
                                 fileUrl(path(QStringLiteral("credentials_b.xml")))}));

    const QList<QUrl> deep = VantorelCredentialScan::candidateCredentialFiles({folderUrl(m_dir.path()), true});
    EXPECT_EQ(deep, (QList<QUrl>{fileUrl(path(QStringLiteral("Credentials.TXT"))), fileUrl(path(QStringLiteral("credentials_a.xml"))),
                                 fileUrl(path(QStringLiteral("credentials_b.xml"))), fileUrl(path(QStringLiteral("sub/credentials_deep.xml")))}));

    // A folder that does not exist gives an empty list in both modes rather than an error.
    EXPECT_TRUE(VantorelCredentialScan::candidateCredentialFiles({folderUrl(path(QStringLiteral("missing"))), true}).isEmpty());
    EXPECT_TRUE(VantorelCredentialScan::candidateCredentialFiles({folderUrl(path(QStringLiteral("missing"))), false}).isEmpty());
}

TEST_F(CredentialFiles, TheFirstFileOfASetNameHidesTheLaterOnes)
{
    const QString first = path(QStringLiteral("one"));
    const QString second = path(QStringLiteral("two"));
    // This file is valid but holds only the second slot. Its set name is "x", the same as that of
    // credentials_x.txt in the other folder, because the extension is not part of the name.
    writeFile(first + QStringLiteral("/credentials_x.xml"),
              QStringLiteral("<credentials><bq5_2_account>b</bq5_2_account><bq5_2_location>12345678</bq5_2_location>"));
    writeFile(second + QStringLiteral("/credentials_x.txt"), credentialsText(QStringLiteral("hidden"), QStringLiteral("12345678")));
    writeFile(second + QStringLiteral("/credentials_y.txt"), credentialsText(QStringLiteral("y"), QStringLiteral("12345678")));

    // The order of the locations decides which file of a set survives: folder one is listed first,
    // so its "x" is kept.
    const QList<VantorelCredentialFile> files =
        VantorelCredentialScan::allCredentialFiles({{folderUrl(first), false}, {folderUrl(second), false}});
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files.at(0).fileURL, fileUrl(first + QStringLiteral("/credentials_x.xml")));
    // Files of one set are not merged. The main pair in the hidden credentials_x.txt is lost even
    // though the surviving file has none.
    EXPECT_FALSE(files.at(0).pairs.contains(VantorelCredentialScan::kSlotMain));
    EXPECT_EQ(files.at(1).setName, QStringLiteral("y"));
}

TEST_F(CredentialFiles, AFileOthersCouldHaveWrittenIsRefusedWithALogLine)
{
    // The account name is distinctive so that the loop can check it never reaches the log, whether
    // the file is accepted or refused.
    const QByteArray secretText = credentialsText(QStringLiteral("secret-account"), QStringLiteral("12345678")).toUtf8();
    // Owner read and write, everyone else read only (0644). Adding a single write bit to it
    // isolates the reason for each refusal.
    const QFile::Permissions mine = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    struct Case
    {
        const char* name;
        QFile::Permissions permissions;
        bool accepted;
        const char* reason;
    };
    const Case cases[] = {
        {"private", QFile::ReadOwner | QFile::WriteOwner, true, ""},
        {"readable by all", mine, true, ""},
        {"writable by all", mine | QFile::WriteOther, false, "writable by others"},
        {"writable by the group", mine | QFile::WriteGroup, false, "writable by its group"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = writeFile(path(QStringLiteral("credentials_perm.xml")), secretText, c.permissions);
        // Capturing starts after the file is written, so the text holds only what parsing prints.
        // An accepted file must print nothing at all.
        CapturedStderr captured;
        const bool accepted = VantorelCredentialScan::parseCredentialFile(fileUrl(file)).has_value();
        const QString log = captured.text();
        EXPECT_EQ(accepted, c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(log.isEmpty()) << qPrintable(log);
        } else {
            EXPECT_TRUE(log.contains(file)) << qPrintable(log);
            EXPECT_TRUE(log.contains(QLatin1String(c.reason))) << qPrintable(log);
        }
        EXPECT_FALSE(log.contains(QLatin1String("secret-account")));
    }

    // Skipping returns from the test here, so without root the test is reported as skipped
    // although the permission cases above have already run.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    // Neither the group nor others may write this file, which leaves its owner as the only ground
    // for refusing it.
    const QString foreign = writeFile(path(QStringLiteral("credentials_foreign.xml")), secretText, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    // The numeric id needs no matching account on the machine, and the log is expected to show the
    // number.
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 4242, 4242), 0);
    CapturedStderr captured;
    EXPECT_FALSE(VantorelCredentialScan::parseCredentialFile(fileUrl(foreign)));
    const QString log = captured.text();
    EXPECT_TRUE(log.contains(foreign) && log.contains(QLatin1String("owned by user 4242"))) << qPrintable(log);
}

// The applier, on the real default places of the test's home and system root.
class CredentialApplier : public testing::Test
{
protected:
    // Clears the five settings and deletes the credentials files in the default places, so that
    // leftovers cannot decide which file gets applied.
    void SetUp() override
    {
        for (const QString& key : allKeys())
            Defaults::standard().removeObjectForKey(key);
        // Only credentials files go: the shared folder also holds the data tree of other tests.
        for (const VantorelCredentialScanLocation& location : VantorelCredentialScan::defaultScanLocations())
            for (const QUrl& file : VantorelCredentialScan::candidateCredentialFiles(location))
                QFile::remove(file.toLocalFile());
    }
    // The same cleanup runs afterwards, since these files and settings live outside any temporary
    // folder and would otherwise reach later tests.
    void TearDown() override { SetUp(); }

    static QStringList allKeys()
    {
        return {QAVO_CredentialPrefsApplier::kPhotographerKey, QAVO_CredentialPrefsApplier::kLocationIDKey,
                QAVO_CredentialPrefsApplier::kSourcePathKey, QAVO_CredentialPrefsApplier::kSourceAccountKey,
                QAVO_CredentialPrefsApplier::kSourceLocationIDKey};
    }
    static QString photographer() { return Defaults::standard().stringForKey(QAVO_CredentialPrefsApplier::kPhotographerKey); }

    // Applies, and waits until the source path is written (or, expecting nothing, lets the scan finish).
    static void applyAndWait(bool expectWrite)
    {
        // Without this, a second call in the same test would find the path left by the first one
        // and stop waiting before the new scan had written anything.
        Defaults::standard().removeObjectForKey(QAVO_CredentialPrefsApplier::kSourcePathKey);
        // The result may arrive after this call returns, hence the wait. Callers read the other
        // settings as soon as the source path appears, so those have to be in place by then.
        QAVO_CredentialPrefsApplier::applyFirstBQ5();
        if (expectWrite)
            ASSERT_TRUE(spinUntil([] { return !Defaults::standard().stringForKey(QAVO_CredentialPrefsApplier::kSourcePathKey).isEmpty(); }));
        else
            spinFor(500);
        // What the scan decides, asked directly: the wait above alone proves nothing.
        const QList<VantorelCredentialFile> files = VantorelCredentialScan::allCredentialFiles(VantorelCredentialScan::defaultScanLocations());
        // Only the main slot counts: a surviving file with just a "bq5-2" pair does not make the
        // applier write.
        const bool hasMainPair = std::any_of(files.cbegin(), files.cend(), [](const VantorelCredentialFile& file) {
            return file.pairs.contains(VantorelCredentialScan::kSlotMain);
        });
        EXPECT_EQ(hasMainPair, expectWrite);
    }
};

TEST_F(CredentialApplier, TheFirstFileOnTheDesktopWins)
{
    // Both files carry a main pair and have different set names, so neither hides the other;
    // credentials_a.xml wins by sorting first.
    const QString a = writeFile(Paths::desktop() + QStringLiteral("/credentials_a.xml"), credentialsText(QStringLiteral("acct-a"), QStringLiteral("AAAA-1111")));
    writeFile(Paths::desktop() + QStringLiteral("/credentials_b.xml"), credentialsText(QStringLiteral("acct-b"), QStringLiteral("BBBB-2222")));
    applyAndWait(true);
    const Defaults& defaults = Defaults::standard();
    EXPECT_EQ(defaults.stringForKey(QAVO_CredentialPrefsApplier::kPhotographerKey), QStringLiteral("acct-a"));
    EXPECT_EQ(defaults.stringForKey(QAVO_CredentialPrefsApplier::kLocationIDKey), QStringLiteral("AAAA-1111"));
    EXPECT_EQ(defaults.stringForKey(QAVO_CredentialPrefsApplier::kSourcePathKey), a);
    // Account and location are stored a second time next to the path. That record of what the file
    // supplied can be compared with the current settings later.
    EXPECT_EQ(defaults.stringForKey(QAVO_CredentialPrefsApplier::kSourceAccountKey), QStringLiteral("acct-a"));
    EXPECT_EQ(defaults.stringForKey(QAVO_CredentialPrefsApplier::kSourceLocationIDKey), QStringLiteral("AAAA-1111"));
    EXPECT_EQ(QAVO_CredentialPrefsApplier::sourceURL(), fileUrl(a));

    // The operator types another photographer: the file is no longer the source, until the next start.
    Defaults::standard().setString(QAVO_CredentialPrefsApplier::kPhotographerKey, QStringLiteral("typed"));
    // The photographer is now "typed" while the recorded source account is still "acct-a", so no
    // source is reported.
    EXPECT_TRUE(QAVO_CredentialPrefsApplier::sourceURL().isEmpty());
    // Applying again stands in for the next start, and the value from the file replaces the typed
    // one.
    applyAndWait(true);
    EXPECT_EQ(photographer(), QStringLiteral("acct-a"));
    EXPECT_EQ(QAVO_CredentialPrefsApplier::sourceURL(), fileUrl(a));
}

TEST_F(CredentialApplier, AWorldWritableFileIsIgnoredAndTheNextOneApplied)
{
    // Mode 0606: others may write but the group may not, so the expected log reason is the one
    // about others.
    const QString open = writeFile(Paths::desktop() + QStringLiteral("/credentials_a.xml"),
                                   credentialsText(QStringLiteral("planted"), QStringLiteral("EVIL-0000")).toUtf8(),
                                   QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther);
    const QString shared = writeFile(Paths::mapMacPath(QStringLiteral("/Users/Shared/Vantorel")) + QStringLiteral("/Support/credentials_c.xml"),
                                     credentialsText(QStringLiteral("real"), QStringLiteral("GOOD-1111")));
    // The capture spans both scans made by applyAndWait, the applier's own and the direct one, so
    // the refusal line may come from either.
    CapturedStderr captured;
    applyAndWait(true);
    const QString log = captured.text();
    EXPECT_EQ(photographer(), QStringLiteral("real"));
    EXPECT_EQ(QAVO_CredentialPrefsApplier::sourceURL(), fileUrl(shared));
    EXPECT_TRUE(log.contains(open) && log.contains(QLatin1String("writable by others"))) << qPrintable(log);
    EXPECT_FALSE(log.contains(QLatin1String("planted")));
}

TEST_F(CredentialApplier, ADocumentsFileWithTheMainPairIsAppliedUnlessHiddenByItsSetName)
{
    // A usable file without a main pair. It fills no settings itself, and at first it does not
    // stand in the way of credentials_y.xml, whose set name differs.
    writeFile(Paths::desktop() + QStringLiteral("/credentials_x.xml"),
              QStringLiteral("<credentials><bq5_2_account>b</bq5_2_account><bq5_2_location>12345678</bq5_2_location>"));
    const QString documents = writeFile(Paths::documents() + QStringLiteral("/credentials_y.xml"),
                                        credentialsText(QStringLiteral("docs"), QStringLiteral("DOCS-0001")));
    applyAndWait(true);
    EXPECT_EQ(photographer(), QStringLiteral("docs"));
    EXPECT_EQ(QAVO_CredentialPrefsApplier::sourceURL(), fileUrl(documents));

    // The first half left "docs" in the settings; unless it is cleared, the final check for an
    // empty photographer would fail even if nothing new was applied.
    for (const QString& key : allKeys())
        Defaults::standard().removeObjectForKey(key);
    // The new name turns the set name from "y" into "x", which the desktop file already holds. The
    // only main pair is thereby hidden, and nothing is left to apply.
    QFile::rename(documents, Paths::documents() + QStringLiteral("/credentials_x.xml"));
    applyAndWait(false);
    EXPECT_TRUE(photographer().isEmpty());
}

TEST_F(CredentialApplier, WithoutAnyFileTheSettingsStayAsTheyAre)
{
    Defaults::standard().setString(QAVO_CredentialPrefsApplier::kPhotographerKey, QStringLiteral("typed by hand"));
    // The helper removes only the source path beforehand, so a photographer that survives shows
    // that the applier left it alone.
    applyAndWait(false);
    EXPECT_EQ(photographer(), QStringLiteral("typed by hand"));
    EXPECT_TRUE(QAVO_CredentialPrefsApplier::sourceURL().isEmpty());
    // The key names are spelled out instead of taken from the constants, so renaming a stored
    // setting fails here. The list is compared in order and leaves out the recorded account and
    // location.
    EXPECT_EQ(QAVO_CredentialPrefsApplier::observedDefaultsKeys(),
              (QStringList{QStringLiteral("prefPackageUploaderPhotographer"), QStringLiteral("prefPackageUploaderLocationID"),
                           QStringLiteral("prefPackageUploaderCredentialSourcePath")}));
}
