/* Services of later modules that the configuration environment calls: Windows start-up. Until those
 * modules land, later_conf.cpp holds stand-ins that answer "not available"; each goes when its real
 * one exists. */
#ifndef QZ_CONF_LATER_CONF_H
#define QZ_CONF_LATER_CONF_H

#include <stddef.h>

#include "base/comm/addrpref.h"
#include "base/comm/hostcache.h"
#include "base/conf/confenv.h"
#include "base/conf/confsvc.h"
#include "base/runtime/api.h"

QZ_BEGIN_DECLS

/* Windows start-up of the library (sockets, channel and process tables); 0 or -1. */
int initWinLib(void);

QZ_END_DECLS

#endif
