#include "DispatchGroup.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace {
constexpr double kTimeout = 10.0;
}

TEST(DispatchGroup, WaitAnswersWhetherTheGroupEmptied)
{
    DispatchGroup group;
    EXPECT_TRUE(group.wait(0));   // empty: at once
    group.enter();
    EXPECT_FALSE(group.wait(0.01));
    DispatchGroup copy = group;   // copies count together
    DispatchQueue::serial("test.group.leave").after(0.01, [copy] { copy.leave(); });
    EXPECT_TRUE(group.wait(kTimeout));

    // An unmatched leave is ignored rather than letting the count go below zero.
    group.leave();
    group.enter();
    EXPECT_FALSE(group.wait(0.01));
    group.leave();
    EXPECT_TRUE(group.wait(0));
}

TEST(DispatchGroup, NotifyRunsOnceAllWorkIsDoneOnItsQueue)
{
    DispatchGroup group;
    DispatchQueue work = DispatchQueue::concurrent("test.group.work");
    std::atomic_int done{0};
    std::atomic_int doneSeenByNotify{-1};
    std::atomic_int notified{0};
    QByteArray notifyLabel;
    DispatchQueue notifyQueue = DispatchQueue::serial("test.group.notify");
    group.enter();   // held until every block is submitted
    for (int i = 0; i < 20; ++i) {
        group.async(work, [&, i] {
            if (i == 3)
                throw std::runtime_error("deliberate");   // still leaves the group
            ++done;
        });
    }
    group.notify(notifyQueue, [&] {
        doneSeenByNotify = done.load();
        notifyLabel = DispatchQueue::currentLabel();
        ++notified;
    });
    group.leave();
    ASSERT_TRUE(group.wait(kTimeout));
    // The notify block is submitted by the last leave(), which may still be on its way.
    QDeadlineTimer notifyDeadline(int(kTimeout * 1000));
    while (notified.load() == 0 && !notifyDeadline.hasExpired())
        QThread::msleep(1);
    notifyQueue.sync([] {});
    EXPECT_EQ(doneSeenByNotify.load(), 19);
    EXPECT_EQ(notified.load(), 1);
    EXPECT_EQ(notifyLabel, "test.group.notify");

    // Notifying an empty group submits at once, on the main queue too.
    bool onMain = false;
    group.notify(DispatchQueue::main(), [&] {
        onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    QDeadlineTimer deadline(int(kTimeout * 1000));
    while (!onMain && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_TRUE(onMain);
}
