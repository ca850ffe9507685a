// The outside point-of-sale program over a private bus: a stand-in program (started through its
// desktop entry) reads the order file, writes a reply and answers; the cart releases, trashes and
// keeps jobs as the reply says, and ignores what does not come from the program.
#include "QAVO_MacPOSBackend.h"

#include "PosShoppingCartViewController.h"
#include "PackageFiles.h"
#include "PosTestSupport.h"
#include "QAVO_POSBackends.h"
#include "QAVO_POSOrderFile.h"
#include "WorkflowViewControllerQV.h"

#include "Defaults.h"
#include "PrivateSessionBus.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

namespace {

class MacPOSTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_bus.isRunning());
        // A job read from its bundle finds its package in the packages folder when it is saved again.
        for (const auto& [plu, name] : {std::pair{"4x6", "Print 4x6"}, std::pair{"MUG", "Mug"}, std::pair{"KEY", "Key ring"}})
            ASSERT_TRUE(postest::addPackage(QString::fromLatin1(plu), QString::fromLatin1(name)));
        m_savedAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        // The program started by the station joins the private bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
        qputenv("FAKE_POS_SCRIPT", QFile::encodeName(m_scriptPath));
        QAVO_POSBackends::macPOSBackend().setBus(m_bus.connection());
        Defaults::standard().setInteger(QAVO_POSBackends::kBackendKey, QAVO_POSBackends::kTypeMacPOS);
        const QString applications = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
        QDir().mkpath(applications);
        QFile entry(applications + QStringLiteral("/MacPOS.FB3a.desktop"));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=MacPOS\nExec=/usr/bin/python3 %1\n")
                        .arg(QavoTest::sourcePath(QStringLiteral("QAVO-XML/pos/tests/fake_pos_program.py")))
                        .toUtf8());
    }
    void TearDown() override
    {
        QAVO_POSBackends::macPOSBackend().endSession();
        QAVO_POSBackends::macPOSBackend().setBus(QDBusConnection(QString()));
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_savedAddress);
        Defaults::standard().removeObjectForKey(QAVO_POSBackends::kBackendKey);
        postest::closeAllAlerts();
        QDir(QAVO::qavoDirectoryJobsCart().toLocalFile()).removeRecursively();
    }

    // What the stand-in does at the next order.
    void script(const QString& reply, const QStringList& messages, int replyAge = 0, const QString& replyEncoding = QStringLiteral("utf-8"))
    {
        QJsonObject object{{QStringLiteral("folder"), QAVO::prefsFolderForMacPOS().toLocalFile()},
                           {QStringLiteral("messages"), QJsonArray::fromStringList(messages)},
                           {QStringLiteral("replyAge"), replyAge},
                           {QStringLiteral("replyEncoding"), replyEncoding},
                           {QStringLiteral("copyOrderTo"), m_orderCopy}};
        object.insert(QStringLiteral("reply"), reply.isNull() ? QJsonValue() : QJsonValue(reply));
        QFile file(m_scriptPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(object).toJson());
    }

    static QString replyText(const QStringList& items)
    {
        return QStringLiteral("versNum\torderNumber\r V1001\t77\t3/7/26\t14:05\t") + items.join(QLatin1Char('~')) + QStringLiteral("~\r");
    }

    QList<QAVO_JobDocumentPtr> threeJobs()
    {
        return {postest::cartJob(QStringLiteral("a"), QStringLiteral("4x6"), QStringLiteral("Print 4x6"), QStringLiteral("K1_0001.jpg"), 5),
                postest::cartJob(QStringLiteral("b"), QStringLiteral("MUG"), QStringLiteral("Mug"), QStringLiteral("K1_0002.jpg"), 12.5),
                postest::cartJob(QStringLiteral("c"), QStringLiteral("KEY"), QStringLiteral("Key ring"), QStringLiteral("K1_0003.jpg"), 4)};
    }

    // Processes the order; the wait is cancelled after `cancelAfterMs` at the latest.
    void process(PosShoppingCartViewController& cart, int cancelAfterMs = 20000)
    {
        QPointer<PosShoppingCartViewController> guard(&cart);
        QTimer::singleShot(cancelAfterMs, qApp, [guard] {
            if (guard && guard->waitDialog())
                guard->waitDialog()->buttons().first()->click();
        });
        cart.processOrder();
    }

    PrivateSessionBus m_bus{QStringLiteral("macpos-station")};
    QTemporaryDir m_dir;
    QString m_scriptPath = m_dir.filePath(QStringLiteral("script.json"));
    QString m_orderCopy = m_dir.filePath(QStringLiteral("order-read"));
    QByteArray m_savedAddress;
};

} // namespace

