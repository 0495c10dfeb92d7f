/* Spool-file copying: input and command files copied into the cluster's job spool directory
 * (on this host or on a spool host through the remote file access), the spool host of a copy,
 * removal of a copy, and the batch-parameter query that names the spool directory. */
#ifndef QZ_BATCH_SUBMIT_SPOOL_H
#define QZ_BATCH_SUBMIT_SPOOL_H

#include <stdint.h>

#include "base/port/api.h"
#include "batch/api/paramrec.h"

#define SPOOL_FIELD_SIZE 4096
/* Longest spooled name: directory, separator and base name. */
#define SPOOL_NAME_MAX 4094

/* Copy results. */
#define SPOOL_COPY_SUCCESS 0
#define SPOOL_COPY_EXISTS 1
#define SPOOL_COPY_FAILURE (-1)

/* Spool kinds. */
#define SPOOL_INPUT_FILE 0
#define SPOOL_COMMAND_FILE 1

QZ_BEGIN_DECLS

/* The result of a copy: the source made absolute, then the spooled copy's path. */
typedef struct spoolResult {
    char srcPath[SPOOL_FIELD_SIZE];
    char spoolPath[SPOOL_FIELD_SIZE];
} spoolResult;

/* Host names with a creation time and a cursor; new nodes go to the front. */
typedef struct strListNode {
    char *name;
    struct strListNode *next;
} strListNode;
typedef struct strList {
    int64_t created;
    strListNode *head;
    strListNode *cursor;
} strList;

strList *strListCreate(void);
int strListFree(strList *list);
int strListDestroy(strList *list);
strListNode *strNodeCreate(const char *name);
int strNodeFree(strListNode *node);
strListNode *strListPush(strList *list, const char *name);
int strListRemove(strList *list, strListNode *node);
void strListSetCursor(strList *list, strListNode *node);
strListNode *strListCurrent(strList *list);

/* The default spool directory, set by the request builder before its first copy (NULL:
 * none). */
extern char *defaultSpoolDirPath;

/* This host's official name (cached once found), or NULL. */
const char *getLocalHostOfficialName(void);
/* Copies a file into a fresh directory under the spool directory: the result area (valid
 * until the next call), or NULL with qzberrno. */
spoolResult *copySpoolFile(const char *srcPath, int option);
/* The spool directory text (process-wide field). */
char *findSpoolDir(const char *host);
int copyFileToHost(const char *srcPath, const char *host, const char *spoolDir,
                   const char *baseName);
int cpLocalFiles(const char *srcPath, const char *dstPath);
int cpRemoteFiles(const char *srcPath, const char *host, const char *spoolDir, const char *dstPath);
/* Removes a spooled file or its directory on the spool host: 0, or -1 with qzberrno. */
int removeSpoolFile(const char *host, const char *path);
/* The spool host of a copy this process made (or of one whose directory this host named),
 * in a process-wide field; NULL with qzberrno 35. */
char *getSpoolHostBySpoolFile(const char *path);
/* The batch parameters (request 20), kept until the next call; NULL with qzberrno. */
parameterInfo *getParamInfo_(char **names, int *numNames, int options);

/* How often a copy whose target exists is tried again on the same host before the host is
 * given up. */
#define SPOOL_EXISTS_RETRIES 10

/* Forgets the cached name, the host list, the spool directory, the remembered copies and the
 * parameter reply; a sleep function for the exists retries (NULL: the real one) (tests). */
void spoolReset_(void);
void spoolSetSleep_(void (*sleepFn)(int seconds));

/* Platform half (spool_posix.cpp, spool_win.cpp). */
/* The path separator of spooled names. */
char spoolPathSep_(void);
/* How the site must make a shared spool folder that every user can trust. */
const char *spoolSharedFolderRule_(void);
/* Swallows Ctrl-C and Ctrl-Break during a remote copy: 0, or -1 with the system error code
 * in *code. */
int spoolHoldConsoleBreaks_(long *code);

QZ_END_DECLS

#endif
