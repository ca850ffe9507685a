// Power events from logind, against python3-dbusmock's logind on a private bus of this test.
#include "MRVKLN_SystemSleep.h"

#include "DbusMockBus.h"
#include "SpinUntil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>

#include <atomic>
#include <memory>
#include <mutex>

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");

// One mock logind serves the whole suite. Tests act on it through emitSignal() and judge the
// outcome by the locks that inhibitors() reads back, so they see what logind sees. The two QObject
// members are ready-made observers, new for each test.
class SystemSleep : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        bus = std::make_unique<DbusMockBus>(QStringLiteral("sleep-test"));
        ASSERT_TRUE(bus->start(kService, {QStringLiteral("--template"), QStringLiteral("logind")}));
        // Set before the first test of the suite runs, so the code under test finds the private
        // bus and not the system's logind.
        qputenv("QAVO_LOGIND_BUS_ADDRESS", bus->address().toUtf8());
    }
    static void TearDownTestSuite() { bus.reset(); }

    static QDBusConnection connection() { return bus->connection(); }

    static void emitSignal(const QString& interface, const QString& name, const QString& signature, const QVariantList& arguments)
    {
        // EmitSignal expects its arguments as an array of variants ("av"), so each value is
        // wrapped on its own and the list then goes in as one argument. prepareForSleep(true) thus
        // sends the signature "b" and a list with one variant.
        QVariantList wrapped;
        for (const QVariant& argument : arguments)
            wrapped << QVariant::fromValue(QDBusVariant(argument));
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Mock"),
                                                           QStringLiteral("EmitSignal"));
        call << interface << name << signature << QVariant::fromValue(wrapped);
        // A good reply tells only that the mock took the order to emit. The signal reaches the
        // observers later, which is why the tests spin for its effect.
        const QDBusMessage reply = connection().call(call);
        ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    }
    static void prepareForSleep(bool start)
    {
        emitSignal(QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), QStringLiteral("b"), {start});
    }
    static void idleHint(bool idle)
    {
        // The three arguments are the interface, the changed properties and the names of
        // invalidated ones. Only the signal is sent; no property is set here.
        emitSignal(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"), QStringLiteral("sa{sv}as"),
                   {QStringLiteral("org.freedesktop.login1.Manager"), QVariantMap{{QStringLiteral("IdleHint"), idle}}, QStringList{}});
    }
    // "what/mode" of every inhibitor logind holds.
    static QStringList inhibitors()
    {
        const QDBusMessage reply = connection().call(
            QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ListInhibitors")));
        // A failed call gives the same empty list as a logind that holds no lock.
        QStringList found;
        if (reply.type() != QDBusMessage::ReplyMessage)
            return found;
        // The const matters: it picks the reading overloads of beginStructure() and
        // endStructure(), where a non-const argument would pick the writing ones.
        const QDBusArgument argument = reply.arguments().value(0).value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            QString what, who, why, mode;
            uint uid = 0, pid = 0;
            argument.beginStructure();
            // The fields must be taken in the order of the reply's signature, so the unused ones
            // are read too.
            argument >> what >> who >> why >> mode >> uid >> pid;
            argument.endStructure();
            found << what + QLatin1Char('/') + mode;
        }
        argument.endArray();
        return found;
    }

    void TearDown() override
    {
        // The callbacks refer to locals of the test body, so the entries must be gone before the
        // next test emits a signal.
        for (QObject* observer : {&first, &second})
            MRVKLN_SystemSleep::removeObserver(observer);
    }

    static inline std::unique_ptr<DbusMockBus> bus;
    QObject first;
    QObject second;
};

} // namespace