TEST_F(MacPOSTest, APlainReplyReleasesTrashesAndSavesTheChangedQuantity)
{
    postest::PendingFolder pending;
    PosShoppingCartViewController cart;
    const QList<QAVO_JobDocumentPtr> jobs = threeJobs();
    cart.setJobs(jobs);
    script(replyText({QStringLiteral("*4x6*,Print 4x6,K1_0001.jpg,1,5.00,5.00"), QStringLiteral("MUG,Mug,K1_0002.jpg,0,0.00,0.00"),
                      QStringLiteral("KEY,Key ring,K1_0003.jpg,3,4.00,12.00")}),
           {QStringLiteral("OrderStarted"), QStringLiteral("releaseorder")});
    const qsizetype mark = postest::transactionLogText().size();
    process(cart);
    EXPECT_TRUE(spinUntil([&] { return pending.bundles().size() == 2; })) << postest::transactionLogSince(mark).toStdString();
    EXPECT_EQ(pending.bundles(), (QStringList{QStringLiteral("a.qavojob"), QStringLiteral("c.qavojob")}));
    EXPECT_TRUE(spinUntil([&] { return !postest::bundleExists(jobs.at(1)); })) << "quantity 0 goes to the Trash";

    // The program read the order file the cart wrote.
    QFile written(QDir(QAVO::prefsFolderForMacPOS().toLocalFile()).filePath(QStringLiteral("QavoOrderFile")));
    QFile read(m_orderCopy);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly) && read.open(QIODevice::ReadOnly));
    EXPECT_EQ(read.readAll(), written.readAll());

    // The changed quantity travelled with the bundle.
    const QAVO_JobDocumentPtr released = QAVO_JobDocument::instanceWithXMLObject(QVariant(QUrl::fromLocalFile(pending.path() + QStringLiteral("/c.qavojob/"))));
    ASSERT_TRUE(released);
    EXPECT_EQ(released->packageQuantity().value_or(0), 3.0);
    const QString log = postest::transactionLogSince(mark);
    EXPECT_TRUE(log.contains(QStringLiteral("\u2192 StartNewOrder Apple Event \u2192 MacPOS (order file: ")));
    EXPECT_TRUE(log.contains(QStringLiteral("\u2190 Apple Event from MacPOS: [OrderStarted]")));
    EXPECT_TRUE(log.contains(QStringLiteral("release: processing 2 jobs")));
}

