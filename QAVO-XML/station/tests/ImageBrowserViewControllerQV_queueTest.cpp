// The customer queue: names checked in ahead, the current customer moving on when no photo came for
// a while, the countdown shown in the queue's popover.
#include "ImageBrowserViewControllerQV.h"

#include "CustomerQueue.h"
#include "Defaults.h"
#include "IntakePhotos.h"
#include "QAVO_RegisteredDefaults.h"
#include "SpinUntil.h"
#include "StationPhotos.h"
#include "StationPopovers.h"

#include <QDir>
#include <QMessageBox>
#include <QTableWidget>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

using namespace StationTest;

namespace {

// Shared defaults that the queue tests change, removed before and after each test so that a
// customer name or mode does not carry over.
const QStringList kQueueKeysTouched = {QStringLiteral("prefCustomerOrderMode"), QStringLiteral("prefShowCustomerQueueWindow"),
                                  QStringLiteral("prefHotFolderFileSettleSeconds"), QStringLiteral("QAVO_currentCustomerName")};

// The alerts are deleted through the event loop, so the short spin is part of the job: without it
// they would still be visible to the next search.
void closeQueueVisibleAlerts()
{
    for (QMessageBox* alert : visibleAlerts())
        alert->deleteLater();
    spinFor(10);
}

// Fixture for a browser without a window, owned directly. Sitting mode, customer order mode and
// queue mode are all switched on, since the queue is not in force outside sitting mode.
class CustomerQueueTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Defaults::standard().registerDefaults(QAVO_RegisteredDefaults::dictionary());
        removeDefaults(kQueueKeysTouched);
        // The hook is static and captures this fixture, so it outlives the browser and has to be
        // taken out again in TearDown before the fixture goes.
        ImageBrowserViewControllerQV::setBeepForTesting([this] { ++beeps; });
        browser = std::make_unique<ImageBrowserViewControllerQV>();
        browser->setOperationMode(ImageBrowserViewControllerQV::kOperationModeSitting);
        browser->setCustomerOrderMode(true);
        browser->setCustomerQueueMode(true);
    }

    void TearDown() override
    {
        // The browser goes first, while the beep hook and its counter are still valid, in case it
        // beeps on its way out.
        browser.reset();
        closeQueueVisibleAlerts();
        ImageBrowserViewControllerQV::setBeepForTesting({});
        removeDefaults(kQueueKeysTouched);
    }

    // Adds the names and waits until the burst has been applied.
    void add(const QStringList& names)
    {
        bool applied = false;
        // The slot writes to a local variable by reference, which is why the connection is cut
        // before the function returns.
        auto connection = QObject::connect(browser.get(), &ImageBrowserViewControllerQV::customerNameQueueChanged,
                                           [&] { applied = true; });
        const int beepsBefore = beeps;
        for (const QString& name : names)
            browser->addCustomerNameToQueue(name);
        // Names are applied after the calls return. The wait ends on a queue change or on a beep,
        // because a duplicate leaves the queue as it is and only beeps. A timeout is not reported
        // here; the caller's checks show it.
        spinUntil([&] { return applied || beeps > beepsBefore; }, 3000);
        // Leaves time for what may follow the first sign, such as the second beep of a duplicate.
        spinFor(20);
        QObject::disconnect(connection);
    }

    // A failed assertion leaves only this helper. The failure is recorded, but the test body
    // carries on.
    void settle(const std::function<bool()>& done) { ASSERT_TRUE(spinUntil(done, 5000)); }

    int beeps = 0;
    std::unique_ptr<ImageBrowserViewControllerQV> browser;
};

} // namespace

