/* Services of later modules that the configuration environment calls: the master's
 * configuration. Until those modules land, later_conf.cpp holds stand-ins that
 * answer "not available"; each goes when its real one exists. */
#ifndef QZ_CONF_LATER_CONF_H
#define QZ_CONF_LATER_CONF_H

#include <stddef.h>

#include "base/comm/addrpref.h"
#include "base/comm/hostcache.h"
#include "base/conf/confenv.h"
#include "base/conf/confsvc.h"
#include "base/runtime/api.h"
#include "base/winport/port_process.h" /* initWinLib */

QZ_BEGIN_DECLS

/* The master's configuration: opening the "lim" log before the fetch, and the fetch, which
 * fills still unset rows; 0 or -1 with qzerrno. */
void openLimConfLog_(void);
int readlimconfenv(ConfParamRow *tableA, ConfParamRow *tableB, const char *path);

QZ_END_DECLS

#endif
