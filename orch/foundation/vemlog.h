/* Where the orchestrator client's modules write their log lines: vem_log forwards to the writer
 * that the client logger installs when a program opens it; until then nothing is written. */
#ifndef QZ_ORCH_VEMLOG_H
#define QZ_ORCH_VEMLOG_H

#include <stdarg.h>

#include "base/port/api.h"
#include "base/runtime/log.h"

QZ_BEGIN_DECLS

/* The logger's own level above LOG_DEBUG. */
#ifndef LOG_TRACE
#define LOG_TRACE 8
#endif

typedef void (*vemLogWriter)(int level, const char *format, va_list args);

/* printf formats plus the logger's own %m, %M, %n and %N (system and client error texts), so
 * the compiler's printf check does not apply. */
QZ_API void vem_log(int level, const char *format, ...);
QZ_API void vem_vlog(int level, const char *format, va_list args);
/* Installs the writer (null: write nothing again); returns the previous one. */
vemLogWriter vemLogSetWriter_(vemLogWriter writer);

QZ_END_DECLS

#endif
