// Reachability of a host, probed on loopback: a listening port, a closed port, a file URL.
#include "MRVKLN_Reacher.h"

#include <gtest/gtest.h>

#include <QTcpServer>

#include <condition_variable>
#include <mutex>

namespace {

// A port that was listening a moment ago and is closed now.
quint16 closedPort()
{
    // No port is given to listen(), so the system picks a free one.
    QTcpServer server;
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
    // Has to be read before close(), since a server that is not listening reports port 0.
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// Gathers answers that may arrive on another thread. The waiting side blocks without running an
// event loop, so an answer that needed this thread's loop would not get through.
struct Reports
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> values;

    void add(bool reachable)
    {
        std::lock_guard lock(mutex);
        values.push_back(reachable);
        changed.notify_all();
    }
    bool waitFor(size_t count)
    {
        std::unique_lock lock(mutex);
        // The predicate is tested before sleeping, so an answer that came early is not missed, and
        // again after a spurious wakeup. After ten seconds the result is false if the count is
        // still short.
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return values.size() >= count; });
    }
};

} // namespace

TEST(MRVKLN_Reacher, ReportsWhetherTheHostsPortAnswers)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const struct { quint16 port; bool reachable; } cases[] = {{server.serverPort(), true}, {closedPort(), false}};
    for (const auto& c : cases) {
        const QUrl url(QStringLiteral("smb://127.0.0.1:%1/share").arg(c.port));
        // Declared before the reacher so that it is destroyed after it; the callback holds a
        // reference to it.
        Reports reports;
        auto reacher = MRVKLN_Reacher::reachForHostAtURL(url, [&](bool reachable) { reports.add(reachable); });
        ASSERT_TRUE(reacher);
        ASSERT_TRUE(reports.waitFor(1));
        EXPECT_EQ(reports.values.front(), c.reachable) << c.port;
        EXPECT_EQ(reacher->canReachNow(), c.reachable) << c.port;
    }
}

TEST(MRVKLN_Reacher, SplitBlocksGetOnlyTheirAnswer)
{
    Reports can, cannot;
    // The first block takes a positive answer and the second a negative one. The port is closed,
    // so only the second may be called.
    auto reacher = MRVKLN_Reacher::reachForHostAtURL(QUrl(QStringLiteral("afp://127.0.0.1:%1/").arg(closedPort())),
                                                     [&](bool r) { can.add(r); }, [&](bool r) { cannot.add(r); });
    ASSERT_TRUE(reacher);
    ASSERT_TRUE(cannot.waitFor(1));
    EXPECT_FALSE(cannot.values.front());
    EXPECT_TRUE(can.values.empty());
}

TEST(MRVKLN_Reacher, NoHostNoReacher)
{
    // A file URL names no host, so there is nothing to probe and the returned pointer is empty.
    EXPECT_FALSE(MRVKLN_Reacher::reachForHostAtURL(QUrl::fromLocalFile(QStringLiteral("/srv/Shared")), [](bool) {}));
    EXPECT_FALSE(MRVKLN_Reacher::reachForHostAtURL(QUrl(), [](bool) {}));
}

TEST(MRVKLN_Reacher, PortFromTheURLOrItsScheme)
{
    // A port written in the URL wins over the scheme's default: 1445 stands instead of 445. A
    // scheme without a known default gives 0.
    const struct { const char* url; int port; } cases[] = {
        {"smb://server/share", 445}, {"afp://server/", 548}, {"nfs://server/x", 2049},
        {"smb://server:1445/share", 1445}, {"vnc://server", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(MRVKLN_Reacher::portForURL(QUrl(QString::fromUtf8(c.url))), c.port) << c.url;
}

TEST(MRVKLN_Reacher, NameResolutionAloneForSchemesWithoutAPort)
{
    // Port 0 asks for name resolution without a connection. The top-level name "invalid" is
    // reserved and does not resolve.
    EXPECT_TRUE(MRVKLN_Reacher::probe(QStringLiteral("localhost"), 0, 5000));
    EXPECT_FALSE(MRVKLN_Reacher::probe(QStringLiteral("no-such-host.invalid"), 0, 5000));
}
