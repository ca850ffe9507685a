#include "MRVKLN_AlertNotification.h"

#include "Defaults.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "UiSpin.h"
#include "TimeScale.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QProcess>
#include <QSet>

namespace {

// Alerts that appear while the main queue runs for `milliseconds`, each answered as soon as it is seen.
QStringList alertsShownWithin(int milliseconds)
{
    QStringList texts;
    QSet<QMessageBox*> seen;
    QElapsedTimer clock;
    clock.start();
    spinUntil([&] {
        for (QMessageBox* alert : visibleAlerts()) {
            if (seen.contains(alert))
                continue;
            seen.insert(alert);
            texts.append(alert->text());
            QMetaObject::invokeMethod(alert, [alert] { MRVKLN_NSObjectOpenSave::alertButtons(alert).first()->click(); },
                                      Qt::QueuedConnection);
        }
        return clock.elapsed() >= milliseconds;
    }, milliseconds + 5000);
    return texts;
}

// The notification daemon of python3-dbusmock on the test's session bus, for as long as it lives.
class NotificationDaemon
{
public:
    explicit NotificationDaemon(const QString& parameters = {})
    {
        QStringList arguments{QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                              QStringLiteral("notification_daemon")};
        if (!parameters.isEmpty())
            arguments << QStringLiteral("-p") << parameters;
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
        m_process.waitForStarted(scaledTimeoutMs(10000));
        m_ready = spinUntil([] {
            return QDBusConnection::sessionBus().interface()->isServiceRegistered(kService).value();
        }, 20000);
    }
    ~NotificationDaemon()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(scaledTimeoutMs(10000)))
            m_process.kill();
        m_process.waitForFinished(scaledTimeoutMs(5000));
        // Wait until the name is released, so the next test starts without it.
        spinUntil([] { return !QDBusConnection::sessionBus().interface()->isServiceRegistered(kService).value(); }, 10000);
    }
    bool isReady() const { return m_ready; }

    // The Notify calls the daemon received: their arguments.
    QList<QVariantList> notifyCalls() const
    {
        QDBusMessage message = QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/Notifications"),
                                                              QStringLiteral("org.freedesktop.DBus.Mock"),
                                                              QStringLiteral("GetCalls"));
        const QDBusMessage reply = QDBusConnection::sessionBus().call(message);
        QList<QVariantList> calls;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return calls;
        const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            qulonglong time = 0;
            QString method;
            QVariantList arguments;
            list.beginStructure();
            list >> time >> method >> arguments;
            list.endStructure();
            if (method == QLatin1String("Notify"))
                calls.append(arguments);
        }
        list.endArray();
        return calls;
    }

    static inline const QString kService = QStringLiteral("org.freedesktop.Notifications");

private:
    QProcess m_process;
    bool m_ready = false;
};

class PreferNotifications
{
public:
    PreferNotifications() { Defaults::standard().setBool(MRVKLN_AlertNotification::kPreferNotificationsKey, true); }
    ~PreferNotifications() { Defaults::standard().removeObjectForKey(MRVKLN_AlertNotification::kPreferNotificationsKey); }
};

bool haveSessionBus()
{
    return QDBusConnection::sessionBus().isConnected();
}

} // namespace

TEST(MRVKLN_AlertNotification, RepeatsOfOneMessageShowOneAlert)
{
    const Error error(QStringLiteral("QAVO_errors"), 7, QStringLiteral("The folder set is unreachable."));
    // The repeats come from other threads at once, as several failing workers would report one fault;
    // spacing them out would let a loaded machine stretch them past the half second.
    for (int i = 0; i < 3; ++i)
        MRVKLN_Dispatch::performAsyncGlobal([error] { MRVKLN_AlertNotification::displayErrorAlert(error); });
    const QStringList shown = alertsShownWithin(1000);
    EXPECT_EQ(shown, QStringList{QStringLiteral("The folder set is unreachable.")});

    // Once half a second passed without a repeat, the same message shows again.
    MRVKLN_AlertNotification::displayErrorAlert(error);
    EXPECT_EQ(alertsShownWithin(300), QStringList{QStringLiteral("The folder set is unreachable.")});
}

