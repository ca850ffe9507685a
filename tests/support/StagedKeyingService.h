#pragma once

// The build's staged keying service as a child of the test, so that the test can stop it and its
// output does not hold the test's own open after the test: keying requests of the code under test go
// to its socket. Header only: it is included by tests that link the foundation library.
#include "RunProcess.h"
#include "SpinUntil.h"
#include "SpindrelProtocol.h"
#include "TestEnvironment.h"

#include <QFileInfo>
#include <QProcess>

#include <csignal>

namespace QavoTest {

struct StagedKeyingService
{
    explicit StagedKeyingService(int idleExitSeconds = 120)
    {
        process.start(stagePath(QStringLiteral("libexec/Spindrel")), {QStringLiteral("--idle-exit"), QString::number(idleExitSeconds)});
        started = process.waitForStarted(10000) && spinUntil([] { return QFileInfo::exists(SpindrelProtocol::socketPath()); }, 10000);
    }
    ~StagedKeyingService()
    {
        if (process.state() != QProcess::NotRunning) {
            ::kill(pid_t(process.processId()), SIGKILL);
            process.waitForFinished(10000);
        }
    }
    StagedKeyingService(const StagedKeyingService&) = delete;
    StagedKeyingService& operator=(const StagedKeyingService&) = delete;

    QProcess process;
    bool started = false;
};

} // namespace QavoTest
