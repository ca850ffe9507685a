// archnudge: on the original platform its only task was to make the system offer to install an
// x86_64 translation layer, by being opened. Nothing needs that here; like its original it writes
// one line to the log (standard error and the system log) and ends with status 0. Arguments are
// ignored.
#include <cstdio>

#include <syslog.h>

int main()
{
    std::fputs("Did Run\n", stderr);
    openlog("archnudge", LOG_PID, LOG_USER);
    syslog(LOG_NOTICE, "Did Run");
    closelog();
    return 0;
}
