// The links to the video recorder and the registration browser, on a bus of the test's own: notices
// count only from the program owning the expected bus name, the recorder gets the customer once per
// change, and the wait for a recording never holds the main thread.
#include "ImageBrowserViewControllerQV.h"

#include "CapturedStderr.h"
#include "Defaults.h"
#include "DistributedNotificationCenter.h"
#include "Logger.h"
#include "PrivateSessionBus.h"
#include "QAVO_RegisteredDefaults.h"
#include "RecordingWaitDialog.h"
#include "SpinUntil.h"
#include "StationPhotos.h"
#include "VisibleDialogs.h"
#include "Workspace.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <mutex>
#include <optional>

using namespace StationTest;
using QavoTest::visibleAlert;

namespace {

using Browser = ImageBrowserViewControllerQV;

const QStringList kKeysTouched = {QStringLiteral("hotFolderIndex"), QStringLiteral("QavoWorkflow_url_HotFolder"),
                                  QStringLiteral("QAVO_currentCustomerName"), QStringLiteral("varCustomerInfo_code"),
                                  QStringLiteral("varCustomerInfo_email")};

QString busNameOf(const QString& bundleIdentifier)
{
    return Workspace::busNameForBundleIdentifier(bundleIdentifier);
}

// What this process posted to the recorder, as the recorder would receive it.
class RecorderMessages
{
public:
    RecorderMessages()
    {
        m_token = DistributedNotificationCenter::defaultCenter().addObserver(
            Browser::kQavoVideoAppNotification, {}, DispatchQueue::main(), [this](const Notification& note) {
                std::lock_guard lock(m_mutex);
                m_received.append(note.userInfo);
            });
    }
    ~RecorderMessages() { DistributedNotificationCenter::defaultCenter().removeObserver(m_token); }

    QList<QVariantMap> withAction(const QString& action)
    {
        std::lock_guard lock(m_mutex);
        QList<QVariantMap> found;
        for (const QVariantMap& message : m_received)
            if (message.value(QStringLiteral("action")).toString() == action)
                found.append(message);
        return found;
    }

private:
    std::mutex m_mutex;
    QList<QVariantMap> m_received;
    DistributedNotificationCenter::Token m_token;
};

// A stand-in for the video recorder in a process of its own, owning the recorder's bus name.
class FakeRecorder
{
public:
    explicit FakeRecorder(const QString& busAddress)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(QAVO_NOTIFICATION_HELPER),
                        {QStringLiteral("peer"), busNameOf(Browser::kQavoVideoBundleIdentifier)});
    }
    ~FakeRecorder()
    {
        m_process.kill();
        m_process.waitForFinished(scaledTimeoutMs(5000));
    }

    bool waitReady() { return readLine() == "ready"; }
    qint64 pid() const { return m_process.processId(); }
    bool post(const QString& name, const QString& object = {})
    {
        const QJsonObject command{{QStringLiteral("name"), name}, {QStringLiteral("object"), object}};
        m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
        return readLine() == "posted";
    }
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(scaledTimeoutMs(5000));
    }

private:
    QByteArray readLine()
    {
        if (!spinUntil([this] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; }))
            return {};
        return m_process.readLine().trimmed();
    }
    QProcess m_process;
};

class LinksTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!bus.isRunning())
            GTEST_SKIP() << "dbus-daemon could not be started";
        DistributedNotificationCenter::defaultCenter().setBusAddress(bus.address());
        Defaults::standard().registerDefaults(QAVO_RegisteredDefaults::dictionary());
        removeDefaults(kKeysTouched);
        const QString root = freshFolderForCurrentTest();
        QDir().mkpath(root + QStringLiteral("/hot"));
        QDir().mkpath(root + QStringLiteral("/main"));
        Defaults::standard().setInteger(QStringLiteral("hotFolderIndex"), 0);
        Defaults::standard().setURL(QStringLiteral("QavoWorkflow_url_HotFolder"), QUrl::fromLocalFile(root + QStringLiteral("/hot")));
        browser = std::make_unique<Browser>();
        browser->setHotFolderIndex(0);
        browser->setCustomerOrderMode(false);
        browser->setUrlMainImages(QUrl::fromLocalFile(root + QStringLiteral("/main")));
        browser->setOperationMode(ImageBrowserViewController::kOperationModeSitting);
        browser->setRecordingWaitContinueAfter(0.3);
        peer = bus.connection();
        ASSERT_TRUE(peer.isConnected());
        Logger::setLogLevel(1);
    }

    void TearDown() override
    {
        browser.reset();
        for (QWidget* window : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(window) || qobject_cast<RecordingWaitDialog*>(window))
                window->deleteLater();
        spinFor(10);
        removeDefaults(kKeysTouched);
        DistributedNotificationCenter::defaultCenter().setBusAddress({});
    }

    // A notification sent on another connection of the test's bus (one that owns no name unless
    // the test gave it one).
    bool sendFrom(QDBusConnection& connection, const QString& name, const QString& object, const QVariantMap& userInfo = {})
    {
        QDBusMessage signal = QDBusMessage::createSignal(DistributedNotificationCenter::kPath, DistributedNotificationCenter::kInterface,
                                                         DistributedNotificationCenter::kMember);
        signal << name << object << userInfo;
        return connection.send(signal);
    }

    // Time for a notice that should change nothing to have gone through the bus, its worker and
    // the main queue (each takes milliseconds).
    void settle() { spinFor(300); }

    PrivateSessionBus bus{QStringLiteral("links-test-peer")};
    QDBusConnection peer{QString()};
    std::unique_ptr<Browser> browser;
};

QVariantMap registration(const QString& status, const QString& code)
{
    return {{QStringLiteral("senderApp"), QStringLiteral("QAVOBrowser.app")},
            {QStringLiteral("status"), status},
            {QStringLiteral("QAVO-REG-CODE"), code},
            {QStringLiteral("QAVO-REG-EMAIL"), QStringLiteral("jane@example.org")}};
}

} // namespace

TEST_F(LinksTest, RegistrationCountsOnlyFromTheRegistrationBrowserInBaseNameModeThree)
{
    browser->setModeBaseName(3);
    ASSERT_TRUE(browser->isQavoBrowserListening());

    // Another program on the bus, not owning the registration browser's name, is logged and ignored.
    CapturedStderr log;
    ASSERT_TRUE(sendFrom(peer, Browser::kQavoXNotification, {}, registration(QStringLiteral("Registered"), QStringLiteral("R100"))));
    settle();
    EXPECT_TRUE(browser->customerName().isEmpty());
    EXPECT_TRUE(browser->customerInfo().isEmpty());
    const QString logged = log.text();
    EXPECT_TRUE(logged.contains(QStringLiteral("qavoXNotification from %1 ignored").arg(peer.baseService()))) << logged.toStdString();

    // The owner of the name, running as this user: the session starts under the code (status in
    // any letter case), with the registration values kept.
    ASSERT_TRUE(peer.registerService(busNameOf(Browser::kQavoBrowserBundleIdentifier)));
    ASSERT_TRUE(sendFrom(peer, Browser::kQavoXNotification, {}, registration(QStringLiteral("Registered"), QStringLiteral("R200"))));
    ASSERT_TRUE(spinUntil([&] { return browser->customerName() == QStringLiteral("R200"); }));
    EXPECT_EQ(browser->customerInfo().value(QStringLiteral("QAVO-REG-EMAIL")).toString(), QStringLiteral("jane@example.org"));
    // ... and reach the cart's values in the user defaults.
    EXPECT_EQ(Defaults::standard().stringForKey(Browser::kCartCodeKey), QStringLiteral("R200"));
    EXPECT_EQ(Defaults::standard().stringForKey(Browser::kCartEmailKey), QStringLiteral("jane@example.org"));

    // The right owner with another program's bundle name, or without the registered status,
    // starts nothing; the latter still clears the registration values.
    QVariantMap otherApp = registration(QStringLiteral("registered"), QStringLiteral("R300"));
    otherApp.insert(QStringLiteral("senderApp"), QStringLiteral("Other.app"));
    ASSERT_TRUE(sendFrom(peer, Browser::kQavoXNotification, {}, otherApp));
    settle();
    EXPECT_EQ(browser->customerName(), QStringLiteral("R200"));
    EXPECT_FALSE(browser->customerInfo().isEmpty());
    ASSERT_TRUE(sendFrom(peer, Browser::kQavoXNotification, {}, registration(QStringLiteral("pending"), QStringLiteral("R400"))));
    ASSERT_TRUE(spinUntil([&] { return browser->customerInfo().isEmpty(); }));
    EXPECT_EQ(browser->customerName(), QStringLiteral("R200"));

    // Outside base-name mode 3 nobody listens.
    browser->setModeBaseName(1);
    EXPECT_FALSE(browser->isQavoBrowserListening());
    ASSERT_TRUE(sendFrom(peer, Browser::kQavoXNotification, {}, registration(QStringLiteral("registered"), QStringLiteral("R500"))));
    settle();
    EXPECT_EQ(browser->customerName(), QStringLiteral("R200"));
}

