// Job resize event lines: notifications, releases, cancellations and the hosts after a resize.
#include "batch/events/jobresize.h"

#include <array>
#include <cstdlib>

#include "base/runtime/log.h"
#include "batch/events/evframe.h"
#include "batch/events/evline_internal.h"
#include "batch/events/evtypes_internal.h"
#include "batch/events/hostlist.h"
#include "batch/events/jobfields_internal.h"

using evline::EventLine;
using evline::FieldReader;

namespace
{

// The names of a resize host list whose count was read. A list of no host is refused with a
// log line (zeroText: reader name, job number); a negative count is one that cannot be
// allocated.
int readResizeHosts(FieldReader &r, int *count, char ***names, const char *field,
                    const char *zeroText, const char *who, int jobId)
{
    // The callers read the count and the job number first, since both are needed here: the count
    // decides whether names follow, the number goes into the log line.
    if (*count == 0) {
        // zeroText is the format itself, so each caller's text must hold one %s for the reader
        // name and then one %d for the job number.
        qz_logMsg(LOG_ERR, zeroText, who, jobId);
        return 46;
    }
    if (*count < 0) {
        *count = 0;
        // The count was set back to 0 first because freeHosts later hands it to freeStrArray: a
        // count of -3 on the line leaves 0 in the record.
        return 55;
    }
    return evline::readHostNames(r, count, names, field);
}

// The array is released while the count still tells its length; clearing the count first would
// lose the number of names to free.
void freeHosts(int *count, char ***names)
{
    freeStrArray(*count, *names);
    *names = nullptr;
    *count = 0;
}

} // namespace

namespace evline
{

// The build functions add fields in the order in which the matching read functions take them, so a
// change to one needs the same change in the other. The host count is not added by itself:
// addHostList gets it along with the names.
void buildJobResizeNotifyStart(EventLine &l, const jobResizeNotifyStartLog *p)
{
    for (int v : {p->jobId, p->idx, p->notifyId})
        l.addInt(v);
    addHostList(l, p->numResizeHosts, p->resizeHosts);
    l.end();
}

// Nothing but numbers, so one loop writes the whole part; the order in the braces is the order on
// the line.
void buildJobResizeNotifyAccept(EventLine &l, const jobResizeNotifyAcceptLog *p)
{
    for (int v :
         {p->jobId, p->idx, p->notifyId, p->resizeNotifyCmdPid, p->resizeNotifyCmdPGid, p->status})
        l.addInt(v);
    l.end();
}

void buildJobResizeNotifyDone(EventLine &l, const jobResizeNotifyDoneLog *p)
{
    for (int v : {p->jobId, p->idx, p->notifyId, p->status})
        l.addInt(v);
    l.end();
}

// The two texts stand between the numbers and the host list, which is why readJobResizeRelease
// reads the host count in a separate step.
void buildJobResizeRelease(EventLine &l, const jobResizeReleaseLog *p)
{
    for (int v : {p->jobId, p->idx, p->reqId, p->options, p->userId})
        l.addInt(v);
    l.addQuoted(p->userName);
    l.addQuoted(p->resizeNotifyCmd);
    addHostList(l, p->numResizeHosts, p->resizeHosts);
    l.end();
}

void buildJobResizeCancel(EventLine &l, const jobResizeCancelLog *p)
{
    for (int v : {p->jobId, p->idx, p->userId})
        l.addInt(v);
    l.addQuoted(p->userName);
    l.end();
}

// The execution hosts come before the resize hosts, each list with its own count. readJobResize
// relies on that order, as nothing in its reads tells one list from the other.
void buildJobResize(EventLine &l, const jobResizeLog *p)
{
    l.addInt(p->jobId);
    l.addInt(p->idx);
    l.addLow32(p->startTime);
    l.addInt(p->userId);
    l.addQuoted(p->userName);
    l.addInt(p->resizeType);
    l.addLow32(p->lastResizeStartTime);
    l.addLow32(p->lastResizeFinishTime);
    addHostList(l, p->numExecHosts, p->execHosts);
    addHostList(l, p->numResizeHosts, p->resizeHosts);
    l.end();
}

} // namespace evline

