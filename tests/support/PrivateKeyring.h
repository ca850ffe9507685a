#pragma once

#include "SpinUntil.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <gtest/gtest.h>

// A real Secret Service of the test's own: gnome-keyring-daemon with an unlocked login keyring in
// the test's temporary data folder, on a D-Bus session bus of its own (test programs run side by
// side, and one program's keyring must not vanish under another's tests). While it runs,
// DBUS_SESSION_BUS_ADDRESS names its bus, so the keyring library finds it; the destructor stops
// both and puts the old address back. Header-only: only programs that link Qt D-Bus include it.
class PrivateKeyring
{
public:
    explicit PrivateKeyring(const QString& connectionName) : m_connectionName(connectionName) {}
    ~PrivateKeyring()
    {
        for (QProcess* process : {&m_daemon, &m_bus}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(10000))
                process->kill();
            process->waitForFinished(5000);
        }
        QDBusConnection::disconnectFromBus(m_connectionName);
        if (m_addressSet) {
            if (m_previousAddress.isNull())
                qunsetenv("DBUS_SESSION_BUS_ADDRESS");
            else
                qputenv("DBUS_SESSION_BUS_ADDRESS", m_previousAddress);
        }
    }
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    // Starts the bus and the daemon; false with `failure()` saying why.
    bool start()
    {
        const QString busDaemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        if (busDaemon.isEmpty() || keyring.isEmpty())
            return failed("dbus-daemon or gnome-keyring-daemon is not installed (scripts/setup-deps.sh installs them)");
        m_bus.start(busDaemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!m_bus.waitForStarted(10000) || !spinUntil([this] { return m_bus.canReadLine(); }, 20000))
            return failed("the private D-Bus session bus did not start");
        const QByteArray address = m_bus.readLine().trimmed();
        m_previousAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        m_addressSet = true;
        // The keyring library and the daemon both find the bus through the environment.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        QDBusConnection::connectToBus(QString::fromUtf8(address), m_connectionName);

        m_daemon.start(keyring, {QStringLiteral("--foreground"), QStringLiteral("--components=secrets"), QStringLiteral("--unlock")});
        if (!m_daemon.waitForStarted(10000))
            return failed("gnome-keyring-daemon did not start");
        // The login keyring's password, read once from standard input.
        m_daemon.write("test keyring");
        m_daemon.closeWriteChannel();
        if (!spinUntil([this] { return isServing(); }, 20000))
            return failed("gnome-keyring-daemon did not take the Secret Service name");
        return true;
    }
    const char* failure() const { return m_failure; }

private:
    bool isServing() const
    {
        QDBusConnectionInterface* bus = QDBusConnection(m_connectionName).interface();
        return bus && bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
    }
    bool failed(const char* reason)
    {
        m_failure = reason;
        return false;
    }

    QString m_connectionName;
    QProcess m_bus;
    QProcess m_daemon;
    QByteArray m_previousAddress;
    bool m_addressSet = false;
    const char* m_failure = nullptr;
};

// A test suite whose tests run against one PrivateKeyring, started once for the suite; its tests are
// skipped, with the reason, when the keyring cannot start.
class PrivateKeyringTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_keyring = new PrivateKeyring(QStringLiteral("private-keyring-test"));
        s_skipReason = s_keyring->start() ? nullptr : s_keyring->failure();
    }
    static void TearDownTestSuite()
    {
        delete s_keyring;
        s_keyring = nullptr;
    }
    void SetUp() override
    {
        if (s_skipReason)
            GTEST_SKIP() << s_skipReason;
    }

private:
    static inline PrivateKeyring* s_keyring = nullptr;
    static inline const char* s_skipReason = nullptr;
};
