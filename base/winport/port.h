/* The port contract: what the library calls of the platform. base/winport implements it on
 * Windows, base/posix on Linux; nothing else knows which one is linked. */
#ifndef QZ_WINPORT_PORT_H
#define QZ_WINPORT_PORT_H

#include <stddef.h>

#include "base/runtime/api.h"

#if defined(_WIN32)
#include <sys/types.h>
#ifndef LOG_PID
#define LOG_PID 0x01
#define LOG_CONS 0x02
#define LOG_NDELAY 0x08
#define LOG_DAEMON (3 << 3)
#define LOG_MASK(pri) (1 << (pri))
#define LOG_UPTO(pri) ((1 << ((pri) + 1)) - 1)
#endif
typedef int qz_uid_t;
typedef int qz_gid_t;
#else
#include <sys/types.h>
#include <syslog.h>
#include <unistd.h>
typedef uid_t qz_uid_t;
typedef gid_t qz_gid_t;
#endif

QZ_BEGIN_DECLS

#if defined(_WIN32)
/* The system log, on Windows the event log; the C runtime has none of these. */
void openlog(const char *ident, int option, int facility);
void syslog(int priority, const char *fmt, ...) QZ_PRINTF(2, 3);
void closelog(void);
int setlogmask(int mask);
int chown(const char *path, qz_uid_t owner, qz_gid_t group);
#endif

/* The last system error: GetLastError on Windows; a per-thread slot on Linux, where the
 * socket layer keeps Windows socket numbers in it. */
unsigned portGetLastError_(void);
void portSetLastError_(unsigned code);

/* Current thread's id as written in log lines. */
int portThreadId_(void);

/* The system's message for an error code below 10000 (FormatMessage on Windows, strerror on
 * Linux) into buf; NULL when the system has none. */
const char *portSystemMessage_(unsigned code, char *buf, size_t size);

/* The system's name for this host into buf; 0, or -1 when it has none. */
int portHostName_(char *buf, size_t size);

/* The system directory (configuration fallback). */
const char *portSystemDir_(void);

/* File facts: 0 and the fields on success, -1 with errno otherwise. */
typedef struct portFileInfo {
    int isRegular;
    int nLinks;
    long long size;
    qz_uid_t uid;
    qz_gid_t gid;
} portFileInfo;
int portFileInfo_(const char *path, portFileInfo *info);

/* Plug-in libraries loaded at run time: the handle, the entry point, or NULL. */
void *libOpen_(const char *path);
void *libSym_(void *handle, const char *name);
void libClose_(void *handle);

QZ_END_DECLS

#endif
