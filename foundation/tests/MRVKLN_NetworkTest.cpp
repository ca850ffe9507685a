/*
 * Runs MRVKLN_Network against a small HTTP server in the same process and checks both the requests
 * that go out and what the reply blocks receive. The fixture points the address settings at the
 * server; a test then sets a reply, starts a request with an Outcome and waits for it. Waiting
 * runs the main thread's event loop, which is also what lets the server accept, record and answer.
 * Reply blocks arrive on another thread, so Outcome guards its fields with a mutex and has to
 * outlive the request.
 */
#include "MRVKLN_Network.h"

#include "CapturedStderr.h"
#include "Defaults.h"
#include "MRVKLN_NSBundle.h"
#include "MultipartForm.h"
#include "SpinUntil.h"
#include "Uti.h"

#include <QMutex>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/utsname.h>

namespace {

// One request as the server saw it. When tls is set the other fields stay empty, since nothing of
// a handshake is parsed.
struct RecordedRequest
{
    bool tls = false;
    QByteArray method;
    QByteArray target;   // path and query as sent
    QMap<QByteArray, QByteArray> headers;   // lower-case names
    QByteArray body;
};

// Builds a complete reply whose Content-Length follows from the body. An empty content type leaves
// that header out, so a test can also send a reply without a type.
QByteArray httpReply(int status, const QByteArray& contentType, const QByteArray& body)
{
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + " Reply\r\n";
    if (!contentType.isEmpty())
        reply += "Content-Type: " + contentType + "\r\n";
    reply += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return reply;
}

// A small HTTP/1.1 server on the loopback interface, run by the test's main thread: it records each
// request and answers with the reply the test set.
class LoopbackServer : public QObject
{
public:
    LoopbackServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so the loop takes them until
            // none is left.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            }
        });
        // Port 0 lets the system pick a free port; port() and base() report it once listening has
        // begun.
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
    }

    quint16 port() const { return m_server.serverPort(); }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }
    void setReply(const QByteArray& reply) { m_reply = reply; }
    // Returns a copy of the list, so a test that keeps one request has to copy it rather than hold
    // a reference into the temporary.
    QList<RecordedRequest> requests() const { return m_requests; }

private:
    // Runs whenever bytes arrive, which can be several times for one request. The bytes gather in
    // the socket's buffer, and nothing is recorded or answered until the headers and the announced
    // body are complete.
    void read(QTcpSocket* socket)
    {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        if (buffer.startsWith('\x16')) {   // a TLS handshake: this server speaks plain HTTP only
            RecordedRequest request;
            request.tls = true;
            m_requests.append(request);
            // Dropping the connection makes the client's handshake fail, so its reply block gets
            // an error instead of waiting for an answer.
            socket->abort();
            return;
        }
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        RecordedRequest request;
        // Splitting at the line feed leaves a carriage return on each line, which trimmed()
        // removes below.
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        // value() gives an empty array for a missing part, so a malformed request line does not
        // stop the test program.
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines.at(i).indexOf(':');
            if (colon > 0)
                request.headers.insert(lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
        }
        // A GET carries no length header; the default of 0 makes it complete as soon as its
        // headers are.
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        // The 4 is the length of the blank-line separator that indexOf() found.
        if (buffer.size() < headerEnd + 4 + length)
            return;
        request.body = buffer.mid(headerEnd + 4, length);
        // Recorded before the answer is written, so a test that has received its reply finds the
        // request in the list.
        m_requests.append(request);
        socket->write(m_reply);
        // Closes only after the pending reply has been written; abort() would throw it away.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QByteArray m_reply = httpReply(200, "application/json", "{}");
    // Sockets stay alive as long as the server object, so a pointer is not reused and a buffer
    // holds the bytes of one connection.
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<RecordedRequest> m_requests;
};

// What a reply block received; filled on the client's callback thread.
struct Outcome
{
    QMutex mutex;
    // A count and not a flag, so that tests can tell one call of the block from two.
    int calls = 0;
    QVariant result;
    Error error;
    bool onMainThread = false;

