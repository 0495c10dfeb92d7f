// The last refusal of a path judge on this thread, kept for the caller that says it.
#include "base/runtime/refusal.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace
{
thread_local char refusal[1024];
}

extern "C" {

void qzNoteRefusal_(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vsnprintf(refusal, sizeof refusal, fmt, args);
    va_end(args);
    // One line, whatever a name in it holds.
    for (char *p = refusal; *p != '\0'; ++p)
        if (*p == '\n' || *p == '\r')
            *p = ' ';
}

const char *qzLastRefusal_(void)
{
    return refusal;
}

void qzClearRefusal_(void)
{
    refusal[0] = '\0';
}
}
