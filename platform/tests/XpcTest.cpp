#include "XpcConnection.h"
#include "XpcListener.h"
#include "XpcMessage.h"

#include "HostilePlists.h"
#include "RawSocket.h"
#include "Plist.h"
#include "TestEnvironment.h"
#include "TimeScale.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QString socketIn(const QString& name)
{
    Error error;
    const QString folder = Xpc::runtimeFolder(QStringLiteral("qavo-xpc-test"), &error);
    EXPECT_FALSE(folder.isEmpty()) << error.localizedDescription().toStdString();
    return QDir(folder).filePath(name);
}

using QavoTest::rawExchange;

QByteArray frame(const QByteArray& body, quint32 length)
{
    return QavoTest::framed(body, length);
}

class EchoService
{
public:
    explicit EchoService(const QString& name) : listener(socketIn(name))
    {
        listener.setRequestHandler([](const QVariantMap& request, const Xpc::PeerCredentials& peer) {
            std::optional<QVariantMap> reply;
            const QVariant op = request.value(QStringLiteral("op"));
            // A large request is answered without echoing it: writing a list of a million items
            // back takes minutes in a sanitized build, and the answer would come after the client
            // stopped waiting.
            if (op == QStringLiteral("brief"))
                reply = QVariantMap{{QStringLiteral("keys"), qint64(request.size())}};
            else if (op != QStringLiteral("silent"))
                reply = QVariantMap{{QStringLiteral("echo"), request}, {QStringLiteral("uid"), qint64(peer.uid)}};
            return reply;
        });
    }
    XpcListener listener;
};

QVariantMap request(const QString& op = QStringLiteral("echo"))
{
    return {{QStringLiteral("op"), op}, {QStringLiteral("data"), QByteArray(100000, 'x')}};
}

} // namespace

TEST(XpcTest, RequestAndReplyTravelAsDictionaries)
{
    EchoService service(QStringLiteral("echo.sock"));
    Error error;
    ASSERT_TRUE(service.listener.resume(&error)) << error.localizedDescription().toStdString();
    EXPECT_EQ(QFileInfo(service.listener.socketPath()).permissions() & (QFile::ReadOther | QFile::WriteOther), 0);

    XpcConnection connection(service.listener.socketPath());
    int invalidated = 0;
    connection.setInvalidationHandler([&] { ++invalidated; });
    const QVariantMap reply = connection.sendMessageSync(request(), &error);
    ASSERT_FALSE(error) << error.localizedDescription().toStdString();
    EXPECT_EQ(reply.value(QStringLiteral("echo")).toMap(), request());
    EXPECT_EQ(reply.value(QStringLiteral("uid")).toLongLong(), qint64(::getuid()));
    EXPECT_EQ(invalidated, 1);

    // One request per connection.
    connection.sendMessageSync(request(), &error);
    EXPECT_TRUE(error.is(Error::kCocoaDomain, Xpc::kConnectionInvalid));

    // The asynchronous form answers on the queue given, exactly once.
    XpcConnection second(service.listener.socketPath());
    std::promise<QVariantMap> answered;
    second.sendMessage(request(QStringLiteral("again")),
                       [&](const QVariantMap& value, const Error& e) {
                           EXPECT_FALSE(e);
                           answered.set_value(value);
                       },
                       DispatchQueue::serial("xpc-test"));
    auto future = answered.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(future.get().value(QStringLiteral("echo")).toMap().value(QStringLiteral("op")).toString(),
              QStringLiteral("again"));
}

TEST(XpcTest, HostileMessagesCloseTheConnectionAndTheServiceGoesOn)
{
    EchoService service(QStringLiteral("hostile.sock"));
    ASSERT_TRUE(service.listener.resume());
    const QByteArray plist = Plist::toData(QVariantMap{{QStringLiteral("op"), QStringLiteral("x")}}, Plist::Format::Binary);
    const QByteArray array = Plist::toData(QVariantList{1, 2}, Plist::Format::Binary);
    struct Case { const char* name; QByteArray bytes; };
    const Case cases[] = {
        {"length over the cap", frame({}, Xpc::kMaxRequestLength + 1)},
        {"zero length", frame({}, 0)},
        {"not a property list", frame("garbage!", 8)},
        {"an array, not a dictionary", frame(array, quint32(array.size()))},
        {"torn message", frame(plist.left(5), quint32(plist.size()))},
        {"truncated plist", frame(plist.left(plist.size() - 4), quint32(plist.size() - 4))},
    };
    // Each is closed without a reply.
    for (const Case& c : cases)
        EXPECT_EQ(rawExchange(service.listener.socketPath(), c.bytes), QByteArray()) << c.name;
    // Lists that would expand beyond the property-list layer's limits are refused the same way; one
    // within them is answered.
    for (const QavoTest::HostilePlist& c : QavoTest::hostilePlists()) {
        const QByteArray body = QavoTest::hostilePlist(c.shape, c.size, "data", {{"op", "brief"}});
        const QByteArray answer = rawExchange(service.listener.socketPath(), frame(body, quint32(body.size())),
                                              scaledTimeoutMs(30000) / 1000);
        EXPECT_EQ(answer.isEmpty(), !c.convertible) << c.name.toStdString();
        EXPECT_NE(answer, QByteArrayLiteral("timed out")) << c.name.toStdString();
    }
    // A well-formed request is still answered.
    XpcConnection connection(service.listener.socketPath());
    Error error;
    EXPECT_FALSE(connection.sendMessageSync(request(), &error).isEmpty()) << error.localizedDescription().toStdString();
}

