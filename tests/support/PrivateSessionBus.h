#pragma once

#include "SpinUntil.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A dbus-daemon of the test's own, started from the test. `othersMayConnect` admits every user
// (the socket folder is opened up and the policy allows everyone), so that a test can call in as
// another user and see the service refuse it. Header-only: only programs that link Qt D-Bus
// include it.
class PrivateSessionBus
{
public:
    explicit PrivateSessionBus(const QString& connectionName, bool othersMayConnect = false)
        // Another user must be able to reach the socket, so its folder lies straight in /tmp then.
        : m_dir(othersMayConnect ? QStringLiteral("/tmp/qavo-bus-XXXXXX") : QDir::tempPath() + QStringLiteral("/qavo-bus-XXXXXX"))
        , m_connectionName(connectionName)
    {
        const QString socket = m_dir.filePath(QStringLiteral("bus"));
        QFile config(m_dir.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return;
        const QString policy = othersMayConnect
            ? QStringLiteral("<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
                             "<allow receive_sender=\"*\"/></policy>")
            : QStringLiteral("<policy context=\"default\"><allow own=\"*\"/><allow send_destination=\"*\"/>"
                             "<allow receive_sender=\"*\"/></policy>");
        config.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                    "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
                                    "<busconfig><type>session</type><listen>unix:path=%1</listen><auth>EXTERNAL</auth>%2</busconfig>")
                         .arg(socket, policy)
                         .toUtf8());
        config.close();
        if (othersMayConnect)
            QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                    | QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup
                                                    | QFileDevice::ExeGroup);
        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                                                     QStringLiteral("--print-address")});
        if (!m_bus.waitForStarted(5000) || !spinUntil([this] { return m_bus.canReadLine(); }))
            return;
        m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
        if (othersMayConnect)
            QFile::setPermissions(socket, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther
                                              | QFileDevice::WriteOther | QFileDevice::ReadGroup | QFileDevice::WriteGroup);
    }
    ~PrivateSessionBus()
    {
        QDBusConnection::disconnectFromBus(m_connectionName);
        m_bus.terminate();
        m_bus.waitForFinished(5000);
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool isRunning() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }
    QDBusConnection connection() const { return QDBusConnection::connectToBus(m_address, m_connectionName); }

private:
    QTemporaryDir m_dir;
    QString m_connectionName;
    QProcess m_bus;
    QString m_address;
};