TEST_F(CustomerQueueTest, FirstNameIsCurrentLaterOnesWaitAndADuplicateBeepsTwice)
{
    ASSERT_TRUE(browser->customerQueueMode());
    CustomerQueue* queue = browser->customerQueueViewController();
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->ibvc(), browser.get());
    EXPECT_EQ(queue->behavior(), PopoverHostedViewController::Behavior::ApplicationDefined);

    add({QStringLiteral("C2041")});
    EXPECT_EQ(browser->customerNameQueue(), QStringList{QStringLiteral("C2041")});
    EXPECT_EQ(browser->customerName(), QStringLiteral("C2041"));
    EXPECT_EQ(queue->current(), CustomerQueue::kCurrentText);

    add({QStringLiteral("B7")});
    add({QStringLiteral("C2041")});
    EXPECT_EQ(browser->customerNameQueue(), (QStringList{QStringLiteral("C2041"), QStringLiteral("B7")}));
    // Both beeps come from the one repeated name: C2041 and B7 went in silently, and the second
    // C2041 was dropped without changing the order or the current customer.
    EXPECT_EQ(beeps, 2);
    EXPECT_EQ(browser->customerName(), QStringLiteral("C2041"));

    // The popover shows the queue in order, the first row as current.
    ASSERT_EQ(queue->tableView()->rowCount(), 2);
    EXPECT_EQ(queue->tableView()->item(0, 0)->text(), QStringLiteral("C2041"));
    EXPECT_EQ(queue->tableView()->item(1, 0)->text(), QStringLiteral("B7"));
    EXPECT_EQ(queue->tableView()->item(0, 1)->text(), CustomerQueue::kCurrentText);
    // The identifier depends on the row number alone: row 0 is the current customer, later rows
    // are waiting.
    EXPECT_EQ(CustomerQueue::identifierForRow(0), QStringLiteral("current"));
    EXPECT_EQ(CustomerQueue::identifierForRow(1), QStringLiteral("waiting"));
}

TEST_F(CustomerQueueTest, EveryNameOfABurstIsQueuedAndRefusedNamesAreNot)
{
    // The second name looks like a path and is refused. The other three keep their order, and the
    // refusal must not stop the names after it.
    add({QStringLiteral("A1"), QStringLiteral("../x"), QStringLiteral("B2"), QStringLiteral("C3")});
    closeQueueVisibleAlerts();
    EXPECT_EQ(browser->customerNameQueue(), (QStringList{QStringLiteral("A1"), QStringLiteral("B2"), QStringLiteral("C3")}));
    EXPECT_EQ(browser->customerName(), QStringLiteral("A1"));
    // A refused name is not treated as a duplicate, so there is no beep.
    EXPECT_EQ(beeps, 0);
}

TEST_F(CustomerQueueTest, DequeueMovesOnAndResetEmptiesTheQueue)
{
    add({QStringLiteral("A1"), QStringLiteral("B2")});
    CustomerQueue* queue = browser->customerQueueViewController();
    ASSERT_NE(queue, nullptr);
    // Starts a countdown so that the label no longer reads as current. Otherwise the checks after
    // the dequeue would pass without the label or the countdown having been reset.
    browser->setQueueCountdownEnd(QDateTime::currentDateTime().addSecs(30));
    settle([&] { return queue->current() != CustomerQueue::kCurrentText; });

    browser->dequeueNextCustomer();
    settle([&] { return browser->customerName() == QStringLiteral("B2"); });
    // Dequeuing drops the head of the queue, the customer just finished, and the next name becomes
    // both head and current.
    EXPECT_EQ(browser->customerNameQueue(), QStringList{QStringLiteral("B2")});
    EXPECT_EQ(queue->current(), CustomerQueue::kCurrentText);
    EXPECT_FALSE(queue->isCountingDown());

    add({QStringLiteral("C3")});
    queue->clearAll();   // the Clear All button
    settle([&] { return browser->customerNameQueue().isEmpty(); });
    EXPECT_TRUE(browser->customerName().isEmpty());

    // An empty queue stays empty; outside sitting mode the queue is not in force.
    browser->dequeueNextCustomer();
    spinFor(20);
    EXPECT_TRUE(browser->customerNameQueue().isEmpty());
    browser->setOperationMode(ImageBrowserViewControllerQV::kOperationModePreviewImages);
    EXPECT_FALSE(browser->customerQueueMode());
}

TEST_F(CustomerQueueTest, ARestingQueueRefusesNamesUntilItRunsEmpty)
{
    browser->setProperty("customerQueueModeRequiresResting", true);
    // In seconds. The short time lets the queue go into its resting state soon after the first
    // name.
    browser->setProperty("restingTimeForQueuedCustomer", 0.2);
    add({QStringLiteral("A1")});
    settle([&] { return browser->customerQueueModeIsRestingNow(); });

    // Called directly because the add helper waits for a queue change or a beep, and a resting
    // queue answers with an alert instead.
    browser->addCustomerNameToQueue(QStringLiteral("B2"));
    const std::optional<AnsweredAlert> alert = answerAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text, ImageBrowserViewControllerQV::kCustomerQueueRestingMessage);
    // Gives a wrongly accepted name time to turn up before the queue is compared.
    spinFor(200);
    EXPECT_EQ(browser->customerNameQueue(), QStringList{QStringLiteral("A1")});

    // Removing the only customer empties the queue, which ends the rest, so C3 is accepted again.
    browser->dequeueNextCustomer();
    settle([&] { return !browser->customerQueueModeIsRestingNow() && browser->customerNameQueue().isEmpty(); });
    add({QStringLiteral("C3")});
    EXPECT_EQ(browser->customerNameQueue(), QStringList{QStringLiteral("C3")});
}

