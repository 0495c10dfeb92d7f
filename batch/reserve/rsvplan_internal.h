/* Helpers shared by the planner's units: the host program's services, local time, window
 * sides and the trace classes. */
#ifndef QZ_BATCH_RESERVE_RSVPLAN_INTERNAL_H
#define QZ_BATCH_RESERVE_RSVPLAN_INTERNAL_H

#include <cstdint>
#include <ctime>
#include <string>

#include "base/runtime/log.h"
#include "batch/reserve/rsvplan.h"

namespace rsvplan
{

/* The installed callbacks' services; allocate and dupString fall back on the runtime. */
void *alloc(size_t count, size_t size, const char *tag);
char *dup(const char *text);
void release(void *block);
RsvHostRec *hostRec(const char *name);
RsvJobRec *jobRec(jobId64 id);
/* The official name through the host program (release it), or NULL. */
char *official(const char *name);
HashTable *nameTable();
int maxPerOwner();

inline bool tracing()
{
    return (LogClassBits[0] & (LC_TRACE | LC_ADVRSV)) != 0;
}
inline bool advrsv()
{
    return (LogClassBits[0] & LC_ADVRSV) != 0;
}
/* The entry trace of a planner operation. */
inline void enter(const char *fn)
{
    if (tracing())
        qz_logMsg(LOG_DEBUG, "%s: Entering...", fn);
}
/* A non-empty run of decimal digits: an absolute time side. */
inline bool digitsOnly(const std::string &s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

/* The longest texts the state file's reader takes back whole. */
constexpr size_t kStateWindowMax = 79;
constexpr size_t kStateNameMax = 1023;
/* A text the state file carries as one field: not empty, no blank, no longer than max. */
bool fitsField(const char *text, size_t max);
/* 0 when a window has the form its kind needs and fits the state file, else the batch error
 * (36, and for recurring windows 337 or 248); the clock is not looked at. */
int windowFormError(const char *window, int recurring);

bool localTime(int64_t when, struct tm *out);
/* mktime of the broken-down local time (normalised in place); -1 on failure. */
int64_t makeTime(struct tm *tm);
/* The runtime's ctime text with its newline. */
std::string ctimeText(int64_t when);
/* The local time hour:minute of the date (calendar form). A time the clock skips that day gives
 * the instant the clock jumps; a time it shows twice gives the first showing at or after
 * notBefore, else the first showing. -1 when the date has no local time. */
int64_t wallClockAt(int date, int hour, int minute, int64_t notBefore = INT64_MIN);
/* Local midnight of the day (as wallClockAt). */
int64_t midnightOf(const RsvDate &day);
/* The day as a calendar date (year * 10000 + mon * 100 + mday). */
int packed(const RsvDate &day);
RsvDate unpacked(int date);

/* The two sides of a window at its first '-'; false without one. */
bool splitWindow(const char *window, std::string &start, std::string &end);
/* The capacity of a host: maxSlots, or numCPUs when maxSlots is unlimited. */
int capacity(const RsvHostRec *host);
/* The slots of an entry's hosts added to or taken from their planners over a window. */
void walkHost(RsvTimeTbl *table, const char *host, const char *window, int recurring, ResSlotOp op,
              int slots, int keepNew, const RsvEnt *entry);
/* Binds the entry under id (the key copied); false when memory runs out. */
bool bind(RsvTimeTbl *table, const char *id, RsvEnt *entry);
/* Replaces the file at path whole with text (old mode and owner kept, a link written
 * through): 0 or -1, the old file left as it was. */
int replaceFile(const char *path, const std::string &text);

} // namespace rsvplan

#endif
