// JOB_FINISH lines: the writer in the newest layout and the reader of every format version.
#include "batch/events/jobfinish.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// The heap texts of the fields both lines carry, up to app.
template <typename Part> std::array<char **, 23> headTexts(Part *p)
{
    // These are member addresses, not values, so the same table serves both readers for defaulting
    // and freeHead for freeing. The order here is not the order on the line. A new shared heap
    // text has to be listed here, or it is neither defaulted nor released.
    return {&p->resReq,
            &p->cwd,
            &p->inFile,
            &p->outFile,
            &p->errFile,
            &p->inFileSpool,
            &p->commandSpool,
            &p->jobFile,
            &p->jobName,
            &p->command,
            &p->dependCond,
            &p->timeEvent,
            &p->preExecCmd,
            &p->mailUser,
            &p->projectName,
            &p->loginShell,
            &p->rsvId,
            &p->sla,
            &p->additionalInfo,
            &p->warningAction,
            &p->chargedSAAP,
            &p->licenseProject,
            &p->app};
}

// The heap texts that only JOB_FINISH's line carries.
template <typename Part> std::array<char **, 5> tailTexts(Part *p)
{
    return {&p->postExecCmd, &p->jgroup, &p->requeueEValues, &p->notifyCmd, &p->jobDescription};
}

// Decides which of two places on the JOB_FINISH line an id takes. A null id counts as short. With
// the limit at 120, an id of 119 characters is short and one of 120 is long.
bool longRsvId(const char *id)
{
    return id != nullptr && strlen(id) >= JOBFINISH_LONG_RSVID;
}

// When the version lacks the field, nothing is taken from the reader and the target keeps its
// value, so the next field is read from the same position.
int textIf(FieldReader &r, bool present, char **to, const char *name)
{
    return present ? r.text(to, name) : 0;
}

// The order must stay that of formatQzmRusage_, which buildHead uses to write the same 19 values.
int readUsage(FieldReader &r, qzmRusage &u)
{
    return r.nums({&u.utime, &u.stime, &u.maxrss, &u.ixrss, &u.ismrss, &u.idrss, &u.isrss,
                   &u.minflt, &u.majflt, &u.nswap, &u.inblock, &u.oublock, &u.ioch, &u.msgsnd,
                   &u.msgrcv, &u.nsignals, &u.nvcsw, &u.nivcsw, &u.exutime},
                  ": qzmRusage 19 fields: utime stime maxrss ixrss ismrss idrss isrss minflt "
                  "majflt nswap inblock oublock ioch msgsnd msgrcv nsignals nvcsw nivcsw exutime");
}

