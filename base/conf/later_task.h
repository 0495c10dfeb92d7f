/* Services that the task lists call but that belong to modules not built yet: the cluster's
 * name and the LIM string request (cluster and host queries), and on Linux the user's home
 * (the port layer has it for Windows only). Each stand-in goes when its module lands. */
#ifndef QZ_CONF_LATER_TASK_H
#define QZ_CONF_LATER_TASK_H

#include "base/runtime/api.h"

QZ_BEGIN_DECLS

/* The cluster's name; NULL with qzerrno while no query exists. */
QZ_API char *qz_getclustername(void);
/* LIM request 11 with one text: 0, or -1 with qzerrno. */
int limStringRequest_(const char *text);
/* The user's home: HOMEDRIVE followed by HOMEPATH on Windows (base/winport), HOME on Linux;
 * NULL when unset. */
const char *getHomeDrivePath(void);

QZ_END_DECLS

#endif
