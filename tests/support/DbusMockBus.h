#pragma once

#include "SpinUntil.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QString>
#include <QStringList>

// A bus of the test's own with python3-dbusmock serving on it as the system bus: the stand-in for a
// system service (logind, udisks2). Header-only: only test programs that link Qt D-Bus include it.
class DbusMockBus
{
public:
    // `connectionName` names the test's own connection to the bus.
    explicit DbusMockBus(const QString& connectionName) : m_connectionName(connectionName) {}
    ~DbusMockBus()
    {
        QDBusConnection::disconnectFromBus(m_connectionName);
        for (QProcess* process : {&m_mock, &m_bus}) {
            process->terminate();
            process->waitForFinished(5000);
        }
    }
    DbusMockBus(const DbusMockBus&) = delete;
    DbusMockBus& operator=(const DbusMockBus&) = delete;

    // Starts the bus, then the mock with `arguments` after "--system" (a template, or a name, path
    // and interface); true once `service` is on the bus.
    bool start(const QString& service, const QStringList& arguments)
    {
        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!m_bus.waitForStarted(5000) || !spinUntil([this] { return m_bus.canReadLine(); }))
            return false;
        m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_address);
        m_mock.setProcessEnvironment(env);
        m_mock.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system")} + arguments);
        if (!m_mock.waitForStarted(5000))
            return false;
        return spinUntil([&] { return connection().interface()->isServiceRegistered(service).value(); }, 20000);
    }

    QString address() const { return m_address; }
    QDBusConnection connection() const { return QDBusConnection::connectToBus(m_address, m_connectionName); }

private:
    QString m_connectionName;
    QProcess m_bus;
    QProcess m_mock;
    QString m_address;
};
