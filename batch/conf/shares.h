/* Share lists: "[holder, share] ..." of USER_SHARES and FAIRSHARE turned into holder names and
 * share values, each problem reported with the file name and line number. */
#ifndef QZ_BATCH_CONF_SHARES_H
#define QZ_BATCH_CONF_SHARES_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

#define READOPT_STOP_ON_ERROR 0x20
#define READOPT_SYNTAX_ONLY 0x40
#define READOPT_KEEP_SINGLE_OTHERS 0x80
#define READOPT_NEED_SHARES 0x100
#define READOPT_QUIET_SHARES 0x200
#define READOPT_KEEP_AT 0x400
#define READOPT_NO_UNKNOWN_WARN 0x800

/* Longest share holder name. */
#define SHARE_HOLDER_MAX 511

/* 1 after an empty list gave the default list; the queue reader clears and reads it. */
extern int defaultShareFlag;

/* Parses text (changed in place: the comma and "]" of each checked pair become blanks) into
 * heap arrays of heap holder names and share values, one per holder taken. The count, or -1
 * when memory ran out (qzberrno 55) or, with READOPT_STOP_ON_ERROR, at the first problem
 * (qzberrno 98); the outputs are then not set. */
int qzb_parseShares(char *text, const char *fileName, const int *lineNo, char ***holdersOut,
                    int **valuesOut, const char *fileSuffix, char *errBuf, int options);

QZ_END_DECLS

#endif
