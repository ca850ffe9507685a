/*
 * Sends notifications over a D-Bus session bus and checks that the right observers get them, with
 * values, names, objects and senders as expected. A recording observer stores what it is handed
 * under a mutex, and the test waits for a count before reading notes back by index. Observers are
 * registered before anything is posted, because a D-Bus signal is not kept for later subscribers.
 * The fixture's tests share the default centre and the session bus; the sender test moves that
 * centre to a private bus for its duration, and the last test leaves the centre to a helper
 * program whose bus address leads nowhere.
 */
#include "DistributedNotificationCenter.h"
#include "PrivateSessionBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>

#include <unistd.h>

namespace {

// Limits each single wait to 15 seconds, both for notifications and for the helper program, so a
// test with several waits may take longer in total.
constexpr int kDistributedTimeoutMs = 15000;

bool waitUntil(const std::function<bool()>& condition)
{
    return spinUntil(condition, kDistributedTimeoutMs);
}

// ctest runs test programs side by side on one session bus: every name a test posts carries this
// process's id, and observers of every name keep only such names.
QString ours(const QString& name)
{
    return name + QLatin1Char('.') + QString::number(QCoreApplication::applicationPid());
}

// The helper is looked up beside the test executable, so the two must be placed in the same
// directory.
QString helperPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/qavo_notification_helper");
}

// Notifications received by one observer, kept until the test ends.
class Received
{
public:
    // An empty name observes every name and a null queue means the main queue. The callback
    // captures this, so the object must stay where it was built; the mutex member already rules
    // out copying.
    Received(const QString& name, const QString& object = {}, const DispatchQueue& queue = {})
    {
        m_token = DistributedNotificationCenter::defaultCenter().addObserver(
            name, object, queue, [this, everyName = name.isEmpty()](const Notification& note) {
                // ours({}) gives just the suffix, such as ".4321" for process 4321, so a note
                // posted by a test program running alongside is dropped before it can upset the
                // counts.
                if (everyName && !note.name.endsWith(ours({})))
                    return;
                // The callback may run on a queue's own thread while the test thread reads. All
                // three lists grow under one lock, so index i refers to the same delivery in each
                // of them.
                std::lock_guard lock(m_mutex);
                m_notes.push_back(note);
                m_onMainThread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
                m_labels.push_back(DispatchQueue::currentLabel());
            });
    }
    // Removing the observer here ties the registration to the scope of the object whose address
    // the callback holds.
    ~Received() { DistributedNotificationCenter::defaultCenter().removeObserver(m_token); }

    int count()
    {
        std::lock_guard lock(m_mutex);
        return int(m_notes.size());
    }
    // Succeeds at count or more, so it cannot show that nothing extra came. Tests that need an
    // exact number check count() afterwards.
    bool waitFor(int count)
    {
        return waitUntil([&] { return this->count() >= count; });
    }
    // Returns a copy made under the lock, since a later push_back may move the stored notes. An
    // index not yet received makes at() throw, so call waitFor(i + 1) first.
    Notification note(int i)
    {
        std::lock_guard lock(m_mutex);
        return m_notes.at(i);
    }
    bool onMainThread(int i)
    {
        std::lock_guard lock(m_mutex);
        return m_onMainThread.at(i);
    }
    QByteArray label(int i)
    {
        std::lock_guard lock(m_mutex);
        return m_labels.at(i);
    }

private:
    std::mutex m_mutex;
    std::vector<Notification> m_notes;
    std::vector<bool> m_onMainThread;
    std::vector<QByteArray> m_labels;
    DistributedNotificationCenter::Token m_token;
};

class DistributedNotificationCenterTest : public testing::Test
{
protected:
    // A skip or a fatal failure here keeps the test body from running, so the bodies can take a
    // connected bus and an active centre for granted. GTEST_SKIP also returns at once, before the
    // centre is asked.
    void SetUp() override
    {
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no D-Bus session bus (scripts/test.sh or dbus-run-session provides one)";
        ASSERT_TRUE(DistributedNotificationCenter::defaultCenter().isActive());
    }
};

} // namespace