TEST_F(CustomerQueueTest, ANewCountdownEndRestartsTheOneRefresh)
{
    CustomerQueue* queue = browser->customerQueueViewController();
    ASSERT_NE(queue, nullptr);
    browser->setQueueCountdownEnd(QDateTime::currentDateTime().addMSecs(300));
    // Once the end has passed the label stops at zero and does not go negative.
    settle([&] { return queue->current() == QStringLiteral("0.0"); });
    // Each photo sets a new end: the label follows the newest one.
    for (int photo = 0; photo < 20; ++photo)
        browser->setQueueCountdownEnd(QDateTime::currentDateTime().addSecs(20));
    // The newest end is 20 seconds away, so the label should read about 19.9. Text that is not a
    // number converts to 0 and cannot satisfy this.
    settle([&] { return queue->current().toDouble() > 18; });
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d$")).match(queue->current()).hasMatch()) << queue->current().toStdString();
    EXPECT_TRUE(queue->isCountingDown());
    // An invalid date means no countdown and stops the refresh.
    queue->setCountdownEnd(QDateTime());
    EXPECT_FALSE(queue->isCountingDown());
}

TEST_F(CustomerQueueTest, SwitchingTheModeOffDropsTheQueueAndItsPopover)
{
    add({QStringLiteral("A1"), QStringLiteral("B2")});
    // A guarded pointer turns null when its object is deleted, so the test can look at it later
    // without touching freed memory.
    QPointer<CustomerQueue> queue = browser->customerQueueViewController();
    browser->setCustomerQueueMode(false);
    EXPECT_TRUE(browser->customerNameQueue().isEmpty());
    EXPECT_EQ(browser->customerQueueViewController(), nullptr);
    EXPECT_FALSE(browser->customerQueueMode());
    // The browser lets go of the popover at once, but its deletion may wait for the event loop.
    spinFor(50);
    EXPECT_TRUE(queue.isNull());
}

// Photos keep the current customer while they come more often than the dequeue time; once they stop,
// the next customer takes over and the label reads "Current" again. (Times scaled down tenfold.)
TEST_F(CustomerQueueTest, PhotosKeepTheCurrentCustomerUntilTheyStop)
{
    const QString root = freshFolder(QStringLiteral("CustomerQueuePhotos"));
    const QString hot = root + QStringLiteral("/hot");
    const QString sitting = root + QStringLiteral("/sitting");
    QDir().mkpath(hot);
    QDir().mkpath(sitting);
    // A photo comes every 0.5 s against a limit of 1.5 s. Five photos span 2.5 s, so A1 can still
    // be current after the last one only if each photo restarts the time.
    browser->setProperty("timeSinceLastPhotoDequeueNextCustomer", 1.5);
    add({QStringLiteral("A1"), QStringLiteral("B2")});
    CustomerQueue* queue = browser->customerQueueViewController();
    ASSERT_NE(queue, nullptr);
    // Set before the hot folder, so that the photos picked up there already have a destination.
    browser->setUrlSittingFolder(QUrl::fromLocalFile(sitting));
    browser->configureFolderHot(QUrl::fromLocalFile(hot));

    for (int photo = 1; photo <= 5; ++photo) {
        makePhoto(hot, QStringLiteral("IMG_%1.jpg").arg(photo));
        spinFor(500);
        EXPECT_EQ(browser->customerName(), QStringLiteral("A1")) << "after photo " << photo;
    }
    EXPECT_TRUE(spinUntil([&] { return IntakeTest::visibleFiles(sitting).size() == 5; }))
        << IntakeTest::visibleFiles(sitting).join(u' ').toStdString();
    // The last photo's countdown is still running here; it must run out before B2 takes over
    // below.
    EXPECT_NE(queue->current(), CustomerQueue::kCurrentText);
    settle([&] { return browser->customerName() == QStringLiteral("B2"); });
    EXPECT_EQ(browser->customerNameQueue(), QStringList{QStringLiteral("B2")});
    EXPECT_EQ(queue->current(), CustomerQueue::kCurrentText);
}