extern "C" {

// The write functions differ just in the build function they pass on; writePart applies it to the
// part and gives the result.
int writeJobResizeNotifyStart(FILE *file, const jobResizeNotifyStartLog *p)
{
    return evline::writePart(file, p, evline::buildJobResizeNotifyStart);
}

// If the names cannot be read, the record may already hold some of its fields. The count and the
// names belong together and are released by freeJobResizeNotifyStartLog.
int readJobResizeNotifyStart(const char *fields, jobResizeNotifyStartLog *p)
{
    FieldReader r(fields);
    int rc = r.nums({&p->jobId, &p->idx, &p->notifyId, &p->numResizeHosts},
                    ": jodId idx notifyId numResizeHosts");
    if (rc == 0)
        rc = readResizeHosts(r, &p->numResizeHosts, &p->resizeHosts, "resizeHosts",
                             "%s: The numResizeHosts for JOB_RESIZE_NOTIFY_START is zero for job "
                             "<%d>",
                             "readJobResizeNotifyStart", p->jobId);
    return rc;
}

int writeJobResizeNotifyAccept(FILE *file, const jobResizeNotifyAcceptLog *p)
{
    return evline::writePart(file, p, evline::buildJobResizeNotifyAccept);
}

// All six values are read in one call straight into the record. No heap member is involved, so
// this record needs no release function.
int readJobResizeNotifyAccept(const char *fields, jobResizeNotifyAcceptLog *p)
{
    FieldReader r(fields);
    return r.nums({&p->jobId, &p->idx, &p->notifyId, &p->resizeNotifyCmdPid,
                   &p->resizeNotifyCmdPGid, &p->status},
                  ": jodId idx notifyId, resizeNotifyCmdPid resizeNotifyCmdPGid status");
}

int writeJobResizeNotifyDone(FILE *file, const jobResizeNotifyDoneLog *p)
{
    return evline::writePart(file, p, evline::buildJobResizeNotifyDone);
}

int readJobResizeNotifyDone(const char *fields, jobResizeNotifyDoneLog *p)
{
    FieldReader r(fields);
    return r.nums({&p->jobId, &p->idx, &p->notifyId, &p->status}, ": jodId idx notifyId status");
}

int writeJobResizeRelease(FILE *file, const jobResizeReleaseLog *p)
{
    return evline::writePart(file, p, evline::buildJobResizeRelease);
}

// Both texts are heap texts here. When a later step fails, those already read stay in the record
// until freeJobResizeReleaseLog is called.
int readJobResizeRelease(const char *fields, jobResizeReleaseLog *p)
{
    FieldReader r(fields);
    int rc = r.nums({&p->jobId, &p->idx, &p->reqId, &p->options, &p->userId},
                    ": jodId idx reqId options userId");
    if (rc == 0)
        rc = r.text(&p->userName, "userName");
    if (rc == 0)
        rc = r.text(&p->resizeNotifyCmd, "resizeNotifyCmd");
    if (rc == 0)
        rc = r.nums({&p->numResizeHosts}, ": numResizeHosts");
    // A release that names no host ends with 46 here, although its numbers and texts were read
    // without error.
    if (rc == 0)
        rc = readResizeHosts(r, &p->numResizeHosts, &p->resizeHosts, "resizeHosts",
                             "%s: The numResizeHosts for JOB_RESIZE_RELEASE is zero for job <%d>",
                             "readJobResizeRelease", p->jobId);
    return rc;
}

int writeJobResizeCancel(FILE *file, const jobResizeCancelLog *p)
{
    return evline::writePart(file, p, evline::buildJobResizeCancel);
}

int readJobResizeCancel(const char *fields, jobResizeCancelLog *p)
{
    FieldReader r(fields);
    int rc = r.nums({&p->jobId, &p->idx, &p->userId}, ": jodId idx userId");
    // The name is read when the numbers succeeded; otherwise their error is passed on.
    return rc == 0 ? r.text(&p->userName, "userName") : rc;
}

int writeJobResize(FILE *file, const jobResizeLog *p)
{
    return evline::writePart(file, p, evline::buildJobResize);
}

// Reads two host lists in turn. With numExecHosts 2, two names are taken after it, and the next
// number on the line is numResizeHosts. A failure in the second list leaves the first one
// allocated in the record.
int readJobResize(const char *fields, jobResizeLog *p)
{
    FieldReader r(fields);
    int rc =
        r.nums({&p->jobId, &p->idx, &p->startTime, &p->userId}, ": jodId idx startTime userId");
    // In this record userName is an array, so sizeof gives its capacity, and the minimum of 1
    // refuses an empty name. The release and cancel records hold a heap text instead.
    if (rc == 0)
        rc = r.fixed(p->userName, sizeof p->userName, 1, "userName");
    if (rc == 0)
        rc = r.nums(
            {&p->resizeType, &p->lastResizeStartTime, &p->lastResizeFinishTime, &p->numExecHosts},
            ": resizeType lastResizeStartTime lastResizeFinishTime numExecHosts");
    if (rc == 0)
        rc = readResizeHosts(r, &p->numExecHosts, &p->execHosts, "execHosts",
                             "%s: The number of execution hosts is zero for job <%d>",
                             "readJobResize", p->jobId);
    // This count stands behind the execution host names, so it cannot be read with the numbers
    // above.
    if (rc == 0)
        rc = r.nums({&p->numResizeHosts}, ": numResizeHosts");
    if (rc == 0)
        rc = readResizeHosts(r, &p->numResizeHosts, &p->resizeHosts, "resizeHosts",
                             "%s: The numResizeHosts for JOB_RESIZE is zero for job <%d>",
                             "readJobResize", p->jobId);
    return rc;
}

void freeJobResizeNotifyStartLog(jobResizeNotifyStartLog *p)
{
    if (p != nullptr)
        freeHosts(&p->numResizeHosts, &p->resizeHosts);
}

// Releases the two texts as well as the hosts; the size of the array in the call has to grow with
// any text added to the record.
void freeJobResizeReleaseLog(jobResizeReleaseLog *p)
{
    if (p == nullptr)
        return;
    evline::freeTexts(std::array<char **, 2>{&p->userName, &p->resizeNotifyCmd});
    freeHosts(&p->numResizeHosts, &p->resizeHosts);
}

void freeJobResizeCancelLog(jobResizeCancelLog *p)
{
    if (p != nullptr)
        evline::freeTexts(std::array<char **, 1>{&p->userName});
}

// Both lists are released, each with its own count. userName lies inside the record and needs no
// release.
void freeJobResizeLog(jobResizeLog *p)
{
    if (p == nullptr)
        return;
    freeHosts(&p->numExecHosts, &p->execHosts);
    freeHosts(&p->numResizeHosts, &p->resizeHosts);
}

} // extern "C"