TEST_F(DistributedNotificationCenterTest, PostedValuesArriveAsPropertyListValues)
{
    Received received(ours("com.vantorel.QAVO.qavoFolder.made"));
    // The 890 milliseconds are there to show that the text form keeps fractions of a second.
    const QDateTime when = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 890), Qt::UTC);
    // The byte array is given its length because it starts with a zero byte, where a length taken
    // from the C string would be 0. The value 1 << 40 does not fit in 32 bits, so it has to travel
    // as a 64-bit integer.
    const QVariantMap userInfo = {
        {"filepath", QStringLiteral("/var/lib/QAVO")},
        {"url", QUrl::fromLocalFile("/var/lib/QAVO")},
        {"count", 42},
        {"big", qlonglong(1) << 40},
        {"ratio", 0.25},
        {"flag", true},
        {"bytes", QByteArray("\x00\x01\xff", 3)},
        {"list", QVariantList{1, QStringLiteral("two"), QVariantMap{{"three", 3.0}}}},
        {"nested", QVariantMap{{"inner", QVariantMap{{"deep", QStringLiteral("value")}}}, {"empty", QVariantMap()}}},
        {"when", when},
    };
    ASSERT_TRUE(DistributedNotificationCenter::defaultCenter().post(ours("com.vantorel.QAVO.qavoFolder.made"), {}, userInfo));
    ASSERT_TRUE(received.waitFor(1));
    const Notification note = received.note(0);
    EXPECT_EQ(note.name, ours("com.vantorel.QAVO.qavoFolder.made"));
    EXPECT_FALSE(note.object.isValid());
    // Dates and URLs travel as text; everything else as it was given.
    QVariantMap expected = userInfo;
    expected["url"] = QStringLiteral("file:///var/lib/QAVO");
    expected["when"] = QStringLiteral("2026-03-04T05:06:07.890Z");
    EXPECT_EQ(note.userInfo, expected);
    // QVariant finds an int and a qlonglong of the same value equal, so the map comparison above
    // would miss a changed integer width. The types are therefore checked on their own.
    EXPECT_EQ(note.userInfo.value("count").metaType(), QMetaType::fromType<int>());
    EXPECT_EQ(note.userInfo.value("big").metaType(), QMetaType::fromType<qlonglong>());
    EXPECT_EQ(note.userInfo.value("bytes").metaType(), QMetaType::fromType<QByteArray>());
    EXPECT_TRUE(received.onMainThread(0)) << "a null queue means the main queue";
}

TEST_F(DistributedNotificationCenterTest, ObserversFilterByNameAndObjectAndRunOnTheirQueue)
{
    // The label given here is what the callback reads back through currentLabel(), which proves
    // that the observer ran on this queue.
    DispatchQueue queue = DispatchQueue::serial("test.distributed");
    Received recorderBegan(ours("NotificationQavoVideoRecordingDidBegin"), {}, queue);
    // Same name as the observer above but limited to one object: of the two DidBegin posts below,
    // only the one from "4242" may arrive, so it is this observer's note 0.
    Received fromPid(ours("NotificationQavoVideoRecordingDidBegin"), "4242");
    Received everything({});
    auto& center = DistributedNotificationCenter::defaultCenter();
    ASSERT_TRUE(center.post(ours("NotificationQavoVideoRecordingDidBegin"), "1234"));
    ASSERT_TRUE(center.post(ours("NotificationQavoVideoRecordingDidBegin"), "4242"));
    ASSERT_TRUE(center.post(ours("NotificationQavoVideoRecordingDidEnd")));
    // The observers run on different queues, so one having its notes says nothing about the
    // others, and each is waited for separately.
    ASSERT_TRUE(everything.waitFor(3));
    ASSERT_TRUE(recorderBegan.waitFor(2));
    ASSERT_TRUE(fromPid.waitFor(1));
    EXPECT_EQ(recorderBegan.note(0).object, QVariant(QStringLiteral("1234")));
    EXPECT_EQ(recorderBegan.note(1).object, QVariant(QStringLiteral("4242")));
    EXPECT_EQ(recorderBegan.label(0), "test.distributed");
    EXPECT_EQ(fromPid.note(0).object, QVariant(QStringLiteral("4242")));
    EXPECT_EQ(everything.note(2).name, ours("NotificationQavoVideoRecordingDidEnd"));
    // Nothing else arrives: each observer gets its notifications in order, so once a marker
    // posted last has reached all three, anything unwanted would have reached them before it.
    ASSERT_TRUE(center.post(ours("NotificationQavoVideoRecordingDidBegin"), "4242"));
    ASSERT_TRUE(recorderBegan.waitFor(3));
    ASSERT_TRUE(fromPid.waitFor(2));
    ASSERT_TRUE(everything.waitFor(4));
    EXPECT_EQ(recorderBegan.count(), 3);
    EXPECT_EQ(fromPid.count(), 2);
    EXPECT_EQ(everything.count(), 4);
}

