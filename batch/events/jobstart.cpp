// Job start and status event lines: start, start acceptance, execution, status, and the slave
// daemon's status and unreported status.
#include "batch/events/jobstart.h"

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/runtime/log.h"
#include "batch/events/evframe.h"
#include "batch/events/evline_internal.h"
#include "batch/events/evtypes_internal.h"
#include "batch/events/hostlist.h"
#include "batch/events/hostusage_internal.h"
#include "batch/events/jobfields_internal.h"

using evline::EventLine;
using evline::FieldReader;

namespace
{

// Writes the nineteen resource usage numbers as one preformatted piece. When formatQzmRusage_
// returns a negative value the whole line is refused, so a record with a partly filled usage block
// is not added.
void addRusage(EventLine &l, const qzmRusage &u)
{
    // Room for 19 fields of up to 330 characters each, 6270 bytes, so very long numbers still fit.
    char buf[19 * 330];
    if (formatQzmRusage_(buf, sizeof buf, &u) < 0)
        l.refuse();
    else
        l.addRaw(buf);
}

// The order of the pointers is the order of the numbers on the line. Moving one would put a value
// in the wrong member without an error, since every field is just a number to the reader.
int readRusage(FieldReader &r, qzmRusage &u)
{
    return r.nums({&u.utime, &u.stime, &u.maxrss, &u.ixrss, &u.ismrss, &u.idrss, &u.isrss,
                   &u.minflt, &u.majflt, &u.nswap, &u.inblock, &u.oublock, &u.ioch, &u.msgsnd,
                   &u.msgrcv, &u.nsignals, &u.nvcsw, &u.nivcsw, &u.exutime},
                  ": qzmRusage 19 fields: utime stime maxrss ixrss ismrss idrss isrss minflt "
                  "majflt nswap inblock oublock ioch msgsnd msgrcv nsignals nvcsw nivcsw exutime");
}

// A text read when the test holds, else empty.
int textOr(FieldReader &r, bool present, char **to, const char *name)
{
    // A field too new for the line's version takes nothing from the line, but the member is still
    // set to an empty text, so a successful read leaves it filled either way. The result of either
    // call is passed on as the return code.
    return present ? r.text(to, name) : evline::setText(to, "");
}

// The mask 0x60 covers two bits, and either one is enough: 0x40 and 0x20 count as done, 0x04 does
// not. Writers and readers of the slave daemon's records share this test, so both sides agree on
// when host usage follows.
bool done(int status)
{
    return (status & EVENT_JOB_STATUS_DONE_BITS) != 0;
}

} // namespace

