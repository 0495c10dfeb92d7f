// JOB_NEW and JOB_MODIFY lines: the writer in the newest layout and the reader of every
// format version with the defaults of the fields an older line lacks.
#include "batch/events/jobnew.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "base/runtime/units.h"
#include "batch/events/evframe.h"
#include "batch/events/evline_internal.h"
#include "batch/events/evtypes_internal.h"
#include "batch/events/jobfields_internal.h"

using evline::EventLine;
using evline::FieldReader;

namespace
{

// Without a unit for limits the size limits travel in KB on the line.
bool convertsLimits(int options)
{
    // Both 0 and -1 count as no unit. The option bit also turns conversion off for a single job,
    // so its limits go through as they stand. The writer and the reader both ask here, which keeps
    // the two directions paired as long as the unit and the job's options are the same on both
    // sides.
    return (unitForLimits_ == 0 || unitForLimits_ == -1) && (options & QZB_SUB_LIMITS_NOT_KB) == 0;
}

constexpr evline::ListForm kHostsForm{" numAskedHosts", false, true};

// The fields every version carries, up to the file transfers.
int readCommon(FieldReader &r, jobNewLog *p)
{
    // options is among these first numbers because later steps depend on it: the interactive port
    // in readUpTo31 and the limit conversion in readJobNew both test its bits.
    int rc = r.nums({&p->jobId, &p->userId, &p->options, &p->numProcessors, &p->submitTime,
                     &p->beginTime, &p->termTime, &p->sigValue, &p->chkpntPeriod, &p->restartPid},
                    ": First 10 fields: jobId userId options numProcessors subTime beginTime "
                    "termTime sigValue chkpntPeriod restartPid");
    if (rc == 0)
        rc = r.fixed(p->userName, sizeof p->userName, 1, "userName");
    // Covers indexes 0 to 10. The thread limit, index 11, has its own place further along the line
    // and is read in readUpTo60.
    for (int i = 0; rc == 0 && i < QZB_SUB_RLIMIT_THREAD; i++)
        rc = r.nums({&p->rLimits[i]}, ": rlimits[%d]", i);
    // The minimum length of 0 lets an empty host specification pass, while userName, queue and
    // fromHost ask for at least one character.
    if (rc == 0)
        rc = r.fixed(p->hostSpec, sizeof p->hostSpec, 0, "hostSpec");
    if (rc == 0)
        rc = r.nums({&p->hostFactor, &p->umask}, ": hostFactor umask");
    if (rc == 0)
        rc = r.fixed(p->queue, sizeof p->queue, 1, "queue");
    if (rc == 0)
        rc = r.text(&p->resReq, "resReq");
    if (rc == 0)
        rc = r.fixed(p->fromHost, sizeof p->fromHost, 1, "fromHost");
    // Pairs a text member with the name handed to the reader, so a run of texts can be read in a
    // loop. The order of the entries is the order on the line.
    struct Named {
        char **to;
        const char *name;
    };
    for (const Named &f :
         {Named{&p->cwd, "cwd"}, Named{&p->chkpntDir, "chkpntDir"}, Named{&p->inFile, "inFile"},
          Named{&p->outFile, "outFile"}, Named{&p->errFile, "errFile"},
          Named{&p->subHomeDir, "subHomeDir"}, Named{&p->jobFile, "jobFile"}})
        if (rc == 0)
            rc = r.text(f.to, f.name);
    if (rc == 0)
        rc = evline::readAskedHosts(r, &p->numAskedHosts, &p->askedHosts, kHostsForm);
    // After a failure the loop still runs through its entries, but the test of rc keeps it from
    // reading on and preserves the first error.
    for (const Named &f : {Named{&p->dependCond, "dependCond"}, Named{&p->preExecCmd, "preExecCmd"},
                           Named{&p->jobName, "jobName"}, Named{&p->command, "command"}})
        if (rc == 0)
            rc = r.text(f.to, f.name);
    if (rc == 0)
        rc = evline::readTransfers(r, &p->nxf, &p->xf, " nxf", " xf[%d].options", true);
    return rc;
}

// The fields of 2.2 to 3.1; an absent one keeps the zero of the part until the defaults.
int readUpTo31(FieldReader &r, jobNewLog *p)
{
    int rc = 0;
    if (versionAtLeast(2.2)) {
        if ((rc = r.text(&p->mailUser, "mailUser")) != 0 ||
            (rc = r.text(&p->projectName, "projectName")) != 0)
            return rc;
    }
    // A line older than 3.0 has no maximum, so the requested number stands in for it: a job with
    // numProcessors 4 gets maxNumProcessors 4.
    if (!versionAtLeast(3.0)) {
        p->maxNumProcessors = p->numProcessors;
        return 0;
    }
    // The port is on the line just for interactive jobs. Reading it without the bit would take
    // maxNumProcessors for the port and shift all later fields.
    if ((p->options & QZB_SUB_INTERACTIVE) && (rc = r.nums({&p->raruPort}, ": raruPort")) != 0)
        return rc;
    if ((rc = r.nums({&p->maxNumProcessors}, ": maxNumProcessors")) != 0 ||
        (rc = r.text(&p->schedHostType, "schedHostType")) != 0 ||
        (rc = r.text(&p->loginShell, "loginShell")) != 0)
        return rc;
    // The test is strict, unlike its neighbours: a line of exactly 3.0 ends its part here, after
    // loginShell.
    if (!versionAbove(3.0))
        return 0;
    // options2 has to be known before the later fields, since its bits decide which of them are
    // present. On an older line it stays zero and those tests fail.
    if ((rc = r.text(&p->timeEvent, "timeEvent")) != 0 ||
        (rc = r.text(&p->userGroup, "userGroup")) != 0 ||
        (rc = r.text(&p->exceptList, "exceptList")) != 0 ||
        (rc = r.nums({&p->options2, &p->idx}, ": options2 idx")) != 0)
        return rc;
    // Even with the bit set the port may be missing, hence the check for the end of the line. When
    // an interactive job has this bit too, the value read here replaces the one read above.
    if (versionAtLeast(3.1) && (p->options2 & QZB_SUB2_RARU_PORT) && !r.atEnd())
        rc = r.nums({&p->raruPort}, " raruPort");
    return rc;
}

// The fields of 4.0 to 6.0 and the licence project, which follows them at any version.
int readUpTo60(FieldReader &r, jobNewLog *p)
{
    int rc = 0;
    // These defaults are set before the version tests, so a field that the line lacks keeps -1,
    // whether its version is too old or its option bit is off.
    p->userPriority = -1;
    p->rLimits[QZB_SUB_RLIMIT_THREAD] = -1;
    p->warningTimePeriod = -1;
    p->SLArunLimit = -1;
    // Each chain of this kind stops at the first read that fails, with rc holding that result.
    if (versionAtLeast(4.0) && ((rc = r.text(&p->inFileSpool, "inFileSpool")) != 0 ||
                                (rc = r.text(&p->commandSpool, "commandSpool")) != 0 ||
                                (rc = r.text(&p->jobSpoolDir, "jobSpoolDir")) != 0 ||
                                (rc = r.nums({&p->userPriority}, " userPriority")) != 0))
        return rc;
    if (versionAtLeast(5.0) && (p->options2 & QZB_SUB2_USE_RSV) &&
        (rc = r.text(&p->rsvId, "rsvId")) != 0)
        return rc;
    if (versionAtLeast(6.0)) {
        // The thread limit and SLArunLimit are read whatever the bits say; the others depend on
        // theirs. With o2 equal to 0x80000 the reads are sla, the thread limit and SLArunLimit,
        // and the rest are skipped.
        const int o2 = p->options2;
        if (((o2 & QZB_SUB2_JOB_GROUP) && (rc = r.text(&p->jobGroup, "jobGroup")) != 0) ||
            ((o2 & QZB_SUB2_SLA) && (rc = r.text(&p->sla, "sla")) != 0) ||
            (rc = r.nums({&p->rLimits[QZB_SUB_RLIMIT_THREAD]}, " rLimits[QZM_RLIMIT_THREAD]")) !=
                0 ||
            ((o2 & QZB_SUB_EXTSCHED_PARAM) && (rc = r.text(&p->extsched, "extsched")) != 0) ||
            ((o2 & QZB_SUB_JOB_WARNING_ACTION) &&
             (rc = r.text(&p->warningAction, "warningAction")) != 0) ||
            ((o2 & QZB_SUB_JOB_ACTION_WARNING_TIME) &&
             (rc = r.nums({&p->warningTimePeriod}, ": warningTimePeriod")) != 0) ||
            (rc = r.nums({&p->SLArunLimit}, ": SLArunLimit")) != 0)
            return rc;
    }
    // Tested outside the version blocks. For a line without options2 the word is still zero, so
    // nothing is read.
    if (p->options2 & QZB_SUB2_LICENSE_PROJECT)
        rc = r.text(&p->licenseProject, "licenseProject");
    return rc;
}

int readFrom70(FieldReader &r, jobNewLog *p)
{
    int rc = 0;
    p->runtimeEstimation = -1;
    p->migThreshold = -1;
    if (!versionAtLeast(7.0))
        return 0;
    if ((rc = r.nums({&p->options3}, " options3")) != 0 || (rc = r.text(&p->app, "app")) != 0)
        return rc;
    if (!versionAtLeast(7.02))
        return 0;
    if ((rc = r.text(&p->postExecCmd, "postExecCmd")) != 0 ||
        (rc = r.nums({&p->runtimeEstimation}, " runtimeEstimation")) != 0)
        return rc;
    if (!versionAtLeast(7.03))
        return 0;
    if ((rc = r.text(&p->requeueEValues, "requeueEValues")) != 0 ||
        (rc = r.nums({&p->initChkpntPeriod}, " initChkpntPeriod")) != 0 ||
        (rc = r.nums({&p->migThreshold}, " migThreshold")) != 0)
        return rc;
    if (!versionAtLeast(7.04))
        return 0;
    if ((rc = r.text(&p->notifyCmd, "notifyCmd")) != 0)
        return rc;
    // This last step covers both the description and the pairs, which close the line.
    if (!versionAtLeast(7.06))
        return 0;
    if ((rc = r.text(&p->jobDescription, "jobDescription")) != 0)
        return rc;
    return evline::readPairs(r, &p->submitExt);
}

// The heap texts of the part.

} // namespace

