#pragma once

// The staged station run as a real process: its own session bus and the process with its log.
#include "TestEnvironment.h"
#include "TimeScale.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryFile>
#include <QThread>

#include <memory>

#include <csignal>

namespace QavoStation {

inline const int kStartTimeoutMs = scaledTimeoutMs(30000);
inline const QString kFullyUp = QStringLiteral("LAUNCH (didFinishLaunching -- fully up)");

inline QString stationPath()
{
    QString stage = qEnvironmentVariable("QAVO_STAGE_DIR");
    if (stage.isEmpty())
        stage = QCoreApplication::applicationDirPath() + QStringLiteral("/../stage");
    return QDir(stage).filePath(QStringLiteral("bin/qavo-vantorel"));
}

// A session bus of the test's own: the stations of parallel tests must not meet on a shared bus.
class PrivateBus
{
public:
    PrivateBus()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                       QStringLiteral("--print-address=1")});
        if (m_daemon.waitForStarted() && m_daemon.waitForReadyRead(10000))
            m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("private"));
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }
    QString address() const { return m_address; }
    // The test's own connection to this bus.
    QDBusConnection connection() const { return QDBusConnection::connectToBus(m_address, QStringLiteral("private")); }

private:
    QProcess m_daemon;
    QString m_address;
};

// The environment a station started by a test gets; an empty bus address leaves it without a bus.
inline QProcessEnvironment stationEnvironment(const QString& busAddress)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (busAddress.isEmpty())
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    else
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    return env;
}

// One station process in the current (test) environment, with `environment` added to it; started
// from the staged program, or from `program` (a script that starts it in the end).
class Station
{
public:
    explicit Station(const QString& busAddress, const QStringList& arguments = {},
                     const QMap<QString, QString>& environment = {}, const QString& program = stationPath())
    {
        QProcessEnvironment env = stationEnvironment(busAddress);
        for (auto it = environment.cbegin(); it != environment.cend(); ++it)
            env.insert(it.key(), it.value());
        m_process.setProcessEnvironment(env);
        // A file, not a pipe: nobody runs an event loop here to read a pipe.
        m_errorFile = std::make_unique<QTemporaryFile>();
        m_errorFile->open();
        m_process.setStandardErrorFile(m_errorFile->fileName());
        m_process.start(program, arguments);
        m_process.waitForStarted();
    }
    ~Station()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    static QString logPath(const QString& role = QStringLiteral("QAVO-Vantorel"))
    {
        return qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/logs/Qavo/") + role + QStringLiteral(".log");
    }
    static QStringList logLines(const QString& role = QStringLiteral("QAVO-Vantorel"))
    {
        QFile file(logPath(role));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    }
    // Waits until the log has `count` lines containing the text.
    static bool waitForLog(const QString& text, int count = 1, const QString& role = QStringLiteral("QAVO-Vantorel"))
    {
        QDeadlineTimer deadline(kStartTimeoutMs);
        while (!deadline.hasExpired()) {
            if (logLines(role).filter(text).size() >= count)
                return true;
            QThread::msleep(20);
        }
        return false;
    }

    bool waitForExit(int timeoutMs = 15000) { return m_process.waitForFinished(scaledTimeoutMs(timeoutMs)); }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }
    QProcess& process() { return m_process; }
    QString standardError()
    {
        QFile file(m_errorFile->fileName());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    QProcess m_process;
    std::unique_ptr<QTemporaryFile> m_errorFile;
};

} // namespace QavoStation