// Items the register added on top of the cart: one whose PLU names a package of the catalogue
// becomes a job of its own (with the quantity paid) and reaches the processor; one whose PLU names
// nothing reaches the operator instead, and nothing is released for it.
TEST_F(MacPOSTest, AddOnsOfTheRegisterBecomeJobsOrTheOperatorHearsTheyWillNotPrint)
{
    ASSERT_TRUE(postest::addPackage(QStringLiteral("FRAME"), QStringLiteral("Frame")));
    postest::PendingFolder pending;
    WorkflowViewControllerQV workflow;
    PosShoppingCartViewController cart;
    cart.setVcQV(&workflow);
    const QList<QAVO_JobDocumentPtr> jobs = threeJobs();
    cart.setJobs({jobs.at(0)});
    script(replyText({QStringLiteral("4x6,Print 4x6,K1_0001.jpg,1,5.00,5.00"), QStringLiteral("FRAME,Frame,K1_0001.jpg,2,9.00,18.00"),
                      QStringLiteral("GHOST,Ghost,,1,1.00,1.00"), QStringLiteral("FRAME,Frame,K9_0009.jpg,1,9.00,9.00")}),
           {QStringLiteral("ReleaseOrder")});
    const qsizetype mark = postest::transactionLogText().size();
    process(cart);
    const QString refusal =
        QStringLiteral("The item GHOST (quantity 1) added at the register will not print: no job could be made for it.");
    EXPECT_TRUE(spinUntil([&] { return postest::alertWithText(refusal) != nullptr; })) << postest::transactionLogSince(mark).toStdString();
    // An add-on for a photo neither the order nor the browser has is not made of another photo.
    EXPECT_TRUE(spinUntil([&] {
        return postest::alertWithText(QStringLiteral("The item FRAME (quantity 1) added at the register will not print: its photo "
                                                     "K9_0009.jpg was not found.")) != nullptr;
    }));
    ASSERT_TRUE(spinUntil([&] { return pending.bundles().size() == 2; })) << pending.bundles().join(QLatin1Char(' ')).toStdString();

    QStringList addOns = pending.bundles();
    EXPECT_TRUE(addOns.removeOne(QStringLiteral("a.qavojob")));
    ASSERT_EQ(addOns.size(), 1);
    const QAVO_JobDocumentPtr addOn =
        QAVO_JobDocument::instanceWithXMLObject(QVariant(QUrl::fromLocalFile(QDir(pending.path()).filePath(addOns.first()) + QLatin1Char('/'))));
    ASSERT_TRUE(addOn);
    EXPECT_EQ(addOn->pluCode(), QStringLiteral("FRAME"));
    EXPECT_EQ(addOn->packageQuantity().value_or(0), 2.0);
    // Made of the photo the register named, not of what the browser showed at the time.
    EXPECT_EQ(QFileInfo(addOn->graphicPath()).fileName(), QStringLiteral("K1_0001.jpg"));
    // The catalogue's package keeps its own quantity.
    EXPECT_NE(QAVO::packageForPLU(QStringLiteral("FRAME"))->quantityMultiplier(), std::optional<qint64>(2));
    // Nothing else was released, and the refused item left no bundle behind.
    spinFor(300);
    EXPECT_EQ(pending.bundles().size(), 2);
    EXPECT_TRUE(QDir(QAVO::temporaryDirectory().toLocalFile()).entryList({QStringLiteral("*.qavojob")}, QDir::Dirs).isEmpty());
    EXPECT_TRUE(postest::removePackage(QStringLiteral("FRAME")));
}

// A job of the cart that has no bundle (nothing the processor could print) is never released, even
// when the register's reply names it, and the operator is told; the jobs beside it go on.
TEST_F(MacPOSTest, AJobWithoutBundleIsNeverReleased)
{
    postest::PendingFolder pending;
    WorkflowViewControllerQV workflow;
    PosShoppingCartViewController cart;
    cart.setVcQV(&workflow);
    const QList<QAVO_JobDocumentPtr> jobs = threeJobs();
    const QAVO_JobDocumentPtr unbundled = postest::job(QStringLiteral("MUG"), QStringLiteral("Mug"), QStringLiteral("K1_0009.jpg"), 12.5);
    ASSERT_TRUE(unbundled->urlJobContainer().isEmpty());
    cart.setJobs({jobs.at(0), unbundled});
    script(replyText({QStringLiteral("4x6,Print 4x6,K1_0001.jpg,1,5.00,5.00"), QStringLiteral("MUG,Mug,K1_0009.jpg,1,12.50,12.50")}),
           {QStringLiteral("ReleaseOrder")});
    const qsizetype mark = postest::transactionLogText().size();
    process(cart);
    ASSERT_TRUE(spinUntil([&] { return !pending.bundles().isEmpty(); })) << postest::transactionLogSince(mark).toStdString();
    const QString refusal = QStringLiteral("The job Mug (K1_0009.jpg) will not print: it has no bundle the processor could read.");
    EXPECT_TRUE(spinUntil([&] { return postest::alertWithText(refusal) != nullptr; }));
    spinFor(600);
    EXPECT_EQ(pending.bundles(), QStringList{QStringLiteral("a.qavojob")});
    EXPECT_EQ(postest::visibleAlertsCount(), 1) << "no other complaint, such as a failed move of nothing";
    EXPECT_TRUE(postest::transactionLogSince(mark).contains(QStringLiteral("release: Mug (K1_0009.jpg) has no job bundle - not printing")));
}

