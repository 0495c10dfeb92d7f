// Deep copies of event records, and the writer of ready-made event lines.
#include "batch/events/evcopy.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/events/evtypes_internal.h"

namespace
{

// Copies member by member. Each member of the destination is cleared before anything can fail,
// so that after a failure it holds only what it owns.
struct Copier {
    // The first failure sticks. Once this is non-zero, the methods below clear their destination
    // and copy no more text or lists, so copyPart can call them in a row and look at the code
    // once, at the end.
    int rc = 0;

    void text(char *&dst, const char *src, bool emptyForNull = false)
    {
        // The old pointer is dropped, not freed: after the struct assignment in copyPart it is the
        // source's own text, and freeing it would damage the source.
        dst = nullptr;
        // A NULL source stays NULL unless emptyForNull is set, in which case the copy gets its own
        // empty text.
        const char *from = src != nullptr ? src : emptyForNull ? "" : nullptr;
        if (rc == 0 && from != nullptr && (dst = putstr_(from)) == nullptr)
            rc = 55;
    }

    template <typename Texts> void texts(const Texts &dst, const Texts &src, bool emptyForNull)
    {
        for (char **d : dst)
            *d = nullptr;
        // The two lists are paired by index, so both must name the same members in the same order.
        // Callers ensure this by building both with the same list function.
        for (size_t i = 0; i < dst.size(); i++)
            text(*dst[i], *src[i], emptyForNull);
    }

    void strings(int count, char **&dst, char *const *src)
    {
        dst = nullptr;
        // A NULL source array gives a NULL copy, but the count copied with the struct stays. A
        // record can thus have a count of 3 beside a NULL array, and its users must test the
        // pointer too.
        if (rc != 0 || count <= 0 || src == nullptr)
            return;
        if ((dst = static_cast<char **>(calloc(static_cast<size_t>(count), sizeof(char *)))) ==
            nullptr) {
            rc = 55;
            return;
        }
        // The loop runs on after a failure. If the third of five texts fails, the first two are
        // copies and the rest are NULL, so the array can be freed by its full count.
        for (int i = 0; i < count; i++)
            text(dst[i], src[i]);
    }

    void pairs(valuePairList *&dst, const valuePairList *src)
    {
        dst = nullptr;
        // The list is built up from NULL through the address of dst, so a source list with no
        // pairs gives NULL and not an empty list.
        for (int i = 0; rc == 0 && src != nullptr && i < src->count; i++)
            if (valuePairList_set(&dst, src->ids[i], src->values[i]) != 0)
                rc = 55;
    }

    void transfers(int count, xFile *&dst, const xFile *src, bool emptyForNull)
    {
        dst = nullptr;
        if (rc != 0 || count <= 0 || src == nullptr)
            return;
        if ((dst = static_cast<xFile *>(calloc(static_cast<size_t>(count), sizeof(xFile)))) ==
            nullptr) {
            rc = 55;
            return;
        }
        for (int i = 0; i < count; i++) {
            // The array is filled member by member, not by struct assignment, so a new member of
            // xFile needs its own line here or it stays zero in the copy.
            dst[i].options = src[i].options;
            text(dst[i].subFn, src[i].subFn, emptyForNull);
            text(dst[i].execFn, src[i].execFn, emptyForNull);
        }
    }

