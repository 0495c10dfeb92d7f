// Host usage of the job status and finish lines: per host its memory, swap and CPU times,
// with or without extended items.
#include <cstdint>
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

// Decides both which entries addSbdHostUsage counts and which it writes, so the two always agree.
bool named(const HostRusage &h)
{
    return h.host != nullptr && h.host[0] != '\0';
}

// Each entry takes a name and four numbers, each with its blank.
constexpr size_t kMinEntry = 10;

} // namespace

// Writes every entry, with or without a host name, in the order memory, swap, user time, system
// time, which is the order readHostUsage expects.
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

// Has a message text for the number of extended items, so readHostUsage reads that number in a
// group of its own. Names and values are limited to 511 characters.
const HostUsageForm kFinishHostUsage = {" numhRusage",
                                        " host name mem swap utime stime",
                                        " number of hostExtendInfo",
                                        " hostExtendInfo",
                                        511,
                                        true,
                                        false};
// Without a text for the number of extended items, that number is read together with the five host
// fields, and a fault in it is reported as a fault of the entry.
const HostUsageForm kStatusHostUsage = {
    ": numhRusage", ": host rusage", nullptr, ": host rusage extend info", SIZE_MAX, false, true};

// Stores the array and its count before the entries are filled. After a failure they stay with the
// caller, who has to release them; entries not reached are zero from calloc.
int readHostUsage(FieldReader &r, int *count, HostRusage **usage, const HostUsageForm &form)
{
    int n = 0;
    if (int rc = r.nums({&n}, "%s", form.countTail); rc != 0)
        return rc;
    // A count of zero or less is a valid line without host usage and leaves *count and *usage as
    // they were.
    if (n < 1)
        return 0;
    if (form.emptyRestFails && r.atEnd())
        return 46;
    // Keeps a bad count from causing a huge allocation: 100 entries need at least 1000 more
    // characters on the line.
    if (!r.fits(n, kMinEntry))
        return r.failHere("%s", form.countTail);
    *usage = static_cast<HostRusage *>(calloc(static_cast<size_t>(n), sizeof(HostRusage)));
    if (*usage == nullptr)
        return 55;
    *count = n;
    for (int i = 0; i < n; i++) {
        HostRusage &h = (*usage)[i];
        std::string host;
        int extCount = 0;
        int rc = form.extCountTail == nullptr
                     ? r.nums({&host, &h.mem, &h.swap, &h.utime, &h.stime, &extCount}, "%s",
                              form.entryTail)
                     : r.nums({&host, &h.mem, &h.swap, &h.utime, &h.stime}, "%s", form.entryTail);
        if (rc != 0)
            return rc;
        if ((h.host = putstr_(host.c_str())) == nullptr)
            return 55;
        if (form.extCountTail != nullptr &&
            (rc = r.nums({&extCount}, "%s", form.extCountTail)) != 0)
            return rc;
        if (extCount <= 0)
            continue;
        // Four is the least a pair can take: a name and a value of one character, each with its
        // blank.
        if (!r.fits(extCount, 4))
            return r.failHere("%s",
                              form.extCountTail != nullptr ? form.extCountTail : form.entryTail);
        h.ext.entries = static_cast<PKVP *>(calloc(static_cast<size_t>(extCount), sizeof(PKVP)));
        if (h.ext.entries == nullptr)
            return 55;
        for (int k = 0; k < extCount; k++) {
            std::string name;
            std::string value;
            if (form.pairAsOneGroup)
                rc = r.nums({wordUpTo(&name, form.extWordMax), wordUpTo(&value, form.extWordMax)},
                            "%s", form.extTail);
            else if ((rc = r.nums({wordUpTo(&name, form.extWordMax)}, "%s", form.extTail)) == 0)
                rc = r.nums({wordUpTo(&value, form.extWordMax)}, "%s", form.extTail);
            if (rc != 0)
                return rc;
            // Indexed by the running count, which takes in an entry as soon as it has a name.
            PKVP &e = h.ext.entries[h.ext.count];
            if ((e.name = putstr_(name.c_str())) == nullptr)
                return 55;
            h.ext.count++; // counted at once, so that a failure below still frees the name
            if ((e.value = putstr_(value.c_str())) == nullptr)
                return 55;
        }
    }
    return 0;
}

// The order here is user time, system time, memory, swap, unlike addHostUsage, and no number of
// extended items follows; only readSbdHostUsage fits these lines. Without withEntries the count
// stands alone.
void addSbdHostUsage(EventLine &l, int count, const HostRusage *usage, bool withEntries)
{
    // Entries without a host name are left out of the count as well: three entries, one of them
    // unnamed, give 2.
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

// *count and *usage must be valid on entry, since the old array is released first. Whatever goes
// wrong later, the caller is left with an empty list and not with a partial one.
int readSbdHostUsage(FieldReader &r, int *count, HostRusage **usage)
{
    freeHostRusageArray_(*count, usage);
    *count = 0;
    *usage = nullptr;
    int n = 0;
    if (r.atEnd() || !r.numsQuiet({&n}) || n < 1)
        return 0; // a missing count: no host usage
    if (!r.fits(n, kMinEntry))
        return r.failHere(" numhRusage");
    // Filled through a local pointer and handed over only when every entry was read.
    auto *array = static_cast<HostRusage *>(calloc(static_cast<size_t>(n), sizeof(HostRusage)));
    if (array == nullptr)
        return 55;
    for (int i = 0; i < n; i++) {
        HostRusage &h = array[i];
        std::string host;
        // An entry that does not read fails the record without a complaint.
        int rc = r.numsQuiet({&host, &h.utime, &h.stime, &h.mem, &h.swap}) ? 0 : 46;
        if (rc == 0 && (h.host = putstr_(host.c_str())) == nullptr)
            rc = 55;
        if (rc != 0) {
            // i + 1 takes in the entry that failed; its host is still NULL from calloc.
            freeHostRusageArray_(i + 1, &array);
            return rc;
        }
    }
    *count = n;
    *usage = array;
    return 0;
}

// Resets both values, so the pair can be filled again by either reader.
void freeHostUsage(int *count, HostRusage **usage)
{
    freeHostRusageArray_(*count, usage);
    *usage = nullptr;
    *count = 0;
}

} // namespace evline
