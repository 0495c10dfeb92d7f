/* The advance-reservation finish event (EVENT_ADRSV_FINISH): what a reservation reserved and
 * for how long, with its writer, reader, whole-record copy and releases. */
#ifndef QZ_BATCH_EVENTS_RSVFINISH_H
#define QZ_BATCH_EVENTS_RSVFINISH_H

#include <stdint.h>
#include <stdio.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* One reserved resource: a host name and its slot count. */
typedef struct rsvFinishRes {
    char *resName; /* heap */
    int count;
} rsvFinishRes;

typedef struct rsvFinishLog {
    int64_t rsvReqTime;
    int options;
    int uid;
    char *rsvId; /* heap */
    char *name;  /* heap */
    int numReses;
    rsvFinishRes *alloc; /* heap, numReses entries */
    char *timeWindow;    /* heap */
    int64_t duration;
    char *creator; /* heap */
} rsvFinishLog;

struct logRec;

/* 0, 54 for a missing stream or part or a failed write, 35 for a text holding a line break
 * or an allocation array missing for a positive count (nothing is written then). */
int writeRsvFinish(FILE *file, const rsvFinishLog *p);
/* 0, 46 (bad format, complaint appended to the error text), 55 (memory), 54 (missing text or
 * part). What was read stays in the part on failure. */
int readRsvFinish(const char *fields, rsvFinishLog *p);
/* A new heap record with every text and the array copied; NULL for NULL or without memory. */
struct logRec *copyRsvFinishLogRec(const struct logRec *rec);
/* The part's heap data and the record itself, for a record of type 51; others are left. */
void freeRsvFinishLogRec(struct logRec *rec);
/* The part's heap data, each pointer cleared; numReses is kept. */
void freeRsvFinishLog(rsvFinishLog *p);

QZ_END_DECLS

#endif