TEST_F(MacPOSTest, AnExchangeConsumesEachJobOnce)
{
    postest::PendingFolder pending;
    PosShoppingCartViewController cart;
    const QList<QAVO_JobDocumentPtr> jobs = threeJobs();
    cart.setJobs(jobs);
    script(replyText({QStringLiteral("4x6,Print 4x6,K1_0001.jpg,1,5.00,5.00"), QStringLiteral("4x6,Print 4x6,K1_0001.jpg,-1,5.00,-5.00"),
                      QStringLiteral("MUG,Mug,K1_0002.jpg,1,12.50,12.50")}),
           {QStringLiteral("ReleaseOrder")});
    process(cart);
    EXPECT_TRUE(spinUntil([&] { return pending.bundles().size() == 1; }));
    EXPECT_TRUE(spinUntil([&] { return !postest::bundleExists(jobs.at(0)); }));
    EXPECT_EQ(pending.bundles(), QStringList{QStringLiteral("b.qavojob")});
    EXPECT_TRUE(postest::bundleExists(jobs.at(2)));
}

// A reply that names another order's jobs (none of this order's) releases nothing of this order and
// makes no job of its lines: read as it stood, each line was an item added at the register.
TEST_F(MacPOSTest, AReplyForAnotherOrderReleasesNothingAndAddsNothing)
{
    ASSERT_TRUE(postest::addPackage(QStringLiteral("FRAME"), QStringLiteral("Frame")));
    postest::PendingFolder pending;
    WorkflowViewControllerQV workflow;
    PosShoppingCartViewController cart;
    cart.setVcQV(&workflow);
    const QList<QAVO_JobDocumentPtr> jobs = threeJobs();
    cart.setJobs({jobs.at(0), jobs.at(1)});
    script(replyText({QStringLiteral("4x6,Print 4x6,K7_0001.jpg,2,5.00,10.00"), QStringLiteral("FRAME,Frame,K7_0001.jpg,1,9.00,9.00")}),
           {QStringLiteral("ReleaseOrder")});
    const qsizetype mark = postest::transactionLogText().size();
    process(cart);
    const QString alert = QStringLiteral("MacPOS's reply names none of the 2 jobs of this order, so it is taken for another order's: "
                                         "nothing was released or added; the jobs stay in the cart.");
    EXPECT_TRUE(spinUntil([&] { return postest::alertWithText(alert) != nullptr; })) << postest::transactionLogSince(mark).toStdString();
    spinFor(600);
    EXPECT_TRUE(pending.bundles().isEmpty()) << pending.bundles().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(QDir(QAVO::temporaryDirectory().toLocalFile()).entryList({QStringLiteral("*.qavojob")}, QDir::Dirs).isEmpty());
    EXPECT_TRUE(postest::bundleExists(jobs.at(0)) && postest::bundleExists(jobs.at(1)));
    EXPECT_TRUE(postest::removePackage(QStringLiteral("FRAME")));
}

TEST_F(MacPOSTest, AnOlderReplyFileReleasesNothing)
{
    postest::PendingFolder pending;
    PosShoppingCartViewController cart;
    cart.setJobs(threeJobs());
    script(replyText({QStringLiteral("4x6,Print 4x6,K1_0001.jpg,1,5.00,5.00")}), {QStringLiteral("ReleaseOrder")}, /*replyAge=*/60);
    const qsizetype mark = postest::transactionLogText().size();
    process(cart);
    EXPECT_TRUE(spinUntil([&] { return postest::transactionLogSince(mark).contains(QStringLiteral("not newer than this order's file")); }));
    EXPECT_TRUE(pending.bundles().isEmpty());
}

