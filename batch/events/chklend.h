/* The checkpoint-log reader that the event logs lend job restart at load. */
#ifndef QZ_BATCH_EVENTS_CHKLEND_H
#define QZ_BATCH_EVENTS_CHKLEND_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Lends the reader (again); 1. */
int eventsLendChkLogReader_(void);

QZ_END_DECLS

#endif