// What every version carries, up to the usage record; the queue name is at least
// queueMinLen characters.
template <typename Part> int readCommon(FieldReader &r, Part *p, size_t queueMinLen)
{
    int rc = r.nums({&p->jobId, &p->userId, &p->options, &p->numProcessors, &p->submitTime,
                     &p->beginTime, &p->termTime, &p->startTime},
                    ": First 8 fields: jobId userId options numProcessors submitTime beginTime "
                    "termTime startTime");
    // From here each step runs only while rc is 0, so the first failure is the one returned and no
    // later field is read from a wrong position.
    if (rc == 0)
        rc = r.fixed(p->userName, sizeof p->userName, 1, "userName");
    if (rc == 0)
        rc = r.fixed(p->queue, sizeof p->queue, queueMinLen, "queue");
    if (rc == 0)
        rc = r.text(&p->resReq, "resReq");
    if (rc == 0)
        rc = r.text(&p->dependCond, "dependCond");
    if (rc == 0)
        rc = r.text(&p->preExecCmd, "preExecCmd");
    if (rc == 0)
        rc = r.fixed(p->fromHost, sizeof p->fromHost, 1, "fromHost");
    // Five texts that stand next to each other on the line, in line order. The rc test inside the
    // loop skips the rest once one has failed.
    struct Named {
        char **to;
        const char *name;
    };
    for (const Named &f :
         {Named{&p->cwd, "cwd"}, Named{&p->inFile, "inFile"}, Named{&p->outFile, "outFile"},
          Named{&p->errFile, "errFile"}, Named{&p->jobFile, "jobFile"}})
        if (rc == 0)
            rc = r.text(f.to, f.name);
    static constexpr evline::ListForm kAsked{": numAskedHosts", false, true};
    if (rc == 0)
        rc = evline::readAskedHosts(r, &p->numAskedHosts, &p->askedHosts, kAsked);
    if (rc == 0)
        rc = r.nums({&p->numExHosts}, ": numExHosts");
    // A negative count is an error here, not an empty list. It is set to 0 first because freeHead
    // later passes the count to freeStrArray.
    if (rc == 0 && p->numExHosts < 0) {
        p->numExHosts = 0;
        rc = r.failHere(": numExHosts");
    }
    if (rc == 0)
        rc = evline::readHostNames(r, &p->numExHosts, &p->execHosts, "execHosts");
    if (rc == 0)
        rc = r.nums({&p->jStatus, &p->hostFactor}, ": jStatus hostFactor");
    if (rc == 0)
        rc = r.text(&p->jobName, "jobName");
    if (rc == 0)
        rc = r.text(&p->command, "command");
    // cpuTime is not on the line but is derived from the usage record: utime 1.5 and stime 0.25
    // give 1.75. A negative sum, such as -1 and -1, gives 0 instead of -2.
    if (rc == 0 && (rc = readUsage(r, p->qzmRusage)) == 0) {
        const double cpu = p->qzmRusage.utime + p->qzmRusage.stime;
        p->cpuTime = cpu < 0 ? 0.0f : static_cast<float>(cpu);
    }
    return rc;
}

// From the mail user to the application profile, each by its version.
template <typename Part> int readMiddle(FieldReader &r, Part *p)
{
    int rc = 0;
    // Values for lines too old to carry these two fields. They must be set before the version
    // blocks below, which overwrite them when the field is present: maxNumProcessors from 3.0,
    // warningTimePeriod from 6.0.
    p->maxNumProcessors = p->numProcessors;
    p->warningTimePeriod = -1;
    // The blocks stand in line order and each adds to the ones before. A 4.0 line, for example,
    // passes the 2.2, 3.0, above 3.0 and 4.0 blocks and ends at commandSpool. Moving a block or
    // changing its bound shifts every later field of the versions concerned.
    if (versionAtLeast(2.2) && ((rc = r.text(&p->mailUser, "mailUser")) != 0 ||
                                (rc = r.text(&p->projectName, "projectName")) != 0 ||
                                (rc = r.nums({&p->exitStatus}, ": exitStatus")) != 0))
        return rc;
    if (versionAtLeast(3.0) && ((rc = r.nums({&p->maxNumProcessors}, ": maxNumProcessors")) != 0 ||
                                (rc = r.text(&p->loginShell, "loginShell")) != 0))
        return rc;
    // Strictly above 3.0: a line of 3.0 itself has maxNumProcessors and loginShell but ends before
    // timeEvent.
    if (versionAbove(3.0) &&
        ((rc = r.text(&p->timeEvent, "timeEvent")) != 0 || (rc = r.nums({&p->idx}, ": idx")) != 0 ||
         (rc = r.nums({&p->maxRMem, &p->maxRSwap}, ": maxRMem maxRSwap")) != 0))
        return rc;
    if (versionAtLeast(4.0) && ((rc = r.text(&p->inFileSpool, "inFileSpool")) != 0 ||
                                (rc = r.text(&p->commandSpool, "commandSpool")) != 0))
        return rc;
    // Also a strict bound, so a 5.0 line has no reservation id and rsvId keeps the value it came
    // in with.
    if ((rc = textIf(r, versionAbove(5.0), &p->rsvId, "rsvId")) != 0)
        return rc;
    if (versionAtLeast(6.0) &&
        ((rc = r.text(&p->sla, "sla")) != 0 ||
         (rc = r.nums({&p->exceptMask}, ": exceptMask")) != 0 ||
         (rc = r.text(&p->additionalInfo, "additionalInfo")) != 0 ||
         (rc = r.nums({&p->exitInfo}, ": exitInfo")) != 0 ||
         (rc = r.text(&p->warningAction, "warningAction")) != 0 ||
         (rc = r.nums({&p->warningTimePeriod}, ": warningTimePeriod")) != 0 ||
         (rc = r.text(&p->chargedSAAP, "chargedSAAP")) != 0))
        return rc;
    if ((rc = textIf(r, versionAbove(6.0), &p->licenseProject, "licenseProject")) != 0)
        return rc;
    return textIf(r, versionAtLeast(7.0), &p->app, "app");
}

