/* Services that the LIM client calls but that belong to modules not built yet: the port of a
 * "host:port" text.
 * Each stand-in goes when its module lands. */
#ifndef QZ_COMM_LATER_LIM_H
#define QZ_COMM_LATER_LIM_H

#include "base/comm/limrec.h"
#include "base/conf/startup.h" /* virtualClusterMode */
#include "base/runtime/api.h"

QZ_BEGIN_DECLS

/* Host-entry cache: the number after the first ":" of text plus the service id (0 to 3);
 * -1 when the text has none. */
int Getportbyhost_(const char *text, int serviceId);

QZ_END_DECLS

#endif