namespace evline
{

// The order of the calls is the file format. readJobStart takes the fields in this same order, so
// a new field belongs at the end, with a version test in the reader.
void buildJobStart(EventLine &l, const jobStartLog *p)
{
    for (int v : {p->jobId, p->jStatus, p->jobPid, p->jobPGid})
        l.addInt(v);
    // One decimal is kept: a factor of 12.34 is written as 12.3 and reads back as that.
    l.addFormat(" %3.1f", static_cast<double>(p->hostFactor));
    // The reader expects the host count right after hostFactor. No addInt writes it here, so the
    // count and the names both come from this call.
    addHostList(l, p->numExHosts, p->execHosts);
    l.addQuoted(p->queuePreCmd);
    l.addQuoted(p->queuePostCmd);
    l.addInt(p->jFlags);
    l.addQuoted(p->userGroup);
    l.addInt(p->idx);
    l.addQuoted(p->additionalInfo);
    l.addInt(p->duration4PreemptBackfill);
    l.addInt(p->jFlags2);
    l.end();
}

// idx is last because readJobStartAccept skips it for versions up to 3.0.
void buildJobStartAccept(EventLine &l, const jobStartAcceptLog *p)
{
    for (int v : {p->jobId, p->jobPid, p->jobPGid, p->idx})
        l.addInt(v);
    l.end();
}

// The line order differs from the struct order: execCwd goes before execHome, and position after
// execRusage. Follow readJobExecute, not the struct, when changing this.
void buildJobExecute(EventLine &l, const jobExecuteLog *p)
{
    for (int v : {p->jobId, p->execUid, p->jobPGid})
        l.addInt(v);
    l.addQuoted(p->execCwd);
    l.addQuoted(p->execHome);
    l.addQuoted(p->execUsername);
    l.addInt(p->jobPid);
    l.addInt(p->idx);
    l.addQuoted(p->additionalInfo);
    l.addInt(p->SLAscaledRunLimit);
    l.addQuoted(p->execRusage);
    l.addInt(p->position);
    l.addInt(p->duration4PreemptBackfill);
    l.end();
}

void buildJobStatus(EventLine &l, const jobStatusLog *p)
{
    for (int v : {p->jobId, p->jStatus, p->reason, p->subreasons})
        l.addInt(v);
    // Four decimals, so a processor time of 1.23456 is written as 1.2346.
    l.addFormat(" %4.4f", static_cast<double>(p->cpuTime));
    l.addLow32(p->endTime);
    // ru is written before the usage block because the reader uses it to decide whether nineteen
    // more numbers follow. With ru at 0 the next field is exitStatus.
    l.addInt(p->ru);
    if (p->ru != 0)
        addRusage(l, p->qzmRusage);
    l.addInt(p->exitStatus);
    l.addInt(p->idx);
    l.addInt(p->exitInfo);
    addHostUsage(l, p->numhRusage, p->hostRusage);
    l.end();
}

void buildSbdJobStatus(EventLine &l, const sbdJobStatusLog *p)
{
    // actPeriod splits the integers into two runs because it is a 64-bit member and goes through
    // addLow32. On the line it stands between actValue and actFlags.
    for (int v : {p->jobId, p->jStatus, p->reasons, p->subreasons, p->actPid, p->actValue})
        l.addInt(v);
    l.addLow32(p->actPeriod);
    for (int v : {p->actFlags, p->actStatus, p->actReasons, p->actSubReasons, p->idx, p->sigValue,
                  p->exitInfo})
        l.addInt(v);
    // The done test is passed along, matching the test readSbdJobStatus makes before it reads host
    // usage.
    addSbdHostUsage(l, p->numhRusage, p->hostRusage, done(p->jStatus));
    l.end();
}

void buildSbdUnreportedStatus(EventLine &l, const sbdUnreportedStatusLog *p)
{
    for (int v :
         {p->jobId, p->actPid, p->jobPid, p->jobPGid, p->newStatus, p->reason, p->subreasons})
        l.addInt(v);
    // Unlike the job status line, this one has no flag ahead of the usage block: the nineteen
    // numbers are written every time and read without a test.
    addRusage(l, p->qzmRusage);
    l.addInt(p->execUid);
    l.addInt(p->exitStatus);
    l.addQuoted(p->execCwd);
    l.addQuoted(p->execHome);
    l.addQuoted(p->execUsername);
    // actStatus goes before sigValue here, although the struct declares them the other way round.
    for (int v : {p->msgId, p->actStatus, p->sigValue, p->seq, p->idx})
        l.addInt(v);
    const jRusage &ru = p->runRusage;
    // The counts written must match the entries that follow, or the reader would take later fields
    // for entries. A null array or a negative count therefore becomes 0: npids 3 with no pidInfo
    // writes 0 and no entries.
    const int npids = ru.pidInfo != nullptr && ru.npids > 0 ? ru.npids : 0;
    const int npgids = ru.pgid != nullptr && ru.npgids > 0 ? ru.npgids : 0;
    for (int v : {ru.mem, ru.swap, ru.utime, ru.stime, npids, npgids})
        l.addInt(v);
    // Four numbers for each process, in the order pid, ppid, pgid, jobid; the reader's size check
    // counts on exactly four.
    for (int i = 0; i < npids; i++)
        for (int v :
             {ru.pidInfo[i].pid, ru.pidInfo[i].ppid, ru.pidInfo[i].pgid, ru.pidInfo[i].jobid})
            l.addInt(v);
    for (int i = 0; i < npgids; i++)
        l.addInt(ru.pgid[i]);
    l.addInt(p->exitInfo);
    addSbdHostUsage(l, p->numhRusage, p->hostRusage, done(p->newStatus));
    l.end();
}

} // namespace evline

