/*
 * Answers HTTPS requests on the loopback address and keeps a record of what clients send. start()
 * has openssl make the key and certificate, hands both to a QSslServer and listens; each
 * connection then goes to accept(), which ties its incoming data to readFrom(). That method
 * gathers bytes in a property of the socket until a request is complete, records it under the
 * mutex and answers from the reply table. All this is driven by the event loop, so a reply has to
 * be set before its request is read, and a waiting test has to keep the loop running.
 */
#include "LoopbackHttpsServer.h"

#include "RunProcess.h"
#include "SpinUntil.h"

#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

namespace QavoTest {

// Constructor and destructor are defined here because the header only forward-declares QSslServer,
// and unique_ptr needs the complete type to destroy it.
LoopbackHttpsServer::LoopbackHttpsServer() = default;

LoopbackHttpsServer::~LoopbackHttpsServer()
{
    if (m_server)
        m_server->close();
}

bool LoopbackHttpsServer::start()
{
    if (!m_folder.isValid()) {
        m_failure = QStringLiteral("no temporary folder for the certificate");
        return false;
    }
    const QString key = m_folder.filePath(QStringLiteral("key.pem"));
    const QString certificate = certificatePath();
    // One run writes both files. -nodes leaves the key unencrypted, so QSslKey can read it without
    // a passphrase, and the IP in subjectAltName is what clients compare with the address they
    // connect to.
    const ProcessResult made = runProcess(
        QStringLiteral("openssl"),
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
         QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
         QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate});
    if (!made.succeeded()) {
        m_failure = QStringLiteral("openssl could not make the certificate: %1").arg(QString::fromUtf8(made.standardError));
        return false;
    }
    QFile keyFile(key);
    QFile certificateFile(certificate);
    if (!keyFile.open(QIODevice::ReadOnly) || !certificateFile.open(QIODevice::ReadOnly)) {
        m_failure = QStringLiteral("the certificate files cannot be read");
        return false;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
    configuration.setLocalCertificate(QSslCertificate(certificateFile.readAll()));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server = std::make_unique<QSslServer>();
    m_server->setSslConfiguration(configuration);
    // One signal may stand for several waiting connections, so the queue is drained until it
    // returns null. The cast holds because QSslServer creates its sockets as QSslSocket.
    connect(m_server.get(), &QSslServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* socket = m_server->nextPendingConnection())
            accept(static_cast<QSslSocket*>(socket));
    });
    // Port 0 lets the system choose a free port, which port() then reports.
    if (!m_server->listen(QHostAddress::LocalHost, 0)) {
        m_failure = QStringLiteral("cannot listen on 127.0.0.1: %1").arg(m_server->errorString());
        return false;
    }
    return true;
}

quint16 LoopbackHttpsServer::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

QString LoopbackHttpsServer::address() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(port());
}

QString LoopbackHttpsServer::certificatePath() const
{
    return m_folder.filePath(QStringLiteral("certificate.pem"));
}

void LoopbackHttpsServer::setReply(const QByteArray& path, const QByteArray& json)
{
    // The key is the path without its query, as readFrom() strips that before the look-up. Setting
    // a path again replaces its earlier reply.
    m_replies.insert(path, json);
}

QList<LoopbackHttpsServer::Request> LoopbackHttpsServer::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

bool LoopbackHttpsServer::waitForRequests(qsizetype count, int timeoutMs) const
{
    return spinUntil([&] { return requests().size() >= count; }, timeoutMs);
}

void LoopbackHttpsServer::accept(QSslSocket* socket)
{
    socket->setParent(this);
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { readFrom(socket); });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
}

void LoopbackHttpsServer::readFrom(QSslSocket* socket)
{
    QByteArray buffered = socket->property("buffered").toByteArray() + socket->readAll();
    auto answer = [socket](const QByteArray& status, const QByteArray& body) {
        socket->write("HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // Closes only after the pending bytes are written, so each connection carries one request.
        socket->disconnectFromHost();
    };
    const qsizetype headerEnd = buffered.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        if (buffered.size() > kMaxHeaderBytes)
            answer("431 Request Header Fields Too Large", "{}");
        else
            socket->setProperty("buffered", buffered);
        return;
    }
    Request request;
    const QList<QByteArray> lines = buffered.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    bool numeric = false;
    const qint64 length = request.headers.value("content-length", "0").toLongLong(&numeric);
    if (!numeric || length < 0 || length > kMaxBodyBytes) {
        answer("413 Payload Too Large", "{}");
        return;
    }
    // The 4 is the blank line's "\r\n\r\n": with headerEnd 100 and length 20, the request is
    // complete at 124 bytes.
    if (buffered.size() - headerEnd - 4 < length) {
        socket->setProperty("buffered", buffered);
        return;
    }
    request.body = buffered.mid(headerEnd + 4, length);
    socket->setProperty("buffered", QByteArray());
    // A request for "/jobs?page=2" gets the reply set for "/jobs", while the recorded path keeps
    // the query.
    const QByteArray path = request.path.left(request.path.indexOf('?') < 0 ? request.path.size() : request.path.indexOf('?'));
    {
        QMutexLocker lock(&m_mutex);
        m_requests.append(request);
    }
    answer("200 OK", m_replies.value(path, "{}"));
}

} // namespace QavoTest