TEST_F(DistributedNotificationCenterTest, ObserverRemovedWithItsOwner)
{
    auto& center = DistributedNotificationCenter::defaultCenter();
    int owned = 0;
    auto* owner = new QObject;
    // The returned token is dropped, so deleting the owner is the only thing in this test that
    // ends the observation.
    center.addObserver(ours("qavoXNotification"), {}, DispatchQueue::main(), [&](const Notification&) { ++owned; }, owner);
    Received marker(ours("qavoXNotification"));
    ASSERT_TRUE(center.post(ours("qavoXNotification")));
    ASSERT_TRUE(marker.waitFor(1));
    // The marker shows only that its own observer was called. Running the pending events lets a
    // call still queued for the owned observer happen before the count is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(owned, 1);
    delete owner;
    ASSERT_TRUE(center.post(ours("qavoXNotification")));
    ASSERT_TRUE(marker.waitFor(2));
    // Without this, a call that wrongly outlived the owner could still be waiting in the event
    // queue and the unchanged count would prove nothing.
    QCoreApplication::processEvents();
    EXPECT_EQ(owned, 1);
}

TEST_F(DistributedNotificationCenterTest, MalformedSignalsFromOtherProgramsAreIgnored)
{
    Received received({});
    QDBusMessage wrong = QDBusMessage::createSignal(DistributedNotificationCenter::kPath,
                                                    DistributedNotificationCenter::kInterface,
                                                    DistributedNotificationCenter::kMember);
    // A well-formed signal carries two strings and a map. This one has an integer in place of the
    // object and no map, while its name would pass the observer's filter.
    wrong << ours("QavoVideoAppNotification") << 17;
    ASSERT_TRUE(QDBusConnection::sessionBus().send(wrong));
    // The valid post gives the test something to wait for, and it has to be the first note
    // recorded.
    ASSERT_TRUE(DistributedNotificationCenter::defaultCenter().post(ours("afterMalformed")));
    ASSERT_TRUE(received.waitFor(1));
    EXPECT_EQ(received.note(0).name, ours("afterMalformed"));
}

TEST_F(DistributedNotificationCenterTest, ReceivesFromAnotherProgram)
{
    Received received(ours("QavoNikonAppNotification"));
    QProcess helper;
    helper.start(helperPath(), {"post", ours("QavoNikonAppNotification"), "",
                                R"({"action": "grabimage", "senderApp": "qavovantorel", "n": {"k": [1, true]}})"});
    ASSERT_TRUE(helper.waitForFinished(kDistributedTimeoutMs)) << qPrintable(helper.errorString());
    ASSERT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().constData();
    ASSERT_TRUE(received.waitFor(1));
    // The helper takes its user info as JSON, where integers have no width, so the 1 is expected
    // as a 64-bit value.
    const QVariantMap expected = {{"action", QStringLiteral("grabimage")},
                                  {"senderApp", QStringLiteral("qavovantorel")},
                                  {"n", QVariantMap{{"k", QVariantList{qlonglong(1), true}}}}};
    EXPECT_EQ(received.note(0).userInfo, expected);
}

TEST_F(DistributedNotificationCenterTest, AnotherProgramReceivesWhatWePost)
{
    QProcess helper;
    helper.start(helperPath(), {"listen", ours("QavoVideoAppNotification")});
    ASSERT_TRUE(helper.waitForStarted(kDistributedTimeoutMs));
    // The helper prints "ready" once it listens. Posting before that line could lose the
    // notification and leave the helper waiting.
    ASSERT_TRUE(helper.waitForReadyRead(kDistributedTimeoutMs)) << helper.readAllStandardError().constData();
    ASSERT_EQ(helper.readLine().trimmed(), "ready");
    const QVariantMap userInfo = {{"action", QStringLiteral("SetCustomerID")},
                                  {"customerID", QStringLiteral("Jane")},
                                  {"senderPID", 4242},
                                  {"moviepaths", QStringList{"/m/a.mov", "/m/b.mov"}}};
    ASSERT_TRUE(DistributedNotificationCenter::defaultCenter().post(ours("QavoVideoAppNotification"), "", userInfo));
    ASSERT_TRUE(helper.waitForFinished(kDistributedTimeoutMs));
    EXPECT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().constData();
    // The "ready" line has already been consumed, so the next line of output is the JSON
    // description of the notification.
    const QJsonObject got = QJsonDocument::fromJson(helper.readLine()).object();
    EXPECT_EQ(got.value("name").toString(), ours("QavoVideoAppNotification"));
    EXPECT_EQ(got.value("object").toString(), "");
    // Passing through JSON turns the int into a 64-bit integer and the string list into a list of
    // variants, hence the different types on the expected side.
    EXPECT_EQ(got.value("userInfo").toObject().toVariantMap(),
              (QVariantMap{{"action", QStringLiteral("SetCustomerID")},
                           {"customerID", QStringLiteral("Jane")},
                           {"senderPID", qlonglong(4242)},
                           {"moviepaths", QVariantList{QStringLiteral("/m/a.mov"), QStringLiteral("/m/b.mov")}}}));
}