    // The block keeps a pointer to this object, so an Outcome must not go out of scope before its
    // request has been answered.
    MRVKLN_Network::Reply reply()
    {
        return [this](const QVariant& result, const Error& error) {
            QMutexLocker lock(&mutex);
            ++calls;
            this->result = result;
            this->error = error;
            // Has to be noted inside the block, the only place where the current thread is the one
            // that delivers the reply.
            onMainThread = QThread::currentThread() == qApp->thread();
        };
    }
    // Wraps the map in a QVariant and hands it to reply(), so locking and counting happen in one
    // place. Even an empty map then counts as a valid result, which is why such tests compare
    // toMap() instead of asking isValid().
    MRVKLN_Network::DictionaryReply dictionaryReply()
    {
        return [this](const QVariantMap& result, const Error& error) { reply()(result, error); };
    }
    // Spins the event loop instead of blocking, because the server answers on this same thread and
    // a blocked thread would never serve the request. The lock is held only while the count is
    // read, so the block can get in between checks.
    bool wait()
    {
        return spinUntil([this] {
            QMutexLocker lock(&mutex);
            return calls > 0;
        }, 30000);
    }
};

class MRVKLN_NetworkTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The server is a member and already listening here, so its port is known. The /base path
        // lets tests see that request paths are appended to the configured one.
        Defaults::standard().setString(MRVKLN_Network::kServerURLKey, server.base() + QStringLiteral("/base"));
        // The query is there to be dropped: the custom information test expects the bare /info.
        Defaults::standard().setString(MRVKLN_Network::kUploadURLKey, server.base() + QStringLiteral("/info?drop=1"));
        Defaults::standard().setString(MRVKLN_Network::kPartnerAPIHostKey, server.base());
        Defaults::standard().setString(MRVKLN_Network::kPartnerUploadHostKey, server.base());
    }
    // The settings are shared by the whole process and name a port that closes with this fixture,
    // so they are removed again.
    void TearDown() override
    {
        for (const QString& key : {MRVKLN_Network::kServerURLKey, MRVKLN_Network::kUploadURLKey,
                                   MRVKLN_Network::kPartnerAPIHostKey, MRVKLN_Network::kPartnerUploadHostKey})
            Defaults::standard().removeObjectForKey(key);
    }

    LoopbackServer server;
};

} // namespace

TEST_F(MRVKLN_NetworkTest, UserAgentHasTheSystemsFormat)
{
    utsname name{};
    ASSERT_EQ(uname(&name), 0);
    // The four values are put in by one call to arg(), so a percent sign inside one of them is not
    // taken for another marker. They are escaped because the dots of a version would otherwise
    // match any character; the system version and the locale are matched only by their shape.
    const QString expected = QStringLiteral("^%1/%2\\(%3\\) \\(%4; macOS [^;]+ ; [A-Za-z_-]+\\)$")
                                 .arg(QRegularExpression::escape(QString::fromLocal8Bit(program_invocation_short_name)),
                                      QRegularExpression::escape(MRVKLN_NSBundle::shortVersion()),
                                      QRegularExpression::escape(MRVKLN_NSBundle::bundleVersion()),
                                      QRegularExpression::escape(QString::fromLatin1(name.machine)));
    EXPECT_TRUE(QRegularExpression(expected).match(MRVKLN_Network::useragent()).hasMatch())
        << qPrintable(MRVKLN_Network::useragent()) << " against " << qPrintable(expected);

    server.setReply(httpReply(200, "text/xml", "<response><status>ok</status></response>"));
    Outcome outcome;
    MRVKLN_Network::searchGroupCodeOrUserID(QStringLiteral("A1"), outcome.reply());
    ASSERT_TRUE(outcome.wait());
    ASSERT_EQ(server.requests().size(), 1);
    // Checks the header that was really sent, not just the string that useragent() builds.
    EXPECT_EQ(server.requests().first().headers.value("user-agent"), MRVKLN_Network::useragent().toUtf8());
}

