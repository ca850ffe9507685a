/*
 * Runs the contact upload end to end against an HTTPS server on the loopback address and checks
 * which requests arrive, in which order and with which content. The fixture points both partner
 * host settings at that server and stores photographer, location and access code. A test then sets
 * the reply for each path, calls start() and waits for the requests. The uploads go on after
 * start() has returned, so a test that expects nothing more keeps the event loop running for a
 * while before it looks at the request list.
 */
#include "QAVO_ContactUpload.h"

#include "CapturedStderr.h"
#include "LoopbackHttpsServer.h"
#include "PrivateKeyring.h"

#include "Defaults.h"
#include "Logger.h"
#include "MRVKLN_Keychain.h"
#include "MRVKLN_Network.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// Distinctive enough to be searched for as plain text in request bodies, settings files and log
// output.
const QString kCode = QStringLiteral("K7Q2ZX");

// The contact uploads against a loopback HTTPS server whose throw-away certificate only these tests
// trust, with the access code in a keyring of the tests' own.
class ContactUploadTest : public PrivateKeyringTest
{
protected:
    void SetUp() override
    {
        PrivateKeyringTest::SetUp();
        // A skip in the base SetUp leaves only that function, so it has to be asked for here
        // before the server is started.
        if (IsSkipped())
            return;
        // A fatal failure in SetUp keeps gtest from running the test body, so no test goes on
        // without a server.
        ASSERT_TRUE(server.start()) << server.failure().toStdString();
        MRVKLN_Network::setAdditionalTrustedCAFile(server.certificatePath());
        Defaults& defaults = Defaults::standard();
        // Both hosts lead to the same server, so one request list holds the uploads in their order
        // of arrival.
        defaults.setString(MRVKLN_Network::kPartnerAPIHostKey, server.address());
        defaults.setString(MRVKLN_Network::kPartnerUploadHostKey, server.address());
        defaults.setString(QAVO_ContactUpload::kPrefPhotographerKey, QStringLiteral("ann"));
        defaults.setString(QAVO_ContactUpload::kPrefLocationIDKey, QStringLiteral("L9"));
        defaults.setString(QAVO_ContactUpload::kPrefAccessCodeKey, kCode);
    }
    void TearDown() override
    {
        // A skipped test never reached the settings below, so there is nothing to undo.
        if (IsSkipped())
            return;
        // The extra certificate is set through a static function and would otherwise outlast this
        // test; the empty path withdraws it.
        MRVKLN_Network::setAdditionalTrustedCAFile({});
        for (const QString& key : {MRVKLN_Network::kPartnerAPIHostKey, MRVKLN_Network::kPartnerUploadHostKey,
                                   QAVO_ContactUpload::kPrefPhotographerKey, QAVO_ContactUpload::kPrefLocationIDKey,
                                   QAVO_ContactUpload::kPrefAccessCodeKey})
            Defaults::standard().removeObjectForKey(key);
    }

    // The record a request carried (its one multipart part, a property list).
    static QByteArray recordOf(const QavoTest::LoopbackHttpsServer::Request& request) { return request.body; }
    // Keeps the order of arrival, so one comparison covers number, order and target of the
    // requests.
    QStringList paths() const
    {
        QStringList made;
        for (const auto& request : server.requests())
            made.append(QString::fromUtf8(request.path));
        return made;
    }

    // gtest builds a new fixture object for each test, so the request list starts empty each time.
    QavoTest::LoopbackHttpsServer server;
};

} // namespace

TEST_F(ContactUploadTest, APhoneOnlySendsTheContactRecordThenThePhoneAfterAnOkStatus)
{
    // Both replies are in place before start(), because the second upload follows on the answer to
    // the first without the test taking part.
    server.setReply("/api/userdata", R"({"status":"ok","success":true})");
    server.setReply("/upload/text", R"({"status":"ok","success":true})");
    ASSERT_TRUE(QAVO_ContactUpload::start(QStringLiteral("4711"), QString(), QStringLiteral("+4917012345")));
    ASSERT_TRUE(server.waitForRequests(2));
    spinFor(200);   // no e-mail upload follows
    EXPECT_EQ(paths(), (QStringList{QStringLiteral("/api/userdata"), QStringLiteral("/upload/text")}));

    const QByteArray first = recordOf(server.requests()[0]);
    EXPECT_TRUE(first.contains("fieldphone")) << first.constData();
    EXPECT_TRUE(first.contains("+4917012345"));
    EXPECT_FALSE(first.contains("fieldemail"));
    EXPECT_TRUE(first.contains(kCode.toUtf8()));   // "keypw" goes to the partner, over https
    EXPECT_TRUE(first.contains("4711"));
    const QByteArray phone = recordOf(server.requests()[1]);
    EXPECT_TRUE(phone.contains("mobilenumber"));
    EXPECT_FALSE(phone.contains("userdata"));
    // Searched with its property list tags, since the bare word could also be part of some other
    // string in the record.
    EXPECT_FALSE(phone.contains("<key>email</key>"));
}

