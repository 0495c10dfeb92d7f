/* Internal to the start-up services: what differs between the systems (startup_win.cpp,
 * startup_posix.cpp). */
#ifndef QZ_CONF_STARTUP_PLAT_H
#define QZ_CONF_STARTUP_PLAT_H

#include "base/port/api.h"
#include "base/port/port_process.h"

QZ_BEGIN_DECLS

/* The separator of a plug-in path list: ";" on Windows, where ":" follows a drive letter. */
char pluginPathSeparator_(void);
/* Lets go of what the start of a daemon instance left open; the instance runs on. */
void releaseStartedChild_(procInfo *info);

QZ_END_DECLS

#endif
