// Job control event lines: switch, move, unfulfilled actions, checkpoint, migration, signal,
// requeue, signal action, clean, exception and force.
#include "batch/events/jobctrl.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "batch/events/evframe.h"
#include "batch/events/evline_internal.h"
#include "batch/events/evtypes_internal.h"
#include "batch/events/hostlist.h"
#include "batch/events/jobfields_internal.h"

using evline::EventLine;
using evline::FieldReader;

namespace
{

} // namespace

namespace evline
{

// Turns job control records into event log lines and reads them back, with a builder, a writer and
// a reader for each record. A writer hands its builder to writePart; the builder adds the fields
// one by one and closes the line with end. The matching reader takes the fields in that same
// order, so a field added, moved or dropped must change in both. Readers stop at the first
// non-zero code and return it, which leaves later members as they were. Records with heap members
// have a free function that also suits a partly read record, provided the caller cleared it first.
void buildJobSwitch(EventLine &l, const jobSwitchLog *p)
{
    l.addInt(p->userId);
    l.addInt(p->jobId);
    l.addQuoted(p->queue);
    l.addInt(p->idx);
    l.addQuoted(p->userName);
    l.end();
}

void buildJobMove(EventLine &l, const jobMoveLog *p)
{
    // The order here is that of the line, which readJobMove follows: its first four numbers in one
    // call, then idx, then the name.
    for (int v : {p->userId, p->jobId, p->position, p->base, p->idx})
        l.addInt(v);
    l.addQuoted(p->userName);
    l.end();
}

void buildUnfulfill(EventLine &l, const unfulfillLog *p)
{
    for (int v : {p->jobId, p->notSwitched, p->sig, p->sig1, p->sig1Flags})
        l.addInt(v);
    // chkPeriod is 64 bits wide and cannot join the braced int list above, whose elements must
    // share one type, so it is added on its own in its place between sig1Flags and notModified.
    l.addLow32(p->chkPeriod);
    l.addInt(p->notModified);
    l.addInt(p->idx);
    l.end();
}

void buildChkpnt(EventLine &l, const chkpntLog *p)
{
    l.addInt(p->jobId);
    l.addLow32(p->period);
    for (int v : {p->pid, p->ok, p->flags, p->idx})
        l.addInt(v);
    l.end();
}

void buildMig(EventLine &l, const migLog *p)
{
    l.addInt(p->jobId);
    // Adds the count and then the names. The count goes out as given, so it must match the array:
    // readmig expects that many quoted names before userId.
    evline::addAskedHosts(l, p->numAskedHosts, p->askedHosts);
    l.addInt(p->userId);
    l.addInt(p->idx);
    l.addQuoted(p->userName);
    l.end();
}

void buildJobSignal(EventLine &l, const jobSignalLog *p)
{
    // jobId comes before userId on the line although the struct declares them the other way round;
    // readJobSignal relies on the line's order.
    for (int v : {p->jobId, p->userId, p->runCount})
        l.addInt(v);
    l.addQuoted(p->signalSymbol);
    l.addInt(p->idx);
    l.addQuoted(p->userName);
    l.end();
}

void buildJobRequeue(EventLine &l, const jobRequeueLog *p)
{
    l.addInt(p->jobId);
    l.addInt(p->idx);
    l.end();
}

void buildJobSigact(EventLine &l, const jobSigactLog *p)
{
    l.addInt(p->jobId);
    l.addLow32(p->period);
    for (int v : {p->pid, p->jStatus, p->reasons, p->flags, p->actStatus})
        l.addInt(v);
    // The symbol follows actStatus on the line, unlike in the struct, because readJobSigact takes
    // all seven numbers in one call before the text.
    l.addQuoted(p->signalSymbol);
    l.addInt(p->idx);
    l.end();
}

void buildJobClean(EventLine &l, const jobCleanLog *p)
{
    l.addInt(p->jobId);
    l.addInt(p->idx);
    l.end();
}

void buildJobException(EventLine &l, const jobExceptionLog *p)
{
    l.addInt(p->jobId);
    l.addInt(p->exceptMask);
    l.addInt(p->actMask);
    l.addLow32(p->timeEvent);
    l.addInt(p->exceptInfo);
    l.addInt(p->idx);
    l.end();
}

void buildJobForce(EventLine &l, const jobForceLog *p)
{
    for (int v : {p->jobId, p->userId, p->idx, p->options})
        l.addInt(v);
    // The reader takes the host count as its fifth number, directly after options, so nothing may
    // be added between the two.
    evline::addHostList(l, p->numExecHosts, p->execHosts);
    l.addQuoted(p->userName);
    // Written whatever the version, and last, so that a reader of lines up to 4.2 can stop after
    // the user name.
    l.addQuoted(p->forceText);
    l.end();
}

} // namespace evline

