// Stand-ins for services of the process-wait and job-tracking units; see later_proc.h. Each
// goes when the real one lands.
#include "base/winport/later_proc.h"

#include <cstdlib>
#include <cstring>

#include "base/comm/xdrusage.h"
#include "base/runtime/errors.h"
#include "base/winport/proctable.h"

namespace
{

constexpr int kFixedWords = 7; // mem, swap, utime, stime, npids, npgids, nthreads

void put(char **p, int32_t v)
{
    memcpy(*p, &v, sizeof v);
    *p += sizeof v;
}

int32_t get(const char **p)
{
    int32_t v;
    memcpy(&v, *p, sizeof v);
    *p += sizeof v;
    return v;
}

} // namespace

extern "C" {

// Stand-in: no job tracking yet; every job start fails.
DWORD jobCntlThrd(void *arg)
{
    auto *rec = static_cast<jobStartRec *>(arg);
    rec->error = QZE_MISC_SYS;
    SetEvent(procTable_.evJobCreated);
    jobStartRelease_(rec);
    return 0;
}

// Stand-in: no job events to handle; the job is never seen to end.
void debugSleep(DWORD timeoutMs, int *done)
{
    Sleep(timeoutMs);
    *done = 0;
}

// Stand-in: no usage or status of ended processes yet.
int getExitProcInfo(HANDLE, int *status, qzmRusage *)
{
    if (status != nullptr)
        *status = QZE_MISC_SYS;
    return -1;
}

// Stand-in of the usage buffer codec (host byte order, the order of the record).
int setJRusageToBuf(const jRusage *usage, char *buf)
{
    char *p = buf;
    put(&p, usage->mem);
    put(&p, usage->swap);
    put(&p, usage->utime);
    put(&p, usage->stime);
    put(&p, usage->npids);
    for (int i = 0; i < usage->npids; ++i) {
        put(&p, usage->pidInfo[i].pid);
        put(&p, usage->pidInfo[i].pgid);
    }
    put(&p, usage->npgids);
    for (int i = 0; i < usage->npgids; ++i)
        put(&p, usage->pgid[i]);
    put(&p, usage->nthreads);
    return 0;
}

int setBufToJRusage(const char *buf, int len, jRusage *usage)
{
    memset(usage, 0, sizeof *usage);
    if (len < kFixedWords * 4)
        return -1;
    const char *p = buf;
    const char *end = buf + len;
    usage->mem = get(&p);
    usage->swap = get(&p);
    usage->utime = get(&p);
    usage->stime = get(&p);
    const int32_t npids = get(&p);
    if (npids < 0 || npids > (end - p - 12) / 8)
        return -1;
    if (npids > 0) {
        usage->pidInfo = static_cast<pidInfo *>(calloc(npids, sizeof(pidInfo)));
        if (usage->pidInfo == nullptr)
            return -1;
        for (int i = 0; i < npids; ++i) {
            usage->pidInfo[i].pid = get(&p);
            usage->pidInfo[i].pgid = get(&p);
        }
    }
    usage->npids = npids;
    const int32_t npgids = get(&p);
    if (npgids < 0 || npgids > (end - p - 4) / 4) {
        free(usage->pidInfo);
        usage->pidInfo = nullptr;
        usage->npids = 0;
        return -1;
    }
    if (npgids > 0) {
        usage->pgid = static_cast<int32_t *>(calloc(npgids, sizeof(int32_t)));
        if (usage->pgid == nullptr) {
            free(usage->pidInfo);
            usage->pidInfo = nullptr;
            usage->npids = 0;
            return -1;
        }
        for (int i = 0; i < npgids; ++i)
            usage->pgid[i] = get(&p);
    }
    usage->npgids = npgids;
    usage->nthreads = get(&p);
    return 0;
}

} // extern "C"
