// Host usage of the job status and finish lines: per host its memory, swap and CPU times,
// with or without extended items.
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/lim/masterconf.h"
#include "base/runtime/util.h"
#include "batch/events/hostusage_internal.h"

namespace evline
{

namespace
{

bool named(const HostRusage &h)
{
    return h.host != nullptr && h.host[0] != '\0';
}

// Each entry takes a name and four numbers, each with its blank.
constexpr size_t kMinEntry = 10;

} // namespace

void addHostUsage(EventLine &l, int count, const HostRusage *usage)
{
    if (count <= 0 || usage == nullptr) {
        l.addInt(0);
        return;
    }
    l.addInt(count);
    for (int i = 0; i < count; i++) {
        l.addWord(usage[i].host);
        for (int v : {usage[i].mem, usage[i].swap, usage[i].utime, usage[i].stime})
            l.addInt(v);
        l.addInt(0); // no extended items
    }
}

int readHostUsage(FieldReader &r, int *count, HostRusage **usage)
{
    int n = 0;
    if (int rc = r.nums({&n}, " numhRusage"); rc != 0)
        return rc;
    if (n < 1)
        return 0;
    if (!r.fits(n, kMinEntry))
        return r.failHere(" numhRusage");
    *usage = static_cast<HostRusage *>(calloc(static_cast<size_t>(n), sizeof(HostRusage)));
    if (*usage == nullptr)
        return 55;
    *count = n;
    for (int i = 0; i < n; i++) {
        HostRusage &h = (*usage)[i];
        std::string host;
        int extCount = 0;
        if (int rc = r.nums({&host, &h.mem, &h.swap, &h.utime, &h.stime},
                            " host name mem swap utime stime");
            rc != 0)
            return rc;
        if ((h.host = putstr_(host.c_str())) == nullptr)
            return 55;
        if (int rc = r.nums({&extCount}, " number of hostExtendInfo"); rc != 0)
            return rc;
        if (extCount <= 0)
            continue;
        if (!r.fits(extCount, 4))
            return r.failHere(" number of hostExtendInfo");
        h.ext.entries = static_cast<PKVP *>(calloc(static_cast<size_t>(extCount), sizeof(PKVP)));
        if (h.ext.entries == nullptr)
            return 55;
        for (int k = 0; k < extCount; k++) {
            std::string name;
            std::string value;
            if (int rc = r.nums({&name, &value}, " hostExtendInfo"); rc != 0)
                return rc;
            PKVP &e = h.ext.entries[h.ext.count];
            if ((e.name = putstr_(name.c_str())) == nullptr ||
                (e.value = putstr_(value.c_str())) == nullptr)
                return 55;
            e.mask = 1;
            h.ext.count++;
        }
    }
    return 0;
}

void addSbdHostUsage(EventLine &l, int count, const HostRusage *usage, bool withEntries)
{
    int named_ = 0;
    for (int i = 0; i < count && usage != nullptr; i++)
        named_ += named(usage[i]) ? 1 : 0;
    l.addInt(named_);
    if (!withEntries)
        return;
    for (int i = 0; i < count && usage != nullptr; i++) {
        if (!named(usage[i]))
            continue;
        l.addWord(usage[i].host);
        for (int v : {usage[i].utime, usage[i].stime, usage[i].mem, usage[i].swap})
            l.addInt(v);
    }
}

int readSbdHostUsage(FieldReader &r, int *count, HostRusage **usage)
{
    freeHostRusageArray_(*count, usage);
    *count = 0;
    *usage = nullptr;
    int n = 0;
    if (r.atEnd() || r.nums({&n}, " numhRusage") != 0 || n < 1)
        return 0; // a missing count: no host usage
    if (!r.fits(n, kMinEntry))
        return r.failHere(" numhRusage");
    auto *array = static_cast<HostRusage *>(calloc(static_cast<size_t>(n), sizeof(HostRusage)));
    if (array == nullptr)
        return 55;
    for (int i = 0; i < n; i++) {
        HostRusage &h = array[i];
        std::string host;
        int rc =
            r.nums({&host, &h.utime, &h.stime, &h.mem, &h.swap}, " host name utime stime mem swap");
        if (rc == 0 && (h.host = putstr_(host.c_str())) == nullptr)
            rc = 55;
        if (rc != 0) {
            freeHostRusageArray_(i + 1, &array);
            return rc;
        }
    }
    *count = n;
    *usage = array;
    return 0;
}

void freeHostUsage(int *count, HostRusage **usage)
{
    freeHostRusageArray_(*count, usage);
    *usage = nullptr;
    *count = 0;
}

} // namespace evline
