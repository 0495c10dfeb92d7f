// Cluster event lines: queue, host and host-group host control, daemon start and end, load
// index names, log switch, data logging, calendars and job groups.
#include "batch/events/clusterev.h"

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "batch/events/evframe.h"
#include "batch/events/evline_internal.h"
#include "batch/events/evtypes_internal.h"
#include "batch/events/jobfields_internal.h"

using evline::EventLine;
using evline::FieldReader;

namespace
{

// The administrator's message of lines from 6.0 on.
int readMessage(FieldReader &r, char *message, size_t size)
{
    // For older lines this returns 0 and leaves the buffer as the caller had it, so a record meant
    // to show an empty message must be cleared before it is read.
    return versionAtLeast(6.0) ? r.fixed(message, size, 0, "message") : 0;
}

// The user id of lines from 2.2 on, -1 before.
int readUserId(FieldReader &r, int *userId)
{
    *userId = -1;
    // The -1 is set first because the caller passes the id on to readUserName, also for lines that
    // carry none.
    return versionAtLeast(2.2) ? r.nums({userId}, ": userId") : 0;
}

} // namespace

namespace evline
{

// The order of the add calls is the layout of the line, and readQueueCtrl must take the fields in
// the same order. Nothing here depends on a version: the fields a reader may find absent in old
// lines are written in full.
void buildQueueCtrl(EventLine &l, const queueCtrlLog *p)
{
    l.addInt(p->opCode);
    l.addQuoted(p->queue);
    l.addInt(p->userId);
    l.addQuoted(p->userName);
    l.addQuoted(p->message);
    l.end();
}

void buildHostCtrl(EventLine &l, const hostCtrlLog *p)
{
    l.addInt(p->opCode);
    l.addQuoted(p->host);
    l.addInt(p->userId);
    l.addQuoted(p->userName);
    l.addQuoted(p->message);
    l.end();
}

void buildHgHostCtrl(EventLine &l, const hgHostCtrlLog *p)
{
    l.addInt(p->opCode);
    l.addQuoted(p->host);
    // The group name stands between host and user id, which is where readHgHostCtrl expects it.
    l.addQuoted(p->grpname);
    l.addInt(p->userId);
    l.addQuoted(p->userName);
    l.addQuoted(p->message);
    l.end();
}

void buildMbdDie(EventLine &l, const mbdDieLog *p)
{
    l.addQuoted(p->master);
    l.addInt(p->numRemoveJobs);
    l.addInt(p->exitCode);
    l.addQuoted(p->message);
    l.end();
}

void buildMbdStart(EventLine &l, const mbdStartLog *p)
{
    l.addQuoted(p->master);
    l.addQuoted(p->cluster);
    l.addInt(p->numHosts);
    l.addInt(p->numQueues);
    l.end();
}

void buildLoadIndex(EventLine &l, const loadIndexLog *p)
{
    // The count goes out ahead of the names because readLoadIndex sizes its array from it before
    // it reads the first name.
    l.addInt(p->nIdx);
    for (int i = 0; i < p->nIdx && p->name != nullptr; i++)
        l.addQuoted(p->name[i]);
    l.end();
}

void buildLogSwitch(EventLine &l, const logSwitchLog *p)
{
    l.addInt(p->lastJobId);
    // A raw blank follows the number; readLogSwitch takes the number and looks no further.
    l.addRaw(" ");
    l.end();
}

void buildDataLogging(EventLine &l, const dataLoggingLog *p)
{
    l.addLow32(p->tempTimeStamp);
    l.end();
}

void buildCalendar(EventLine &l, const calendarLog *p)
{
    // The user id comes first on the line although options is the first member of calendarLog. The
    // line order counts here, not the struct order.
    l.addInt(p->userId);
    l.addInt(p->options);
    l.addQuoted(p->name);
    l.addQuoted(p->desc);
    l.addQuoted(p->calExpr);
    l.end();
}

// This order differs from the member order of grpAddLog and must match readGrpAdd. The fields from
// fromKelvatro on came with later line versions, so a further field belongs at the end, with its
// own version check in the reader.
void buildGrpAdd(EventLine &l, const grpAddLog *p)
{
    l.addInt(p->userId);
    l.addLow32(p->submitTime);
    l.addInt(p->delOptions);
    l.addQuoted(p->groupSpec);
    l.addQuoted(p->descSpec);
    l.addQuoted(p->userName);
    l.addQuoted(p->depCond);
    l.addQuoted(p->timeEvent);
    l.addInt(p->fromKelvatro);
    l.addInt(p->delOptions2);
    l.addQuoted(p->sla);
    l.addInt(p->maxJLimit);
    l.addInt(p->tailValue);
    l.end();
}

void buildGrpCtrl(EventLine &l, const grpCtrlLog *p)
{
    l.addInt(p->userId);
    l.addInt(p->options);
    l.addInt(p->ctrlOp);
    l.addQuoted(p->groupSpec);
    l.addQuoted(p->userName);
    l.end();
}

void buildGrpStatus(EventLine &l, const grpStatusLog *p)
{
    l.addQuoted(p->groupSpec);
    l.addInt(p->status);
    l.addInt(p->oldStatus);
    l.end();
}

} // namespace evline