TEST_F(MacPOSTest, ABrokenReplyReleasesNothing)
{
    // A reply that is no UTF-8 text, and one whose quantity is no whole number of the register's
    // range: each names a cart job correctly, and neither releases it.
    struct Case { QString item; QString encoding; QString alert; };
    const Case cases[] = {
        {QStringLiteral("4x6,Caf\u00E9 print,K1_0001.jpg,1,5.00,5.00"), QStringLiteral("latin-1"),
         QStringLiteral("The reply file \"MacPOSReplyOrderFile\" is not UTF-8 text, so nothing was released.")},
        {QStringLiteral("4x6,Print 4x6,K1_0001.jpg,1e20,5.00,5.00"), QStringLiteral("utf-8"),
         QStringLiteral("MacPOS's reply gives 4x6 (K1_0001.jpg) a quantity that cannot be read (\"1e20\" is not a whole number), so "
                        "nothing was released; the jobs stay in the cart.")},
        {QStringLiteral("4x6,Print 4x6,K1_0001.jpg,-9223372036854775809,5.00,5.00"), QStringLiteral("utf-8"),
         QStringLiteral("MacPOS's reply gives 4x6 (K1_0001.jpg) a quantity that cannot be read (-9223372036854775809 is outside -999 "
                        "to 999), so nothing was released; the jobs stay in the cart.")},
    };
    for (const Case& c : cases) {
        postest::PendingFolder pending;
        PosShoppingCartViewController cart;
        const QList<QAVO_JobDocumentPtr> jobs = threeJobs();
        cart.setJobs(jobs);
        script(replyText({c.item}), {QStringLiteral("ReleaseOrder")}, 0, c.encoding);
        process(cart);
        EXPECT_TRUE(spinUntil([&] { return postest::alertWithText(c.alert) != nullptr; })) << c.encoding.toStdString();
        EXPECT_TRUE(pending.bundles().isEmpty()) << c.item.toStdString();
        for (const QAVO_JobDocumentPtr& job : jobs)
            EXPECT_TRUE(postest::bundleExists(job));
        postest::closeAllAlerts();
        QDir(QAVO::qavoDirectoryJobsCart().toLocalFile()).removeRecursively();
    }
}