// The delay lock is what holds logind back from sleeping. When it is seen gone, both blocks must
// already have run, so the count is checked at once, without another wait.
TEST_F(SystemSleep, WillSleepRunsBeforeTheSleepIsLetGo)
{
    std::atomic<int> ran{0};
    MRVKLN_SystemSleep::addObserver(&first, nullptr, [&] { ran++; }, nullptr, nullptr);
    MRVKLN_SystemSleep::addObserver(&second, nullptr, [&] { ran++; }, nullptr, nullptr);
    ASSERT_TRUE(MRVKLN_SystemSleep::sleepObject()->isRegistered());
    // The lock has to be seen first; without this, the wait for its absence below could pass
    // before anything had happened.
    ASSERT_TRUE(spinUntil([] { return inhibitors().contains(QStringLiteral("sleep/delay")); }));

    prepareForSleep(true);
    ASSERT_TRUE(spinUntil([] { return !inhibitors().contains(QStringLiteral("sleep/delay")); }));
    EXPECT_EQ(ran.load(), 2);

    std::mutex mutex;
    QStringList order;
    // Adding the same observer again replaces its blocks. The second one still has only its sleep
    // block, so it adds nothing to the order.
    MRVKLN_SystemSleep::addObserver(&first, nullptr, nullptr, [&] { std::lock_guard l(mutex); order << QStringLiteral("willWake"); },
                                    [&] { std::lock_guard l(mutex); order << QStringLiteral("didWake"); });
    prepareForSleep(false);
    // Awake again, the delay lock is taken for the next sleep.
    ASSERT_TRUE(spinUntil([] { return inhibitors().contains(QStringLiteral("sleep/delay")); }));
    std::lock_guard l(mutex);
    EXPECT_EQ(order, (QStringList{QStringLiteral("willWake"), QStringLiteral("didWake")}));
}

// Both observers are asked in every case, even when the first has already said no: the case with
// two refusals also waits for two questions.
TEST_F(SystemSleep, AnyNoVetoesTheIdleSleep)
{
    const struct { bool first; bool second; bool vetoed; } cases[] = {{true, true, false}, {true, false, true}, {false, false, true}};
    for (const auto& c : cases) {
        std::atomic<int> asked{0};
        // The answer is captured by value. Each pass replaces the blocks of the pass before, whose
        // counter no longer exists.
        MRVKLN_SystemSleep::addObserver(&first, [&, answer = c.first] { asked++; return answer; }, nullptr, nullptr, nullptr);
        MRVKLN_SystemSleep::addObserver(&second, [&, answer = c.second] { asked++; return answer; }, nullptr, nullptr, nullptr);
        idleHint(true);
        ASSERT_TRUE(spinUntil([&] { return asked.load() == 2; }));
        ASSERT_TRUE(spinUntil([&] { return inhibitors().contains(QStringLiteral("idle/block")) == c.vetoed; })) << c.first << c.second;
        // Not idle any more: the veto goes.
        idleHint(false);
        // Waiting for the lock to go gives the next case a clean start, so a veto it sees is its
        // own.
        ASSERT_TRUE(spinUntil([] { return !inhibitors().contains(QStringLiteral("idle/block")); }));
    }
}

TEST_F(SystemSleep, ADestroyedObserverDropsOut)
{
    auto observer = std::make_unique<QObject>();
    std::atomic<int> asked{0};
    MRVKLN_SystemSleep::addObserver(observer.get(), [&] { asked++; return false; }, nullptr, nullptr, nullptr);
    // The entry lists keys only for the blocks that were given, here just one.
    EXPECT_EQ(MRVKLN_SystemSleep::observers().value(observer.get()), QStringList{MRVKLN_SystemSleep::kBlockCanSleepKey});
    // Destroying the object is enough; removeObserver() is not called for it.
    observer.reset();
    EXPECT_TRUE(MRVKLN_SystemSleep::observers().isEmpty());
    idleHint(true);
    // Asked of nobody, the idle sleep is allowed.
    QDeadlineTimer settle(300);
    // No event marks a question that is not asked, so a fixed 300 ms must pass before the counter
    // means anything.
    spinUntil([&] { return settle.hasExpired(); }, 1000);
    EXPECT_EQ(asked.load(), 0);
    EXPECT_FALSE(inhibitors().contains(QStringLiteral("idle/block")));
    idleHint(false);
}

TEST_F(SystemSleep, NoBlocksRemovesTheEntry)
{
    // A null observer is accepted without an entry, so the size of 1 below comes from the second
    // call alone.
    MRVKLN_SystemSleep::addObserver(nullptr, [] { return true; }, nullptr, nullptr, nullptr);
    MRVKLN_SystemSleep::addObserver(&first, [] { return true; }, nullptr, nullptr, nullptr);
    EXPECT_EQ(MRVKLN_SystemSleep::observers().size(), 1);
    MRVKLN_SystemSleep::addObserver(&first, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(MRVKLN_SystemSleep::observers().isEmpty());
}
