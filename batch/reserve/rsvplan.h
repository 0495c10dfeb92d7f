/* The advance-reservation planner that a host program (the master batch daemon) drives: its
 * callback table, reservation entries, the reservation table, time windows and instances,
 * the weekly per-host slot planners, ids and the state and id files, the reservation
 * lifecycle, modifications and disabled durations. One thread at a time. */
#ifndef QZ_BATCH_RESERVE_RSVPLAN_H
#define QZ_BATCH_RESERVE_RSVPLAN_H

#include <stddef.h>
#include <stdint.h>

#include "base/port/api.h"
#include "base/runtime/hash.h"
#include "base/runtime/list.h"
#include "batch/api/qzbutil.h"
#include "batch/api/rsvrec.h"
#include "batch/reserve/rsvreq.h"

QZ_BEGIN_DECLS

struct rsvFinishLog;

/* What the planner reads of the host program's host record (slot 5); the host program may
 * keep it at the start of a larger record of its own. */
typedef struct RsvHostRec {
    int numCPUs;
    int maxSlots;   /* INT_MAX: no limit, numCPUs is the capacity */
    int kindIndex;  /* non-negative for hosts of the first kind */
    int attributes; /* bit 0x20: a host of the second kind */
} RsvHostRec;

#define RSV_HOST_SECOND_KIND 0x20

/* What the planner reads of a job record (slot 4). */
typedef struct RsvJobRec {
    int status;
    int numExecHosts;
    RsvHostRec **execHosts; /* entries may be NULL */
    int rsvMark;
} RsvJobRec;

/* The host program's services. Slots 0 and 2 are not called. Memory from allocate,
 * dupString and officialHostName is handed back through release; with release unset the
 * runtime's free is used, so such a host must allocate with the runtime's heap. */
typedef struct RsvPlannerCallbacks {
    void (*unused0)(void);
    void *(*allocate)(size_t count, size_t size, const char *tag);
    void (*unused2)(void);
    char *(*dupString)(const char *text);
    RsvJobRec *(*jobById)(jobId64 id);
    RsvHostRec *(*hostByName)(const char *name);
    char *(*officialHostName)(const char *name);
    HashTable *(*rsvNameTable)(void);
    int (*maxRsvPerOwner)(void);
    void (*release)(void *block);
} RsvPlannerCallbacks;

/* A calendar day: mday 1-31, wday 0 = Sunday, mon 0-11, year four digits. */
typedef struct RsvDate {
    int mday;
    int wday;
    int mon;
    int year;
} RsvDate;

/* Whole days from start to end, both inclusive. */
typedef struct RsvDateRange {
    ListEntry links;
    RsvDate start;
    RsvDate end;
} RsvDateRange;

/* One host of a reservation. In availability arrays numSlots is what the host can give and
 * usedSlots the host's index in the current allocation (-1 when not in it). */
typedef struct ResAlloc {
    char *host;
    int numSlots;
    int usedSlots;
    int heldSlots;
} ResAlloc;

typedef struct RsvJobEntry {
    ListEntry links;
    jobId64 jobId;
} RsvJobEntry;

enum { RSV_STATE_INACTIVE = 1, RSV_STATE_ACTIVE = 4 };

typedef struct RsvEnt {
    int64_t rsvReqTime;
    int64_t activeSince;
    char *version;
    int options;
    int uid;
    char *rsvId;
    char *name;
    int numHosts;
    ResAlloc *hosts;
    char *timeWindow;
    int64_t duration;
    char creator[40];
    int numJobs;
    ListHead *jobs; /* RsvJobEntry, the host program's */
    int state;
    rsvExecCmd *execCmd;
    char *desc;
    char *nextInstance;
    ListHead *disabledDurations; /* RsvDateRange, sorted, disjoint, never adjacent */
} RsvEnt;

typedef struct RsvTimeTbl {
    HashTable rsvTab;     /* id -> RsvEnt */
    HashTable plannerTab; /* host -> ListHead of ResPlanner */
    char *statePath;
    char *idPath;
} RsvTimeTbl;

/* A week from Sunday (start) to Saturday (end), local time; all zero for the template. */
typedef struct ResWeek {
    RsvDate start;
    RsvDate end;
} ResWeek;

#define RSV_DAY_SLOTS 144

/* One host's reserved slot counts for one week, in ten-minute slots. */
typedef struct ResPlanner {
    ListEntry links;
    char *name;
    ResWeek week;
    uint32_t slots[7][RSV_DAY_SLOTS];
} ResPlanner;

typedef void (*ResSlotOp)(uint32_t *slot, void *arg);

/* The information reply built for clients: the batch library's records (a host item's
 * numJobs holds the job-slot count, timeDuration the next instance, windowSpec the creator). */
typedef rsvInfoReply RsvInfoReply;

