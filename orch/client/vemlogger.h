/* The orchestrator client's logger: levels, debug classes, name filters, one appender writing
 * to a file named after the program and host (or the standard error stream) with repeat
 * folding and rotation by size. Nothing is written until a program opens it. */
#ifndef QZ_ORCH_CLIENT_VEMLOGGER_H
#define QZ_ORCH_CLIENT_VEMLOGGER_H

#include <stdarg.h>
#include <stddef.h>
#include <time.h>

#include "base/port/api.h"
#include "orch/foundation/vemlog.h"

QZ_BEGIN_DECLS

/* Debug classes; the base logger already owns the bare LC_ names, with other bits. */
#define VEM_LC_TRACE 0x1
#define VEM_LC_COMM 0x2
#define VEM_LC_AUTH 0x4
#define VEM_LC_MEM 0x8
#define VEM_LC_SYS 0x10
#define VEM_LC_PERF 0x20
#define VEM_LC_RSRC 0x40
#define VEM_LC_ALLOC 0x80
#define VEM_LC_CONTAINER 0x100
#define VEM_LC_ACTIVITY 0x100
#define VEM_LC_PEM 0x200
#define VEM_LC_CLIENT 0x400
#define VEM_LC_EVENT 0x800
#define VEM_LC_QUERY 0x1000
#define VEM_LC_RECOVER 0x2000
#define VEM_LC_CONF 0x4000
#define VEM_LC_CIPHER 0x8000

/* Appender flags. */
#define VEM_LOGF_DISABLED 0x1
#define VEM_LOGF_FILE 0x2
#define VEM_LOGF_STDERR 0x4
#define VEM_LOGF_KEEP_OPEN 0x8
#define VEM_LOGF_FOLD 0x10

typedef struct vemLogFilterPair {
    const char *className;
    const char *name;
} vemLogFilterPair;

typedef struct vemLogAppender vemLogAppender;

/* One line as the logger hands it to each appender. */
typedef struct vemLogEvent {
    time_t time;
    int level;
    const char *text;
} vemLogEvent;

/* A threshold and a list of appenders (the last added first); the process has one, made by
 * vem_openlog. The object takes no lock of its own: its owner serialises the calls. */
typedef struct vemLogger vemLogger;

QZ_API extern unsigned vemLogClass;
QZ_API extern int vemTimeLevel;

QZ_API void vem_openlog(const char *program, const char *logDir, int flags, const char *mask);
QZ_API void vem_openlog2(const char *program, const char *logDir, int toStderr, const char *mask);
QZ_API void vem_openlog3(const char *program, const char *mask);
QZ_API void vem_closelog(void);
QZ_API void vem_logc(int level, int filterClass, const char *name, const char *format, ...);
QZ_API void vem_logtrace(int filterClass, const char *name, const char *format, ...);
QZ_API void vem_logerr(int level, int err, const char *format, ...);
QZ_API int vem_setlogfilter(int count, const vemLogFilterPair *pairs);
QZ_API int vem_logfilterMatch(int filterClass, const char *name);
QZ_API unsigned vem_setlogclass(const char *text);
QZ_API int vem_checklogclass(const char *text);
QZ_API int vem_settimelevel(int level);
QZ_API vemLogAppender *vem_setlogrotate(int maxSizeMb, int backups);

/* Threshold 4 and no appenders; NULL when memory runs out. */
vemLogger *loggerCreate(void);
/* The appenders stay their owners'. */
void loggerFree(vemLogger *logger);
void loggerSetThreshold(vemLogger *logger, int threshold);
/* At the front of the list: 0, or -1 for a NULL argument or when memory runs out. */
int loggerAddAppender(vemLogger *logger, vemLogAppender *appender);
void loggerRemoveAppender(vemLogger *logger, vemLogAppender *appender);
/* Hands {now, level, text} to every appender when the level passes the threshold. */
void loggerLog(vemLogger *logger, int level, const char *text);

int parseLogMask(const char *text);
const char *logLevelWord(int level);
char *logTimeText(time_t when, char *buf);
int logHostName(char *buf, size_t size);
char *logTempDir(const char *path);
const char *wsaErrorText(int code);
int confFileOwner(int *uid, int *gid);

/* Tests: the folding window's clock (seconds); NULL restores time(). */
void vemLogSetClock_(time_t (*now)(void));
/* Tests: an appender that hands each event to write, and its release. */
vemLogAppender *vemLogAppenderNew_(const char *name, int (*write)(vemLogAppender *appender,
                                                                  const vemLogEvent *event));
void vemLogAppenderFree_(vemLogAppender *appender);

QZ_END_DECLS

#endif