extern "C" {

// The writers differ only in the builder they hand to writePart, so a change of layout is made in
// the builder and in the matching reader, not here.
int writeQueueCtrl(FILE *file, const queueCtrlLog *p)
{
    return evline::writePart(file, p, evline::buildQueueCtrl);
}

int readQueueCtrl(const char *fields, queueCtrlLog *p)
{
    // The FieldReader keeps the place in the line, so the calls below must follow the order of
    // buildQueueCtrl. The first non-zero rc stops the reading, and the fields after it are not
    // read.
    FieldReader r(fields);
    int rc = r.nums({&p->opCode}, ": opCode");
    if (rc == 0)
        rc = r.fixed(p->queue, sizeof p->queue, 1, "queue");
    if (rc == 0)
        rc = readUserId(r, &p->userId);
    // The name is read with the user id just obtained, so the id has to come first. For a line
    // before 2.2 that id is -1.
    if (rc == 0)
        rc =
            evline::readUserName(r, p->userName, sizeof p->userName, p->userId, "readQueueCtrl", 1);
    return rc == 0 ? readMessage(r, p->message, sizeof p->message) : rc;
}

int writeHostCtrl(FILE *file, const hostCtrlLog *p)
{
    return evline::writePart(file, p, evline::buildHostCtrl);
}

int readHostCtrl(const char *fields, hostCtrlLog *p)
{
    FieldReader r(fields);
    int rc = r.nums({&p->opCode}, ": opCode");
    if (rc == 0)
        rc = r.fixed(p->host, sizeof p->host, 0, "host");
    if (rc == 0)
        rc = readUserId(r, &p->userId);
    if (rc == 0)
        rc = evline::readUserName(r, p->userName, sizeof p->userName, p->userId, "readHostCtrl", 1);
    return rc == 0 ? readMessage(r, p->message, sizeof p->message) : rc;
}

int writeHgHostCtrl(FILE *file, const hgHostCtrlLog *p)
{
    return evline::writePart(file, p, evline::buildHgHostCtrl);
}

int readHgHostCtrl(const char *fields, hgHostCtrlLog *p)
{
    FieldReader r(fields);
    int rc = r.nums({&p->opCode}, ": opCode");
    if (rc == 0)
        rc = r.fixed(p->host, sizeof p->host, 0, "host");
    if (rc == 0)
        rc = r.fixed(p->grpname, sizeof p->grpname, 0, "grpname");
    // The user id is read without a version check, unlike in readHostCtrl, so a line of this type
    // must carry it.
    if (rc == 0)
        rc = r.nums({&p->userId}, ": userId");
    if (rc == 0)
        rc = evline::readUserName(r, p->userName, sizeof p->userName, p->userId, "readHostCtrl", 1);
    return rc == 0 ? readMessage(r, p->message, sizeof p->message) : rc;
}

int writeMbdDie(FILE *file, const mbdDieLog *p)
{
    return evline::writePart(file, p, evline::buildMbdDie);
}

int readMbdDie(const char *fields, mbdDieLog *p)
{
    FieldReader r(fields);
    int rc = r.fixed(p->master, sizeof p->master, 0, "master");
    if (rc == 0)
        rc = r.nums({&p->numRemoveJobs, &p->exitCode}, ": numRemoveJobs exitCode");
    // The message comes last, so a line from before 6.0 simply ends after the two numbers and is
    // still read with 0.
    return rc == 0 ? readMessage(r, p->message, sizeof p->message) : rc;
}

int writeMbdStart(FILE *file, const mbdStartLog *p)
{
    return evline::writePart(file, p, evline::buildMbdStart);
}

int readMbdStart(const char *fields, mbdStartLog *p)
{
    FieldReader r(fields);
    int rc = r.fixed(p->master, sizeof p->master, 0, "master");
    if (rc == 0)
        rc = r.fixed(p->cluster, sizeof p->cluster, 0, "cluster");
    return rc == 0 ? r.nums({&p->numHosts, &p->numQueues}, ": numHosts numQueues") : rc;
}

int writeLoadIndex(FILE *file, const loadIndexLog *p)
{
    return evline::writePart(file, p, evline::buildLoadIndex);
}

int readLoadIndex(const char *fields, loadIndexLog *p)
{
    FieldReader r(fields);
    int rc = r.nums({&p->nIdx}, ": nIdx");
    // With a count of 0 no array is made, and name keeps the value it had on entry.
    if (rc != 0 || p->nIdx == 0)
        return rc;
    if (p->nIdx < 0) {
        p->nIdx = 0; // a count no array can be made for
        return 55;
    }
    // The count comes from the line itself, so it is checked against what the line can hold before
    // it sizes the allocation.
    if (!r.fits(p->nIdx, 3)) {
        // The count goes back to 0 because no array stands behind it; code that loops up to nIdx
        // would otherwise read through a pointer that was not set here.
        p->nIdx = 0;
        return r.failHere(": nIdx");
    }
    // calloc leaves the entries NULL, so an array that is filled only in part can still be walked
    // over its full count.
    p->name = static_cast<char **>(calloc(static_cast<size_t>(p->nIdx), sizeof(char *)));
    if (p->name == nullptr) {
        p->nIdx = 0;
        return 55;
    }
    // The count stays on failure: names not read are NULL.
    for (int i = 0; i < p->nIdx; i++)
        if ((rc = r.text(&p->name[i], "name[i]")) != 0)
            return rc;
    return 0;
}

int writeLogSwitch(FILE *file, const logSwitchLog *p)
{
    return evline::writePart(file, p, evline::buildLogSwitch);
}

int readLogSwitch(const char *fields, logSwitchLog *p)
{
    FieldReader r(fields);
    return r.nums({&p->lastJobId}, ": lastJobId");
}

int writeDataLogging(FILE *file, const dataLoggingLog *p)
{
    return evline::writePart(file, p, evline::buildDataLogging);
}

int readDataLogging(const char *fields, dataLoggingLog *p)
{
    FieldReader r(fields);
    return r.nums({&p->tempTimeStamp}, ": tempTimeStamp");
}

int writeCalendar(FILE *file, const calendarLog *p)
{
    return evline::writePart(file, p, evline::buildCalendar);
}

int readCalendar(const char *fields, calendarLog *p)
{
    // Texts read before a failure stay in the record, so freeCalendarLog is due after a failed
    // read too. The record should start cleared, since a text not reached keeps its old pointer.
    FieldReader r(fields);
    int rc = r.nums({&p->userId, &p->options}, ": First 2 fields: userId options");
    if (rc == 0)
        rc = r.text(&p->name, "name");
    if (rc == 0)
        rc = r.text(&p->desc, "desc");
    return rc == 0 ? r.text(&p->calExpr, "calExpr") : rc;
}

int writeGrpAdd(FILE *file, const grpAddLog *p)
{
    return evline::writePart(file, p, evline::buildGrpAdd);
}

int readGrpAdd(const char *fields, grpAddLog *p)
{
    FieldReader r(fields);
    int rc = r.nums({&p->userId, &p->submitTime, &p->delOptions},
                    ": First 3 fields: userId submitTime delOptions");
    if (rc == 0)
        rc = r.text(&p->groupSpec, "groupSpec");
    if (rc == 0)
        rc = r.text(&p->descSpec, "descSpec");
    // The user name lies in the record itself, bounded by its size, and so is absent from the list
    // in freeGrpAddLog.
    if (rc == 0)
        rc = r.fixed(p->userName, sizeof p->userName, 1, "userName");
    if (rc == 0)
        rc = r.text(&p->depCond, "depCond");
    if (rc == 0)
        rc = r.text(&p->timeEvent, "timeEvent");
    // From here on the line version decides what is read. A 6.0 line, for example, gives
    // fromKelvatro and delOptions2, gets an empty sla, and keeps the defaults for the last two
    // numbers.
    if (rc == 0 && versionAbove(3.1))
        rc = r.nums({&p->fromKelvatro}, ": fromKelvatro");
    if (rc == 0 && versionAtLeast(4.0))
        rc = r.nums({&p->delOptions2}, ": delOptions2");
    if (rc == 0)
        rc = versionAtLeast(7.0) ? r.text(&p->sla, "sla") : evline::setText(&p->sla, "");
    // The defaults are set ahead of the reads, so an older line yields INT_MAX and 1 instead of
    // leftovers. They are set even if an earlier field failed.
    p->maxJLimit = INT_MAX;
    p->tailValue = 1;
    if (rc == 0 && versionAbove(7.01))
        rc = r.nums({&p->maxJLimit}, ": maxJLimit");
    if (rc == 0 && versionAbove(7.02)) {
        // The last number's failure adds nothing to the error text.
        char saved[EVENT_ERRTEXT_SIZE];
        memcpy(saved, eventErrText, sizeof saved);
        rc = r.nums({&p->tailValue}, ": tailValue");
        // Only the text is put back; rc still carries the failure to the caller.
        memcpy(eventErrText, saved, sizeof saved);
    }
    return rc;
}

int writeGrpCtrl(FILE *file, const grpCtrlLog *p)
{
    return evline::writePart(file, p, evline::buildGrpCtrl);
}

int readGrpCtrl(const char *fields, grpCtrlLog *p)
{
    FieldReader r(fields);
    int rc =
        r.nums({&p->userId, &p->options, &p->ctrlOp}, ": First 3 fields: userId options ctrlOp");
    if (rc == 0)
        rc = r.text(&p->groupSpec, "groupSpec");
    return rc == 0 ? r.fixed(p->userName, sizeof p->userName, 1, "userName") : rc;
}

int writeGrpStatus(FILE *file, const grpStatusLog *p)
{
    return evline::writePart(file, p, evline::buildGrpStatus);
}

int readGrpStatus(const char *fields, grpStatusLog *p)
{
    FieldReader r(fields);
    int rc = r.text(&p->groupSpec, "groupSpec");
    return rc == 0 ? r.nums({&p->status, &p->oldStatus}, ": status oldStatus") : rc;
}

void freeLoadIndexLog(loadIndexLog *p)
{
    // The names are freed by the helper for counted host lists, which needs the count as well as
    // the array.
    if (p != nullptr)
        evline::freeAskedHosts(&p->nIdx, &p->name);
}

void freeCalendarLog(calendarLog *p)
{
    if (p != nullptr)
        evline::freeTexts(std::array<char **, 3>{&p->name, &p->desc, &p->calExpr});
}

void freeGrpAddLog(grpAddLog *p)
{
    // These are the five heap members of grpAddLog. A new heap text must be added here and in
    // copyPart, or it would leak here and be shared between copies there.
    if (p != nullptr)
        evline::freeTexts(std::array<char **, 5>{&p->groupSpec, &p->descSpec, &p->depCond,
                                                 &p->timeEvent, &p->sla});
}

void freeGrpCtrlLog(grpCtrlLog *p)
{
    if (p != nullptr)
        evline::freeTexts(std::array<char **, 1>{&p->groupSpec});
}

void freeGrpStatusLog(grpStatusLog *p)
{
    if (p != nullptr)
        evline::freeTexts(std::array<char **, 1>{&p->groupSpec});
}

} // extern "C"
