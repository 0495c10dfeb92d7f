/* Windows-only services of the port layer that its own units and the Windows-only parts of the
 * library call: time conversions, directory listing, paths, process images, wait statuses,
 * registry values and the event log. The cross-platform contract is port.h. */
#ifndef QZ_WINPORT_WINPORT_H
#define QZ_WINPORT_WINPORT_H

#if !defined(_WIN32)
#error "base/winport/winport.h is Windows only"
#endif

#include <winsock2.h>
#include <windows.h>

#include "base/port/port.h"

struct timezone;

QZ_BEGIN_DECLS

/* The runtime's own sleep, gettimeofday and directory listing keep their names; these are the
 * port layer's versions. */
unsigned port_sleep(unsigned seconds);
int port_gettimeofday(struct timeval *tv, struct timezone *tz);

/* An open directory listing. */
typedef struct dirHandle {
    HANDLE find;    /* NULL until the first port_readdir */
    char name[256]; /* the search pattern, then the entry last returned */
} dirHandle;
/* NULL with errno set to the system error when the path is no directory or its pattern does
 * not fit. */
dirHandle *port_opendir(const char *path);
/* The next entry's name ("." and ".." included), valid until the next call; NULL at the end,
 * or on error with errno set to the system error. */
char *port_readdir(dirHandle *dir);
int port_closedir(dirHandle *dir);

/* Microseconds between the Windows time origin (1601) and the POSIX epoch. */
#define PORT_EPOCH_DIFF_US 11644473600000000LL
/* A system time in 100-nanosecond units to {seconds, microseconds} since the epoch. */
void timevalFromSystemTime_(long long fileTime, struct timeval *tv);
/* A 100-nanosecond count to {seconds, microseconds}, truncating toward zero: 1 when the count
 * is negative, else 0; -1 when a pointer is NULL. */
int fileTimeToTimeval(struct timeval *result, const LARGE_INTEGER *src);
/* A 100-nanosecond count in seconds. */
void fileTimeToSeconds(double *out, FILETIME count);

/* Paths rewritten in place. */
void toBackslashes(char *path);
void toForwardSlashes(char *path);

/* The Windows handle behind a runtime descriptor: an inheritable duplicate (the descriptor
 * keeps its own), or a non-inheritable one that replaces the descriptor's handle; NULL when
 * there is none or duplication fails. */
HANDLE dupFdHandle(int fd, int inheritable);

/* The executable of a process: full path (PORT_BINARY_PATH_MAX bytes) or base name
 * (MAX_PATH bytes) into dest; 1, or 0. */
int getBinaryPathByProcHandle(HANDLE process, char *dest);
int getBinaryNameByProcHandle(HANDLE process, char *dest);
int getBinaryNameByPid(int pid, char *dest);

/* The search path. */
const char *nextPathComponent(const char *text, const char **start, int *length);
const char *DoesPathComponentExist(const char *dir, int length, const char *path);
/* 1 when PATH changed, 0 when dir already leads it or setting it failed, -1 when PATH could
 * not be read or memory ran out. */
int PrependPathIfNotAlreadyExists(const char *dir);

/* The wait status of a process that ended with this exit code. */
int exceptionToWaitStatus(DWORD exitCode);

/* Registry values: 0 or the registry error. */
LONG qzmSetKeyValue(HKEY root, const char *subKey, const char *valueName, int set, DWORD type,
                    const void *data, DWORD size);
LONG queryRegKeyValue(HKEY root, const char *subKey, const char *valueName, DWORD *type,
                      void *buffer, DWORD *size);
/* Reconciles the cluster ids of the base table (the orchestrator's wins while it is enabled)
 * and gives AVU_CLUSTER_ID, NULL when none is set. */
const char *portClusterId_(void);
/* 1 when QZM_USE_LOCAL_NT of the product key begins with 'y' or 'Y'. */
int useLocalNT(void);

/* The event log. */
int setupEventSource(HKEY root, const char *suffix, int create, const char *messageFile);
int reportEventLog(const char *text, DWORD eventId, WORD eventType, const char *source);

QZ_END_DECLS

#endif
