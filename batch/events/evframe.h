/* What every event-log line shares: the type codes and names, the format-version tests, the
 * reading state of the line being read and the leading-number scan. */
#ifndef QZ_BATCH_EVENTS_EVFRAME_H
#define QZ_BATCH_EVENTS_EVFRAME_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Event type codes; codes without a name (31, 33, 56, 66, 67) have no constant. */
enum {
    EVENT_JOB_NEW = 1,
    EVENT_JOB_START = 2,
    EVENT_JOB_STATUS = 3,
    EVENT_JOB_SWITCH = 4,
    EVENT_JOB_MOVE = 5,
    EVENT_QUEUE_CTRL = 6,
    EVENT_HOST_CTRL = 7,
    EVENT_MBD_DIE = 8,
    EVENT_UNFULFILL = 9,
    EVENT_JOB_FINISH = 10,
    EVENT_LOAD_INDEX = 11,
    EVENT_CHKPNT = 12,
    EVENT_MIG = 13,
    EVENT_PRE_EXEC_START = 14,
    EVENT_MBD_START = 15,
    EVENT_JOB_ROUTE = 16,
    EVENT_JOB_MODIFY = 17,
    EVENT_JOB_SIGNAL = 18,
    EVENT_CAL_NEW = 19,
    EVENT_CAL_MODIFY = 20,
    EVENT_CAL_DELETE = 21,
    EVENT_JOB_FORWARD = 22,
    EVENT_JOB_ACCEPT = 23,
    EVENT_JOB_STAT_ACK = 24,
    EVENT_JOB_EXECUTE = 25,
    EVENT_JOB_MSG = 26,
    EVENT_JOB_MSG_ACK = 27,
    EVENT_JOB_REQUEUE = 28,
    EVENT_JOB_OCCUPY_REQ = 29,
    EVENT_JOB_VACATED = 30,
    EVENT_JOB_SIGACT = 32,
    EVENT_SBD_JOB_STATUS = 34,
    EVENT_JOB_START_ACCEPT = 35,
    EVENT_CAL_UNDELETE = 36,
    EVENT_JOB_CLEAN = 37,
    EVENT_JOB_EXCEPTION = 38,
    EVENT_GRP_ADD = 39,
    EVENT_GRP_MOD = 40,
    EVENT_GRP_CTRL = 41,
    EVENT_JOB_FORCE = 42,
    EVENT_LOG_SWITCH = 43,
    EVENT_JOB_MODIFY2 = 44,
    EVENT_GRP_STATUS = 45,
    EVENT_JOB_ATTR_SET = 46,
    EVENT_JOB_EXT_MSG = 47,
    EVENT_JOB_ATTA_DATA = 48,
    EVENT_JOB_CHUNK = 49,
    EVENT_SBD_UNREPORTED_STATUS = 50,
    EVENT_ADRSV_FINISH = 51,
    EVENT_HGHOST_CTRL = 52,
    EVENT_CPUPROFILE_STATUS = 53,
    EVENT_DATA_LOGGING = 54,
    EVENT_JOB_RUN_RUSAGE = 55,
    EVENT_METRIC_LOG = 58,
    EVENT_TASK_FINISH = 59,
    EVENT_JOB_RESIZE_NOTIFY_START = 60,
    EVENT_JOB_RESIZE_NOTIFY_ACCEPT = 61,
    EVENT_JOB_RESIZE_NOTIFY_DONE = 62,
    EVENT_JOB_RESIZE_RELEASE = 63,
    EVENT_JOB_RESIZE_CANCEL = 64,
    EVENT_JOB_RESIZE = 65,
    EVENT_JOB_FINISH2 = 68,
    EVENT_JOB_STARTLIMIT = 69,
    EVENT_JOB_STATUS2 = 70,
    EVENT_JOB_PENDING_REASONS = 71,
    EVENT_TYPE_MAX = 71
};

/* Batch error numbers of the event-log library. */
enum { QZBE_UNKNOWN_EVENT = 45, QZBE_EVENT_FORMAT = 46, QZBE_BAD_IDX_FILE = 149 };

/* Longest texts of the line header: a type name of at most 59 characters, a version of at
 * most 11. */
#define EVENT_TYPE_NAME_MAX 59
#define EVENT_VERSION_SIZE 12
#define EVENT_ERRTEXT_SIZE 1024

/* Reading state of the line being read, process-wide (one reader at a time). */
extern float eventVersion;                    /* atof of the line's version text */
extern char eventErrText[EVENT_ERRTEXT_SIZE]; /* what went wrong, "<type> <time>" first */
extern const char *eventCurLine;              /* start of the line; columns count from it */
extern int eventOptions;                      /* bit value 2: host lists written grouped */

/* Stores options unless negative. */
void setEventOptions(int options);
/* The same option word under its other name: setEventLogFlags is setEventOptions. */
#define eventLogFlags eventOptions
void setEventLogFlags(int flags);

/* Comparisons of eventVersion with t, relative tolerance 1e-5. Readers ask before most field
 * groups, so the tests are built into them. */
#ifdef __cplusplus
inline int versionIs(double t)
{
    const double v = eventVersion;
    const double d = v - t;
    return (d < 0 ? -d : d) <= 1e-5 * (v < 0 ? -v : v) ? 1 : 0;
}
inline int versionAtLeast(double t)
{
    return versionIs(t) || static_cast<double>(eventVersion) > t ? 1 : 0;
}
inline int versionAbove(double t)
{
    return !versionIs(t) && static_cast<double>(eventVersion) > t ? 1 : 0;
}
#else
int versionIs(double t);
int versionAtLeast(double t);
int versionAbove(double t);
#endif

/* The code of a type name (exact case), *isJobEvent set from it; -1 with qzberrno 45 and
 * *isJobEvent 0 for a name not in the table. */
int getEventTypeByName(const char *name, int *isJobEvent);
/* 1 for the job event types, 0 for every other value. */
int isJobEventType(int code);
/* The name of a code, NULL for a code without one. */
const char *eventTypeName_(int code);

/* A decimal number at the start of text: blanks, then digits up to something that is not a
 * digit. -1 when nothing but blanks is left or the text ends right after the digits; else 0
 * with the value and the characters stepped over. */
int getLeadingInt(const char *text, int *value, int *consumed);

QZ_END_DECLS

#endif
