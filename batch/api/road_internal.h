/* What the request road's files share among themselves. */
#ifndef QZ_BATCH_API_ROAD_INTERNAL_H
#define QZ_BATCH_API_ROAD_INTERNAL_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Seconds as milliseconds, saturating instead of overflowing. */
int roadSecondsToMs_(int seconds);
/* Sleeps that many seconds (nothing for 0 or less). */
void roadSleepSeconds_(int seconds);
/* Forgets the cached ports (tests). */
void callmasterPortsReset_(void);
/* Forgets the last reply version (tests). */
void callServerReset_(void);

QZ_END_DECLS

#endif
