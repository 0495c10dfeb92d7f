// The system log on Windows. Until the event-log writer lands, messages sent here are dropped.
#include "base/winport/port.h"

extern "C" {

static int syslogMask = 0xff;

void openlog(const char *, int, int) {}

void syslog(int, const char *, ...) {}

void closelog(void) {}

int setlogmask(int mask)
{
    int old = syslogMask;
    if (mask != 0)
        syslogMask = mask;
    return old;
}

int chown(const char *, qz_uid_t, qz_gid_t) { return 0; }

}