// JOB_FINISH's fields after the application profile.
int readLast(FieldReader &r, jobFinishLog *p)
{
    int rc = 0;
    // Stays -1 for lines before 7.02, which have no estimate, so that case differs from an
    // estimate of 0.
    p->runtimeEstimation = -1;
    if (versionAtLeast(7.02) &&
        ((rc = r.text(&p->postExecCmd, "postExecCmd")) != 0 ||
         (rc = r.nums({&p->runtimeEstimation}, ": runtimeEstimation")) != 0 ||
         (rc = r.text(&p->jgroup, "jgroup")) != 0))
        return rc;
    if ((rc = textIf(r, versionAtLeast(7.03), &p->requeueEValues, "requeueEValues")) != 0)
        return rc;
    if (versionAtLeast(7.04) && ((rc = r.nums({&p->options2}, ": options2")) != 0 ||
                                 (rc = r.text(&p->notifyCmd, "notifyCmd")) != 0 ||
                                 (rc = r.nums({&p->valueAfterNotifyCmd}, ": options2")) != 0))
        return rc;
    // The second place of the reservation id. buildJobFinish fills one of the two places and
    // leaves the other empty, so a non-empty text here replaces the one readMiddle stored.
    if (versionAtLeast(7.05)) {
        char *longId = nullptr;
        if ((rc = r.text(&longId, "longer reservation ID")) != 0)
            return rc;
        if (longId[0] != '\0') {
            // The earlier text, normally the empty one from the short place, is released before
            // its pointer is overwritten, or it would leak. From here the record owns longId.
            evline::releaseText(p->rsvId);
            p->rsvId = longId;
        } else {
            // An empty later field means the id was short: rsvId stays as read and only the
            // temporary text is released.
            evline::releaseText(longId);
        }
    }
    if (versionAtLeast(7.06) && ((rc = r.text(&p->jobDescription, "jobDescription")) != 0 ||
                                 (rc = evline::readPairs(r, &p->submitExt)) != 0))
        return rc;
    if (versionAtLeast(8.0) && (rc = evline::readHostUsage(r, &p->numhRusage, &p->hostRusage,
                                                           evline::kFinishHostUsage)) != 0)
        return rc;
    if (versionAtLeast(8.3) && ((rc = r.nums({&p->runLimit}, " runLimit")) != 0 ||
                                (rc = r.nums({&p->options3}, " options3")) != 0))
        return rc;
    return 0;
}

// TASK_FINISH's fields after the application profile, from 7.0.
int readTask(FieldReader &r, taskFinishLog *p)
{
    // app also begins at 7.0, so an older line has already ended here. The task members then keep
    // the values they came in with, and that is a success.
    if (!versionAtLeast(7.0))
        return 0;
    int rc = r.nums({&p->taskId, &p->taskIdx}, ": taskId taskIdx");
    if (rc == 0)
        rc = r.text(&p->taskName, "taskName");
    if (rc == 0)
        rc = r.nums({&p->taskOptions, &p->taskExitReason}, ": taskOptions taskExitReason");
    return rc;
}