TEST_F(MacPOSTest, AMessageFromAnotherConnectionIsIgnored)
{
    postest::PendingFolder pending;
    PosShoppingCartViewController cart;
    cart.setJobs(threeJobs());
    script(QString(), {QStringLiteral("OrderStarted")});
    const QString station = m_bus.connection().baseService();
    PrivateSessionBus* bus = &m_bus;
    const qsizetype mark = postest::transactionLogText().size();
    QTimer::singleShot(2000, qApp, [bus, station] {
        QDBusConnection intruder = QDBusConnection::connectToBus(bus->address(), QStringLiteral("intruder"));
        QDBusMessage call = QDBusMessage::createMethodCall(station, QAVO_MacPOSBackend::kObjectPath, QAVO_MacPOSBackend::kInterface,
                                                           QAVO_MacPOSBackend::kMethod);
        call << QStringLiteral("ReleaseOrder");
        intruder.call(call, QDBus::NoBlock);
    });
    process(cart, 5000);
    QDBusConnection::disconnectFromBus(QStringLiteral("intruder"));
    const QString log = postest::transactionLogSince(mark);
    EXPECT_TRUE(log.contains(QStringLiteral("which is not MacPOS - ignored"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("operator cancelled the wait")));
    EXPECT_TRUE(pending.bundles().isEmpty());
    EXPECT_EQ(cart.jobs().size(), 3);
}

TEST_F(MacPOSTest, RefusalsBeforeAnythingIsSent)
{
    QAVO_POSOrderContext order;
    Error error;
    auto& backend = QAVO_POSBackends::macPOSBackend();
    EXPECT_FALSE(backend.beginSessionWithOrder(order, [](quint64, const QVariantMap&) {}, &error));
    EXPECT_EQ(error.code(), 234);
    order.setOrderFileURL(QUrl::fromLocalFile(m_scriptPath));
    script(QString(), {});
    QFile::remove(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications/MacPOS.FB3a.desktop"));
    EXPECT_FALSE(backend.beginSessionWithOrder(order, [](quint64, const QVariantMap&) {}, &error));
    EXPECT_EQ(error.code(), 235);
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("Failed to locate  MacPOS"));
    EXPECT_FALSE(backend.listening());
}

// A quantity the register sets at which a sale asks first is asked about too, before it is saved or
// printed: declined, the job stays in the cart as it was; confirmed, it is saved and printed so.
TEST_F(MacPOSTest, ALargeQuantityFromTheRegisterIsConfirmedFirst)
{
    postest::PendingFolder pending;
    for (const QString& answer : {QStringLiteral("Cancel"), QStringLiteral("OK")}) {
        PosShoppingCartViewController cart;
        const QList<QAVO_JobDocumentPtr> jobs = threeJobs();
        cart.setJobs({jobs.at(0), jobs.at(2)});
        script(replyText({QStringLiteral("4x6,Print 4x6,K1_0001.jpg,1,5.00,5.00"), QStringLiteral("KEY,Key ring,K1_0003.jpg,120,4.00,480.00")}),
               {QStringLiteral("ReleaseOrder")});
        const qsizetype mark = postest::transactionLogText().size();
        process(cart);
        const QString question = QStringLiteral("Really print 120 copies?");
        ASSERT_TRUE(spinUntil([&] { return postest::alertWithText(question) != nullptr; })) << postest::transactionLogSince(mark).toStdString();
        EXPECT_FALSE(QDir(pending.path()).exists(QStringLiteral("c.qavojob")));   // nothing of it left before the answer
        ASSERT_TRUE(postest::answerAlert(question, answer));
        if (answer == QStringLiteral("Cancel")) {
            ASSERT_TRUE(spinUntil([&] { return pending.bundles().contains(QStringLiteral("a.qavojob")); }));
            spinFor(300);
            EXPECT_EQ(pending.bundles(), QStringList{QStringLiteral("a.qavojob")});
            EXPECT_EQ(jobs.at(2)->packageQuantity().value_or(0), 1.0);
            const auto kept = QAVO_JobDocument::instanceWithXMLObject(QVariant(jobs.at(2)->urlJobContainer()));
            ASSERT_TRUE(kept);
            EXPECT_EQ(kept->packageQuantity().value_or(0), 1.0);
            EXPECT_TRUE(postest::transactionLogSince(mark).contains(QStringLiteral("the register's quantity 120 was not confirmed")));
            QDir(QDir(pending.path()).filePath(QStringLiteral("a.qavojob"))).removeRecursively();
        } else {
            ASSERT_TRUE(spinUntil([&] { return pending.bundles().size() == 2; }));
            const auto released = QAVO_JobDocument::instanceWithXMLObject(
                QVariant(QUrl::fromLocalFile(pending.path() + QStringLiteral("/c.qavojob/"))));
            ASSERT_TRUE(released);
            EXPECT_EQ(released->packageQuantity().value_or(0), 120.0);
        }
        QDir(QAVO::qavoDirectoryJobsCart().toLocalFile()).removeRecursively();
    }
}

// The order file carries codes and photo names cleaned of its separators, and the register answers
// with them so: such a job is still found and released once (not taken for an add-on and left in
// the cart to be charged again).
TEST_F(MacPOSTest, AJobWhoseCodeAndPhotoHoldSeparatorsIsMatchedAndPrintedOnce)
{
    postest::PendingFolder pending;
    WorkflowViewControllerQV workflow;
    PosShoppingCartViewController cart;
    cart.setVcQV(&workflow);
    const QAVO_JobDocumentPtr job = postest::cartJob(QStringLiteral("m"), QStringLiteral("4,x6"), QStringLiteral("Print"),
                                                     QStringLiteral("K1~0001.jpg"), 5);
    ASSERT_TRUE(job);
    cart.setJobs({job});
    script(replyText({QStringLiteral("4 x6,Print,K1 0001.jpg,1,5.00,5.00")}), {QStringLiteral("ReleaseOrder")});
    const qsizetype mark = postest::transactionLogText().size();
    process(cart);
    ASSERT_TRUE(spinUntil([&] { return !pending.bundles().isEmpty(); })) << postest::transactionLogSince(mark).toStdString();
    spinFor(500);
    EXPECT_EQ(pending.bundles(), QStringList{QStringLiteral("m.qavojob")});
    EXPECT_EQ(postest::visibleAlertsCount(), 0);
    EXPECT_TRUE(postest::transactionLogSince(mark).contains(QStringLiteral("release: processing 1 job\n")));
}