/* --- callbacks, entries and the table --- */
void Rsv_setCallbacks(const RsvPlannerCallbacks *table);
RsvTimeTbl *RsvTimeTbl_new(const char *statePath);
/* Releases every entry, planner list and path, and the table. */
void RsvTimeTbl_destroy(RsvTimeTbl *table);
RsvEnt *RsvTimeTbl_getEntry(RsvTimeTbl *table, const char *rsvId);
int RsvTimeTbl_replaceEntry(RsvTimeTbl *table, const char *rsvId, RsvEnt *entry);
RsvEnt *RsvEnt_new(int options, const char *name, const char *timeWindow);
void RsvEnt_destroy(RsvEnt *entry);
/* RsvEnt_destroy and the entry's own memory. */
void RsvEnt_free(RsvEnt *entry);
void RsvEnt_freeAllocVector(ResAlloc **hosts, int count);
ResAlloc *RsvEnt_DupAllocVector(const RsvEnt *entry);
int Rsv_getNumSlotsReserved(const RsvEnt *entry);
int Rsv_markJob(jobId64 jobId, int flag);
int Rsv_matchJobEntry(void *entry, void *subject, int hint);
void RsvTimeTbl_addNameEntry(HashTable *names, const char *rsvName);
int RsvTimeTbl_removeNameEntry(HashTable *names, const char *rsvName);
void *intToPtr(int value);
void Rsv_free(void *block);
int RsvDate_before(const RsvDate *a, const RsvDate *b, int orEqual);

/* --- time windows, weeks and instances --- */
int64_t RsvTime_next(const char *text, int64_t reference, int mode);
int64_t RsvTime_nextFromNow(const char *text, int mode);
int64_t RsvTimeWindow_getDuration(const char *window);
int64_t RsvEnt_getDuration(const RsvEnt *entry);
int64_t RsvEnt_secondsToEnd(const RsvEnt *entry);
void ResWeek_ofTime(int64_t when, ResWeek *key);
const ResWeek *ResWeek_current(void);
int ResWeek_equal(const ResWeek *a, const ResWeek *b);
ResWeek *RsvTimeWindow_getWeeks(const char *window, int *count);
/* A heap text, released through the callbacks. */
char *RsvTimeWindow_inWeek(const ResWeek *key, const char *window);
const char *RsvTime_weekText(int64_t when);
void RsvTimeWindow_getCurrentInstanceAtTime(const char *window, ListHead *disabled, int64_t when,
                                            int64_t *start, int64_t *end);
void RsvEnt_getCurrentInstance(const RsvEnt *entry, int useDisabled, int64_t when, int64_t *start,
                               int64_t *end);
void RsvEnt_getCurrentInstanceNow(const RsvEnt *entry, int useDisabled, int64_t *start,
                                  int64_t *end);
void RsvEnt_getNextInstance(const RsvEnt *entry, int useDisabled, int64_t *start, int64_t *end);
int RsvDate_fromTime(int64_t when, RsvDate *day);
void setCalendarTimeDuration(int64_t t1, int64_t t2, char **text);
void RsvDateRange_toText(const RsvDate *a, const RsvDate *b, char **text);
void RsvEnt_setNextInstance(RsvEnt *entry, int64_t start, int64_t end);
int isValidTimeWindow(const char *window, int recurring);
int isNonRecValidTimeWindow(const char *window);
int isRecValidTimeWindow(const char *window);
/* The planner's clock: the calendar's "now" hook when set, else the system clock. */
int64_t Rsv_now(void);

/* --- weekly planners --- */
ListHead *RsvTimeTbl_getPlannerList(RsvTimeTbl *table, const char *host);
ResPlanner *ResPlanner_new(const char *host, const ResWeek *week);
void ResPlanner_destroy(ResPlanner *planner);
int ResPlanner_isWeek(void *planner, void *week, int hint);
ResWeek *ResPlannerList_getWeeks(ListHead *list, int *count);
void ResPlannerList_destroy(ListHead *list);
void ResPlanner_walkWindow(ResPlanner *planner, const char *window, ResSlotOp op, void *arg,
                           const RsvEnt *entry);
int ResPlannerList_walk(ListHead *list, RsvTimeTbl *table, const char *host, const char *window,
                        int recurring, ResSlotOp op, void *arg, int keepNew, const RsvEnt *entry);
void ResPlanner_addRecurring(ResPlanner *planner, RsvTimeTbl *table, const char *host);
void ResWeek_disabledDays(const ResWeek *key, const RsvEnt *entry, int days[7]);
void ResWeek_prevDisabledDays(const ResWeek *key, const RsvEnt *entry, int days[7]);
int Rsv_getMaxAvailonHost(RsvTimeTbl *table, const char *host, const char *window, int recurring,
                          const RsvEnt *entry);
void ResSlot_add(uint32_t *slot, void *arg);
void ResSlot_subtract(uint32_t *slot, void *arg);
void ResSlot_max(uint32_t *slot, void *arg);