TEST(MRVKLN_AlertNotification, ADifferentMessageShowsAtOnce)
{
    MRVKLN_AlertNotification::displayErrorAlert(Error(QStringLiteral("QAVO_errors"), 5, QStringLiteral("First message.")));
    MRVKLN_AlertNotification::displayErrorAlert(Error(QStringLiteral("QAVO_errors"), 5, QStringLiteral("Second message.")));
    // The second alert comes up once the first is answered; allow a loaded machine its time.
    QStringList shown = alertsShownWithin(2000);
    shown.sort();
    EXPECT_EQ(shown, (QStringList{QStringLiteral("First message."), QStringLiteral("Second message.")}));
}

TEST(MRVKLN_AlertNotification, NoErrorShowsTheUnknownErrorMessage)
{
    MRVKLN_AlertNotification::displayErrorAlert(Error());
    EXPECT_EQ(alertsShownWithin(400), QStringList{MRVKLN_AlertNotification::kUnknownErrorText});
}

TEST(MRVKLN_AlertNotification, SettingOffShowsTheAlert)
{
    MRVKLN_AlertNotification::alertUserOfError(Error(QStringLiteral("User Error"), 1, QStringLiteral("Setting off.")),
                                               QStringLiteral("test.off"));
    EXPECT_EQ(alertsShownWithin(400), QStringList{QStringLiteral("Setting off.")});
}

// One test for everything that needs the well-known notification name, so that test processes run
// side by side never see each other's daemon.
TEST(MRVKLN_AlertNotification, NotificationReachesTheDaemonInsteadOfAnAlert)
{
    PreferNotifications prefer;
    const bool bus = haveSessionBus();
    if (bus) {
        ASSERT_TRUE(spinUntil([] {
            return !QDBusConnection::sessionBus().interface()->isServiceRegistered(NotificationDaemon::kService).value();
        }, 30000));
    }

    // No notification service: the error still appears, as an alert.
    MRVKLN_AlertNotification::alertUserOfError(Error(QStringLiteral("User Error"), 2, QStringLiteral("Nobody listens.")),
                                               QStringLiteral("test.none"));
    EXPECT_EQ(alertsShownWithin(2000), QStringList{QStringLiteral("Nobody listens.")});
    if (!bus)
        GTEST_SKIP() << "no session bus (run through scripts/test.sh or dbus-run-session)";

    {
        NotificationDaemon daemon;
        ASSERT_TRUE(daemon.isReady());
        const Error error(QStringLiteral("QAVO_errors"), 7, QStringLiteral("The printer is offline."));
        // New for each run: the process remembers what it posted under an identifier.
        static int run = 0;
        const QString identifier = QStringLiteral("com.vantorel.qavo.test.printer.%1").arg(++run);
        MRVKLN_Dispatch::performAsyncGlobal([error, identifier] {
            MRVKLN_AlertNotification::alertUserOfError(error, identifier);
        });
        QList<QVariantList> calls;
        ASSERT_TRUE(spinUntil([&] { return !(calls = daemon.notifyCalls()).isEmpty(); }, 10000));
        ASSERT_EQ(calls.size(), 1);
        ASSERT_EQ(calls[0].size(), 8);
        EXPECT_EQ(calls[0][1].toUInt(), 0u) << "a first notification replaces nothing";
        EXPECT_EQ(calls[0][3].toString(), QString()) << "no title";
        EXPECT_EQ(calls[0][4].toString(), QStringLiteral("The printer is offline."));
        EXPECT_TRUE(alertsShownWithin(300).isEmpty());

        // The same identifier replaces the earlier notification.
        MRVKLN_AlertNotification::alertUserOfError(error, identifier);
        ASSERT_TRUE(spinUntil([&] { return (calls = daemon.notifyCalls()).size() == 2; }, 10000));
        EXPECT_NE(calls[1][1].toUInt(), 0u);
        EXPECT_TRUE(alertsShownWithin(200).isEmpty());
    }
    {
        // A service that cannot show a body counts as notifications turned off.
        NotificationDaemon daemon(QStringLiteral("{\"capabilities\": \"actions\"}"));
        ASSERT_TRUE(daemon.isReady());
        MRVKLN_AlertNotification::alertUserOfError(Error(QStringLiteral("User Error"), 3, QStringLiteral("No body shown.")),
                                                   QStringLiteral("test.nobody"));
        EXPECT_EQ(alertsShownWithin(2000), QStringList{QStringLiteral("No body shown.")});
        EXPECT_TRUE(daemon.notifyCalls().isEmpty());
    }
}