    void hostUsage(int count, HostRusage *&dst, const HostRusage *src)
    {
        dst = nullptr;
        if (rc != 0 || count <= 0 || src == nullptr)
            return;
        if ((dst = static_cast<HostRusage *>(
                 calloc(static_cast<size_t>(count), sizeof(HostRusage)))) == nullptr) {
            rc = 55;
            return;
        }
        for (int i = 0; i < count; i++) {
            HostRusage &d = dst[i];
            const HostRusage &s = src[i];
            d.mem = s.mem;
            d.swap = s.swap;
            d.utime = s.utime;
            d.stime = s.stime;
            text(d.host, s.host);
            // A host without extension entries keeps the zeroed ext that calloc gave it. After a
            // failure the remaining hosts still get their numbers, but no texts.
            if (rc != 0 || s.ext.count <= 0 || s.ext.entries == nullptr)
                continue;
            if ((d.ext.entries = static_cast<PKVP *>(
                     calloc(static_cast<size_t>(s.ext.count), sizeof(PKVP)))) == nullptr) {
                rc = 55;
                continue;
            }
            // Set only once the entries exist, so that the count does not promise entries when
            // their allocation failed.
            d.ext.count = s.ext.count;
            text(d.ext.timeStamp, s.ext.timeStamp);
            for (int k = 0; k < s.ext.count; k++) {
                d.ext.entries[k].mask = s.ext.entries[k].mask;
                text(d.ext.entries[k].name, s.ext.entries[k].name);
                text(d.ext.entries[k].value, s.ext.entries[k].value);
                text(d.ext.entries[k].extra, s.ext.entries[k].extra);
            }
        }
    }

