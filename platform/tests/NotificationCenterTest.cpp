/*
 * Posts notifications to a NotificationCenter and checks which observers run, on which thread and
 * how often. The observers are lambdas that write to locals of the test, so each test reads those
 * locals only once delivery is known to be over. Without a queue that is when post returns; a
 * worker queue is awaited through a DispatchGroup, and the main queue by turning the event loop in
 * spinNotificationsUntil. Later tests remove observers by token or owner and change the centre
 * from inside a running observer.
 */
#include "DispatchGroup.h"
#include "NotificationCenter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

namespace {

constexpr int kTimeoutMs = 10000;

// Call it on the main thread, where turning the event loop delivers what was queued there. The
// condition is checked before the first wait, so one that already holds returns true without
// handling an event.
bool spinNotificationsUntil(const std::function<bool()>& condition)
{
    // WaitForMoreEvents sleeps until an event arrives. The 5 ms timer supplies one, so the
    // condition and the deadline are looked at again even when no delivery comes; without it a
    // lost notification would hang the test.
    QTimer tick;
    tick.start(5);
    QDeadlineTimer deadline(kTimeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace

TEST(NotificationCenter, ObserversWithoutQueueRunInsidePostOnThePostingThread)
{
    NotificationCenter center;
    QObject window;
    QObject otherWindow;
    struct Seen
    {
        QString observer;
        QString name;
    };
    std::vector<Seen> seen;
    // The returned lambda takes the observer's name by value, since the parameter is gone once
    // record returns, while the list is shared by reference.
    const auto record = [&](const QString& observer) {
        return [&, observer](const Notification& note) { seen.push_back({observer, note.name}); };
    };
    center.addObserver("QAVO_barcodeDetected", {}, {}, record("any object"));
    center.addObserver("QAVO_barcodeDetected", QStringLiteral("123"), {}, record("string 123"));
    center.addObserver("willClose", QVariant::fromValue(&window), {}, record("window"));
    center.addObserver({}, {}, {}, record("every name"));
    // A number filter compares by value across types: false, 0 and 0.0 all match this one, but the
    // string "0" does not. In the same way the number 123 does not match the string "123".
    center.addObserver("ShowExpertFeaturesDidChange", qlonglong(0), {}, record("number 0"));

    struct Case
    {
        QString name;
        QVariant object;
        std::vector<QString> observers;
    };
    const std::vector<Case> cases = {
        {"QAVO_barcodeDetected", QStringLiteral("123"), {"any object", "string 123", "every name"}},
        {"QAVO_barcodeDetected", QStringLiteral("456"), {"any object", "every name"}},
        {"QAVO_barcodeDetected", {}, {"any object", "every name"}},
        {"QAVO_barcodeDetected", 123, {"any object", "every name"}},
        {"ShowExpertFeaturesDidChange", false, {"every name", "number 0"}},
        {"ShowExpertFeaturesDidChange", 0, {"every name", "number 0"}},
        {"ShowExpertFeaturesDidChange", 0.0, {"every name", "number 0"}},
        {"ShowExpertFeaturesDidChange", QStringLiteral("0"), {"every name"}},
        {"willClose", QVariant::fromValue(&window), {"window", "every name"}},
        {"willClose", QVariant::fromValue(&otherWindow), {"every name"}},
        {"somethingElse", QStringLiteral("123"), {"every name"}},
    };
    for (const Case& c : cases) {
        seen.clear();
        center.post(c.name, c.object);   // runs the observers before it returns
        std::vector<QString> observers;
        for (const Seen& s : seen) {
            observers.push_back(s.observer);
            EXPECT_EQ(s.name, c.name);
        }
        // Both lists are sorted, so a case fixes who is called and how often, but not in which
        // order.
        std::sort(observers.begin(), observers.end());
        std::vector<QString> expected = c.observers;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(observers, expected) << qPrintable(c.name) << " " << qPrintable(c.object.toString());
    }

    // The posting thread, whichever it is.
    NotificationCenter threaded;
    std::thread::id observedOn;
    threaded.addObserver("n", {}, {}, [&](const Notification&) { observedOn = std::this_thread::get_id(); });
    std::thread::id postedOn;
    // The join makes both thread ids complete before they are compared.
    std::thread([&] {
        postedOn = std::this_thread::get_id();
        threaded.post("n");
    }).join();
    EXPECT_EQ(observedOn, postedOn);
}

TEST(NotificationCenter, ObserversWithQueueRunOnTheirQueue)
{
    NotificationCenter center;
    DispatchQueue queue = DispatchQueue::serial("test.observer");
    DispatchGroup delivered;
    QByteArray label;
    QVariantMap userInfo;
    QVariant object;
    // leave() comes last in the observer, so the three copies are written before the wait below
    // can return.
    center.addObserver("didUpdate", {}, queue, [&](const Notification& note) {
        label = DispatchQueue::currentLabel();
        userInfo = note.userInfo;
        object = note.object;
        delivered.leave();
    });
    // Entered before the post: with the group still empty, the wait could return before the
    // observer has run.
    delivered.enter();
    center.post("didUpdate", QStringLiteral("/photos/a.jpg"), {{"key", 1}});
    ASSERT_TRUE(delivered.wait(kTimeoutMs / 1000.0));
    EXPECT_EQ(label, "test.observer");
    EXPECT_EQ(object, QVariant(QStringLiteral("/photos/a.jpg")));
    EXPECT_EQ(userInfo, (QVariantMap{{"key", 1}}));

    // The main queue: posted from a worker, observed on the main thread in posting order.
    std::vector<int> order;
    std::atomic_int offMain{0};
    center.addObserver("refused", {}, DispatchQueue::main(), [&](const Notification& note) {
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            ++offMain;
        order.push_back(note.object.toInt());
    });
    // The worker uses the local centre by reference. The wait below holds the test here until all
    // 20 posts have arrived.
    DispatchQueue::global().async([&] {
        for (int i = 0; i < 20; ++i)
            center.post("refused", i);
    });
    ASSERT_TRUE(spinNotificationsUntil([&] { return order.size() == 20; }));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_EQ(offMain.load(), 0);
}

TEST(NotificationCenter, RemovedByTokenAndWithTheirOwner)
{
    NotificationCenter center;
    int byToken = 0, byOwner = 0, byOwnerQueued = 0, byOwnerList = 0, kept = 0;
    const auto token = center.addObserver("n", {}, {}, [&](const Notification&) { ++byToken; });
    auto* owner = new QObject;
    center.addObserver("n", {}, {}, [&](const Notification&) { ++byOwner; }, owner);
    // The first post only queues this delivery. No event is processed before the owner is deleted,
    // so the counter has to stay at 0.
    center.addObserver("n", {}, DispatchQueue::main(), [&](const Notification&) { ++byOwnerQueued; }, owner);
    // This owner lives to the end of the test, so its observer goes through removeObservers and
    // not through destruction.
    QObject listOwner;
    center.addObserver("n", {}, {}, [&](const Notification&) { ++byOwnerList; }, &listOwner);
    center.addObserver("n", {}, {}, [&](const Notification&) { ++kept; });

    center.post("n");
    EXPECT_EQ(byToken, 1);
    EXPECT_EQ(byOwner, 1);
    // Destroying the owner removes its observers, even a delivery already queued for one.
    delete owner;
    center.removeObserver(token);
    center.removeObserver(token);   // twice is harmless
    // An empty token matches no observer; the untagged one still counts both posts.
    center.removeObserver({});
    center.removeObservers(&listOwner);
    center.post("n");
    // Gives a delivery left in the main queue its chance to run. Without this, the zero for the
    // queued observer would prove nothing.
    QCoreApplication::processEvents();
    EXPECT_EQ(byToken, 1);
    EXPECT_EQ(byOwner, 1);
    EXPECT_EQ(byOwnerQueued, 0);
    EXPECT_EQ(byOwnerList, 1);
    EXPECT_EQ(kept, 2);
}

TEST(NotificationCenter, ObserversMayChangeTheCentreWhileCalled)
{
    // No lock is held while an observer runs: it may remove itself, add observers and post again.
    NotificationCenter center;
    int once = 0, nested = 0, afterThrow = 0;
    // Declared ahead of the call because the observer reads it by reference. It is assigned when
    // addObserver returns, before the first post.
    NotificationCenter::Token selfToken;
    selfToken = center.addObserver("first", {}, {}, [&](const Notification&) {
        ++once;
        center.removeObserver(selfToken);
        center.addObserver("second", {}, {}, [&](const Notification&) { ++nested; });
        center.post("second");
    });
    // An exception from one observer neither leaves post nor keeps the next one from running, so
    // afterThrow reaches 2.
    center.addObserver("first", {}, {}, [](const Notification&) { throw std::runtime_error("deliberate"); });
    center.addObserver("first", {}, {}, [&](const Notification&) { ++afterThrow; });
    center.post("first");
    // The first observer is gone by now, so this post adds no further "second" observer and does
    // not post to the one that exists; once and nested both stay at 1.
    center.post("first");
    EXPECT_EQ(once, 1);
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(afterThrow, 2);
}

TEST(NotificationCenter, DefaultCenterIsOneForTheProcess)
{
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
    // The default centre outlives this test. The owner takes the observer away at the end, so no
    // later post can reach the dead local it writes to.
    QObject owner;
    QString received;
    NotificationCenter::defaultCenter().addObserver(
        "QAVO_securecodeRefused", {}, {}, [&](const Notification& note) { received = note.object.toString(); },
        &owner);
    NotificationCenter::defaultCenter().post("QAVO_securecodeRefused", QStringLiteral("Code refused"));
    EXPECT_EQ(received, "Code refused");
}