TEST(DistributedNotificationSender, NamedOnEachNotificationAndKnownToTheBus)
{
    PrivateSessionBus bus(QStringLiteral("sender-test-peer"));
    ASSERT_TRUE(bus.isRunning());
    auto& center = DistributedNotificationCenter::defaultCenter();
    center.setBusAddress(bus.address());
    // Locals are destroyed in reverse order: the observer goes first, then this resets the
    // centre's address, and the private bus ends last. An early return from a failed assertion
    // takes the same path.
    struct Restore { ~Restore() { DistributedNotificationCenter::defaultCenter().setBusAddress({}); } } restore;

    Received received(ours("qavoXNotification"));
    QDBusConnection peer = bus.connection();
    ASSERT_TRUE(peer.isConnected());
    const QString peerName = QStringLiteral("com.vantorel.SenderTest");
    // The well-known name is there for the ownerOfName question below. A message's sender is still
    // the connection's unique name, which baseService() returns.
    ASSERT_TRUE(peer.registerService(peerName));
    // Built by hand instead of with post(), so that it leaves through the peer's connection and
    // the centre sees a foreign sender.
    QDBusMessage signal = QDBusMessage::createSignal(DistributedNotificationCenter::kPath, DistributedNotificationCenter::kInterface,
                                                     DistributedNotificationCenter::kMember);
    signal << ours("qavoXNotification") << QString() << QVariantMap{{"status", QStringLiteral("registered")}};
    ASSERT_TRUE(peer.send(signal));
    ASSERT_TRUE(received.waitFor(1));
    EXPECT_EQ(received.note(0).sender, peer.baseService());
    EXPECT_EQ(received.note(0).userInfo.value("status").toString(), "registered");

    // Our own post travels the same bus but carries no sender.
    ASSERT_TRUE(center.post(ours("qavoXNotification")));
    ASSERT_TRUE(received.waitFor(2));
    EXPECT_TRUE(received.note(1).sender.isEmpty()) << received.note(1).sender.toStdString();

    // The questions wait for the daemon, so they are asked from a worker queue.
    struct Answers { qint64 uid = 0, pid = 0, strangerUid = 0, strangerPid = 0; QString owner, nobody; };
    // Stays empty until the worker has every answer, so the waiting thread never sees a
    // half-filled set.
    std::optional<Answers> answers;
    std::mutex mutex;
    const QString sender = received.note(0).sender;
    DispatchQueue::global().async([&, sender] {
        Answers made{center.unixUserOfSender(sender), center.processIdentifierOfSender(sender),
                     center.unixUserOfSender(QStringLiteral(":1.9999")), center.processIdentifierOfSender(QStringLiteral(":1.9999")),
                     center.ownerOfName(peerName), center.ownerOfName(QStringLiteral("com.vantorel.NobodyOwnsThis"))};
        // Locked only for the hand-over. Holding the mutex during the questions would block the
        // waiting thread, whose condition takes the same mutex.
        std::lock_guard lock(mutex);
        answers = made;
    });
    ASSERT_TRUE(waitUntil([&] { std::lock_guard lock(mutex); return answers.has_value(); }));
    EXPECT_EQ(answers->uid, qint64(getuid()));
    EXPECT_EQ(answers->pid, QCoreApplication::applicationPid());   // the peer connection is this process's
    EXPECT_EQ(answers->owner, peer.baseService());
    // An unknown sender gives -1 as user, because 0 is a real user id, that of root. For the
    // process id 0 can serve as "none".
    EXPECT_EQ(answers->strangerUid, -1);
    EXPECT_EQ(answers->strangerPid, 0);
    EXPECT_TRUE(answers->nobody.isEmpty());
}

// Uses no fixture, so it also runs where there is no session bus. The bad address is given to a
// child process, which leaves this process's own centre untouched.
TEST(DistributedNotificationCenterNoBus, PostFailsAndObserverIsInactiveWithoutCrashing)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qavo-test-bus");
    for (const QStringList& arguments : {QStringList{"post", "name", ""}, QStringList{"listen", "name"}}) {
        QProcess helper;
        helper.setProcessEnvironment(environment);
        helper.start(helperPath(), arguments);
        ASSERT_TRUE(helper.waitForFinished(kDistributedTimeoutMs));
        // A crash would show as CrashExit, so this is told apart from the orderly exit with code 1
        // checked next.
        EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(helper.exitCode(), 1) << arguments.join(' ').toStdString();
        if (arguments.first() == "listen") {
            EXPECT_EQ(helper.readAllStandardOutput().trimmed(), "inactive");
        }
        // Exactly one message is expected, so neither silence nor a repeated warning passes.
        EXPECT_EQ(helper.readAllStandardError().count("No D-Bus session bus"), 1);
    }
}
