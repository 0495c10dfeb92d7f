/* Host usage lists of the job status and finish lines. */
#ifndef QZ_BATCH_EVENTS_HOSTUSAGE_INTERNAL_H
#define QZ_BATCH_EVENTS_HOSTUSAGE_INTERNAL_H

#include "base/conf/startup.h"
#include "batch/events/evline_internal.h"

namespace evline
{

/* The count (" 0" for none), then per host its name, mem, swap, utime, stime and " 0"
 * extended items. */
void addHostUsage(EventLine &l, int count, const HostRusage *usage);
/* How a record reads its host usage: the complaints and the longest extended word. */
struct HostUsageForm {
    const char *countTail;
    const char *entryTail;
    const char *extCountTail; /* NULL: the extended count is the entry's sixth value */
    const char *extTail;
    size_t extWordMax;
    bool pairAsOneGroup; /* name and value read in one scan, else word by word */
    bool emptyRestFails; /* a count followed by nothing fails without a complaint */
};
/* JOB_FINISH's host usage and JOB_STATUS's. */
extern const HostUsageForm kFinishHostUsage;
extern const HostUsageForm kStatusHostUsage;

/* The same back, with the extended items an entry lists. */
int readHostUsage(FieldReader &r, int *count, HostRusage **usage, const HostUsageForm &form);
/* The count of entries with a host name, then (withEntries) each as name, utime, stime, mem,
 * swap. */
void addSbdHostUsage(EventLine &l, int count, const HostRusage *usage, bool withEntries);
/* The same back; what the part held before is released; a missing count is no usage. */
int readSbdHostUsage(FieldReader &r, int *count, HostRusage **usage);

/* Releases a host usage list and clears it. */
void freeHostUsage(int *count, HostRusage **usage);

} // namespace evline

#endif
