/* Stand-in for the command-log open of the base library's start-up services until they
 * land there; see later_log.cpp. */
#ifndef QZ_BATCH_API_LATER_LOG_H
#define QZ_BATCH_API_LATER_LOG_H

#include "base/runtime/api.h"

QZ_BEGIN_DECLS

/* Sets the version text of log lines to "8.3" and opens the log (qz_logOpen). */
QZ_API void qz_logOpenVersioned(const char *program, const char *logDir, int toStderr,
                                const char *maskName);

QZ_END_DECLS

#endif