TEST_F(LinksTest, RecorderNoticesCountOnlyFromTheRecordersOwnerWithItsOwnProcessId)
{
    browser->setupQavoVideoListener(true);
    const QString recorderName = busNameOf(Browser::kQavoVideoBundleIdentifier);

    // Nobody owns the recorder's name: a beginning from anyone is ignored.
    ASSERT_TRUE(sendFrom(peer, Browser::kQavoVideoRecordingDidBeginNotification, {}));
    settle();
    EXPECT_FALSE(browser->qavoVideoIsRecording());

    // The owner naming a process that is not its own is ignored too.
    ASSERT_TRUE(peer.registerService(recorderName));
    ASSERT_TRUE(sendFrom(peer, Browser::kQavoVideoRecordingDidBeginNotification, QStringLiteral("999999")));
    settle();
    EXPECT_FALSE(browser->qavoVideoIsRecording());

    // Without a process id the flag is set, but no recorder becomes known.
    ASSERT_TRUE(sendFrom(peer, Browser::kQavoVideoRecordingDidBeginNotification, QStringLiteral("0")));
    ASSERT_TRUE(spinUntil([&] { return browser->qavoVideoIsRecording(); }));
    EXPECT_EQ(browser->qavoVideoApp(), 0);

    // An end from another connection changes nothing; the owner's end clears the flag.
    QDBusConnection other = QDBusConnection::connectToBus(bus.address(), QStringLiteral("links-test-other"));
    ASSERT_TRUE(sendFrom(other, Browser::kQavoVideoRecordingDidEndNotification, {}));
    settle();
    EXPECT_TRUE(browser->qavoVideoIsRecording());
    ASSERT_TRUE(sendFrom(peer, Browser::kQavoVideoRecordingDidEndNotification, {}));
    ASSERT_TRUE(spinUntil([&] { return !browser->qavoVideoIsRecording(); }));
    QDBusConnection::disconnectFromBus(QStringLiteral("links-test-other"));

    // Removing the listeners ends the recording state.
    ASSERT_TRUE(sendFrom(peer, Browser::kQavoVideoRecordingDidBeginNotification, {}));
    ASSERT_TRUE(spinUntil([&] { return browser->qavoVideoIsRecording(); }));
    browser->sendQavoVideoNotificationForAction({}, {});
    EXPECT_FALSE(browser->isQavoVideoListening());
    EXPECT_FALSE(browser->qavoVideoIsRecording());
}

TEST_F(LinksTest, TheWaitForARecordingLeavesTheMainQueueFreeAndEndsWithTheRecording)
{
    RecorderMessages messages;
    FakeRecorder recorder(bus.address());
    ASSERT_TRUE(recorder.waitReady());
    browser->setupQavoVideoListener(true);
    ASSERT_TRUE(recorder.post(Browser::kQavoVideoRecordingDidBeginNotification, QStringLiteral("@pid")));
    ASSERT_TRUE(spinUntil([&] { return browser->qavoVideoIsRecording() && browser->qavoVideoApp() == recorder.pid(); }));

    std::optional<bool> proceed;
    browser->waitForCompletionOfAnyRecordingVideo([&](bool go) { proceed = go; });
    RecordingWaitDialog* dialog = browser->recordingWaitDialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(proceed.has_value());
    ASSERT_TRUE(spinUntil([&] { return messages.withAction(QStringLiteral("StopRecording")).size() == 1; }));
    const QVariantMap stop = messages.withAction(QStringLiteral("StopRecording")).constFirst();
    EXPECT_EQ(stop.value(QStringLiteral("senderPID")).toLongLong(), QCoreApplication::applicationPid());
    EXPECT_FALSE(stop.value(QStringLiteral("senderApp")).toString().isEmpty());

    // The main queue keeps running while the dialog shows: a block queued now runs while it still
    // waits (a blocking wait would hold it until the recorder ends).
    bool ranWhileWaiting = false, ran = false;
    DispatchQueue::main().async([&] {
        ran = true;
        ranWhileWaiting = browser->recordingWaitDialog() && browser->recordingWaitDialog()->isVisible() && !proceed.has_value();
    });
    ASSERT_TRUE(spinUntil([&] { return ran; }));
    EXPECT_TRUE(ranWhileWaiting);

    // The recorder's end closes the dialog and the caller goes on.
    ASSERT_TRUE(recorder.post(Browser::kQavoVideoRecordingDidEndNotification));
    ASSERT_TRUE(spinUntil([&] { return proceed.has_value(); }));
    EXPECT_TRUE(*proceed);
    EXPECT_TRUE(spinUntil([&] { return !browser->recordingWaitDialog(); }));
    EXPECT_FALSE(visibleAlert(Browser::kQavoVideoQuitMessage));
}