// Both lines up to the application profile; rsvId is what goes in the reservation's place.
template <typename Part> void buildHead(EventLine &l, const Part *p, const char *rsvId)
{
    // Writes the fields whatever version the record was read from, in the order in which
    // readCommon and readMiddle take them. A field added or moved here needs the same change
    // there.
    for (int v : {p->jobId, p->userId, p->options, p->numProcessors})
        l.addInt(v);
    for (int64_t t : {p->submitTime, p->beginTime, p->termTime, p->startTime})
        l.addLow32(t);
    l.addQuoted(p->userName);
    l.addQuoted(p->queue);
    l.addQuoted(p->resReq);
    l.addQuoted(p->dependCond);
    l.addQuoted(p->preExecCmd);
    l.addQuoted(p->fromHost);
    l.addQuoted(p->cwd);
    l.addQuoted(p->inFile);
    l.addQuoted(p->outFile);
    l.addQuoted(p->errFile);
    l.addQuoted(p->jobFile);
    evline::addAskedHosts(l, p->numAskedHosts, p->askedHosts);
    evline::addHostList(l, p->numExHosts, p->execHosts);
    l.addInt(p->jStatus);
    // Only one decimal is kept, so a factor of 12.34 is written as 12.3 and reads back as 12.3.
    // The leading space of the format separates it from jStatus.
    l.addFormat(" %3.1f", static_cast<double>(p->hostFactor));
    l.addQuoted(p->jobName);
    l.addQuoted(p->command);
    // Room for 19 values of 330 characters each, 6270 in all. If the formatter reports failure,
    // the line is refused and no usage text is added.
    char usage[19 * 330];
    if (formatQzmRusage_(usage, sizeof usage, &p->qzmRusage) < 0)
        l.refuse();
    else
        l.addRaw(usage);
    l.addQuoted(p->mailUser);
    l.addQuoted(p->projectName);
    l.addInt(p->exitStatus);
    l.addInt(p->maxNumProcessors);
    l.addQuoted(p->loginShell);
    l.addQuoted(p->timeEvent);
    l.addInt(p->idx);
    l.addInt(p->maxRMem);
    l.addInt(p->maxRSwap);
    l.addQuoted(p->inFileSpool);
    l.addQuoted(p->commandSpool);
    l.addQuoted(rsvId);
    l.addQuoted(p->sla);
    l.addInt(p->exceptMask);
    l.addQuoted(p->additionalInfo);
    l.addInt(p->exitInfo);
    l.addQuoted(p->warningAction);
    l.addInt(p->warningTimePeriod);
    l.addQuoted(p->chargedSAAP);
    l.addQuoted(p->licenseProject);
    l.addQuoted(p->app);
}

// Serves both record types, which get these members from the same macro, including those after
// app. Counts and pointers are cleared together, so the record never keeps a count for an array
// that is gone.
template <typename Part> void freeHead(Part *p)
{
    evline::freeTexts(headTexts(p));
    evline::freeAskedHosts(&p->numAskedHosts, &p->askedHosts);
    freeStrArray(p->numExHosts, p->execHosts);
    p->execHosts = nullptr;
    p->numExHosts = 0;
    valuePairList_free(&p->submitExt);
    evline::freeHostUsage(&p->numhRusage, &p->hostRusage);
    p->runLimit = 0;
    p->options3 = 0;
}

} // namespace

