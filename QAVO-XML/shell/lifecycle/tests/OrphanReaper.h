#pragma once

// Supervised processes outlive the process that started them: the watchdog program stays when its
// application dies, and the application it relaunches belongs to nobody. While an OrphanReaper
// lives, this test process adopts such orphans (it is their "subreaper"); when it goes, it kills
// and reaps every child of the given names, so that no test leaves processes running.

#include <QDir>
#include <QFile>
#include <QList>

#include <cerrno>
#include <utility>
#include <csignal>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace QavoTest {

class OrphanReaper
{
public:
    // Names as the kernel keeps them (at most 15 characters).
    explicit OrphanReaper(QList<QByteArray> names)
        : m_names(std::move(names))
    {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    ~OrphanReaper()
    {
        killAll(m_names);
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    OrphanReaper(const OrphanReaper&) = delete;
    OrphanReaper& operator=(const OrphanReaper&) = delete;

    // The children of a process (this one by default), from the process table, with their state
    // letter.
    struct Child
    {
        pid_t pid = 0;
        char state = 0;
        QByteArray name;
    };
    static QList<Child> children(const QByteArray& parent = {})
    {
        QList<Child> found;
        const QByteArray self = parent.isEmpty() ? QByteArray::number(qint64(::getpid())) : parent;
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = stat.readAll();
            const qsizetype open = text.indexOf('(');
            const qsizetype close = text.lastIndexOf(')');
            if (open < 0 || close < open)
                continue;
            const QList<QByteArray> fields = text.mid(close + 2).split(' ');
            if (fields.size() > 2 && fields.at(1) == self)
                found.append({pid_t(entry.toInt()), fields.at(0).isEmpty() ? char(0) : fields.at(0).at(0), text.mid(open + 1, close - open - 1)});
        }
        return found;
    }

    // Whether the process has ended (gone, or a zombie nobody reaped yet).
    static bool hasEnded(pid_t pid)
    {
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            return true;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        return close > 0 && close + 2 < text.size() && (text.at(close + 2) == 'Z' || text.at(close + 2) == 'X');
    }

    // Reaps an adopted child that has ended and answers its wait status; -1 when it is not ours
    // or has not ended.
    static int reap(pid_t pid)
    {
        int status = 0;
        return ::waitpid(pid, &status, WNOHANG) == pid ? status : -1;
    }

    // Kills and reaps every child whose name is one of `names`, until none is left: a dying
    // watchdog may just have started one more.
    static void killAll(const QList<QByteArray>& names)
    {
        for (int round = 0; round < 100; ++round) {
            QList<pid_t> victims;
            for (const Child& child : children()) {
                if (names.contains(child.name))
                    victims.append(child.pid);
            }
            if (victims.isEmpty())
                return;
            for (pid_t pid : victims)
                ::kill(pid, SIGKILL);
            for (pid_t pid : victims) {
                int status = 0;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }
        }
    }

private:
    QList<QByteArray> m_names;
};

} // namespace QavoTest
