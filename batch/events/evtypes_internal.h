/* The line builders of the event types, which the record writer puts behind the header. */
#ifndef QZ_BATCH_EVENTS_EVTYPES_INTERNAL_H
#define QZ_BATCH_EVENTS_EVTYPES_INTERNAL_H

#include "batch/events/evline_internal.h"
#include "batch/events/jobctrl.h"
#include "batch/events/jobmod.h"
#include "batch/events/jobnew.h"

namespace evline
{

void buildJobNew(EventLine &l, const jobNewLog *p);
void buildJobModify2(EventLine &l, const jobModLog *p);
void buildJobSwitch(EventLine &l, const jobSwitchLog *p);
void buildJobMove(EventLine &l, const jobMoveLog *p);
void buildUnfulfill(EventLine &l, const unfulfillLog *p);
void buildChkpnt(EventLine &l, const chkpntLog *p);
void buildMig(EventLine &l, const migLog *p);
void buildJobSignal(EventLine &l, const jobSignalLog *p);
void buildJobRequeue(EventLine &l, const jobRequeueLog *p);
void buildJobSigact(EventLine &l, const jobSigactLog *p);
void buildJobClean(EventLine &l, const jobCleanLog *p);
void buildJobException(EventLine &l, const jobExceptionLog *p);
void buildJobForce(EventLine &l, const jobForceLog *p);

} // namespace evline

#endif