TEST(XpcTest, ReadMessageRefusesOversizedAndMalformedReplies)
{
    struct Case { const char* name; QByteArray bytes; qint64 code; };
    const QByteArray good = Plist::toData(QVariantMap{{QStringLiteral("a"), 1}}, Plist::Format::Binary);
    const Case cases[] = {
        {"over the cap", frame({}, 1001), Xpc::kReplyInvalid},
        {"not a dictionary", frame("bplist00", 8), Xpc::kReplyInvalid},
        {"ends early", frame(good.left(3), quint32(good.size())), Xpc::kConnectionInterrupted},
    };
    for (const Case& c : cases) {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        ASSERT_EQ(::write(pair[0], c.bytes.constData(), size_t(c.bytes.size())), c.bytes.size());
        ::close(pair[0]);
        Error error;
        EXPECT_TRUE(Xpc::readMessage(pair[1], 1000, Xpc::Clock::now() + std::chrono::seconds(10), &error).isEmpty())
            << c.name;
        EXPECT_TRUE(error.is(Error::kCocoaDomain, c.code)) << c.name << ": " << error.toLogString().toStdString();
        ::close(pair[1]);
    }
}

TEST(XpcTest, PeersOfAnotherUserAreRefused)
{
    struct Case { uid_t peer; uid_t expected; bool accepted; };
    const Case cases[] = {{1000, 1000, true}, {0, 1000, false}, {1001, 1000, false}, {uid_t(-1), uid_t(-1), false}};
    for (const Case& c : cases) {
        Xpc::PeerCredentials peer;
        peer.uid = c.peer;
        EXPECT_EQ(Xpc::isPeerAccepted(peer, c.expected), c.accepted) << c.peer << " vs " << c.expected;
    }

    // A listener that expects another uid than the caller's refuses this very process.
    EchoService service(QStringLiteral("peer.sock"));
    const uid_t other = ::getuid() + 1;
    service.listener.setPeerCheck([other](const Xpc::PeerCredentials& p) { return Xpc::isPeerAccepted(p, other); });
    ASSERT_TRUE(service.listener.resume());
    XpcConnection connection(service.listener.socketPath());
    Error error;
    EXPECT_TRUE(connection.sendMessageSync(request(), &error).isEmpty());
    EXPECT_TRUE(error.is(Error::kCocoaDomain, Xpc::kConnectionInterrupted)) << error.toLogString().toStdString();
}

TEST(XpcTest, AHungServiceEndsInTheTimeOut)
{
    XpcListener listener(socketIn(QStringLiteral("hung.sock")));
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    listener.setRequestHandler([&](const QVariantMap&, const Xpc::PeerCredentials&) {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return release; });
        return std::optional<QVariantMap>(QVariantMap{{QStringLiteral("late"), true}});
    });
    ASSERT_TRUE(listener.resume());
    XpcConnection connection(listener.socketPath());
    connection.setTimeout(0.3);
    int interrupted = 0;
    connection.setInterruptionHandler([&] { ++interrupted; });
    Error error;
    EXPECT_TRUE(connection.sendMessageSync(request(), &error).isEmpty());
    EXPECT_TRUE(error.is(Error::kPOSIXDomain, ETIMEDOUT)) << error.toLogString().toStdString();
    EXPECT_EQ(interrupted, 0);
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
}

TEST(XpcTest, InvalidateEndsAWaitingRequest)
{
    // The handler's state outlives the listener, whose end waits for the handler to return.
    std::promise<void> started;
    std::promise<void> finish;
    auto finishFuture = finish.get_future().share();
    XpcListener listener(socketIn(QStringLiteral("invalidate.sock")));
    listener.setRequestHandler([&](const QVariantMap&, const Xpc::PeerCredentials&) {
        started.set_value();
        finishFuture.wait();
        return std::optional<QVariantMap>();
    });
    const auto releaseHandler = qScopeGuard([&] { finish.set_value(); });   // also when an assertion ends the test
    ASSERT_TRUE(listener.resume());
    std::promise<Error> answered;
    auto connection = std::make_unique<XpcConnection>(listener.socketPath());
    connection->sendMessage(request(), [&](const QVariantMap&, const Error& e) { answered.set_value(e); });
    started.get_future().wait();
    connection->invalidate();
    auto future = answered.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(future.get().is(Error::kCocoaDomain, Xpc::kConnectionInvalid));
}