TEST_F(LinksTest, ARecorderThatQuitsWhileRecordingEndsTheWaitWithTheQuitError)
{
    FakeRecorder recorder(bus.address());
    ASSERT_TRUE(recorder.waitReady());
    browser->setupQavoVideoListener(true);
    ASSERT_TRUE(recorder.post(Browser::kQavoVideoRecordingDidBeginNotification, QStringLiteral("@pid")));
    ASSERT_TRUE(spinUntil([&] { return browser->qavoVideoApp() == recorder.pid(); }));
    const qint64 pid = recorder.pid();

    std::optional<bool> proceed;
    browser->waitForCompletionOfAnyRecordingVideo([&](bool go) { proceed = go; });
    ASSERT_TRUE(browser->recordingWaitDialog());
    CapturedStderr log;
    recorder.kill();
    ASSERT_TRUE(spinUntil([&] { return proceed.has_value(); }));
    EXPECT_TRUE(*proceed);
    EXPECT_TRUE(browser->qavoVideoIsTerminated());
    EXPECT_FALSE(browser->qavoVideoIsRecording());
    EXPECT_TRUE(spinUntil([&] { return visibleAlert(Browser::kQavoVideoQuitMessage) != nullptr; }));
    EXPECT_TRUE(log.text().contains(QStringLiteral("(process %1) quit while recording").arg(pid)));
}

TEST_F(LinksTest, TheOperatorCancelsTheWaitOrGoesOnAfterAWhile)
{
    // In preview-images mode nothing waits, even while a recording runs.
    browser->setQavoVideoIsRecording(true);
    browser->setOperationMode(ImageBrowserViewController::kOperationModePreviewImages);
    std::optional<bool> proceed;
    browser->waitForCompletionOfAnyRecordingVideo([&](bool go) { proceed = go; });
    EXPECT_EQ(proceed, std::optional<bool>(true));
    EXPECT_FALSE(browser->recordingWaitDialog());
    browser->setOperationMode(ImageBrowserViewController::kOperationModeSitting);
    browser->setQavoVideoIsRecording(true);

    // Cancel: the caller does not go on, and the recording state stays.
    proceed.reset();
    browser->waitForCompletionOfAnyRecordingVideo([&](bool go) { proceed = go; });
    ASSERT_TRUE(browser->recordingWaitDialog());
    EXPECT_FALSE(browser->recordingWaitDialog()->continueButton()->isVisible());
    browser->recordingWaitDialog()->cancelButton()->click();
    EXPECT_EQ(proceed, std::optional<bool>(false));
    EXPECT_TRUE(browser->qavoVideoIsRecording());

    // Continue is offered once the recorder has had its time; two callers share the one dialog.
    proceed.reset();
    std::optional<bool> second;
    browser->waitForCompletionOfAnyRecordingVideo([&](bool go) { proceed = go; });
    browser->waitForCompletionOfAnyRecordingVideo([&](bool go) { second = go; });
    spinFor(10);
    RecordingWaitDialog* dialog = browser->recordingWaitDialog();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(spinUntil([&] { return dialog->continueButton()->isVisible(); }));
    dialog->continueButton()->click();
    EXPECT_EQ(proceed, std::optional<bool>(true));
    EXPECT_EQ(second, std::optional<bool>(true));
}