/* --- ids, the state file and the id file --- */
char *RsvId_new(RsvTimeTbl *table, const rsvAddReq *req);
void RsvId_setCur(const char *rsvId);
void RsvTimeTbl_logStat(RsvTimeTbl *table);
void RsvTimeTbl_logId(RsvTimeTbl *table);
char *RsvEnt_ToString(const RsvEnt *entry);
RsvEnt *RsvEnt_newByString(const char *line);
void initRsvIdTbl(const char *path);
/* Forgets every owner's last number (tests and restarts). */
void RsvId_reset(void);

/* --- the lifecycle --- */
int Rsv_getAvailSlots(RsvTimeTbl *table, rsvAddReq *req, ResAlloc **allocs, const RsvEnt *entry);
ResAlloc *ResAlloc_new(int count);
/* Frees the host names and the array. */
void ResAlloc_free(ResAlloc *allocs, int count);
int Rsv_alloc(RsvTimeTbl *table, int count, ResAlloc *allocs, const rsvAddReq *req,
              ResAlloc **hosts);
char *RsvTimeTbl_addEntry(RsvTimeTbl *table, rsvAddReq *req);
void RsvTimeTbl_restoreEntry(RsvTimeTbl *table, RsvEnt *entry);
int Rsv_releaseSlots(RsvTimeTbl *table, const RsvEnt *entry);
int RsvTimeTbl_removeEntry(RsvTimeTbl *table, const char *rsvId);
void RsvTimeTbl_checkHost(RsvTimeTbl *table, const char *host);
void RsvTimeTbl_checkEntries(RsvTimeTbl *table);
int RsvEnt_isActive(const RsvEnt *entry);
void RsvEnt_activate(RsvTimeTbl *table, RsvEnt *entry);
void RsvEnt_deactivate(RsvTimeTbl *table, RsvEnt *entry);
int RsvTimeTbl_ToRsvInfoReply(RsvTimeTbl *table, RsvInfoReply *reply);
void RsvInfoEnt_destroy(RsvInfoEnt *item);
void RsvInfoReply_destroy(RsvInfoReply *reply);
const char *RsvAddReq_toString(const rsvAddReq *req);
int fillRsvFinishLog(struct rsvFinishLog *record, RsvTimeTbl *table, const char *rsvId);

/* --- modifications --- */
char *RsvMod_buildTimeWindow(const char *current, const char *text);
int RsvMod_updateModReqTimeWindow(rsvModReq *req, const RsvEnt *entry);
int isValidModTimeWindow(const char *window, const RsvEnt *entry, int recurring);
int Rsv_dupTimeTbl4CurrRsv(RsvTimeTbl *table, const RsvEnt *entry, RsvTimeTbl *dup);
void Rsv_freeDupTimeTbl(RsvTimeTbl *dup);
int Rsv_chkupdRsv4NewTimeWindow(RsvTimeTbl *table, const RsvEnt *entry, const char *window,
                                int apply);
int RsvEnt_updateWithMod(RsvEnt *entry, const rsvModReq *req);
int RsvTimeTbl_modEntrywithAddHosts(RsvTimeTbl *table, rsvModReq *req);
int Rsv_reallocwithAddHosts(RsvTimeTbl *table, int count, ResAlloc *allocs, const rsvModReq *req,
                            RsvEnt *entry);
#define RSV_RM_HOSTS 0x1
#define RSV_RM_SLOTS 0x2
#define RSV_RM_FIRST_KIND 0x4
#define RSV_RM_SECOND_KIND 0x8
int RsvTimeTbl_modEntryWithRmHosts(RsvTimeTbl *table, const rsvModReq *req, HashTable *requested,
                                   int flags);
int Rsv_rmHosts_checkHostsInRsv(HashTable *requested);
int Rsv_addHostToTab(HashTable **requested, const char *host);
/* Destroys a requested-host table made by Rsv_addHostToTab. */
void Rsv_freeHostTab(HashTable *requested);

/* --- disabled durations --- */
int RsvDate_parse(const char *text, RsvDate *day, int colons, int pastCheck);
RsvDateRange *RsvDateRange_parse(const char *text, int pastCheck);
int RsvDateRange_describe(const char *text, char **start, char **end, char **normal);
int addDurationToDisabledList(RsvEnt *entry, RsvDateRange *range);
int RsvTimeTbl_addDurationToDisabledList(RsvTimeTbl *table, RsvEnt *entry, RsvDateRange *range);
int RsvDate_isDayBefore(const RsvDate *a, const RsvDate *b);
void RsvTimeTbl_cleanDisabledDurations(RsvTimeTbl *table);
RsvDateRange *RsvEnt_getNextInstanceDates(const RsvEnt *entry);

QZ_END_DECLS

#endif