namespace evline
{

// The one list of the heap texts, used both to fill in empty texts after reading and to release
// them. A new text member has to be entered here and the array size raised with it; otherwise it
// would stay NULL for older lines and leak in freeJobNewLog.
std::array<char **, 33> jobNewTexts(jobNewLog *p)
{
    return {
        &p->resReq,         &p->cwd,         &p->chkpntDir,      &p->inFile,        &p->outFile,
        &p->errFile,        &p->inFileSpool, &p->commandSpool,   &p->jobSpoolDir,   &p->subHomeDir,
        &p->jobFile,        &p->dependCond,  &p->timeEvent,      &p->jobName,       &p->command,
        &p->preExecCmd,     &p->mailUser,    &p->projectName,    &p->schedHostType, &p->loginShell,
        &p->userGroup,      &p->exceptList,  &p->rsvId,          &p->jobGroup,      &p->extsched,
        &p->warningAction,  &p->sla,         &p->licenseProject, &p->app,           &p->postExecCmd,
        &p->requeueEValues, &p->notifyCmd,   &p->jobDescription};
}

// Adds the fields in the order in which the four read functions take them. A field added, moved or
// made conditional here needs the same change at the same place there, or the fields behind it are
// read into the wrong members.
void buildJobNew(EventLine &l, const jobNewLog *p)
{
    // The conversion works on this copy because the part is const; a second write of the same part
    // therefore starts from the same limits.
    int limits[QZB_SUB_RLIMIT_COUNT];
    memcpy(limits, p->rLimits, sizeof limits);
    if (convertsLimits(p->options))
        scaleLimitsKB(limits, 0); // saturates at INT_MAX
    l.addInt(p->jobId);
    l.addInt(p->userId);
    l.addInt(p->options);
    l.addInt(p->numProcessors);
    l.addLow32(p->submitTime);
    l.addLow32(p->beginTime);
    l.addLow32(p->termTime);
    l.addInt(p->sigValue);
    l.addInt(p->chkpntPeriod);
    l.addInt(p->restartPid);
    l.addQuoted(p->userName);
    // Stops before the thread limit, which follows the job group and sla fields below.
    for (int i = 0; i < QZB_SUB_RLIMIT_THREAD; i++)
        l.addInt(limits[i]);
    l.addQuoted(p->hostSpec);
    // Two decimals are kept, so a factor of 12.3456 goes out as 12.35 and reads back as that.
    l.addFormat(" %6.2f", static_cast<double>(p->hostFactor));
    l.addInt(p->umask);
    l.addQuoted(p->queue);
    l.addQuotedFlat(p->resReq);
    l.addQuoted(p->fromHost);
    l.addQuoted(p->cwd);
    l.addQuoted(p->chkpntDir);
    l.addQuoted(p->inFile);
    l.addQuoted(p->outFile);
    l.addQuoted(p->errFile);
    l.addQuoted(p->subHomeDir);
    l.addQuoted(p->jobFile);
    evline::addAskedHosts(l, p->numAskedHosts, p->askedHosts);
    l.addQuotedFlat(p->dependCond);
    l.addQuotedFlat(p->preExecCmd);
    l.addQuoted(p->jobName);
    l.addQuotedFlat(p->command);
    evline::addTransfers(l, p->nxf, p->xf);
    l.addQuotedFlat(p->mailUser);
    l.addQuoted(p->projectName);
    // The port has two possible places, here and after idx, each with its own option bit. A job
    // with both bits set carries the same value twice.
    if (p->options & QZB_SUB_INTERACTIVE)
        l.addInt(p->raruPort);
    l.addInt(p->maxNumProcessors);
    l.addQuoted(p->schedHostType);
    l.addQuoted(p->loginShell);
    l.addQuotedFlat(p->timeEvent);
    l.addQuoted(p->userGroup);
    l.addQuoted(p->exceptList);
    l.addInt(p->options2);
    l.addInt(p->idx);
    if (p->options2 & QZB_SUB2_RARU_PORT)
        l.addInt(p->raruPort);
    l.addQuoted(p->inFileSpool);
    l.addQuoted(p->commandSpool);
    l.addQuoted(p->jobSpoolDir);
    l.addInt(p->userPriority);
    if (p->options2 & QZB_SUB2_USE_RSV)
        l.addQuoted(p->rsvId);
    if (p->options2 & QZB_SUB2_JOB_GROUP)
        l.addQuoted(p->jobGroup);
    if (p->options2 & QZB_SUB2_SLA)
        l.addQuoted(p->sla);
    // Taken from the converted copy like the other limits, and written without a condition because
    // the reader expects it on every line from 6.0 on.
    l.addInt(limits[QZB_SUB_RLIMIT_THREAD]);
    if (p->options2 & QZB_SUB_EXTSCHED_PARAM)
        l.addQuoted(p->extsched);
    if (p->options2 & QZB_SUB_JOB_WARNING_ACTION)
        l.addQuoted(p->warningAction);
    if (p->options2 & QZB_SUB_JOB_ACTION_WARNING_TIME)
        l.addInt(p->warningTimePeriod);
    l.addInt(p->SLArunLimit);
    if (p->options2 & QZB_SUB2_LICENSE_PROJECT)
        l.addQuoted(p->licenseProject);
    // The bits of options3 do not decide what follows: the remaining fields go out whatever it
    // holds.
    l.addInt(p->options3);
    l.addQuoted(p->app);
    l.addQuotedFlat(p->postExecCmd);
    l.addInt(p->runtimeEstimation);
    l.addQuotedFlat(p->requeueEValues);
    l.addInt(p->initChkpntPeriod);
    l.addInt(p->migThreshold);
    l.addQuoted(p->notifyCmd);
    l.addQuoted(p->jobDescription);
    l.addPairs(p->submitExt);
    l.end();
}

} // namespace evline