extern "C" {

int writeJobSwitch(FILE *file, const jobSwitchLog *p)
{
    return evline::writePart(file, p, evline::buildJobSwitch);
}

int readJobSwitch(const char *fields, jobSwitchLog *p)
{
    FieldReader r(fields);
    int rc = r.nums({&p->userId, &p->jobId}, ": First 2 fields: userId jobId");
    if (rc == 0)
        rc = r.fixed(p->queue, sizeof p->queue, 1, "queue");
    if (rc == 0)
        rc = evline::readIdx(r, &p->idx);
    // The name comes last because an older line has none and it is then looked up from userId,
    // which must have been read by now.
    if (rc == 0)
        rc =
            evline::readUserName(r, p->userName, sizeof p->userName, p->userId, "readJobSwitch", 1);
    return rc;
}

int writeJobMove(FILE *file, const jobMoveLog *p)
{
    return evline::writePart(file, p, evline::buildJobMove);
}

int readJobMove(const char *fields, jobMoveLog *p)
{
    FieldReader r(fields);
    int rc = r.nums({&p->userId, &p->jobId, &p->position, &p->base},
                    ": First 4 fields: userId jobId position base");
    if (rc == 0)
        rc = evline::readIdx(r, &p->idx);
    if (rc == 0)
        rc = evline::readUserName(r, p->userName, sizeof p->userName, p->userId, "readJobMove", 1);
    return rc;
}

int writeUnfulfill(FILE *file, const unfulfillLog *p)
{
    return evline::writePart(file, p, evline::buildUnfulfill);
}

int readUnfulfill(const char *fields, unfulfillLog *p)
{
    FieldReader r(fields);
    int rc = r.nums({&p->jobId, &p->notSwitched, &p->sig, &p->sig1, &p->sig1Flags, &p->chkPeriod,
                     &p->notModified},
                    ": First 7 fields: jobId notSwitched sig sig1 sig1Flags chkPeriod notModified");
    // idx is read only once all seven numbers are in; otherwise their error code is passed on
    // unchanged.
    return rc == 0 ? evline::readIdx(r, &p->idx) : rc;
}

int writeChkpnt(FILE *file, const chkpntLog *p)
{
    return evline::writePart(file, p, evline::buildChkpnt);
}

int readChkpnt(const char *fields, chkpntLog *p)
{
    FieldReader r(fields);
    int rc = r.nums({&p->jobId, &p->period, &p->pid, &p->ok, &p->flags},
                    ": First 5 fields: jobId period pid ok flags");
    return rc == 0 ? evline::readIdx(r, &p->idx) : rc;
}

int writeMig(FILE *file, const migLog *p)
{
    return evline::writePart(file, p, evline::buildMig);
}

int readmig(const char *fields, migLog *p)
{
    FieldReader r(fields);
    int rc = r.nums({&p->jobId, &p->numAskedHosts}, ": First 2 fields: jobId numAskedHosts");
    // The count is reset along with the error so that freeMigLog does not walk an array that was
    // never made.
    if (rc == 0 && p->numAskedHosts < 0) {
        p->numAskedHosts = 0; // a count no array can be made for
        return 55;
    }
    if (rc == 0 && p->numAskedHosts > 0) {
        // Asked hosts are names as given: they are not grouped.
        if (!r.fits(p->numAskedHosts, 3)) {
            p->numAskedHosts = 0;
            return r.failHere(" askedHosts");
        }
        // calloc leaves every slot NULL until its name is read.
        p->askedHosts =
            static_cast<char **>(calloc(static_cast<size_t>(p->numAskedHosts), sizeof(char *)));
        if (p->askedHosts == nullptr) {
            p->numAskedHosts = 0;
            return 55;
        }
        // A failure cuts the count to the names already stored, and the rc test then ends the
        // loop. If the third of four names fails, i is 2 and the count becomes 2, so freeMigLog
        // releases just those two and the array.
        for (int i = 0; rc == 0 && i < p->numAskedHosts; i++)
            if ((rc = r.textAt(&p->askedHosts[i], "askedHosts", i, false)) != 0)
                p->numAskedHosts = i;
    }
    // Lines before 2.2 carry no user id. They keep -1, and that is what readUserName gets for its
    // lookup.
    p->userId = -1;
    if (rc == 0 && versionAtLeast(2.2))
        rc = r.nums({&p->userId}, ": userId");
    if (rc == 0)
        rc = evline::readIdx(r, &p->idx);
    if (rc == 0)
        rc = evline::readUserName(r, p->userName, sizeof p->userName, p->userId, "readmig", 1);
    return rc;
}

int writeJobSignal(FILE *file, const jobSignalLog *p)
{
    return evline::writePart(file, p, evline::buildJobSignal);
}

int readJobSignal(const char *fields, jobSignalLog *p)
{
    FieldReader r(fields);
    int rc =
        r.nums({&p->jobId, &p->userId, &p->runCount}, ": First 3 fields: jobId userId runCount");
    if (rc == 0)
        rc = r.text(&p->signalSymbol, "signalSymbol");
    if (rc == 0)
        rc = evline::readIdx(r, &p->idx);
    if (rc != 0)
        return rc;
    // For lines up to 4.0 the name would be looked up from the id, and an id of -1 has no user to
    // find. Such a record gets a fixed name and succeeds instead of failing with 53.
    if (!versionAbove(4.0) && p->userId == -1) {
        strcpy(p->userName, "unknown");
        return 0;
    }
    return evline::readUserName(r, p->userName, sizeof p->userName, p->userId, "readJobSignal", 1);
}

int writeJobRequeue(FILE *file, const jobRequeueLog *p)
{
    return evline::writePart(file, p, evline::buildJobRequeue);
}

int readJobRequeue(const char *fields, jobRequeueLog *p)
{
    FieldReader r(fields);
    int rc = r.nums({&p->jobId}, ": jobId");
    return rc == 0 ? evline::readIdx(r, &p->idx) : rc;
}

int writeJobSigact(FILE *file, const jobSigactLog *p)
{
    return evline::writePart(file, p, evline::buildJobSigact);
}

int readJobSigact(const char *fields, jobSigactLog *p)
{
    FieldReader r(fields);
    int rc =
        r.nums({&p->jobId, &p->period, &p->pid, &p->jStatus, &p->reasons, &p->flags, &p->actStatus},
               ": First 7 fields: jobId period pid jStatus reasons flags actStatus");
    if (rc == 0)
        rc = r.text(&p->signalSymbol, "signalSymbol");
    return rc == 0 ? evline::readIdx(r, &p->idx) : rc;
}

int writeJobClean(FILE *file, const jobCleanLog *p)
{
    return evline::writePart(file, p, evline::buildJobClean);
}

int readJobClean(const char *fields, jobCleanLog *p)
{
    FieldReader r(fields);
    // idx is read as a plain number in the same call here, not through readIdx as in most of the
    // other records.
    return r.nums({&p->jobId, &p->idx}, ": jobId idx");
}

int writeJobException(FILE *file, const jobExceptionLog *p)
{
    return evline::writePart(file, p, evline::buildJobException);
}

int readJobException(const char *fields, jobExceptionLog *p)
{
    FieldReader r(fields);
    return r.nums({&p->jobId, &p->exceptMask, &p->actMask, &p->timeEvent, &p->exceptInfo, &p->idx},
                  ": 6 fields: jobId execptMask actMask timeEvent exceptInfo idx");
}

int writeJobForce(FILE *file, const jobForceLog *p)
{
    return evline::writePart(file, p, evline::buildJobForce);
}

int readJobForce(const char *fields, jobForceLog *p)
{
    FieldReader r(fields);
    int rc = r.nums({&p->jobId, &p->userId, &p->idx, &p->options, &p->numExecHosts},
                    ": First 5 fields: jobId userId idx options numExecHosts");
    // numExecHosts is input as well as output: it tells how many names to read, and the expansion
    // afterwards may change it together with the array.
    if (rc == 0)
        rc = evline::readHostNames(r, &p->numExecHosts, &p->execHosts, "execHosts");
    if (rc == 0)
        rc = evline::readUserName(r, p->userName, sizeof p->userName, p->userId, "readJobForce", 1);
    // Lines up to 4.2 end here for the reader, and forceText is left untouched.
    if (rc != 0 || !versionAbove(4.2))
        return rc;
    // The text's own failures add nothing to the error text.
    char saved[EVENT_ERRTEXT_SIZE];
    memcpy(saved, eventErrText, sizeof saved);
    char *text = nullptr;
    rc = r.text(&text, "forceText");
    // Restored on success and failure alike, so only the return code tells the caller that the
    // text was bad.
    memcpy(eventErrText, saved, sizeof saved);
    // The limit itself is allowed: 512 characters pass, 513 give 46.
    if (rc == 0 && strlen(text) > JOBFORCE_TEXT_MAX)
        rc = 46;
    // The rc test must come first, since text can still be NULL after a failed read. An empty text
    // counts as success but is released, and p->forceText is not set.
    if (rc != 0 || text[0] == '\0') {
        evline::releaseText(text);
        return rc;
    }
    // Ownership passes to the record; freeJobForceLog releases it.
    p->forceText = text;
    return 0;
}

void freeMigLog(migLog *p)
{
    if (p != nullptr)
        evline::freeAskedHosts(&p->numAskedHosts, &p->askedHosts);
}

void freeJobSignalLog(jobSignalLog *p)
{
    if (p != nullptr)
        evline::freeTexts(std::array<char **, 1>{&p->signalSymbol});
}

void freeJobSigactLog(jobSigactLog *p)
{
    if (p != nullptr)
        evline::freeTexts(std::array<char **, 1>{&p->signalSymbol});
}

void freeJobForceLog(jobForceLog *p)
{
    if (p == nullptr)
        return;
    // The count tells how many names to release, so it may be cleared only after this call.
    freeStrArray(p->numExecHosts, p->execHosts);
    p->execHosts = nullptr;
    p->numExecHosts = 0;
    evline::freeTexts(std::array<char **, 1>{&p->forceText});
}

} // extern "C"
