/* Configuration-history records: one line per applied live-reconfiguration request, read back
 * into a record with its results. */
#ifndef QZ_BATCH_EVENTS_HISTREC_H
#define QZ_BATCH_EVENTS_HISTREC_H

#include <stdint.h>
#include <stdio.h>

#include "base/port/api.h"
#include "batch/api/liveconfrec.h"

QZ_BEGIN_DECLS

/* What one request did to one configuration object. Texts are heap texts of the record. */
typedef struct liveConfResult {
    int object;
    char *identity;
    int action;
    char *keyValues;
    char *impactedFile;
} liveConfResult;

typedef struct veravHistRec {
    char *version;
    int64_t time;
    char *user;
    liveConfReq *request; /* its seq is not on the line: 0 */
    int numResult;
    liveConfResult *results;
    int done;
    char *reserved;
} veravHistRec;

/* The next record of an open history file, comment lines skipped: a new record (released with
 * freeVeravHistRec, then freed), or NULL with qzberrno 47, 46, 35 or 55. *msgBuf receives a
 * new 4096-byte message buffer on every call, which the caller frees. */
QZ_API veravHistRec *qzb_getVeravHistRec(FILE *fp, int *lineNum, char **msgBuf);
/* One line into a new record at *rec (which must be NULL): 0, 35, 46 (a message appended to
 * msg) or 55. Nothing is handed out on failure. */
int readVeravHistRecord(const char *line, veravHistRec **rec, char *msg);
/* Every text, the request and the results; the record itself stays with its owner. */
QZ_API void freeVeravHistRec(veravHistRec *rec);

QZ_END_DECLS

#endif
