// The resource-usage record: initialisers, integer form, accumulation, text form and the
// job-usage remnant.
#include "base/rexec/rusage.h"

#include <cstdio>
#include <cstdlib>

#include "base/port/port_process.h"
#include "base/rexec/xdrusage.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"

namespace
{

// The fourteen fields both forms share, beyond the two CPU times.
struct Pair {
    // Member pointers let one loop copy between the integer and the floating-point record field by
    // field.
    int32_t osRusage::*os;
    double qzmRusage::*qzm;
};
// A field kept in both records needs a row here, or the conversions and initOsRusage_ skip it.
// ismrss, ioch and exutime are absent because they exist in the floating-point form alone.
constexpr Pair kShared[] = {
    {&osRusage::maxrss, &qzmRusage::maxrss},   {&osRusage::ixrss, &qzmRusage::ixrss},
    {&osRusage::idrss, &qzmRusage::idrss},     {&osRusage::isrss, &qzmRusage::isrss},
    {&osRusage::minflt, &qzmRusage::minflt},   {&osRusage::majflt, &qzmRusage::majflt},
    {&osRusage::nswap, &qzmRusage::nswap},     {&osRusage::inblock, &qzmRusage::inblock},
    {&osRusage::oublock, &qzmRusage::oublock}, {&osRusage::msgsnd, &qzmRusage::msgsnd},
    {&osRusage::msgrcv, &qzmRusage::msgrcv},   {&osRusage::nsignals, &qzmRusage::nsignals},
    {&osRusage::nvcsw, &qzmRusage::nvcsw},     {&osRusage::nivcsw, &qzmRusage::nivcsw}};

// Clamped from above, then truncated toward zero; NaN and values far below zero stay defined.
int32_t toInt(double v)
{
    // Written as a negated comparison so that NaN, which compares false with everything, also
    // lands here and becomes 0.
    if (!(v < 2147483647.0))
        return v != v ? 0 : 2147483647;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

void splitTime(double t, int32_t &sec, int32_t &usec)
{
    // Whole seconds are cut off first and the rest is scaled: 1.5 gives 1 and 500000. The unset
    // value -1.0 gives -1 and 0.
    sec = toInt(t);
    usec = toInt((t - sec) * 1000000.0);
}

} // namespace

extern "C" {

void initQzmRusage_(qzmRusage *usage)
{
    // A negative value stands for "not known"; addQzmRusage_ relies on this to tell it from a
    // measured zero.
    for (double qzmRusage::*f : qzmRusageFields)
        usage->*f = -1.0;
}

void initOsRusage_(osRusage *usage)
{
    usage->utimeSec = usage->utimeUsec = usage->stimeSec = usage->stimeUsec = -1;
    for (const Pair &p : kShared)
        usage->*p.os = -1;
}

void osRusageToQzm_(const osRusage *src, qzmRusage *dst)
{
    // Dividing by a double keeps the fraction: 2 seconds and 250000 microseconds become 2.25.
    dst->utime = src->utimeSec + src->utimeUsec / 1000000.0;
    dst->stime = src->stimeSec + src->stimeUsec / 1000000.0;
    for (const Pair &p : kShared)
        dst->*p.qzm = src->*p.os;
    dst->ismrss = dst->ioch = dst->exutime = -1.0;
}

void qzmRusageToOs_(const qzmRusage *src, osRusage *dst)
{
    splitTime(src->utime, dst->utimeSec, dst->utimeUsec);
    splitTime(src->stime, dst->stimeSec, dst->stimeUsec);
    for (const Pair &p : kShared)
        dst->*p.os = toInt(src->*p.qzm);
}

void addQzmRusage_(qzmRusage *acc, const qzmRusage *add)
{
    for (double qzmRusage::*f : qzmRusageFields) {
        double a = acc->*f, b = add->*f;
        // A sum is taken only when both sides are known. 2 and 3 give 5, -1 and 5 give 5, and -1
        // with -1 stays -1, so a missing value never lowers a total.
        acc->*f = (a < 0 || b < 0) ? (a > b ? a : b) : a + b;
    }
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
    // snprintf returns the length the full text needs, so a result equal to size already means the
    // last character was cut; truncated text is reported as -1.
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

// Reads the values in the order formatQzmRusage_ writes them. Success is a return of 19; a smaller
// count means that parsing stopped early, with the leading fields already overwritten and
// *consumed left untouched.
int scanQzmRusage_(const char *text, qzmRusage *u, int *consumed)
{
    if (text == nullptr || u == nullptr)
        return -1;
    // The %n conversion stores the characters read so far but is not counted in the result, hence
    // 19 and not 20.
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

// The caller owns the returned record and releases it with freeJInfo_. The first argument is
// ignored, and pid must point to a valid number because it is read without a test.
jRusage *getJInfo_(int, int *pid)
{
    // Zeroed memory matters on the failure path: freeJInfo_ frees pidInfo and pgid, which must be
    // null if they were not filled in.
    auto *usage = static_cast<jRusage *>(calloc(1, sizeof(jRusage)));
    if (usage == nullptr) {
        qzerrno = QZE_NO_MEM;
        qz_logMsg(LOG_ERR, "%s: malloc failed: %M", "lib.pim/getJInfo_()");
        return nullptr;
    }
    if (procGetRusage_(*pid, usage, PROC_OPT_JOB) == 0)
        return usage;
    if (LogClassBits[0] & LC_PIM)
        qz_logMsg(LOG_DEBUG,
                  "lib.pim/getJInfo_(): procGetRusage_() failed or the corresponding "
                  "job<PID=%d> has been killed",
                  *pid);
    freeJInfo_(usage);
    return nullptr;
}

void freeJInfo_(jRusage *usage)
{
    if (usage == nullptr)
        return;
    // The two arrays belong to the record and must go before it; free accepts null for either.
    free(usage->pidInfo);
    free(usage->pgid);
    free(usage);
}
}