TEST_F(MRVKLN_NetworkTest, GroupCodeRequestsReachTheirPathsWithTheirQueryItems)
{
    struct Case { std::function<void(const MRVKLN_Network::Reply&)> call; QByteArray target; };
    // Without user IDs, addUserID sends the group code itself as the IDs, while
    // makeGroupCodeForUserIDs sends the text "<null>" in escaped form. Commas between IDs stay as
    // they are, but the &, = and # of a scanned code become %26, %3D and %23.
    const Case cases[] = {
        {[](auto reply) { MRVKLN_Network::searchGroupCodeOrUserID(QStringLiteral("A1"), reply); },
         "/base/transit/search?id=A1"},
        {[](auto reply) { MRVKLN_Network::addUserID(QStringLiteral("A1,B2"), QStringLiteral("G7"), reply); },
         "/base/transit/add?code=G7&ids=A1,B2"},
        {[](auto reply) { MRVKLN_Network::addUserID(QString(), QStringLiteral("G7"), reply); },
         "/base/transit/add?code=G7&ids=G7"},
        {[](auto reply) { MRVKLN_Network::makeGroupCodeForUserIDs(QString(), reply); },
         "/base/transit/create?ids=%3Cnull%3E"},
        // A scanned code cannot add query items of its own.
        {[](auto reply) { MRVKLN_Network::searchGroupCodeOrUserID(QStringLiteral("A1&id=B2#x"), reply); },
         "/base/transit/search?id=A1%26id%3DB2%23x"},
    };
    // The cases share one reply because only their requests differ; the charset after the content
    // type must not disturb its recognition.
    server.setReply(httpReply(200, "text/xml; charset=utf-8",
                              "<response><status>ok</status><code>G7</code>"
                              "<groupcodes><item>A1</item><item>B2</item></groupcodes></response>"));
    int index = 0;
    for (const Case& c : cases) {
        Outcome outcome;
        c.call(outcome.reply());
        ASSERT_TRUE(outcome.wait());
        // The server keeps the requests of earlier cases, so the count grows by one each time and
        // the newest entry is at index.
        ASSERT_EQ(server.requests().size(), index + 1);
        const RecordedRequest request = server.requests().at(index++);
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, c.target);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_FALSE(outcome.onMainThread);
        EXPECT_TRUE(outcome.error.isNull()) << qPrintable(outcome.error.toLogString());
        // The root element's name does not appear in the map: its children become entries, and the
        // repeated item elements become a list.
        EXPECT_EQ(outcome.result.toMap(),
                  (QVariantMap{{QStringLiteral("status"), QStringLiteral("ok")},
                               {QStringLiteral("code"), QStringLiteral("G7")},
                               {QStringLiteral("groupcodes"), QVariantList{QStringLiteral("A1"), QStringLiteral("B2")}}}));
    }
}

TEST_F(MRVKLN_NetworkTest, GroupCodeRepliesThatFail)
{
    // hasResult tells whether the parsed body reaches the block along with the error.
    struct Case { QByteArray reply; qint64 code; QString domain; const char* descriptionPart; bool hasResult; };
    // An empty body is reported before the HTTP status, so a 503 without data gives -111 and not
    // the status error. With a readable body the result is handed over as well: a 500 gives the
    // status error, and a status of ERROR inside a 200 reply gives -11 with the server's own
    // message and the address.
    const Case cases[] = {
        {httpReply(200, "text/plain", "hello"), -11, Error::kCocoaDomain, "unexpected content type text/plain", false},
        {httpReply(200, "text/xml", ""), -111, Error::kCocoaDomain, "unexpected data length 0", false},
        {httpReply(200, "text/xml", "<response><status>ERROR</status><message>no such code</message></response>"), -11,
         Error::kCocoaDomain, "no such code\n\n(URL:http://127.0.0.1", true},
        {httpReply(500, "text/xml", "<response><status>busy</status></response>"), MRVKLN_Network::kHTTPStatusErrorCode,
         Error::kURLDomain, "500", true},
        {httpReply(503, "text/xml", ""), -111, Error::kCocoaDomain, "unexpected data length", false},
    };
    for (const Case& c : cases) {
        server.setReply(c.reply);
        Outcome outcome;
        MRVKLN_Network::searchGroupCodeOrUserID(QStringLiteral("A1"), outcome.reply());
        ASSERT_TRUE(outcome.wait());
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_TRUE(outcome.error.is(c.domain, c.code)) << qPrintable(outcome.error.toLogString());
        EXPECT_TRUE(outcome.error.localizedDescription().contains(QString::fromUtf8(c.descriptionPart)))
            << qPrintable(outcome.error.localizedDescription());
        EXPECT_EQ(outcome.result.isValid(), c.hasResult);
    }
    // The status error carries the status and what the server said.
    server.setReply(httpReply(500, "text/xml", "<response><status>busy</status></response>"));
    Outcome failed;
    MRVKLN_Network::searchGroupCodeOrUserID(QStringLiteral("A1"), failed.reply());
    ASSERT_TRUE(failed.wait());
    EXPECT_EQ(failed.error.userInfoValue(MRVKLN_Network::kStatusCodeKey).toLongLong(), 500);
    EXPECT_EQ(failed.error.userInfoValue(MRVKLN_Network::kBodyKey).toMap().value(QStringLiteral("status")),
              QVariant(QStringLiteral("busy")));
}