TEST(XpcTest, NoServiceAndNoLauncherIsAnInvalidConnection)
{
    XpcConnection connection(socketIn(QStringLiteral("nobody.sock")));
    Error error;
    EXPECT_TRUE(connection.sendMessageSync(request(), &error).isEmpty());
    EXPECT_TRUE(error.is(Error::kCocoaDomain, Xpc::kConnectionInvalid)) << error.toLogString().toStdString();

    // A launcher that starts the service lets the same request through.
    auto service = std::make_unique<EchoService>(QStringLiteral("launched.sock"));
    XpcConnection launched(service->listener.socketPath());
    int launches = 0;
    launched.setLauncher([&](Error* e) {
        ++launches;
        return service->listener.resume(e);
    });
    EXPECT_FALSE(launched.sendMessageSync(request(), &error).isEmpty()) << error.toLogString().toStdString();
    EXPECT_EQ(launches, 1);
}

TEST(XpcTest, AnIdleListenerRemovesItsSocketAndSaysSo)
{
    EchoService service(QStringLiteral("idle.sock"));
    std::promise<void> idle;
    service.listener.setIdleHandler(0.5, [&] { idle.set_value(); });
    ASSERT_TRUE(service.listener.resume());
    // A request keeps it alive; afterwards it goes idle.
    XpcConnection connection(service.listener.socketPath());
    EXPECT_FALSE(connection.sendMessageSync(request()).isEmpty());
    auto future = idle.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(QFileInfo::exists(service.listener.socketPath()));
}

