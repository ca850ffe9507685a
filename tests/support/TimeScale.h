#pragma once

#include <QtGlobal>

#include <algorithm>

// How much longer a test may wait for what it waits on: more than 1 in a build that runs slower
// (the sanitized build sets QAVO_TEST_TIME_SCALE in every test's environment).
inline int testTimeScale()
{
    static const int scale = std::max(1, qEnvironmentVariableIntValue("QAVO_TEST_TIME_SCALE"));
    return scale;
}

// A time-out of a test, in milliseconds, stretched by the build's time scale.
inline int scaledTimeoutMs(int milliseconds)
{
    return milliseconds * testTimeScale();
}
