/* The line builders of the event types, which the record writer puts behind the header. */
#ifndef QZ_BATCH_EVENTS_EVTYPES_INTERNAL_H
#define QZ_BATCH_EVENTS_EVTYPES_INTERNAL_H

#include <array>
#include <vector>

#include "batch/events/evline_internal.h"
#include "batch/events/clusterev.h"
#include "batch/events/jobctrl.h"
#include "batch/events/jobext.h"
#include "batch/events/jobfinish.h"
#include "batch/events/jobfwd.h"
#include "batch/events/jobmod.h"
#include "batch/events/jobstart.h"
#include "batch/events/jobnew.h"
#include "batch/events/jobresize.h"
#include "batch/events/rsvfinish.h"

// Declares the builders that turn one part of an event record into the fields of its line. Each
// one takes the EventLine under construction and a read-only part and adds behind what the line
// already holds, so the order of calls is the order of fields and the header has to be in place
// first. buildTypeFields works on a whole record, while the other builders take just the part
// struct of their type. The builders return nothing, so a failure inside one, such as the
// std::bad_alloc that addHostList throws, can reach the caller only as an exception.
struct logRec;

namespace evline
{

/* The fields of the record's type behind what l holds: false for a type without a line. */
bool buildTypeFields(EventLine &l, const logRec *rec);

/* The heap texts of a part, for the copy. */
std::array<char **, 33> jobNewTexts(jobNewLog *p);
// The elements are addresses of the part's text pointers, not the texts, so a caller can store a
// new pointer in the part through them. They stay usable only while the part stays where it is.
std::array<char **, 38> jobModTexts(jobModLog *p);
// A vector, unlike the two fixed arrays above, so the number of texts need not be the same for
// every part.
std::vector<char **> jobFinishTexts(jobFinishLog *p);

// A void builder cannot tell its caller that a type has no line; only the result of
// buildTypeFields does that.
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
void buildQueueCtrl(EventLine &l, const queueCtrlLog *p);
void buildHostCtrl(EventLine &l, const hostCtrlLog *p);
void buildHgHostCtrl(EventLine &l, const hgHostCtrlLog *p);
void buildMbdDie(EventLine &l, const mbdDieLog *p);
void buildMbdStart(EventLine &l, const mbdStartLog *p);
void buildLoadIndex(EventLine &l, const loadIndexLog *p);
void buildLogSwitch(EventLine &l, const logSwitchLog *p);
void buildDataLogging(EventLine &l, const dataLoggingLog *p);
void buildCalendar(EventLine &l, const calendarLog *p);
void buildGrpAdd(EventLine &l, const grpAddLog *p);
void buildGrpCtrl(EventLine &l, const grpCtrlLog *p);
void buildGrpStatus(EventLine &l, const grpStatusLog *p);
void buildJobStart(EventLine &l, const jobStartLog *p);
void buildJobStartAccept(EventLine &l, const jobStartAcceptLog *p);
void buildJobExecute(EventLine &l, const jobExecuteLog *p);
void buildJobStatus(EventLine &l, const jobStatusLog *p);
void buildSbdJobStatus(EventLine &l, const sbdJobStatusLog *p);
void buildSbdUnreportedStatus(EventLine &l, const sbdUnreportedStatusLog *p);
void buildJobFinish(EventLine &l, const jobFinishLog *p);
void buildTaskFinish(EventLine &l, const taskFinishLog *p);
void buildJobForward(EventLine &l, const jobForwardLog *p);
void buildJobAccept(EventLine &l, const jobAcceptLog *p);
void buildJobStatAck(EventLine &l, const jobStatAckLog *p);
void buildJobMsg(EventLine &l, const jobMsgLog *p);
void buildJobOccupyReq(EventLine &l, const jobOccupyReqLog *p);
void buildJobVacated(EventLine &l, const jobVacatedLog *p);
void buildJobAttrSet(EventLine &l, const jobAttrSetLog *p);
void buildJobChunk(EventLine &l, const jobChunkLog *p);
void buildJobExternalMsg(EventLine &l, const jobExternalMsgLog *p);
// Takes the same part type as buildJobExternalMsg, so the pointer alone does not tell the two
// lines apart: the caller has to choose the builder by the event type.
void buildJobAttaData(EventLine &l, const jobExternalMsgLog *p);
void buildCpuProfileStatus(EventLine &l, const cpuProfileStatusLog *p);
void buildJobResizeNotifyStart(EventLine &l, const jobResizeNotifyStartLog *p);
void buildJobResizeNotifyAccept(EventLine &l, const jobResizeNotifyAcceptLog *p);
void buildJobResizeNotifyDone(EventLine &l, const jobResizeNotifyDoneLog *p);
void buildJobResizeRelease(EventLine &l, const jobResizeReleaseLog *p);
void buildJobResizeCancel(EventLine &l, const jobResizeCancelLog *p);
void buildJobResize(EventLine &l, const jobResizeLog *p);
void buildRsvFinish(EventLine &l, const rsvFinishLog *p);

} // namespace evline

#endif