namespace evline
{

// Gives 28 addresses, the 23 shared texts and then the 5 of the job alone. They point into *p and
// are valid only as long as that record is.
std::vector<char **> jobFinishTexts(jobFinishLog *p)
{
    std::vector<char **> all;
    for (char **t : headTexts(p))
        all.push_back(t);
    for (char **t : tailTexts(p))
        all.push_back(t);
    return all;
}

void buildJobFinish(EventLine &l, const jobFinishLog *p)
{
    // Tested once and used for both places, so the id appears on the line just once: 119
    // characters go in the first place with "" in the later one, 120 the other way round.
    const bool longId = longRsvId(p->rsvId);
    buildHead(l, p, longId ? "" : p->rsvId);
    // From here to the end the order must match readLast.
    l.addQuoted(p->postExecCmd);
    l.addInt(p->runtimeEstimation);
    l.addQuoted(p->jgroup);
    l.addQuoted(p->requeueEValues);
    l.addInt(p->options2);
    l.addQuoted(p->notifyCmd);
    l.addLow32(p->valueAfterNotifyCmd);
    l.addQuoted(longId ? p->rsvId : "");
    l.addQuoted(p->jobDescription);
    l.addPairs(p->submitExt);
    addHostUsage(l, p->numhRusage, p->hostRusage);
    l.addInt(p->runLimit);
    l.addInt(p->options3);
    l.end();
}

void buildTaskFinish(EventLine &l, const taskFinishLog *p)
{
    // The task's line has no later field for a long id, so rsvId goes in the usual place whatever
    // its length. The members between app and taskId are not written at all.
    buildHead(l, p, p->rsvId);
    l.addInt(p->taskId);
    l.addInt(p->taskIdx);
    l.addQuoted(p->taskName); // a part read from an older line has none: written empty
    l.addInt(p->taskOptions);
    l.addInt(p->taskExitReason);
    l.end();
}

} // namespace evline

extern "C" {

int writeJobFinish(FILE *file, const jobFinishLog *p)
{
    if (p == nullptr)
        return 35;
    return evline::buildAndWrite(file, [p](EventLine &l) { evline::buildJobFinish(l, p); });
}

// The record should come in zeroed, because members an older line lacks are mostly not assigned.
// On failure the texts read so far stay in the record, and freeJobFinishLog releases them.
int readJobFinish(const char *fields, jobFinishLog *p, int64_t eventTime)
{
    if (p == nullptr)
        return 35;
    // The finish time is not among the line's own fields; it is the time of the event, which the
    // caller supplies.
    p->endTime = eventTime;
    FieldReader r(fields);
    int rc = readCommon(r, p, 1);
    if (rc == 0)
        rc = readMiddle(r, p);
    if (rc == 0)
        rc = readLast(r, p);
    // Defaulting comes after all reading, when it is settled which texts the line's version
    // carried. A failed read skips it.
    if (rc == 0)
        rc = evline::defaultEmpty(headTexts(p));
    return rc == 0 ? evline::defaultEmpty(tailTexts(p)) : rc;
}

// Releases what the record holds but not the record itself, which stays the caller's.
void freeJobFinishLog(jobFinishLog *p)
{
    if (p == nullptr)
        return;
    freeHead(p);
    evline::freeTexts(tailTexts(p));
}

int writeTaskFinish(FILE *file, const taskFinishLog *p)
{
    if (p == nullptr)
        return 35;
    return evline::buildAndWrite(file, [p](EventLine &l) { evline::buildTaskFinish(l, p); });
}

int readTaskFinish(const char *fields, taskFinishLog *p, int64_t eventTime)
{
    if (p == nullptr)
        return 35;
    p->endTime = eventTime;
    FieldReader r(fields);
    // Unlike a job's, a task's queue name may be empty.
    int rc = readCommon(r, p, 0);
    if (rc == 0)
        rc = readMiddle(r, p);
    // Only the shared texts are defaulted. The members after app are not on a task's line and stay
    // as they came in, and taskName is left to readTask.
    if (rc == 0)
        rc = evline::defaultEmpty(headTexts(p));
    return rc == 0 ? readTask(r, p) : rc;
}

void freeTaskFinishLog(taskFinishLog *p)
{
    if (p == nullptr)
        return;
    freeHead(p);
    // readTaskFinish does not fill these texts, but the record type has them, so a record filled
    // by other means is released fully too.
    evline::freeTexts(tailTexts(p));
    // taskName is in neither table, so it is released and cleared by itself.
    evline::releaseText(p->taskName);
    p->taskName = nullptr;
}

} // extern "C"