TEST_F(ContactUploadTest, AnyOtherReplyEndsTheUpload)
{
    server.setReply("/api/userdata", R"({"status":"refused","success":false})");
    // E-mail and phone are both given, so after an ok status more would follow; a single path in
    // the list shows that the refusal ended it.
    ASSERT_TRUE(QAVO_ContactUpload::start(QStringLiteral("4711"), QStringLiteral("a@example.org"), QStringLiteral("+4917012345")));
    ASSERT_TRUE(server.waitForRequests(1));
    spinFor(300);
    EXPECT_EQ(paths(), QStringList{QStringLiteral("/api/userdata")});
}

TEST_F(ContactUploadTest, AnHttpAddressReceivesNothing)
{
    // The same server, named as http: whatever went out would reach it.
    const QString clear = server.address().replace(QStringLiteral("https://"), QStringLiteral("http://"));
    // Each pass turns one of the two hosts into http and leaves the other on https, so neither
    // setting can go unchecked behind the other.
    for (const QString& key : {MRVKLN_Network::kPartnerAPIHostKey, MRVKLN_Network::kPartnerUploadHostKey}) {
        SCOPED_TRACE(key.toStdString());
        // Both are reset first, or the http address of the previous pass would still be there.
        Defaults::standard().setString(MRVKLN_Network::kPartnerAPIHostKey, server.address());
        Defaults::standard().setString(MRVKLN_Network::kPartnerUploadHostKey, server.address());
        Defaults::standard().setString(key, clear);
        // A new capture for each pass, so the message has to come from this pass and not from the
        // one before.
        CapturedStderr captured;
        EXPECT_FALSE(QAVO_ContactUpload::start(QStringLiteral("4711"), QStringLiteral("a@example.org"), QString()));
        const QString log = captured.text();
        EXPECT_TRUE(log.contains(QStringLiteral("is not https"))) << log.toStdString();
    }
    // Gives a request that was sent in spite of the false result time to arrive.
    spinFor(300);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(ContactUploadTest, TheAccessCodeMovesIntoTheKeyringAndIsNeverLogged)
{
    // Every level, so that no line can carry the code unseen.
    const qint64 level = Logger::logLevel();
    Logger::setLogLevel(2);
    CapturedStderr captured;
    // Writes the settings out while the code is still among them, so that the file check below
    // tests a removal and not just a value that was never written.
    ASSERT_TRUE(Defaults::standard().synchronize());
    server.setReply("/api/userdata", R"({"status":"ok","success":true})");
    // A server that echoes the record.
    server.setReply("/upload/email", R"({"status":"ok","success":true,"keypw":"K7Q2ZX"})");
    ASSERT_TRUE(QAVO_ContactUpload::start(QStringLiteral("4711"), QStringLiteral("a@example.org"), QString()));
    ASSERT_TRUE(server.waitForRequests(2));
    spinFor(200);
    const QString log = captured.text();
    // Put back before the checks, so that a fatal one among them cannot leave the raised level to
    // later tests.
    Logger::setLogLevel(level);

    EXPECT_EQ(MRVKLN_Keychain::passwordForAccount(QAVO_ContactUpload::kKeyringAccount, QAVO_ContactUpload::kKeyringService), kCode);
    EXPECT_FALSE(Defaults::standard().objectForKey(QAVO_ContactUpload::kPrefAccessCodeKey).isValid());
    // Not in any settings file, nor in a log line, while the uploads carried it.
    const QDir settings(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    const QStringList files = settings.entryList({QStringLiteral("*.plist")}, QDir::Files);
    // Without a file the loop below would check nothing and still pass.
    EXPECT_FALSE(files.isEmpty());
    for (const QString& name : files) {
        QFile file(settings.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains(kCode.toUtf8())) << name.toStdString();
    }
    // Shows that the log was captured at all; only then does the missing code in the next check
    // mean something.
    EXPECT_TRUE(log.contains(QStringLiteral("Uploaded user contact info for 4711"))) << log.toStdString();
    EXPECT_FALSE(log.contains(kCode)) << log.toStdString();
    EXPECT_TRUE(server.requests()[0].body.contains(kCode.toUtf8()));
    EXPECT_TRUE(server.requests()[1].body.contains(kCode.toUtf8()));

    // Later uploads read it from the keyring.
    EXPECT_EQ(QAVO_ContactUpload::accessCode(), kCode);
    EXPECT_EQ(QAVO_ContactUpload::record(QStringLiteral("1"), QString(), QStringLiteral("5")).value(QStringLiteral("keypw")), kCode);
}
