/* Services that the task lists call but that belong to modules not built yet: the cluster's
 * name and the LIM string request (cluster and host queries), and the user's home-drive path
 * (process services). Each stand-in goes when its module lands. */
#ifndef QZ_CONF_LATER_TASK_H
#define QZ_CONF_LATER_TASK_H

#include "base/runtime/api.h"

QZ_BEGIN_DECLS

/* The cluster's name; NULL with qzerrno while no query exists. */
QZ_API char *qz_getclustername(void);
/* LIM request 11 with one text: 0, or -1 with qzerrno. */
int limStringRequest_(const char *text);
/* HOMEDRIVE followed by HOMEPATH, NULL when either is unset or they do not fit. */
const char *getHomeDrivePath(void);

QZ_END_DECLS

#endif
