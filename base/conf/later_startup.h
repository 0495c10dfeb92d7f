/* Services of later modules that the start-up services call: releasing a decoded name and
 * value list. Until that module lands, later_startup.cpp holds a stand-in; it goes when the
 * real one exists. */
#ifndef QZ_CONF_LATER_STARTUP_H
#define QZ_CONF_LATER_STARTUP_H

#include "base/comm/xdrtext.h"
#include "base/runtime/api.h"

QZ_BEGIN_DECLS

/* Frees every text of a decoded list and its entries; the count becomes 0. */
void freePKVPList_(PKVPList *list);

QZ_END_DECLS

#endif