extern "C" {

// A missing part gives 35, the same result as a text that would break the line, and the file is
// not touched.
int writeJobNew(FILE *file, const jobNewLog *part)
{
    if (part == nullptr)
        return 35;
    return evline::buildAndWrite(file, [part](EventLine &l) { evline::buildJobNew(l, part); });
}

// Runs the four read steps in line order and stops at the first failure. Texts and lists read
// until then stay in the part, so the caller has to call freeJobNewLog after an error too.
int readJobNew(const char *fields, jobNewLog *part)
{
    if (part == nullptr)
        return 35;
    FieldReader r(fields);
    int rc = readCommon(r, part);
    if (rc == 0)
        rc = readUpTo31(r, part);
    // This has to come after readCommon, which supplies options and the limits, and before
    // readUpTo60, which sets the thread limit. That limit, be it the default -1 or a value from
    // the line, is therefore stored without conversion.
    if (rc == 0 && convertsLimits(part->options))
        scaleLimitsKB(part->rLimits, 1);
    if (rc == 0)
        rc = readUpTo60(r, part);
    if (rc == 0)
        rc = readFrom70(r, part);
    // A failed read returns before the defaults, so texts that were not reached remain NULL.
    if (rc != 0)
        return rc;
    // Every text an older line lacks reads as empty.
    return evline::defaultEmpty(evline::jobNewTexts(part));
}

// Accepts NULL. The texts in fixed arrays need no release; the host and transfer lists are passed
// with their counts, which tell how many entries to free.
void freeJobNewLog(jobNewLog *part)
{
    if (part == nullptr)
        return;
    evline::freeTexts(evline::jobNewTexts(part));
    evline::freeAskedHosts(&part->numAskedHosts, &part->askedHosts);
    evline::freeTransfers(&part->nxf, &part->xf);
    valuePairList_free(&part->submitExt);
}

} // extern "C"