TEST_F(LinksTest, TheRecorderGetsEachNewCustomerOnceAfterHalfASecond)
{
    RecorderMessages messages;
    const QString stamp = QString::number(QCoreApplication::applicationPid());
    const QString first = QStringLiteral("V1") + stamp;
    const QString second = QStringLiteral("V2") + stamp;
    const QString folder = browser->urlSittingFolder().toLocalFile();
    ASSERT_FALSE(folder.isEmpty());

    // Two changes within half a second send one message, with the last name.
    browser->setCustomerName(first);
    browser->setCustomerName(second);
    ASSERT_TRUE(spinUntil([&] { return !messages.withAction(QStringLiteral("SetCustomerID")).isEmpty(); }));
    spinFor(700);
    QList<QVariantMap> sent = messages.withAction(QStringLiteral("SetCustomerID"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.at(0).value(QStringLiteral("customerID")).toString(), second);
    EXPECT_EQ(sent.at(0).value(QStringLiteral("folderPath")).toString(), folder);
    EXPECT_EQ(sent.at(0).value(QStringLiteral("senderPID")).toLongLong(), QCoreApplication::applicationPid());
    EXPECT_EQ(Browser::qavoVideoLastCustomerID(), second);

    // Another sitting folder with the same customer sends nothing.
    const QString elsewhere = QDir(folder).filePath(QStringLiteral("elsewhere"));
    QDir().mkpath(elsewhere);
    browser->setUrlSittingFolder(QUrl::fromLocalFile(elsewhere));
    spinFor(800);
    EXPECT_EQ(messages.withAction(QStringLiteral("SetCustomerID")).size(), 1);

    // Outside a sitting nothing is sent.
    browser->setOperationMode(ImageBrowserViewController::kOperationModePreviewImages);
    browser->setCustomerName(first);
    spinFor(800);
    EXPECT_EQ(messages.withAction(QStringLiteral("SetCustomerID")).size(), 1);
}

TEST_F(LinksTest, ARegistrationWithoutACodeReturnsToMainOnlyWithoutACustomer)
{
    struct Case { QString customer; bool closes; };
    ASSERT_TRUE(peer.registerService(busNameOf(Browser::kQavoBrowserBundleIdentifier)));
    for (const Case& c : {Case{QStringLiteral("K7"), false}, Case{QString(), true}}) {
        SCOPED_TRACE(c.customer.toStdString());
        browser->setCustomerOrderMode(true);
        browser->setModeBaseName(3);
        browser->setCustomerName(c.customer);
        browser->show();
        ASSERT_TRUE(sendFrom(peer, Browser::kQavoXNotification, {}, registration(QStringLiteral("registered"), QString())));
        if (c.closes) {
            EXPECT_TRUE(spinUntil([&] { return !browser->isVisible(); }));
        } else {
            settle();
            EXPECT_TRUE(browser->isVisible());
            EXPECT_EQ(browser->customerName(), c.customer);
        }
    }
}

TEST_F(LinksTest, IgnoredNoticesAreLoggedAtTheNormalLevelOnceASecondPerSender)
{
    // The level the station runs at: debug lines are not written.
    Logger::setLogLevel(0);
    browser->setModeBaseName(3);
    ASSERT_TRUE(browser->isQavoBrowserListening());
    QDBusConnection other = QDBusConnection::connectToBus(bus.address(), QStringLiteral("links-test-flood"));
    ASSERT_TRUE(other.isConnected());
    CapturedStderr log;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(sendFrom(peer, Browser::kQavoXNotification, {}, registration(QStringLiteral("Registered"), QStringLiteral("R100"))));
        ASSERT_TRUE(sendFrom(other, Browser::kQavoXNotification, {}, registration(QStringLiteral("Registered"), QStringLiteral("R100"))));
    }
    settle();
    // Ten notices of each arrive within a moment: one line each (two should the handling straddle a second).
    const QString logged = log.text();
    for (const QString& sender : {peer.baseService(), other.baseService()}) {
        const qsizetype lines = logged.count(QStringLiteral("qavoXNotification from %1 ignored").arg(sender));
        EXPECT_GE(lines, 1) << logged.toStdString();
        EXPECT_LE(lines, 2) << logged.toStdString();
    }
    EXPECT_TRUE(browser->customerName().isEmpty());
    QDBusConnection::disconnectFromBus(QStringLiteral("links-test-flood"));
}
