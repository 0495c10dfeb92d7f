/* The live-reconfiguration engine's context: registrations, hooks, the persist-fail and
 * history-fail states with their texts, the working directory, backups and control sums. */
#ifndef QZ_BATCH_LIVECONF_LICCTX_H
#define QZ_BATCH_LIVECONF_LICCTX_H

#include <stdint.h>

#include "base/port/api.h"
#include "base/runtime/hash.h"
#include "base/runtime/list.h"

QZ_BEGIN_DECLS

#define LIC_MSG_SIZE 4096

/* Persist-fail states. */
enum {
    LIC_PERSIST_OK = 0,
    LIC_PERSIST_INTERNAL = 1,
    LIC_PERSIST_NO_CONFDIR = 2,
    LIC_PERSIST_NO_DIR = 3,
    LIC_PERSIST_NO_ACCESS = 4,
    LIC_PERSIST_WRITE = 5,
    LIC_PERSIST_NO_CREATE = 7,
    LIC_PERSIST_MANUAL = 8,
    LIC_PERSIST_INCOMPLETE = 9,
    LIC_PERSIST_ADMIN = 10,
    LIC_PERSIST_UG_TIMEBASED = 11,
    LIC_PERSIST_HG_TIMEBASED = 12,
};

enum { LIC_DAEMON_UNKNOWN = 0, LIC_DAEMON_LIM = 1, LIC_DAEMON_MBD = 2 };

/* One configuration file read by the daemon. */
typedef struct LiCLineListReg {
    struct LiCLineListReg *forw;
    struct LiCLineListReg *back;
    int fileId;
    ListHead *lines;
    int timeBased;
} LiCLineListReg;

/* One managed object type; heap record and texts, owned by the engine once registered. */
typedef struct LiCObjectConf {
    struct LiCObjectConf *forw;
    struct LiCObjectConf *back;
    int objectType;
    char *sectionName;
    int fileId;
    char *fileName;
} LiCObjectConf;

/* What a configuration file looked like when the engine last knew it. */
typedef struct LiCControlSum {
    char *fileName;
    int64_t size;
    int64_t mtime;
    uint64_t hash; /* of the contents; hashed is 0 when they could not be read */
    int hashed;
    int backedUp;
    int inWorkDir;
} LiCControlSum;

typedef int (*LiCAttrCmpFunc)(const char *existing, const char *added);

typedef struct LiCAttrCmpEntry {
    struct LiCAttrCmpEntry *forw;
    struct LiCAttrCmpEntry *back;
    char *key;
    LiCAttrCmpFunc cmp;
} LiCAttrCmpEntry;

typedef struct LiCModel {
    HashTable *itemTable;
    ListHead *lineLists;   /* "listOfLineList" */
    ListHead *objectConfs; /* "listOfOperationTable" */
} LiCModel;

/* The daemon's callbacks. The path callback returns a full path that it keeps (valid until
 * its next call) and is called with NULL once at the engine's end. */
typedef void (*LiCFileHook)(const char *arg);
typedef const char *(*LiCConfPathFunc)(const char *fileName);
typedef void (*LiCLimitNameFunc)(const char *sectionName, int firstName, char *nameBuf);

int LiC_confMappingInit(const char *workDir, int reserved, const char *daemonName);
void LiC_confMappingEnd(void);
int LiC_registerLineList(int fileId, ListHead *lines);
int LiC_registerObjectConf(LiCObjectConf *conf);
int LiC_setLimitNameFunc(LiCLimitNameFunc func);
int LiC_setFileAccessHooks(LiCFileHook enter, LiCFileHook leave);
int LiC_setConfPathFunc(LiCConfPathFunc func);
LiCModel *LiC_getContext(void);
LiCObjectConf *LiC_getObjectConf(int objectType);
LiCLineListReg *LiC_getLineListRegistration(int fileId);
ListHead *LiC_getLineList(int fileId);
void LiC_setTimeBasedConf(int fileId);
int LiC_isTimeBasedConf(int fileId);
void LiC_destroyItemTable(void);
void LiC_destroyControlSums(void);
void LiC_freeLineListRegistration(LiCLineListReg *reg);
void LiC_freeObjectConf(LiCObjectConf *conf);
void LiC_freeControlSum(LiCControlSum *sum);

void LiC_setPersistFailFlag(int state, const char *path);
int LiC_getPersistFailFlag(void);
int LiC_isPersistBlocked(void);
const char *LiC_getPersistFailText(void);
const char *LiC_getPersistGuidance(void);
const char *LiC_getPersistMsg(void);
void LiC_setPersistMsg(const char *text);
void LiC_setPersistCheckMode(int mode);
int LiC_getPersistCheckMode(void);
void LiC_disablePersist(void);
int LiC_isPersistEnabled(void);
void LiC_setHistoryFailFlag(int state);
int LiC_getHistoryFailFlag(void);
void LiC_getHistoryFailMsg(char *buf, int size, const char *historyPath);

/* The engine's view of the daemon: NULL-safe wrappers of its callbacks. */
void LiC_enterFiles(const char *arg);
void LiC_leaveFiles(void);
/* The full path of a configuration file, or NULL without a path callback. */
const char *LiC_mapConfPath(const char *fileName);
const char *LiC_getWorkDir(void);
int LiC_getDaemonKind(void);
LiCLimitNameFunc LiC_getLimitNameFunc(void);
int *LiC_firstNameFlag(void);
ListHead *LiC_getAttrCmpFuncList(void);

int LiC_checkWorkingDir(const char *path);
int LiC_makeDirPath(const char *path);
int LiC_fileExists(const char *path);
int LiC_dirWritable(const char *dir);
int LiC_fileWritable(const char *path);
int LiC_makeDir(const char *path);
/* 1 when a file name may name a working copy or backup: no separator, not "." or "..". */
int LiC_isPlainFileName(const char *fileName);
/* Copies through a temporary file renamed over the target; the target keeps the source's
 * times and access rights. 0 or -1 (the old target then stays). */
int LiC_copyFile(const char *from, const char *to);
int LiC_backupConfFile(const char *fileName);
LiCControlSum *LiC_CreateAConfControlSum(const char *path, const char *fileName,
                                         int writtenByEngine);
void LiC_createControlSums(const char *arg);
int LiC_CheckObjectConfControlSum(const char *arg);
HashTable *LiC_getControlSums(void);
/* The file at path against its control-sum record (NULL: no record, the file must not be
 * there): 1 when it is as recorded (size, modification time and content sum), 0 when it is
 * not, -1 when no file is there. */
int licFileMatchesSum(const char *path, const LiCControlSum *sum);
/* A failed call on path in one line of the library's log: "%s: %s(%s) failed, %m." with the
 * reason a path judge refused it, where one did. */
void licSayFailed(const char *who, const char *call, const char *path);
/* Sets a failure state for path (as LiC_setPersistFailFlag) and, where a path judge refused it,
 * adds the judge's line to the message, so the error text says what fixes it. */
void licSetFailWithRefusal(int state, const char *path);

void LiC_sleepSeconds(float seconds);
int LiC_toUpper(char *text);
char *LiC_trim(char *text);

/* Back to the state at load (tests; the process keeps one engine). */
void LiC_contextReset_(void);

QZ_END_DECLS

#endif
