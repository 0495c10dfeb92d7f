// The record writer and the field-reader dispatch: one table of what each event type writes,
// reads and releases.
#include <cinttypes>
#include <cstring>

#include "batch/api/qzberr.h"
#include "batch/events/eventrec.h"
#include "batch/events/evline_internal.h"
#include "batch/events/evtypes_internal.h"

namespace
{

using evline::EventLine;

// Each event type is tied to three functions that build, read and release its member of the
// eventLog union. Control starts from the type in a logRec: codecOf maps it to one of the
// constants below, and the entry points at the end of the file call through that constant. The
// writer puts the quoted header in front of the built fields, while the reader expects the header
// to be parsed already, with type and eventTime set in the record. The tables are constant, so the
// outcome of a call is passed on through qzberrno.
struct TypeCodec {
    void (*build)(EventLine &l, const eventLogPart *part, int64_t eventTime);
    // The result becomes qzberrno in readEventRecord, so a reader must return 0 on success and an
    // error code otherwise.
    int (*read)(const char *fields, eventLogPart *part, int64_t eventTime);
    // Must not be null: freeLogRec calls it without a test for every type that has a codec. A part
    // with nothing to free uses keep instead.
    void (*release)(eventLogPart *part);
};

// The codec of a part: its builder, its reader and its destructor (none when the part holds
// nothing on the heap).
#define CODEC(member, build, read, release)                                                        \
    TypeCodec                                                                                      \
    {                                                                                              \
        [](EventLine &l, const eventLogPart *p, int64_t) { evline::build(l, &p->member); },        \
            [](const char *f, eventLogPart *p, int64_t) { return read(f, &p->member); },           \
            [](eventLogPart *p) { release(&p->member); }                                           \
    }

// A template, so that one empty function accepts a pointer to whichever member CODEC hands it.
// When a part that uses keep gains a heap member, its entry needs a real destructor, or freeLogRec
// leaks that member.
template <typename Part> void keep(Part *) {}

// As an example of the macro, the build slot here calls evline::buildJobNew(l, &p->jobNewLog).
// Builders are therefore looked up in evline, while the reader and the destructor are named
// without a namespace.
const TypeCodec kJobNew = CODEC(jobNewLog, buildJobNew, readJobNew, freeJobNewLog);
const TypeCodec kJobModify2 = CODEC(jobModLog, buildJobModify2, readJobModify2, freeJobModLog);
const TypeCodec kJobSwitch = CODEC(jobSwitchLog, buildJobSwitch, readJobSwitch, keep);
const TypeCodec kJobMove = CODEC(jobMoveLog, buildJobMove, readJobMove, keep);
const TypeCodec kUnfulfill = CODEC(unfulfillLog, buildUnfulfill, readUnfulfill, keep);
const TypeCodec kChkpnt = CODEC(chkpntLog, buildChkpnt, readChkpnt, keep);
const TypeCodec kMig = CODEC(migLog, buildMig, readmig, freeMigLog);
const TypeCodec kJobSignal = CODEC(jobSignalLog, buildJobSignal, readJobSignal, freeJobSignalLog);
const TypeCodec kJobRequeue = CODEC(jobRequeueLog, buildJobRequeue, readJobRequeue, keep);
const TypeCodec kJobSigact = CODEC(jobSigactLog, buildJobSigact, readJobSigact, freeJobSigactLog);
const TypeCodec kJobClean = CODEC(jobCleanLog, buildJobClean, readJobClean, keep);
const TypeCodec kJobException = CODEC(jobExceptionLog, buildJobException, readJobException, keep);
const TypeCodec kJobForce = CODEC(jobForceLog, buildJobForce, readJobForce, freeJobForceLog);

const TypeCodec kQueueCtrl = CODEC(queueCtrlLog, buildQueueCtrl, readQueueCtrl, keep);
const TypeCodec kHostCtrl = CODEC(hostCtrlLog, buildHostCtrl, readHostCtrl, keep);
const TypeCodec kHgHostCtrl = CODEC(hgHostCtrlLog, buildHgHostCtrl, readHgHostCtrl, keep);
const TypeCodec kMbdDie = CODEC(mbdDieLog, buildMbdDie, readMbdDie, keep);
const TypeCodec kMbdStart = CODEC(mbdStartLog, buildMbdStart, readMbdStart, keep);
const TypeCodec kLoadIndex = CODEC(loadIndexLog, buildLoadIndex, readLoadIndex, freeLoadIndexLog);
const TypeCodec kLogSwitch = CODEC(logSwitchLog, buildLogSwitch, readLogSwitch, keep);
const TypeCodec kDataLogging = CODEC(dataLoggingLog, buildDataLogging, readDataLogging, keep);
// Serves four calendar event types alike; the type in the record is what tells them apart, not the
// fields.
const TypeCodec kCalendar = CODEC(calendarLog, buildCalendar, readCalendar, freeCalendarLog);
const TypeCodec kGrpAdd = CODEC(grpAddLog, buildGrpAdd, readGrpAdd, freeGrpAddLog);
const TypeCodec kGrpCtrl = CODEC(grpCtrlLog, buildGrpCtrl, readGrpCtrl, freeGrpCtrlLog);
const TypeCodec kGrpStatus = CODEC(grpStatusLog, buildGrpStatus, readGrpStatus, freeGrpStatusLog);

// Job start, pre-exec start and job route share this layout, so a change to its fields changes the
// lines of all three.
const TypeCodec kJobStart = CODEC(jobStartLog, buildJobStart, readJobStart, freeJobStartLog);
const TypeCodec kJobStartAccept =
    CODEC(jobStartAcceptLog, buildJobStartAccept, readJobStartAccept, keep);
const TypeCodec kJobExecute =
    CODEC(jobExecuteLog, buildJobExecute, readJobExecute, freeJobExecuteLog);
const TypeCodec kJobStatus = CODEC(jobStatusLog, buildJobStatus, readJobStatus, freeJobStatusLog);
const TypeCodec kSbdJobStatus =
    CODEC(sbdJobStatusLog, buildSbdJobStatus, readSbdJobStatus, freeSbdJobStatusLog);
const TypeCodec kSbdUnreported = CODEC(sbdUnreportedStatusLog, buildSbdUnreportedStatus,
                                       readSbdUnreportedStatus, freeSbdUnreportedStatusLog);

// Written out by hand because readJobFinish takes the event time as a third argument, which the
// lambdas of CODEC drop.
const TypeCodec kJobFinish = {
    [](EventLine &l, const eventLogPart *p, int64_t) {
        evline::buildJobFinish(l, &p->jobFinishLog);
    },
    [](const char *f, eventLogPart *p, int64_t when) {
        return readJobFinish(f, &p->jobFinishLog, when);
    },
    [](eventLogPart *p) { freeJobFinishLog(&p->jobFinishLog); },
};

// By hand for the same reason as kJobFinish: the reader needs the event time.
const TypeCodec kTaskFinish = {
    [](EventLine &l, const eventLogPart *p, int64_t) {
        evline::buildTaskFinish(l, &p->taskFinishLog);
    },
    [](const char *f, eventLogPart *p, int64_t when) {
        return readTaskFinish(f, &p->taskFinishLog, when);
    },
    [](eventLogPart *p) { freeTaskFinishLog(&p->taskFinishLog); },
};

const TypeCodec kJobForward =
    CODEC(jobForwardLog, buildJobForward, readJobForward, freeJobForwardLog);
const TypeCodec kJobAccept = CODEC(jobAcceptLog, buildJobAccept, readJobAccept, freeJobAcceptLog);
const TypeCodec kJobStatAck = CODEC(jobStatAckLog, buildJobStatAck, readJobStatAck, keep);
const TypeCodec kJobMsg = CODEC(jobMsgLog, buildJobMsg, readJobMsg, freeJobMsgLog);
// Has its own union member and reader, but borrows the builder and destructor of kJobMsg. A field
// added to one of the two message types must therefore suit both.
const TypeCodec kJobMsgAck = CODEC(jobMsgAckLog, buildJobMsg, readJobMsgAck, freeJobMsgLog);
const TypeCodec kJobOccupyReq =
    CODEC(jobOccupyReqLog, buildJobOccupyReq, readJobOccupyReq, freeJobOccupyReqLog);
const TypeCodec kJobVacated = CODEC(jobVacatedLog, buildJobVacated, readJobVacated, keep);
const TypeCodec kJobAttrSet = CODEC(jobAttrSetLog, buildJobAttrSet, readJobAttrSet, keep);
const TypeCodec kJobChunk = CODEC(jobChunkLog, buildJobChunk, readJobChunk, freeJobChunkLog);

const TypeCodec kJobExtMsg =
    CODEC(jobExternalMsgLog, buildJobExternalMsg, readJobExternalMsg, freeJobExternalMsgLog);
// Uses the same union member and destructor as kJobExtMsg; the builder and reader differ, so the
// two types fill one structure from different lines.
const TypeCodec kJobAttaData =
    CODEC(jobExternalMsgLog, buildJobAttaData, readJobAttaData, freeJobExternalMsgLog);
const TypeCodec kCpuProfile =
    CODEC(cpuProfileStatusLog, buildCpuProfileStatus, readCpuProfileStatus, keep);
const TypeCodec kResizeNotifyStart = CODEC(jobResizeNotifyStartLog, buildJobResizeNotifyStart,
                                           readJobResizeNotifyStart, freeJobResizeNotifyStartLog);
const TypeCodec kResizeNotifyAccept =
    CODEC(jobResizeNotifyAcceptLog, buildJobResizeNotifyAccept, readJobResizeNotifyAccept, keep);
const TypeCodec kResizeNotifyDone =
    CODEC(jobResizeNotifyDoneLog, buildJobResizeNotifyDone, readJobResizeNotifyDone, keep);
const TypeCodec kResizeRelease = CODEC(jobResizeReleaseLog, buildJobResizeRelease,
                                       readJobResizeRelease, freeJobResizeReleaseLog);
const TypeCodec kResizeCancel =
    CODEC(jobResizeCancelLog, buildJobResizeCancel, readJobResizeCancel, freeJobResizeCancelLog);
const TypeCodec kResize = CODEC(jobResizeLog, buildJobResize, readJobResize, freeJobResizeLog);
const TypeCodec kRsvFinish = CODEC(rsvFinishLog, buildRsvFinish, readRsvFinish, freeRsvFinishLog);

// Returns a pointer to a constant with static lifetime, which nobody frees. A new event type needs
// a case here and also a name from eventTypeName_, since the writer refuses a type that lacks
// either.
const TypeCodec *codecOf(int type)
{
    switch (type) {
    case EVENT_JOB_NEW:
    case EVENT_JOB_MODIFY:
        return &kJobNew;
    case EVENT_JOB_MODIFY2:
        return &kJobModify2;
    case EVENT_JOB_SWITCH:
        return &kJobSwitch;
    case EVENT_JOB_MOVE:
        return &kJobMove;
    case EVENT_UNFULFILL:
        return &kUnfulfill;
    case EVENT_CHKPNT:
        return &kChkpnt;
    case EVENT_MIG:
        return &kMig;
    case EVENT_JOB_SIGNAL:
        return &kJobSignal;
    case EVENT_JOB_REQUEUE:
        return &kJobRequeue;
    case EVENT_JOB_SIGACT:
        return &kJobSigact;
    case EVENT_JOB_CLEAN:
        return &kJobClean;
    case EVENT_JOB_EXCEPTION:
        return &kJobException;
    case EVENT_JOB_FORCE:
        return &kJobForce;
    case EVENT_QUEUE_CTRL:
        return &kQueueCtrl;
    case EVENT_HOST_CTRL:
        return &kHostCtrl;
    case EVENT_HGHOST_CTRL:
        return &kHgHostCtrl;
    case EVENT_MBD_DIE:
        return &kMbdDie;
    case EVENT_MBD_START:
        return &kMbdStart;
    case EVENT_LOAD_INDEX:
        return &kLoadIndex;
    case EVENT_LOG_SWITCH:
        return &kLogSwitch;
    case EVENT_DATA_LOGGING:
        return &kDataLogging;
    case EVENT_CAL_NEW:
    case EVENT_CAL_MODIFY:
    case EVENT_CAL_DELETE:
    case EVENT_CAL_UNDELETE:
        return &kCalendar;
    case EVENT_GRP_ADD:
    case EVENT_GRP_MOD:
        return &kGrpAdd;
    case EVENT_GRP_CTRL:
        return &kGrpCtrl;
    case EVENT_GRP_STATUS:
        return &kGrpStatus;
    case EVENT_JOB_START:
    case EVENT_PRE_EXEC_START:
    case EVENT_JOB_ROUTE:
        return &kJobStart;
    case EVENT_JOB_FINISH:
        return &kJobFinish;
    case EVENT_TASK_FINISH:
        return &kTaskFinish;
    case EVENT_JOB_EXT_MSG:
        return &kJobExtMsg;
    case EVENT_JOB_ATTA_DATA:
        return &kJobAttaData;
    case EVENT_CPUPROFILE_STATUS:
        return &kCpuProfile;
    case EVENT_JOB_RESIZE_NOTIFY_START:
        return &kResizeNotifyStart;
    case EVENT_JOB_RESIZE_NOTIFY_ACCEPT:
        return &kResizeNotifyAccept;
    case EVENT_JOB_RESIZE_NOTIFY_DONE:
        return &kResizeNotifyDone;
    case EVENT_JOB_RESIZE_RELEASE:
        return &kResizeRelease;
    case EVENT_JOB_RESIZE_CANCEL:
        return &kResizeCancel;
    case EVENT_JOB_RESIZE:
        return &kResize;
    case EVENT_ADRSV_FINISH:
        return &kRsvFinish;
    case EVENT_JOB_FORWARD:
        return &kJobForward;
    case EVENT_JOB_ACCEPT:
        return &kJobAccept;
    case EVENT_JOB_STAT_ACK:
        return &kJobStatAck;
    case EVENT_JOB_MSG:
        return &kJobMsg;
    case EVENT_JOB_MSG_ACK:
        return &kJobMsgAck;
    case EVENT_JOB_OCCUPY_REQ:
        return &kJobOccupyReq;
    case EVENT_JOB_VACATED:
        return &kJobVacated;
    case EVENT_JOB_ATTR_SET:
        return &kJobAttrSet;
    case EVENT_JOB_CHUNK:
        return &kJobChunk;
    case EVENT_JOB_START_ACCEPT:
        return &kJobStartAccept;
    case EVENT_JOB_EXECUTE:
        return &kJobExecute;
    case EVENT_JOB_STATUS:
        return &kJobStatus;
    case EVENT_SBD_JOB_STATUS:
        return &kSbdJobStatus;
    case EVENT_SBD_UNREPORTED_STATUS:
        return &kSbdUnreported;
    // The callers treat null differently: the writer reports an unknown event, buildTypeFields
    // returns false, and reading or freeing does nothing.
    default:
        return nullptr;
    }
}

// Types that are accepted and write nothing.
bool writesNothing(int type)
{
    // The range includes both ends and depends on the order of the enumerators: a type numbered
    // between them is dropped by the writer with a result of 0.
    return type == EVENT_JOB_RUN_RUSAGE || type == 57 ||
           (type >= EVENT_JOB_FINISH2 && type <= EVENT_JOB_PENDING_REASONS);
}

} // namespace

