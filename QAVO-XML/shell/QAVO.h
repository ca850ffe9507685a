#pragma once

#include <functional>

// Application-wide services of the shell.
class QAVO
{
public:
    // Runs `block` at the daily relaunch time (06:26).
    static void performDailyAutoRelaunch(std::function<void()> block);
};