    void occupy(PtrList *&dst, const PtrList *src)
    {
        dst = nullptr;
        // No list, or one without a sentinel, becomes NULL, while an empty list becomes a new
        // empty list.
        if (rc != 0 || src == nullptr || src->sentinel == nullptr)
            return;
        if (ptrListCreate_(&dst, occupyReqCompare, freeOccupyReq) != 0) {
            dst = nullptr;
            rc = 55;
            return;
        }
        // The list is a ring through its sentinel: the walk starts after it and ends on coming
        // back to it. In an empty list next is the sentinel itself, so the body does not run.
        for (const PtrListNode *n = src->sentinel->next; rc == 0 && n != src->sentinel;
             n = n->next) {
            const auto *s = static_cast<const occupyReq *>(n->data);
            auto *q = static_cast<occupyReq *>(calloc(1, sizeof(occupyReq)));
            if (q == nullptr) {
                rc = 55;
                break;
            }
            q->jobId = s->jobId;
            q->execJid = s->execJid;
            q->numOccupyHosts = s->numOccupyHosts;
            text(q->execCluster, s->execCluster);
            strings(s->numOccupyHosts, q->occupyHosts, s->occupyHosts);
            // The request is appended even if one of its texts has just failed. The new list then
            // owns the partial request and the loop ends on rc; only a request that could not be
            // appended is freed here by hand.
            if (ptrListAppend_(q, dst) != 0) {
                freeOccupyReq(q);
                rc = 55;
            }
        }
    }
};

// The types that are copied: the job events, the load indices and the job groups.
bool copied(int type)
{
    // Other cluster records, such as queue control or log switch, are not in this list of types. A
    // type added here needs a case in copyPart too, or only its header is copied.
    return isJobEventType(type) || type == EVENT_LOAD_INDEX || type == EVENT_GRP_ADD ||
           type == EVENT_GRP_MOD || type == EVENT_GRP_CTRL || type == EVENT_GRP_STATUS;
}

// Most cases work in two steps: the struct assignment brings over numbers and in-place arrays
// together with the source's pointers, then the Copier replaces those pointers. A heap member left
// out of the second step would belong to both records and be freed twice. What the destination's
// part held before is overwritten without being freed.
int copyPart(int type, eventLogPart &d, const eventLogPart &s)
{
    Copier c;
    auto &sm =
        const_cast<eventLogPart &>(s); // the text lists take writable parts; nothing is written
    switch (type) {
    case EVENT_JOB_NEW:
    case EVENT_JOB_MODIFY:
        d.jobNewLog = s.jobNewLog;
        c.texts(evline::jobNewTexts(&d.jobNewLog), evline::jobNewTexts(&sm.jobNewLog), false);
        c.strings(s.jobNewLog.numAskedHosts, d.jobNewLog.askedHosts, s.jobNewLog.askedHosts);
        c.transfers(s.jobNewLog.nxf, d.jobNewLog.xf, s.jobNewLog.xf, false);
        c.pairs(d.jobNewLog.submitExt, s.jobNewLog.submitExt);
        break;
    case EVENT_JOB_MODIFY2: {
        d.jobModLog = s.jobModLog;
        // Texts other than the job id become empty rather than NULL.
        c.texts(evline::jobModTexts(&d.jobModLog), evline::jobModTexts(&sm.jobModLog), true);
        // The list call above also copied the job id, turning NULL into empty text. That copy is
        // released and the id copied again, so that a NULL id stays NULL; without the release it
        // would leak.
        evline::releaseText(d.jobModLog.jobIdStr);
        c.text(d.jobModLog.jobIdStr, s.jobModLog.jobIdStr);
        c.strings(s.jobModLog.numAskedHosts, d.jobModLog.askedHosts, s.jobModLog.askedHosts);
        // File names that are NULL become empty here, in line with the other texts of this record,
        // whereas a new job keeps them NULL.
        c.transfers(s.jobModLog.nxf, d.jobModLog.xf, s.jobModLog.xf, true);
        c.pairs(d.jobModLog.submitExt, s.jobModLog.submitExt);
        break;
    }
    case EVENT_JOB_START:
    case EVENT_PRE_EXEC_START:
    case EVENT_JOB_ROUTE: {
        jobStartLog &p = d.jobStartLog;
        const jobStartLog &q = s.jobStartLog;
        p = q;
        c.strings(q.numExHosts, p.execHosts, q.execHosts);
        c.text(p.queuePreCmd, q.queuePreCmd);
        c.text(p.queuePostCmd, q.queuePostCmd);
        c.text(p.userGroup, q.userGroup);
        c.text(p.additionalInfo, q.additionalInfo);
        break;
    }
    case EVENT_JOB_STATUS: {
        // The host usage list is not copied: the destination's stays as it was.
        const int count = d.jobStatusLog.numhRusage;
        HostRusage *usage = d.jobStatusLog.hostRusage;
        d.jobStatusLog = s.jobStatusLog;
        d.jobStatusLog.numhRusage = count;
        d.jobStatusLog.hostRusage = usage;
        break;
    }
    case EVENT_SBD_JOB_STATUS: {
        const int count = d.sbdJobStatusLog.numhRusage;
        HostRusage *usage = d.sbdJobStatusLog.hostRusage;
        d.sbdJobStatusLog = s.sbdJobStatusLog;
        d.sbdJobStatusLog.numhRusage = count;
        d.sbdJobStatusLog.hostRusage = usage;
        break;
    }
    // From here to the resize-notify-done case the struct assignment is the whole copy. A record
    // that gains a heap member must get a Copier call as well.
    case EVENT_JOB_SWITCH:
        d.jobSwitchLog = s.jobSwitchLog;
        break;
    case EVENT_JOB_MOVE:
        d.jobMoveLog = s.jobMoveLog;
        break;
    case EVENT_CHKPNT:
        d.chkpntLog = s.chkpntLog;
        break;
    case EVENT_JOB_STAT_ACK:
        d.jobStatAckLog = s.jobStatAckLog;
        break;
    case EVENT_JOB_REQUEUE:
        d.jobRequeueLog = s.jobRequeueLog;
        break;
    case EVENT_JOB_VACATED:
        d.jobVacatedLog = s.jobVacatedLog;
        break;
    case EVENT_JOB_START_ACCEPT:
        d.jobStartAcceptLog = s.jobStartAcceptLog;
        break;
    case EVENT_JOB_CLEAN:
        d.jobCleanLog = s.jobCleanLog;
        break;
    case EVENT_JOB_EXCEPTION:
        d.jobExceptionLog = s.jobExceptionLog;
        break;
    case EVENT_JOB_ATTR_SET:
        d.jobAttrSetLog = s.jobAttrSetLog;
        break;
    case EVENT_JOB_RESIZE_NOTIFY_ACCEPT:
        d.jobResizeNotifyAcceptLog = s.jobResizeNotifyAcceptLog;
        break;
    case EVENT_JOB_RESIZE_NOTIFY_DONE:
        d.jobResizeNotifyDoneLog = s.jobResizeNotifyDoneLog;
        break;
    case EVENT_JOB_FINISH: {
        jobFinishLog &p = d.jobFinishLog;
        const jobFinishLog &q = s.jobFinishLog;
        p = q;
        auto dt = evline::jobFinishTexts(&p);
        auto st = evline::jobFinishTexts(&sm.jobFinishLog);
        c.texts(dt, st, false);
        c.strings(q.numAskedHosts, p.askedHosts, q.askedHosts);
        c.strings(q.numExHosts, p.execHosts, q.execHosts);
        c.pairs(p.submitExt, q.submitExt);
        // Unlike the two status records, a finished job gets its own deep copy of the host usage.
        c.hostUsage(q.numhRusage, p.hostRusage, q.hostRusage);
        break;
    }
    case EVENT_LOAD_INDEX:
        d.loadIndexLog = s.loadIndexLog;
        c.strings(s.loadIndexLog.nIdx, d.loadIndexLog.name, s.loadIndexLog.name);
        break;
    case EVENT_MIG:
        d.migLog = s.migLog;
        c.strings(s.migLog.numAskedHosts, d.migLog.askedHosts, s.migLog.askedHosts);
        break;
    case EVENT_JOB_SIGNAL:
        d.jobSignalLog = s.jobSignalLog;
        c.text(d.jobSignalLog.signalSymbol, s.jobSignalLog.signalSymbol);
        break;
    case EVENT_JOB_SIGACT:
        d.jobSigactLog = s.jobSigactLog;
        c.text(d.jobSigactLog.signalSymbol, s.jobSigactLog.signalSymbol);
        break;
    case EVENT_JOB_FORWARD:
        d.jobForwardLog = s.jobForwardLog;
        c.text(d.jobForwardLog.cluster, s.jobForwardLog.cluster);
        c.strings(s.jobForwardLog.numReserHosts, d.jobForwardLog.reserHosts,
                  s.jobForwardLog.reserHosts);
        break;
    case EVENT_JOB_ACCEPT:
        d.jobAcceptLog = s.jobAcceptLog;
        c.text(d.jobAcceptLog.cluster, s.jobAcceptLog.cluster);
        break;
    case EVENT_JOB_EXECUTE: {
        jobExecuteLog &p = d.jobExecuteLog;
        const jobExecuteLog &q = s.jobExecuteLog;
        p = q;
        c.text(p.execHome, q.execHome);
        c.text(p.execCwd, q.execCwd);
        c.text(p.execUsername, q.execUsername);
        c.text(p.additionalInfo, q.additionalInfo);
        c.text(p.execRusage, q.execRusage);
        break;
    }
    // A message and its acknowledgement use the same part, so one case serves both.
    case EVENT_JOB_MSG:
    case EVENT_JOB_MSG_ACK:
        d.jobMsgLog = s.jobMsgLog;
        c.text(d.jobMsgLog.src, s.jobMsgLog.src);
        c.text(d.jobMsgLog.dest, s.jobMsgLog.dest);
        c.text(d.jobMsgLog.msg, s.jobMsgLog.msg);
        break;
    case EVENT_JOB_OCCUPY_REQ:
        d.jobOccupyReqLog = s.jobOccupyReqLog;
        // The assignment above left the source's list pointer in the copy; occupy replaces it with
        // a new list that has its own requests.
        c.occupy(d.jobOccupyReqLog.occupyRequests, s.jobOccupyReqLog.occupyRequests);
        break;
    case EVENT_GRP_ADD:
    case EVENT_GRP_MOD: {
        grpAddLog &p = d.grpAddLog;
        const grpAddLog &q = s.grpAddLog;
        p = q;
        // The same five texts that freeGrpAddLog releases; the two lists must stay in step.
        c.text(p.groupSpec, q.groupSpec);
        c.text(p.descSpec, q.descSpec);
        c.text(p.depCond, q.depCond);
        c.text(p.timeEvent, q.timeEvent);
        c.text(p.sla, q.sla);
        break;
    }
    case EVENT_GRP_CTRL:
        d.grpCtrlLog = s.grpCtrlLog;
        c.text(d.grpCtrlLog.groupSpec, s.grpCtrlLog.groupSpec);
        break;
    case EVENT_GRP_STATUS:
        d.grpStatusLog = s.grpStatusLog;
        c.text(d.grpStatusLog.groupSpec, s.grpStatusLog.groupSpec);
        break;
    case EVENT_JOB_FORCE:
        d.jobForceLog = s.jobForceLog;
        c.strings(s.jobForceLog.numExecHosts, d.jobForceLog.execHosts, s.jobForceLog.execHosts);
        c.text(d.jobForceLog.forceText, s.jobForceLog.forceText);
        break;
    case EVENT_JOB_EXT_MSG:
    case EVENT_JOB_ATTA_DATA:
        d.jobExternalMsgLog = s.jobExternalMsgLog;
        c.text(d.jobExternalMsgLog.desc, s.jobExternalMsgLog.desc);
        c.text(d.jobExternalMsgLog.fileName, s.jobExternalMsgLog.fileName);
        break;
    case EVENT_JOB_RESIZE_NOTIFY_START:
        d.jobResizeNotifyStartLog = s.jobResizeNotifyStartLog;
        c.strings(s.jobResizeNotifyStartLog.numResizeHosts, d.jobResizeNotifyStartLog.resizeHosts,
                  s.jobResizeNotifyStartLog.resizeHosts);
        break;
    case EVENT_JOB_RESIZE_RELEASE: {
        jobResizeReleaseLog &p = d.jobResizeReleaseLog;
        const jobResizeReleaseLog &q = s.jobResizeReleaseLog;
        p = q;
        // The user name is a separate text here, not an array inside the record as in the job
        // group records, so it needs its own copy.
        c.text(p.userName, q.userName);
        c.text(p.resizeNotifyCmd, q.resizeNotifyCmd);
        c.strings(q.numResizeHosts, p.resizeHosts, q.resizeHosts);
        break;
    }
    case EVENT_JOB_RESIZE_CANCEL:
        d.jobResizeCancelLog = s.jobResizeCancelLog;
        c.text(d.jobResizeCancelLog.userName, s.jobResizeCancelLog.userName);
        break;
    case EVENT_JOB_RESIZE: {
        jobResizeLog &p = d.jobResizeLog;
        const jobResizeLog &q = s.jobResizeLog;
        p = q;
        // The two host arrays have counts of their own, and each is copied by its own count.
        c.strings(q.numExecHosts, p.execHosts, q.execHosts);
        c.strings(q.numResizeHosts, p.resizeHosts, q.resizeHosts);
        break;
    }
    default: // task finish and the newer job types: the header only
        break;
    }
    // After a non-zero code the destination still holds the copies made so far, and it is for the
    // caller to free them.
    return c.rc;
}

} // namespace

extern "C" {

int copyLogRec(logRec *dst, const logRec *src)
{
    // -1 means that nothing was copied and dst is untouched, while 55 from copyPart means that
    // memory ran out with dst partly filled.
    if (dst == nullptr || src == nullptr || !copied(src->type))
        return -1;
    memcpy(dst->version, src->version, sizeof dst->version);
    dst->type = src->type;
    dst->eventTime = src->eventTime;
    return copyPart(src->type, dst->eventLog, src->eventLog);
}

// The line comes from the text alone; the record argument plays no part in it.
int writeRawEventLine(FILE *file, const logRec *, const char *text)
{
    // No text counts as success with nothing written. The test also ensures a length of at least 1
    // for the look at the last character below.
    if (text == nullptr || text[0] == '\0')
        return 0;
    const size_t len = strlen(text);
    std::string line(text, len);
    // The newline is added only where it is lacking, so a text with and one without it give the
    // same line.
    if (text[len - 1] != '\n')
        line += '\n';
    if (evline::writeLine(file, line) != 0) {
        qzberrno = 54;
        return -1;
    }
    return 0;
}

} // extern "C"
