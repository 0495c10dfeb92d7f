/* The line builders of the event types, which the record writer puts behind the header. */
#ifndef QZ_BATCH_EVENTS_EVTYPES_INTERNAL_H
#define QZ_BATCH_EVENTS_EVTYPES_INTERNAL_H

#include "batch/events/evline_internal.h"
#include "batch/events/jobmod.h"
#include "batch/events/jobnew.h"

namespace evline
{

void buildJobNew(EventLine &l, const jobNewLog *p);
void buildJobModify2(EventLine &l, const jobModLog *p);

} // namespace evline

#endif
