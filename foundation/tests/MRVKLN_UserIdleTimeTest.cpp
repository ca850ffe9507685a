#include "MRVKLN_UserIdleTime.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

// The session's screen saver, played by python3-dbusmock on the test's session bus.
TEST(MRVKLN_UserIdleTime, ReadsTheSessionScreenSaver)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        GTEST_SKIP() << "no session bus";
    const QString service = QStringLiteral("org.freedesktop.ScreenSaver");
    QProcess mock;
    mock.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-m"), QStringLiteral("dbusmock"), service,
                                                    QStringLiteral("/org/freedesktop/ScreenSaver"), service});
    ASSERT_TRUE(mock.waitForStarted());
    QDeadlineTimer deadline(15000);
    while (!bus.interface()->isServiceRegistered(service) && !deadline.hasExpired())
        QThread::msleep(20);
    ASSERT_TRUE(bus.interface()->isServiceRegistered(service));

    QDBusMessage addMethod = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                            QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("AddMethod"));
    addMethod << service << QStringLiteral("GetSessionIdleTime") << QString() << QStringLiteral("u") << QStringLiteral("ret = 4500");
    ASSERT_EQ(bus.call(addMethod).type(), QDBusMessage::ReplyMessage);

    EXPECT_DOUBLE_EQ(MRVKLN_UserIdleTime::sessionIdleSeconds(), 4.5);
    EXPECT_DOUBLE_EQ(MRVKLN_UserIdleTime::secondsSinceLastInput(), 4.5);
    // A source put in place wins until it is taken away again.
    MRVKLN_UserIdleTime::setSource([] { return 99.0; });
    EXPECT_DOUBLE_EQ(MRVKLN_UserIdleTime::secondsSinceLastInput(), 99.0);
    MRVKLN_UserIdleTime::setSource({});
    EXPECT_DOUBLE_EQ(MRVKLN_UserIdleTime::secondsSinceLastInput(), 4.5);

    mock.terminate();
    mock.waitForFinished(5000);
}