TEST_F(MRVKLN_NetworkTest, NoServerGivesTheUnexpectedResponseError)
{
    quint16 closedPort = 0;
    {
        // The probe binds a free port and releases it at the end of the scope, which leaves an
        // address where nothing listens.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    Defaults::standard().setString(MRVKLN_Network::kServerURLKey, QStringLiteral("http://127.0.0.1:%1").arg(closedPort));
    Outcome outcome;
    MRVKLN_Network::searchGroupCodeOrUserID(QStringLiteral("A1"), outcome.reply());
    ASSERT_TRUE(outcome.wait());
    EXPECT_TRUE(outcome.error.is(Error::kCocoaDomain, -1111)) << qPrintable(outcome.error.toLogString());
    // The transport error is kept inside the general one, so the cause can still be read.
    ASSERT_TRUE(outcome.error.underlyingError());
    EXPECT_EQ(outcome.error.underlyingError()->domain(), Error::kURLDomain);
}

TEST_F(MRVKLN_NetworkTest, HttpsBaseAddressStaysHttps)
{
    // The server speaks no TLS but recognises the first byte of a handshake, which is enough to
    // see which scheme the client used.
    Defaults::standard().setString(MRVKLN_Network::kServerURLKey,
                                   QStringLiteral("https://127.0.0.1:%1/base").arg(server.port()));
    Outcome outcome;
    MRVKLN_Network::searchGroupCodeOrUserID(QStringLiteral("A1"), outcome.reply());
    ASSERT_TRUE(outcome.wait());
    // Exactly one request also shows that the failed handshake was not followed by a second try
    // over plain HTTP.
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(server.requests().first().tls) << "the request went out in the clear";
    EXPECT_FALSE(outcome.error.isNull());

    // The custom information too; an address without a scheme is https as well.
    Defaults::standard().setString(MRVKLN_Network::kUploadURLKey,
                                   QStringLiteral("https://127.0.0.1:%1/info").arg(server.port()));
    Outcome upload;
    MRVKLN_Network::uploadCustomInfo({{QStringLiteral("name"), QStringLiteral("Ann")}}, upload.reply());
    ASSERT_TRUE(upload.wait());
    Defaults::standard().setString(MRVKLN_Network::kServerURLKey, QStringLiteral("127.0.0.1:%1").arg(server.port()));
    Outcome bare;
    MRVKLN_Network::searchGroupCodeOrUserID(QStringLiteral("A1"), bare.reply());
    ASSERT_TRUE(bare.wait());
    // The requests were made one after the other, so entry 1 is the custom information and entry 2
    // the address without a scheme.
    ASSERT_EQ(server.requests().size(), 3);
    EXPECT_TRUE(server.requests().at(1).tls);
    EXPECT_TRUE(server.requests().at(2).tls);
}

TEST_F(MRVKLN_NetworkTest, CustomInformationIsPostedAsJSON)
{
    // Empty information still calls the block once, with neither result nor error, and nothing is
    // sent.
    Outcome empty;
    MRVKLN_Network::uploadCustomInfo({}, empty.reply());
    ASSERT_TRUE(empty.wait());
    EXPECT_EQ(empty.calls, 1);
    EXPECT_FALSE(empty.result.isValid());
    EXPECT_TRUE(empty.error.isNull());
    EXPECT_TRUE(server.requests().isEmpty());

    server.setReply(httpReply(200, "text/json", "{\"accepted\":true}"));
    Outcome outcome;
    MRVKLN_Network::uploadCustomInfo({{QStringLiteral("site"), QStringLiteral("a/b")}}, outcome.reply());
    ASSERT_TRUE(outcome.wait());
    ASSERT_EQ(server.requests().size(), 1);
    const RecordedRequest request = server.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/info");
    EXPECT_EQ(request.headers.value("content-type"), "application/json");
    // The slash is escaped in the JSON text: the body on the wire reads a\/b.
    EXPECT_EQ(request.body, "{\"site\":\"a\\/b\"}");
    EXPECT_TRUE(outcome.error.isNull());
    EXPECT_EQ(outcome.result.toMap().value(QStringLiteral("accepted")), QVariant(true));
}

TEST_F(MRVKLN_NetworkTest, ContactUploadsAreMultipartPosts)
{
    // An empty errorDomain means that no error is expected.
    struct Case { QByteArray reply; QVariantMap result; QString errorDomain; qint64 errorCode; };
    // A login failure is recognised by its message although the HTTP status is 200. A 500 still
    // hands over the parsed map beside the error, XML replies are read like JSON ones, and a reply
    // with neither type nor body counts as success with an empty map, unlike in the group code
    // requests.
    const Case cases[] = {
        {httpReply(200, "application/json", "{\"success\": true}"), {{QStringLiteral("success"), true}}, {}, 0},
        {httpReply(200, "application/json", "{\"message\": \"user login authentication failure\"}"), {},
         QStringLiteral("com.vantorel.error.athentication"), 3},
        {httpReply(200, "text/xml", "<reply><status>OK</status><msg>stored</msg></reply>"),
         {{QStringLiteral("status"), QStringLiteral("OK")}, {QStringLiteral("msg"), QStringLiteral("stored")}}, {}, 0},
        {httpReply(500, "application/json", "{\"success\": true}"), {{QStringLiteral("success"), true}},
         Error::kURLDomain, MRVKLN_Network::kHTTPStatusErrorCode},
        {httpReply(200, {}, {}), {}, {}, 0},
    };
    const QVariantMap contact{{QStringLiteral("email"), QStringLiteral("ann@example.com")}};
    int index = 0;
    for (const Case& c : cases) {
        server.setReply(c.reply);
        Outcome outcome;
        MRVKLN_Network::session().sendUserData(contact, outcome.dictionaryReply());
        ASSERT_TRUE(outcome.wait());
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_FALSE(outcome.onMainThread);
        EXPECT_EQ(outcome.result.toMap(), c.result) << index;
        if (c.errorDomain.isEmpty())
            EXPECT_TRUE(outcome.error.isNull()) << qPrintable(outcome.error.toLogString());
        else
            EXPECT_TRUE(outcome.error.is(c.errorDomain, c.errorCode)) << qPrintable(outcome.error.toLogString());
        ++index;
    }
    // The contact is the same in each case, so the form of the request is checked on the first one
    // only.
    const RecordedRequest request = server.requests().first();
    EXPECT_EQ(request.target, "/api/userdata");
    EXPECT_EQ(request.headers.value("content-type"), "multipart/form-data; boundary=0xKhTmLbOuNdArY");
    EXPECT_EQ(request.headers.value("accept"), "application/json");
    EXPECT_TRUE(request.body.startsWith("\r\n--0xKhTmLbOuNdArY\r\nContent-Disposition: form-data; name=\"datafile\"; "
                                        "filename=\"data\"\r\nContent-Type: application/xml\r\n\r\n<?xml"));
    EXPECT_TRUE(request.body.contains("<email>ann@example.com</email>"));

    server.setReply(httpReply(200, "application/json", "{\"success\": true}"));
    Outcome email;
    // Both uploads are under way at once, so each needs an Outcome of its own.
    MRVKLN_Network::session().sendUserEmail(contact, email.dictionaryReply());
    Outcome phone;
    MRVKLN_Network::session().sendUserPhone(contact, phone.dictionaryReply());
    ASSERT_TRUE(email.wait());
    ASSERT_TRUE(phone.wait());
    QList<QByteArray> targets;
    // Skips the requests of the loop above, as index now equals the number of cases.
    for (const RecordedRequest& r : server.requests().mid(index))
        targets.append(r.target);
    // The two may arrive in either order, so the paths are sorted before they are compared.
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (QList<QByteArray>{"/upload/email", "/upload/text"}));
}

