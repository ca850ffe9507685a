#include "MRVKLN_UserIdleTime.h"

#include "CapturedStderr.h"
#include "TimeScale.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

namespace {

const QString kIdleTimeService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kIdleTimePath = QStringLiteral("/org/freedesktop/ScreenSaver");

// The session's screen saver, played by python3-dbusmock on the test's session bus, answering the
// idle time in milliseconds.
class ScreenSaverMock
{
public:
    bool start(quint32 idleMilliseconds)
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        m_process.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-m"), QStringLiteral("dbusmock"), kIdleTimeService, kIdleTimePath, kIdleTimeService});
        if (!m_process.waitForStarted())
            return false;
        QDeadlineTimer deadline(15000);
        while (!bus.interface()->isServiceRegistered(kIdleTimeService) && !deadline.hasExpired())
            QThread::msleep(20);
        if (!bus.interface()->isServiceRegistered(kIdleTimeService))
            return false;
        QDBusMessage addMethod = QDBusMessage::createMethodCall(kIdleTimeService, kIdleTimePath, QStringLiteral("org.freedesktop.DBus.Mock"),
                                                                QStringLiteral("AddMethod"));
        addMethod << kIdleTimeService << QStringLiteral("GetSessionIdleTime") << QString() << QStringLiteral("u")
                  << QStringLiteral("ret = %1").arg(idleMilliseconds);
        return bus.call(addMethod).type() == QDBusMessage::ReplyMessage;
    }
    void stop()
    {
        m_process.terminate();
        m_process.waitForFinished(scaledTimeoutMs(5000));
        QDBusConnection bus = QDBusConnection::sessionBus();
        QDeadlineTimer deadline(5000);
        while (bus.interface()->isServiceRegistered(kIdleTimeService) && !deadline.hasExpired())
            QThread::msleep(20);
    }
    ~ScreenSaverMock() { stop(); }

private:
    QProcess m_process;
};

int silenceLines(const QString& log)
{
    return int(log.count(QStringLiteral("No idle-time source answers")));
}

} // namespace

TEST(MRVKLN_UserIdleTime, ReadsTheSessionScreenSaverAndLogsEachSilenceOnce)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    ScreenSaverMock mock;
    ASSERT_TRUE(mock.start(4500));

    EXPECT_DOUBLE_EQ(MRVKLN_UserIdleTime::sessionIdleSeconds(), 4.5);
    EXPECT_DOUBLE_EQ(MRVKLN_UserIdleTime::secondsSinceLastInput(), 4.5);
    // A source put in place wins until it is taken away again.
    MRVKLN_UserIdleTime::setSource([] { return 99.0; });
    EXPECT_DOUBLE_EQ(MRVKLN_UserIdleTime::secondsSinceLastInput(), 99.0);
    MRVKLN_UserIdleTime::setSource({});
    EXPECT_DOUBLE_EQ(MRVKLN_UserIdleTime::secondsSinceLastInput(), 4.5);
    mock.stop();

    // A silent session is logged once per silence. (In the same test: the screen saver's name on
    // the shared session bus can be owned by one test program at a time.)
    // No X display to fall back on: the screen saver is the only source.
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    ASSERT_TRUE(mock.start(1000));
    EXPECT_DOUBLE_EQ(MRVKLN_UserIdleTime::sessionIdleSeconds(), 1.0);
    mock.stop();

    QString log;
    {
        CapturedStderr captured;
        EXPECT_DOUBLE_EQ(MRVKLN_UserIdleTime::sessionIdleSeconds(), 0.0);
        EXPECT_DOUBLE_EQ(MRVKLN_UserIdleTime::sessionIdleSeconds(), 0.0);
        EXPECT_DOUBLE_EQ(MRVKLN_UserIdleTime::secondsSinceLastInput(), 0.0);
        log = captured.text();
    }
    EXPECT_EQ(silenceLines(log), 1) << log.toStdString();

    // A source that answers again ends the silence; the next one is logged once more.
    ASSERT_TRUE(mock.start(2000));
    EXPECT_DOUBLE_EQ(MRVKLN_UserIdleTime::sessionIdleSeconds(), 2.0);
    mock.stop();
    {
        CapturedStderr captured;
        EXPECT_DOUBLE_EQ(MRVKLN_UserIdleTime::sessionIdleSeconds(), 0.0);
        EXPECT_DOUBLE_EQ(MRVKLN_UserIdleTime::sessionIdleSeconds(), 0.0);
        log = captured.text();
    }
    EXPECT_EQ(silenceLines(log), 1) << log.toStdString();
    if (!display.isEmpty())
        qputenv("DISPLAY", display);
}