extern "C" {

int writeJobStart(FILE *file, const jobStartLog *p)
{
    return evline::writePart(file, p, evline::buildJobStart);
}

// Reading stops at the first failure and returns its code, with what was read left in the record.
// Members after that point are not touched, so the caller must hand in a cleared record if it
// means to call freeJobStartLog afterwards.
int readJobStart(const char *fields, jobStartLog *p)
{
    FieldReader r(fields);
    int rc =
        r.nums({&p->jobId, &p->jStatus, &p->jobPid, &p->jobPGid, &p->hostFactor, &p->numExHosts},
               ": First 6 fields: jobId jStatus jobPid jobPGid hostFactor numExHosts");
    if (rc != 0)
        return rc;
    // A start without any host is refused with its own log message, before the host names are
    // looked for.
    if (p->numExHosts == 0) {
        qz_logMsg(LOG_ERR, "%s: The number of execution hosts is zero for job <%d>", "readJobStart",
                  p->jobId);
        return 46;
    }
    if (p->numExHosts < 0) {
        // The count is cleared before failing, so that freeJobStartLog does not get a negative
        // number of hosts.
        p->numExHosts = 0;
        return r.failHere(" numExHosts");
    }
    // No end-of-line test before a host: a missing one is reported as unquoted.
    rc = evline::readHostNames(r, &p->numExHosts, &p->execHosts, "execHosts", false);
    // The two tests differ at the boundary. A version 3.0 line passes versionAtLeast(3.0) and has
    // jFlags, but fails versionAbove(3.0) and so has no userGroup or idx.
    const bool v22 = versionAtLeast(2.2);
    const bool above30 = versionAbove(3.0);
    if (rc == 0)
        rc = textOr(r, v22, &p->queuePreCmd, "queuePreCmd");
    if (rc == 0)
        rc = textOr(r, v22, &p->queuePostCmd, "queuePostCmd");
    // Without a default, jFlags keeps the caller's value for older versions; the same holds for
    // idx and jFlags2 below.
    if (rc == 0 && versionAtLeast(3.0))
        rc = r.nums({&p->jFlags}, ": jFlags");
    if (rc == 0)
        rc = textOr(r, above30, &p->userGroup, "userGroup");
    if (rc == 0 && above30)
        rc = r.nums({&p->idx}, ": idx");
    if (rc == 0)
        rc = textOr(r, versionAtLeast(6.0), &p->additionalInfo, "additionalInfo");
    // Lines of version 6.1 and older lack this field, and INT_MAX then stays as its value.
    p->duration4PreemptBackfill = INT_MAX;
    if (rc == 0 && versionAbove(6.1))
        rc = r.nums({&p->duration4PreemptBackfill}, ": duration4PreemptBackfill");
    if (rc == 0 && versionAbove(7.03))
        rc = r.nums({&p->jFlags2}, ": jFlags2");
    return rc;
}

int writeJobStartAccept(FILE *file, const jobStartAcceptLog *p)
{
    return evline::writePart(file, p, evline::buildJobStartAccept);
}

int readJobStartAccept(const char *fields, jobStartAcceptLog *p)
{
    FieldReader r(fields);
    int rc = r.nums({&p->jobId, &p->jobPid, &p->jobPGid}, ": First 3 fields: jobId jobPid jobPGid");
    if (rc == 0 && versionAbove(3.0))
        rc = r.nums({&p->idx}, ": idx");
    return rc;
}

int writeJobExecute(FILE *file, const jobExecuteLog *p)
{
    return evline::writePart(file, p, evline::buildJobExecute);
}

// The first six fields are read for every version, the later ones only as the version allows.
// Version 6.0 itself has additionalInfo and SLAscaledRunLimit, but not execRusage, position or
// duration4PreemptBackfill.
int readJobExecute(const char *fields, jobExecuteLog *p)
{
    FieldReader r(fields);
    int rc =
        r.nums({&p->jobId, &p->execUid, &p->jobPGid}, ": First 3 fields: jobId execUid jobPGid");
    if (rc == 0)
        rc = r.text(&p->execCwd, "execCwd");
    if (rc == 0)
        rc = r.text(&p->execHome, "execHome");
    if (rc == 0)
        rc = r.text(&p->execUsername, "execUsername");
    if (rc == 0 && versionAtLeast(3.0))
        rc = r.nums({&p->jobPid}, ": jobPid");
    if (rc == 0 && versionAbove(3.0))
        rc = r.nums({&p->idx}, ": idx");
    const bool v60 = versionAtLeast(6.0);
    const bool above60 = versionAbove(6.0);
    // Both defaults are set before the version tests, so an older line leaves -1 and INT_MAX here.
    // position gets no default and keeps the caller's value.
    p->SLAscaledRunLimit = -1;
    p->duration4PreemptBackfill = INT_MAX;
    if (rc == 0)
        rc = textOr(r, v60, &p->additionalInfo, "additionalInfo");
    if (rc == 0 && v60)
        rc = r.nums({&p->SLAscaledRunLimit}, ": SLAscaledRunLimit");
    if (rc == 0)
        rc = textOr(r, above60, &p->execRusage, "execRusage");
    if (rc == 0 && above60)
        rc = r.nums({&p->position}, ": position");
    if (rc == 0 && versionAbove(6.1))
        rc = r.nums({&p->duration4PreemptBackfill}, ": duration4PreemptBackfill");
    return rc;
}

int writeJobStatus(FILE *file, const jobStatusLog *p)
{
    return evline::writePart(file, p, evline::buildJobStatus);
}

int readJobStatus(const char *fields, jobStatusLog *p)
{
    FieldReader r(fields);
    int rc = r.nums(
        {&p->jobId, &p->jStatus, &p->reason, &p->subreasons, &p->cpuTime, &p->endTime, &p->ru},
        ": First 7 fields: jobId jStatus reason subreasons cpuTime endTime ru");
    // Any nonzero ru means the usage block is on the line. When it is 0, qzmRusage is left as the
    // caller passed it.
    if (rc == 0 && p->ru != 0)
        rc = readRusage(r, p->qzmRusage);
    if (rc == 0 && versionAtLeast(2.2))
        rc = r.nums({&p->exitStatus}, ": exitStatus");
    if (rc == 0 && versionAbove(3.0))
        rc = r.nums({&p->idx}, ": idx");
    if (rc == 0 && versionAtLeast(6.0))
        rc = r.nums({&p->exitInfo}, ": exitInfo");
    // Both the version and the status must allow it: version 8.0 with status 0x40 reads host
    // usage, with 0x04 it does not. Otherwise numhRusage and hostRusage stay as passed in.
    if (rc == 0 && versionAtLeast(8.0) && done(p->jStatus))
        rc = evline::readHostUsage(r, &p->numhRusage, &p->hostRusage, evline::kStatusHostUsage);
    return rc;
}

int writeSbdJobStatus(FILE *file, const sbdJobStatusLog *p)
{
    return evline::writePart(file, p, evline::buildSbdJobStatus);
}

int readSbdJobStatus(const char *fields, sbdJobStatusLog *p)
{
    FieldReader r(fields);
    int rc = r.nums({&p->jobId, &p->jStatus, &p->reasons, &p->subreasons, &p->actPid, &p->actValue,
                     &p->actPeriod, &p->actFlags, &p->actStatus, &p->actReasons, &p->actSubReasons,
                     &p->idx},
                    ": First 12 fields: jobId jStatus reasons subreasons actPid actValue "
                    "actPeriod actFlags actStatus actReasons actSubReasons idx");
    // Kept for lines of version 5.0 and older, which do not carry sigValue.
    p->sigValue = -65535;
    if (rc == 0 && versionAbove(5.0))
        rc = r.nums({&p->sigValue}, ": sigValue");
    if (rc == 0 && versionAbove(6.0))
        rc = r.nums({&p->exitInfo}, ": exitInfo");
    // Here the version must be above 8.0, whereas readJobStatus already reads host usage at 8.0.
    if (rc == 0 && versionAbove(8.0) && done(p->jStatus))
        rc = evline::readSbdHostUsage(r, &p->numhRusage, &p->hostRusage);
    return rc;
}

int writeSbdUnreportedStatus(FILE *file, const sbdUnreportedStatusLog *p)
{
    return evline::writePart(file, p, evline::buildSbdUnreportedStatus);
}

// Two process arrays of variable length stand in the middle of the line, so their counts are
// checked and the arrays allocated before the entries are read. After a failure the record may
// already own texts and arrays, which freeSbdUnreportedStatusLog releases.
int readSbdUnreportedStatus(const char *fields, sbdUnreportedStatusLog *p)
{
    FieldReader r(fields);
    int rc = r.nums(
        {&p->jobId, &p->actPid, &p->jobPid, &p->jobPGid, &p->newStatus, &p->reason, &p->subreasons},
        ": First 7 fields: jobId actPid jobPid jobPGid newStatus reason subreasons");
    if (rc == 0)
        rc = readRusage(r, p->qzmRusage);
    if (rc == 0)
        rc = r.nums({&p->execUid, &p->exitStatus}, ": 2 fields: execUid exitStatus");
    if (rc == 0)
        rc = r.text(&p->execCwd, "execCwd");
    if (rc == 0)
        rc = r.text(&p->execHome, "execHome");
    if (rc == 0)
        rc = r.text(&p->execUsername, "execUsername");
    if (rc == 0)
        rc = r.nums({&p->msgId, &p->actStatus, &p->sigValue, &p->seq, &p->idx},
                    ": 5 fields: msgId actStatus sigValue seq idx");
    jRusage &ru = p->runRusage;
    if (rc == 0)
        rc = r.nums({&ru.mem, &ru.swap, &ru.utime, &ru.stime, &ru.npids, &ru.npgids},
                    ": 6 fields: mem swap utime stimg npids npgids");
    if (rc != 0)
        return rc;
    // Counts the rest of the line cannot hold are refused before allocating.
    if (ru.npids < 0 || ru.npgids < 0 || !r.fits(ru.npids, 8) || !r.fits(ru.npgids, 2)) {
        // A number takes at least a separator and a digit, hence 8 characters for a process entry
        // and 2 for a group. Both counts are cleared because neither array exists yet.
        ru.npids = ru.npgids = 0;
        return r.failHere(": 6 fields: mem swap utime stimg npids npgids");
    }
    if (ru.npids > 0 && (ru.pidInfo = static_cast<pidInfo *>(
                             calloc(static_cast<size_t>(ru.npids), sizeof(pidInfo)))) == nullptr) {
        // No array exists at this point, so both counts must go to 0.
        ru.npids = ru.npgids = 0;
        return 55;
    }
    if (ru.npgids > 0 && (ru.pgid = static_cast<int32_t *>(calloc(static_cast<size_t>(ru.npgids),
                                                                  sizeof(int32_t)))) == nullptr) {
        // Only the group count is cleared: pidInfo is already allocated, and it stays with its
        // count in the record for the free function.
        ru.npgids = 0;
        return 55;
    }
    // A failure ends the loop but keeps the full count; the entries not reached are still zero
    // from calloc.
    for (int i = 0; rc == 0 && i < ru.npids; i++)
        rc = r.nums(
            {&ru.pidInfo[i].pid, &ru.pidInfo[i].ppid, &ru.pidInfo[i].pgid, &ru.pidInfo[i].jobid},
            ": 4 fields: runRusage.pidInfo[%d]: pid ppid pgid jobid", i);
    for (int i = 0; rc == 0 && i < ru.npgids; i++)
        rc = r.nums({&ru.pgid[i]}, ": runRusage.pgid[%d]", i);
    if (rc == 0 && versionAbove(6.0))
        rc = r.nums({&p->exitInfo}, ": exitInfo");
    if (rc == 0 && versionAbove(8.0) && done(p->newStatus))
        rc = evline::readSbdHostUsage(r, &p->numhRusage, &p->hostRusage);
    return rc;
}

void freeJobStartLog(jobStartLog *p)
{
    if (p == nullptr)
        return;
    // The count tells freeStrArray how many names to release, so it is cleared only afterwards.
    // With pointer and count both reset, a second call finds no hosts left.
    freeStrArray(p->numExHosts, p->execHosts);
    p->execHosts = nullptr;
    p->numExHosts = 0;
    evline::freeTexts(std::array<char **, 4>{&p->queuePreCmd, &p->queuePostCmd, &p->userGroup,
                                             &p->additionalInfo});
}

void freeJobExecuteLog(jobExecuteLog *p)
{
    if (p != nullptr)
        evline::freeTexts(std::array<char **, 5>{&p->execCwd, &p->execHome, &p->execUsername,
                                                 &p->additionalInfo, &p->execRusage});
}

void freeJobStatusLog(jobStatusLog *p)
{
    if (p != nullptr)
        evline::freeHostUsage(&p->numhRusage, &p->hostRusage);
}

void freeSbdJobStatusLog(sbdJobStatusLog *p)
{
    if (p != nullptr)
        evline::freeHostUsage(&p->numhRusage, &p->hostRusage);
}

void freeSbdUnreportedStatusLog(sbdUnreportedStatusLog *p)
{
    if (p == nullptr)
        return;
    evline::freeTexts(std::array<char **, 3>{&p->execCwd, &p->execHome, &p->execUsername});
    // Both arrays come from calloc in the reader, so plain free matches. The counts are cleared
    // with the pointers so that no later loop walks a released array.
    free(p->runRusage.pidInfo);
    free(p->runRusage.pgid);
    p->runRusage.pidInfo = nullptr;
    p->runRusage.pgid = nullptr;
    p->runRusage.npids = p->runRusage.npgids = 0;
    evline::freeHostUsage(&p->numhRusage, &p->hostRusage);
}

} // extern "C"