TEST(XpcTest, TheRuntimeFolderIsPrivate)
{
    Error error;
    const QString folder = Xpc::runtimeFolder(QStringLiteral("qavo-private"), &error);
    ASSERT_FALSE(folder.isEmpty()) << error.toLogString().toStdString();
    struct stat info{};
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A folder open to others, or a symlink in its place, is refused.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    EXPECT_TRUE(Xpc::runtimeFolder(QStringLiteral("qavo-private"), &error).isEmpty());
    const QString link = QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath(QStringLiteral("qavo-link"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/tmp"), link));
    EXPECT_TRUE(Xpc::runtimeFolder(QStringLiteral("qavo-link"), &error).isEmpty());
}

TEST(XpcTest, AHandedOverSocketIsServedAndKeepsItsName)
{
    const QString path = socketIn(QStringLiteral("handed-over.sock"));
    QFile::remove(path);
    const auto bound = [&path](bool listening) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(path);
        std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        if (listening) {
            EXPECT_EQ(::listen(fd, 8), 0);
        }
        return fd;
    };
    // Only a listening stream socket is taken.
    {
        XpcListener notListening(bound(false));
        Error error;
        EXPECT_FALSE(notListening.resume(&error));
        EXPECT_TRUE(error.is(Error::kPOSIXDomain, ENOTSOCK)) << error.toLogString().toStdString();
        QFile::remove(path);
    }
    {
        XpcListener listener(bound(true));
        listener.setRequestHandler([](const QVariantMap& request, const Xpc::PeerCredentials&) {
            return std::optional<QVariantMap>(QVariantMap{{QStringLiteral("echo"), request}});
        });
        Error error;
        ASSERT_TRUE(listener.resume(&error)) << error.toLogString().toStdString();
        XpcConnection connection(path);
        connection.setTimeout(20.0);
        EXPECT_EQ(connection.sendMessageSync(request(), &error).value(QStringLiteral("echo")).toMap(), request());
        listener.invalidate();
    }
    // The name belongs to whoever handed the socket over.
    EXPECT_TRUE(QFileInfo::exists(path));
    QFile::remove(path);
}

TEST(XpcTest, APeerCheckDecidesWhichServiceMayAnswer)
{
    EchoService service(QStringLiteral("checked.sock"));
    Error error;
    ASSERT_TRUE(service.listener.resume(&error));
    for (const bool accepted : {false, true}) {
        XpcConnection connection(service.listener.socketPath());
        connection.setPeerCheck([accepted](const Xpc::PeerCredentials& peer) { return accepted && peer.uid == ::getuid(); });
        Error failure;
        const QVariantMap reply = connection.sendMessageSync(request(), &failure);
        EXPECT_EQ(reply.isEmpty(), !accepted);
        EXPECT_EQ(failure.is(Error::kCocoaDomain, Xpc::kConnectionInvalid), !accepted);
    }
}

namespace {

// A connected raw client; -1 when the service does not answer.
int rawConnect(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the service closes the connection within the wait (true), rather than leaving it open.
bool closedByService(int fd, int waitMs)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0)
        return false;
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

} // namespace

TEST(XpcTest, AClientThatSendsNothingIsDroppedAndOthersAreServed)
{
    EchoService service(QStringLiteral("silent-client.sock"));
    service.listener.setRequestTimeout(0.5);
    service.listener.setMaxConnections(2);
    ASSERT_TRUE(service.listener.resume());
    // Two silent clients take both places; each is dropped once its time is up.
    const int first = rawConnect(service.listener.socketPath());
    const int second = rawConnect(service.listener.socketPath());
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    // Half a message is as good as none.
    const QByteArray body = Plist::toData(request(), Plist::Format::Binary);
    const QByteArray half = frame(body, quint32(body.size())).left(body.size() / 2);
    ASSERT_EQ(::send(second, half.constData(), size_t(half.size()), MSG_NOSIGNAL), half.size());
    EXPECT_TRUE(closedByService(first, 10000));
    EXPECT_TRUE(closedByService(second, 10000));
    ::close(first);
    ::close(second);

    XpcConnection connection(service.listener.socketPath());
    Error error;
    EXPECT_FALSE(connection.sendMessageSync(request(), &error).isEmpty()) << error.toLogString().toStdString();
}

TEST(XpcTest, IdleClientsDoNotKeepOthersOut)
{
    EchoService service(QStringLiteral("idle-clients.sock"));
    // Long enough that only a new client, never the time-out, ends an idle one here.
    service.listener.setRequestTimeout(600);
    service.listener.setMaxConnections(3);
    // Clients that have sent nothing are idle at once here (by default only after a second).
    service.listener.setIdleClientGrace(0);
    ASSERT_TRUE(service.listener.resume());
    int idle[3];
    for (int& fd : idle) {
        fd = rawConnect(service.listener.socketPath());
        ASSERT_GE(fd, 0);
    }
    const auto closeAll = qScopeGuard([&idle] {
        for (int fd : idle)
            ::close(fd);
    });
    // Every place is taken by a client that sends nothing; a real client is still served, in the
    // place of the oldest idle one.
    XpcConnection connection(service.listener.socketPath());
    Error error;
    EXPECT_FALSE(connection.sendMessageSync(request(), &error).isEmpty()) << error.toLogString().toStdString();
    EXPECT_TRUE(closedByService(idle[0], 10000));
    EXPECT_FALSE(closedByService(idle[1], 50));
    EXPECT_FALSE(closedByService(idle[2], 50));
}

TEST(XpcTest, TheBytesOfAllRequestsTogetherAreCapped)
{
    EchoService service(QStringLiteral("budget.sock"));
    const QByteArray body = Plist::toData(request(), Plist::Format::Binary);
    // Room for one request, not for two.
    service.listener.setBufferLimit(quint64(body.size()) * 3 / 2);
    // Long enough that a loaded machine never drops the slow holder before it sends the rest.
    service.listener.setRequestTimeout(60);
    ASSERT_TRUE(service.listener.resume());

    // The first client announces its request and holds its share while it sends the rest slowly.
    // Which of two requests in flight gets the room depends on the order the service reads them: when
    // the holder is the one refused, it starts again, until a second request is refused while the
    // holder keeps its share.
    const QByteArray whole = frame(body, quint32(body.size()));
    int holder = -1;
    bool refused = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!refused && std::chrono::steady_clock::now() < deadline) {
        if (holder < 0) {
            holder = rawConnect(service.listener.socketPath());
            ASSERT_GE(holder, 0);
            ASSERT_EQ(::send(holder, whole.constData(), 100, MSG_NOSIGNAL), 100);
        }
        refused = rawExchange(service.listener.socketPath(), whole).isEmpty();
        if (!refused && closedByService(holder, 10)) {
            ::close(holder);
            holder = -1;
        }
    }
    EXPECT_TRUE(refused);
    // Once the first has sent the rest and been answered, the room is free again.
    ASSERT_EQ(::send(holder, whole.constData() + 100, size_t(whole.size() - 100), MSG_NOSIGNAL), whole.size() - 100);
    EXPECT_FALSE(closedByService(holder, 100));
    char buffer[4096];
    while (::recv(holder, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(holder);
    XpcConnection connection(service.listener.socketPath());
    Error error;
    EXPECT_FALSE(connection.sendMessageSync(request(), &error).isEmpty()) << error.toLogString().toStdString();
}