// Adds the fields alone, without the header. False means a null record or a type without a codec,
// in which case l is left as it was and qzberrno is not set.
bool evline::buildTypeFields(EventLine &l, const logRec *rec)
{
    const TypeCodec *codec = rec != nullptr ? codecOf(rec->type) : nullptr;
    if (codec == nullptr)
        return false;
    codec->build(l, &rec->eventLog, rec->eventTime);
    return true;
}

extern "C" {

// Settles everything that can be refused from the type before buildAndWrite is given the file,
// then builds header and fields in one callback, so that they form a single line.
int qzb_puteventrec(FILE *file, const logRec *rec)
{
    if (rec == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        return -1;
    }
    // Tested before the lookups, so that such a type succeeds even when it has no name or codec.
    if (writesNothing(rec->type)) {
        qzberrno = 0;
        return 0;
    }
    const char *name = eventTypeName_(rec->type);
    const TypeCodec *codec = codecOf(rec->type);
    if (name == nullptr || codec == nullptr) {
        qzberrno = QZBE_UNKNOWN_EVENT;
        return -1;
    }
    const int rc = evline::buildAndWrite(file, [&](EventLine &l) {
        // A version holding a quote or a line break would break the header; the line is
        // refused rather than written so.
        const size_t len = strnlen(rec->version, sizeof rec->version);
        // A length equal to the array size means no terminator was found. That test must come
        // first, because strpbrk would otherwise run past the array. A version of 10.1 gives
        // length 4 and passes.
        if (len == sizeof rec->version || strpbrk(rec->version, "\"\r\n") != nullptr)
            l.refuse();
        // The quotes are added as pieces of their own: for a name N and version 10.1 the header
        // begins "N" "10.1", and the time follows.
        l.addRaw("\"");
        l.addRaw(name);
        l.addRaw("\" \"");
        // Building goes on after a refusal, so an unterminated version is replaced by an empty
        // text here to keep the read inside the array.
        l.addRaw(len < sizeof rec->version ? rec->version : "");
        l.addRaw("\"");
        l.addLow32(rec->eventTime);
        codec->build(l, &rec->eventLog, rec->eventTime);
    });
    // Set on success too, which clears an error left by an earlier call.
    qzberrno = rc;
    return rc == 0 ? 0 : -1;
}

// Takes type and eventTime from the record, so the header must have been read into it first.
// Callers set qzberrno to 0 beforehand and test it afterwards, because a type without a codec
// leaves the old value standing.
void readEventRecord(const char *fields, logRec *rec)
{
    if (rec == nullptr)
        return;
    const TypeCodec *codec = codecOf(rec->type);
    if (codec == nullptr)
        return;
    qzberrno = codec->read(fields, &rec->eventLog, rec->eventTime);
}

// The type decides which union member is released, so it must still be the one the part was filled
// under. Call this before zeroing a record for reuse, as renew in evfile.cpp does: clearing first
// would lose both the type and the pointers.
void freeLogRec(logRec *rec)
{
    if (rec == nullptr)
        return;
    if (const TypeCodec *codec = codecOf(rec->type); codec != nullptr)
        codec->release(&rec->eventLog);
}

} // extern "C"
