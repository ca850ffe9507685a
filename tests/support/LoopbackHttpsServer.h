#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class QSslServer;
class QSslSocket;

namespace QavoTest {

// An HTTPS server on 127.0.0.1 for the code under test to talk to: it makes a throw-away
// self-signed certificate for 127.0.0.1 (with the openssl command), answers every request with the
// reply set for its path (else an empty JSON object) and records the requests it read. The client
// under test trusts `certificatePath()` for the test only. It runs on the thread that made it: tests
// wait for requests with spinUntil, which runs its event loop. Requests are bounded (64 KiB of
// header, 4 MiB of body); a larger one is answered 413 and not recorded.
class LoopbackHttpsServer : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers;   // names in lower case
        QByteArray body;
    };

    static constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
    static constexpr qsizetype kMaxBodyBytes = 4 * 1024 * 1024;

    LoopbackHttpsServer();
    ~LoopbackHttpsServer() override;

    // Makes the certificate and listens on a free port; false with `failure()` saying why.
    bool start();
    QString failure() const { return m_failure; }
    quint16 port() const;
    // "https://127.0.0.1:<port>".
    QString address() const;
    // The certificate (PEM) the client must trust.
    QString certificatePath() const;

    // The JSON body answered to requests for the path (200 OK).
    void setReply(const QByteArray& path, const QByteArray& json);

    QList<Request> requests() const;
    bool waitForRequests(qsizetype count, int timeoutMs = 10000) const;

private:
    void accept(QSslSocket* socket);
    void readFrom(QSslSocket* socket);

    QTemporaryDir m_folder;
    std::unique_ptr<QSslServer> m_server;
    QString m_failure;
    QMap<QByteArray, QByteArray> m_replies;
    mutable QMutex m_mutex;
    QList<Request> m_requests;
};

} // namespace QavoTest
