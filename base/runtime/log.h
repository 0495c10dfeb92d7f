/* The one logger of the base and batch libraries: levels, masks, debug classes, log files. */
#ifndef QZ_RUNTIME_LOG_H
#define QZ_RUNTIME_LOG_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

#include "base/port/api.h"

/* Levels; the first seven have the system log's values. */
#ifndef LOG_EMERG
#define LOG_EMERG 0
#define LOG_ALERT 1
#define LOG_CRIT 2
#define LOG_ERR 3
#define LOG_WARNING 4
#define LOG_NOTICE 5
#define LOG_INFO 6
#define LOG_DEBUG 7
#endif
#define LOG_DEBUG1 8
#define LOG_DEBUG2 9
#define LOG_DEBUG3 10

/* Debug classes: bits of word 0 of LogClassBits. */
#define LC_SCHED 0x00000001
#define LC_EXEC 0x00000002
#define LC_TRACE 0x00000004
#define LC_COMM 0x00000008
#define LC_XDR 0x00000010
#define LC_CHKPNT 0x00000020
#define LC_FILE 0x00000080
#define LC_AFS 0x00000100
#define LC_AUTH 0x00000200
#define LC_HANG 0x00000400
#define LC_MULTI 0x00000800
#define LC_SIGNAL 0x00001000
#define LC_DCE 0x00002000
#define LC_PIM 0x00004000
#define LC_MEMORY 0x00004000
#define LC_SYS 0x00008000
#define LC_JLIMIT 0x00010000
#define LC_FAIR 0x00020000
#define LC_PREEMPT 0x00040000
#define LC_PEND 0x00080000
#define LC_EEVENTD 0x00100000
#define LC_LOADINDX 0x00200000
#define LC_RESOURCE 0x00200000
#define LC_JGRP 0x00400000
#define LC_JARRAY 0x00800000
#define LC_MPI 0x01000000
#define LC_ELIM 0x02000000
#define LC_M_LOG 0x04000000
#define LC_RESREQ 0x04000000
#define LC_PERFM 0x08000000
#define LC_DLOG 0x10000000
#define LC_ADVRSV 0x10000000
#define LC_HPC 0x20000000
#define LC_XDRVERSION 0x80000000u

QZ_BEGIN_DECLS

/* Word 0: debug classes; word 1: timing level. */
QZ_API extern int LogClassBits[2];
/* '1' at the position of every class named, 0 elsewhere. */
QZ_API extern char LogClassArray[1024];

QZ_API void qz_logOpen(const char *program, const char *logDir, int toStderr, const char *maskName);
QZ_API void qz_logOpenPerf(const char *program, const char *logDir, int toStderr,
                           const char *maskName);
/* Formats take printf's directives and four of their own, which is why the compiler does not
 * check them: %M the text of qzerrno, %N and %k the text of the last system error, %m the
 * text of errno (a socket error when errno is its number plus 100000). */
QZ_API void qz_logMsg(int level, const char *fmt, ...);
QZ_API void qz_logPerfMsg(int level, const char *fmt, ...);
QZ_API void qz_logClose(void);
QZ_API void qz_logSetMask(int mask);
QZ_API void qz_logSetRotation(int sizeMB, int count);

void setLogVersionText_(const char *text);
int parseLogMask_(char **message, const char *maskName);
/* The highest level the system log takes for a QZM_LOG_MASK_WIN value: 3, 4 or 6 for the
 * names of those levels (NULL: 3); 0 for anything else. */
int logLevelFromName(const char *name);
void parseLogClasses_(const char *classNames, const char *timingLevel);
/* fmt itself, or buf (size bytes) holding fmt with one error directive replaced. */
const char *expandErrFmt_(int err, int lastError, const char *fmt, char *buf, size_t size);
/* The length in bytes of the full stop that ends text: '.', or the system's code page's own
 * (932's 0x81 0x42); 0 when it ends with none. */
size_t textFullStop_(const char *text);
void writeLogLine_(int level, FILE *stream, const char *fmt, va_list args);
void qz_logToFile_(FILE *stream, const char *fmt, ...);
int getConfFileOwner_(int *uid, int *gid);
/* Opens a log file for appending, never through a link: portOpenPlainAppend_'s arguments and
 * results. A file it creates is handed to the user and group that owner finds (NULL: none),
 * except in a shared folder, where a file given away would be refused the next time. */
int logOpenAppend_(const char *path, int create, int mode, FILE **fp, int *created,
                   int (*owner)(int *uid, int *gid));
/* Whether logOpenAppend_'s result rc (with errno and the refusal note it left) is a refusal
 * to say where the lines go: the name refused, the system's denied access, a judge's note, any
 * failure but a folder that is not there. Where the system's reason says more than errno, it
 * is noted as the refusal's (qzLastRefusal_). */
int logOpenRefused_(int rc);
/* The one line that says a log file was refused (why: the judge's line or the system's
 * reason) and where its lines go now (a file's path, or "the system log"). */
void logRefusalText_(char *buf, size_t size, const char *program, const char *path, const char *why,
                     const char *where);
/* One message for the system log (the port's writer once lent, else syslog; the test seam
 * first), its level brought within the system log's. */
void logToSystem_(int level, const char *text);

char *qz_logGetPath_(void);
void qz_logSetPath_(const char *path);
void qz_logClearPath_(void);
int qz_logGetClassWord_(void);
int qz_logGetMode_(void);
void qz_logSetMode_(int mode);
int qz_logLevelEnabled_(int level);
void qz_logDropFile_(int flag);

QZ_END_DECLS

#endif
