// The processor's notes of what it delivered of a job, kept in the job's bundle.
#include "QAVO_DeliveryLedger.h"

#include "CapturedStderr.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

QUrl bundleIn(const QTemporaryDir& dir, const QString& name = QStringLiteral("Order.qavojob"))
{
    const QString bundle = dir.filePath(name);
    QDir().mkpath(bundle);
    return QUrl::fromLocalFile(bundle);
}

} // namespace

TEST(QAVO_DeliveryLedger, ADeliveryNotedIsSkippedByEveryLaterLedgerOfTheSameBundle)
{
    QTemporaryDir dir;
    const QUrl bundle = bundleIn(dir);
    const QAVO_DeliveryLedger run = QAVO_DeliveryLedger::forBundle(bundle).scoped("e0").scoped("o1").scoped("r2");
    EXPECT_EQ(run.scope(), QStringLiteral("e0-o1-r2"));
    EXPECT_FALSE(run.wasDelivered(0));

    int replies = 0;
    const QAVO_DeliveryLedger::Reply reply = run.noting(1, "Print to RoadPrinter", [&](bool ok, const Error&) { replies += ok ? 1 : 100; });
    reply(true, {});
    reply(false, Error(Error::kPOSIXDomain, EIO, "refused"));   // a failure notes nothing
    EXPECT_EQ(replies, 101);
    EXPECT_TRUE(run.wasDelivered(1));
    EXPECT_FALSE(run.wasDelivered(0));

    // A processor started again reads the bundle afresh; other runs and outputs are their own.
    const QAVO_DeliveryLedger again = QAVO_DeliveryLedger::forBundle(bundle).scoped("e0").scoped("o1").scoped("r2");
    CapturedStderr captured;
    EXPECT_TRUE(again.skips(1, "Print to RoadPrinter"));
    EXPECT_FALSE(again.skips(0, "Print to RoadPrinter"));
    EXPECT_FALSE(QAVO_DeliveryLedger::forBundle(bundle).scoped("e0").scoped("o1").scoped("r3").wasDelivered(1));
    EXPECT_FALSE(QAVO_DeliveryLedger::forBundle(bundle).scoped("e1").scoped("o1").scoped("r2").wasDelivered(1));
    EXPECT_TRUE(captured.text().contains("Print to RoadPrinter (e0-o1-r2.d1.delivered) was delivered before: not delivered again"))
        << captured.text().toStdString();

    // The records lie hidden in the bundle; a completed job forgets them.
    EXPECT_EQ(QAVO_DeliveryLedger::records(bundle), QStringList{"e0-o1-r2.d1.delivered"});
    EXPECT_TRUE(QFileInfo(QDir(bundle.toLocalFile()).filePath(QAVO_DeliveryLedger::kFolderName)).isDir());
    EXPECT_TRUE(QAVO_DeliveryLedger::clear(bundle));
    EXPECT_FALSE(again.wasDelivered(1));
    EXPECT_TRUE(QAVO_DeliveryLedger::records(bundle).isEmpty());
}

TEST(QAVO_DeliveryLedger, AJobWithoutBundleKeepsNothingAndDeliversEverything)
{
    const QAVO_DeliveryLedger none = QAVO_DeliveryLedger::forBundle(QUrl()).scoped("e0");
    EXPECT_FALSE(none.isActive());
    EXPECT_FALSE(none.wasDelivered(0));
    EXPECT_TRUE(none.recordDelivered(0, "anything"));
    EXPECT_FALSE(none.wasDelivered(0));
    bool replied = false;
    none.noting(0, "x", [&](bool, const Error&) { replied = true; })(true, {});
    EXPECT_TRUE(replied);
}

// A bundle is outside input: a link in place of the records' folder is not followed for writing,
// and a record that is no plain file counts as none.
TEST(QAVO_DeliveryLedger, LinksInTheBundleAreNotFollowed)
{
    QTemporaryDir dir;
    const QUrl bundle = bundleIn(dir);
    const QString elsewhere = dir.filePath("elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, QDir(bundle.toLocalFile()).filePath(QAVO_DeliveryLedger::kFolderName)));
    const QAVO_DeliveryLedger ledger = QAVO_DeliveryLedger::forBundle(bundle).scoped("e0");
    Error error;
    EXPECT_FALSE(ledger.recordDelivered(0, "Print", &error));
    EXPECT_FALSE(error.isNull());
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    EXPECT_TRUE(QAVO_DeliveryLedger::records(bundle).isEmpty());
    EXPECT_TRUE(QAVO_DeliveryLedger::clear(bundle));
    EXPECT_TRUE(QFileInfo::exists(elsewhere));   // the link went, not what it named

    const QAVO_DeliveryLedger fresh = QAVO_DeliveryLedger::forBundle(bundle).scoped("e0");
    ASSERT_TRUE(QDir().mkpath(QDir(bundle.toLocalFile()).filePath(QAVO_DeliveryLedger::kFolderName + "/e0.d0.delivered")));
    EXPECT_FALSE(fresh.wasDelivered(0));
}

// A delivery whose record could not be written (the bundle's share was away) is owed: written when
// the bundle is reached again, into wherever it was filed meanwhile; a bundle that can never hold
// records (a file in place of their folder) is owed nothing.
TEST(QAVO_DeliveryLedger, ARecordThatCouldNotBeWrittenIsOwedUntilSettled)
{
    QTemporaryDir dir;
    const QString bundle = dir.filePath("Claims/Order.qavojob");   // its folder is gone
    const QAVO_DeliveryLedger run = QAVO_DeliveryLedger::forBundle(QUrl::fromLocalFile(bundle)).scoped("e0-o0-r1");
    CapturedStderr captured;
    bool ok = false;
    run.noting(2, "Print to RoadPrinter", [&](bool success, const Error&) { ok = success; })(true, {});
    EXPECT_TRUE(ok);   // the delivery stands
    EXPECT_TRUE(QAVO_DeliveryLedger::owesRecords(bundle));
    EXPECT_FALSE(QAVO_DeliveryLedger::settleOwedRecords(bundle));
    EXPECT_TRUE(QAVO_DeliveryLedger::owesRecords(bundle));

    const QUrl filed = bundleIn(dir, "Failed/Order_stamped.qavojob");
    EXPECT_TRUE(QAVO_DeliveryLedger::settleOwedRecords(bundle, filed.toLocalFile()));
    EXPECT_FALSE(QAVO_DeliveryLedger::owesRecords(bundle));
    EXPECT_EQ(QAVO_DeliveryLedger::records(filed), QStringList{"e0-o0-r1.d2.delivered"});

    const QUrl hostile = bundleIn(dir, "Hostile.qavojob");
    QFile blocker(QDir(hostile.toLocalFile()).filePath(QAVO_DeliveryLedger::kFolderName));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(QAVO_DeliveryLedger::forBundle(hostile).recordDelivered(0, "x"));
    EXPECT_TRUE(QAVO_DeliveryLedger::settleOwedRecords(hostile.toLocalFile()));
    EXPECT_FALSE(QAVO_DeliveryLedger::owesRecords(hostile.toLocalFile()));
}