TEST_F(MRVKLN_NetworkTest, PartnerUploadsWithoutTheirAddressAreRefused)
{
    // Undoes what SetUp stored, leaving these uploads without an address.
    for (const QString& key : {MRVKLN_Network::kUploadURLKey, MRVKLN_Network::kPartnerAPIHostKey,
                               MRVKLN_Network::kPartnerUploadHostKey})
        Defaults::standard().removeObjectForKey(key);
    const QVariantMap contact{{QStringLiteral("email"), QStringLiteral("ann@example.com")}};
    struct Case { const char* what; std::function<void(Outcome&)> call; QString key; };
    const Case cases[] = {
        {"user data", [&](Outcome& o) { MRVKLN_Network::session().sendUserData(contact, o.dictionaryReply()); },
         MRVKLN_Network::kPartnerAPIHostKey},
        {"e-mail", [&](Outcome& o) { MRVKLN_Network::session().sendUserEmail(contact, o.dictionaryReply()); },
         MRVKLN_Network::kPartnerUploadHostKey},
        {"phone", [&](Outcome& o) { MRVKLN_Network::session().sendUserPhone(contact, o.dictionaryReply()); },
         MRVKLN_Network::kPartnerUploadHostKey},
        {"custom information", [](Outcome& o) { MRVKLN_Network::uploadCustomInfo({{QStringLiteral("a"), 1}}, o.reply()); },
         MRVKLN_Network::kUploadURLKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Has to exist before the call, so that the line logged by the refusal is captured.
        CapturedStderr captured;
        Outcome outcome;
        c.call(outcome);
        ASSERT_TRUE(outcome.wait());
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_FALSE(outcome.onMainThread);
        // The refusal comes through the reply block on the callback thread, just as a network
        // error would, and names the missing setting.
        EXPECT_TRUE(outcome.error.is(Error::kURLDomain, MRVKLN_Network::kPartnerUnsetCode)) << qPrintable(outcome.error.toLogString());
        EXPECT_TRUE(outcome.error.localizedDescription().contains(c.key));
        EXPECT_TRUE(captured.text().contains(c.key)) << "the refusal is logged";
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(MRVKLN_NetworkTest, FormWithAPartThatCannotBeWrittenIsNotPosted)
{
    // The first part claims to be XML but holds a plain string. The second could be written, yet
    // the form is refused as a whole and not sent without its first part.
    const QList<MultipartFormPart> parts{
        MultipartFormPart(QStringLiteral("datafile"), QStringLiteral("data"), Uti::kXML, QStringLiteral("not a dictionary")),
        MultipartFormPart(QStringLiteral("note"), {}, Uti::kText, QStringLiteral("fine"))};
    Outcome outcome;
    MRVKLN_Network::session().sendMultipartForm(parts, QUrl(server.base() + QStringLiteral("/upload")), outcome.reply());
    ASSERT_TRUE(outcome.wait());
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.onMainThread);
    EXPECT_TRUE(outcome.error.is(Error::kCocoaDomain, MultipartForm::kUnwritablePartCode)) << qPrintable(outcome.error.toLogString());
    EXPECT_FALSE(outcome.result.isValid());
    // No request is expected, so there is nothing to wait for; this pause gives one sent by
    // mistake time to reach the server.
    spinFor(200);
    EXPECT_TRUE(server.requests().isEmpty());
}
