/* The process's CPU time so far, for the timing lines of the configuration readers. */
#ifndef QZ_CONF_CPUTIME_H
#define QZ_CONF_CPUTIME_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* User and system CPU milliseconds of the process; both 0 when the system has no answer. */
void processCpuMs_(double *userMs, double *sysMs);

QZ_END_DECLS

#endif
