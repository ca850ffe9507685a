#pragma once

// The program's start-up as main() makes it, once per test program.
#include "QAVO_ApplicationParts.h"

#include "BundleInfo.h"

#include <QCoreApplication>

inline void startTheProgram()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    // An identity of its own, so that the single-instance check of the start-up never meets
    // another test's station on a shared session bus.
    qputenv("QAVO_BUNDLE_IDENTIFIER",
            QStringLiteral("com.vantorel.ProgramTest%1").arg(QCoreApplication::applicationPid()).toLatin1());
    QAVO_ApplicationParts::startUp(qavoBundleInformation());
}
