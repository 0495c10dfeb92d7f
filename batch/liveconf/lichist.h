/* The history queue of applied live-reconfiguration requests, the history line writer, and the
 * request driver that applies a request, writes its file and completes its history. */
#ifndef QZ_BATCH_LIVECONF_LICHIST_H
#define QZ_BATCH_LIVECONF_LICHIST_H

#include <stdint.h>
#include <stdio.h>

#include "base/port/api.h"
#include "batch/events/histrec.h"
#include "batch/liveconf/licctx.h"
#include "batch/liveconf/licreq.h"

QZ_BEGIN_DECLS

/* Entry flags. */
enum { LIC_HIST_FAILED = 1, LIC_HIST_DONE = 2, LIC_HIST_DONE_FAILED = 4 };

typedef struct liveConfHistEntry {
    struct liveConfHistEntry *forw;
    struct liveConfHistEntry *back;
    int64_t time;
    liveConfReq *request;
    char *user;
    int flags;
    int numResult;
    liveConfResult *results;
} liveConfHistEntry;

/* The daemon's history writer: negative for failure. */
typedef int (*LiCHistoryWriter)(const liveConfReq *req, const char *user, int64_t time,
                                const char *version, const liveConfResult *results, int numResult,
                                int status);

int LiC_initHistoryQueue(const char *name);
ListHead *LiC_getHistoryQueue(void);
liveConfHistEntry *LiC_recordReq(const liveConfReq *req);
int LiC_logHistory(liveConfHistEntry *entry, const liveConfReq *req, const LiCKeyRow *keys,
                   int64_t time, const char *user);
int LiC_setKeyValues(char **text, const char *keyword, const char *value);
char *LiC_queryItemAttrValue4Hist(int objectType, const char *identity, const char *keyword);
void LiC_markHistPhase(liveConfHistEntry *entry, int phase);
int LiC_histStatus(liveConfHistEntry *entry);
void LiC_markHistEntriesFailed(liveConfHistEntry *entry, int count, liveConfHistEntry **set);
liveConfHistEntry *LiC_nextHistEntry(liveConfHistEntry *entry, const int *phase);
void LiC_freeHistEntry(liveConfHistEntry *entry);
void LiC_removeHistEntry(liveConfHistEntry *entry);
void LiC_dropLastHistEntry(void);
int LiC_flushHistory(int all);
void LiC_probeHistoryFile(const char *path);
int LiC_isBlank(int c);

/* One history line as the history reader reads it back; line breaks inside texts are written
 * as the two characters backslash and n (or r), so a record always stays one line. 0 or -1. */
int LiC_writeHistoryLine(FILE *out, const liveConfReq *req, const char *user, int64_t time,
                         const char *version, const liveConfResult *results, int numResult,
                         int status);

int LiC_confMappingReq(LiCKeyRow *keys, void *unused, liveConfReq *req, char kind, int phase);
int LiC_dumpConfFile(LiCObjectConf *conf);
int LiC_setHistoryWriter(LiCHistoryWriter writer);
int LiC_setRequestUser(const char *user);
const char *LiC_getRequestUser(void);
int LiC_setRequestTime(int64_t t);
int64_t LiC_getRequestTime(void);
int LiC_setHistoryVersion(const char *text);
void LiC_dumpFileModel(int fileId);
/* Back to the state at load: queue, writer, user, time and version. */
void LiC_historyReset_(void);

QZ_END_DECLS

#endif
