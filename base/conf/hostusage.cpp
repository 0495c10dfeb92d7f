// Host resource-usage records (release and debug dump) and the "vnode" resource test.
#include "base/conf/startup.h"

#include <cstdlib>
#include <cstring>

#include "base/lim/masterconf.h"
#include "base/runtime/log.h"

extern "C" {

// Releases and logs arrays of host usage records, and tests a host's resource list for vnode. The
// release frees the name and extension list inside each record before the array that holds them,
// then nulls the caller's pointer. The dump changes nothing and prints substitutes for missing
// texts.
void freeHostRusageArray_(int count, HostRusage **array)
{
    if (count < 1 || array == nullptr || *array == nullptr)
        return;
    for (int i = 0; i < count; i++) {
        free((*array)[i].host);
        freePKVPList_(&(*array)[i].ext);
    }
    free(*array);
    *array = nullptr;
}

void dumpHostRusage(int count, HostRusage *array, const char *caller)
{
    const char *fn = "dumpHostRusage";
    const char *who = caller != nullptr ? caller : "Unknown caller";
    qz_logMsg(LOG_DEBUG, "------%s in %s: Begin dumping host rusage -----", fn, who);
    // A null array still gets its begin and end lines in the log, with no records between them.
    for (int i = 0; array != nullptr && i < count; i++) {
        const HostRusage &rec = array[i];
        qz_logMsg(LOG_DEBUG, "Rusage on host %s mem=%d swap=%d utime=%d stime=%d",
                  rec.host != nullptr ? rec.host : "NULL", rec.mem, rec.swap, rec.utime, rec.stime);
        for (int j = 0; rec.ext.entries != nullptr && j < rec.ext.count; j++) {
            const PKVP &e = rec.ext.entries[j];
            if (e.name != nullptr && e.value != nullptr)
                qz_logMsg(LOG_DEBUG, "host extended info[%d] <%s=%s>", j, e.name, e.value);
            else
                qz_logMsg(LOG_DEBUG, "host extended info[%d] unknown", j);
        }
    }
    qz_logMsg(LOG_DEBUG, "------%s in %s: End dumping host rusage ------", fn, who);
}

int hostHasVnode_(const qzHostInfo *host)
{
    if (host == nullptr || host->resources == nullptr)
        return 0;
    // The match is exact, so "vnode=1" or "VNODE" does not count, and null entries are passed
    // over.
    for (int i = 0; i < host->nRes; i++)
        if (host->resources[i] != nullptr && strcmp(host->resources[i], "vnode") == 0)
            return 1;
    return 0;
}

} // extern "C"
