// The resource-usage record: its initialiser and its text form.
#include "base/rexec/rusage.h"

#include <cstdio>

extern "C" {

void initQzmRusage_(qzmRusage *usage)
{
    for (double qzmRusage::*f : qzmRusageFields)
        usage->*f = -1.0;
}

int formatQzmRusage_(char *buf, size_t size, const qzmRusage *u)
{
    if (buf == nullptr || u == nullptr)
        return -1;
    const int n =
        snprintf(buf, size,
                 " %1.6f %1.6f %1.0f %1.0f %1.0f %1.0f %1.0f %1.0f %1.0f %1.0f %1.0f %1.0f %1.0f"
                 " %1.0f %1.0f %1.0f %1.0f %1.0f %1.0f",
                 u->utime, u->stime, u->maxrss, u->ixrss, u->ismrss, u->idrss, u->isrss, u->minflt,
                 u->majflt, u->nswap, u->inblock, u->oublock, u->ioch, u->msgsnd, u->msgrcv,
                 u->nsignals, u->nvcsw, u->nivcsw, u->exutime);
    return n >= 0 && static_cast<size_t>(n) < size ? n : -1;
}

int printQzmRusage_(FILE *stream, const qzmRusage *usage)
{
    // Nineteen values of at most a few hundred digits each.
    char buf[19 * 330];
    const int n = formatQzmRusage_(buf, sizeof buf, usage);
    if (stream == nullptr || n < 0)
        return -1;
    return fputs(buf, stream) < 0 ? -1 : n;
}

int scanQzmRusage_(const char *text, qzmRusage *u, int *consumed)
{
    if (text == nullptr || u == nullptr)
        return -1;
    int n = 0;
    const int got =
        sscanf(text,
               "%lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf "
               "%lf %lf%n",
               &u->utime, &u->stime, &u->maxrss, &u->ixrss, &u->ismrss, &u->idrss, &u->isrss,
               &u->minflt, &u->majflt, &u->nswap, &u->inblock, &u->oublock, &u->ioch, &u->msgsnd,
               &u->msgrcv, &u->nsignals, &u->nvcsw, &u->nivcsw, &u->exutime, &n);
    if (got == 19 && consumed != nullptr)
        *consumed = n;
    return got;
}
}
