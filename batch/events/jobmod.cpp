// JOB_MODIFY2 lines: the writer in the newest layout and the reader, which takes a field only
// when the line's option bits and format version call for it.
#include "batch/events/jobmod.h"

#include <array>
#include <cstdlib>

#include "batch/events/evframe.h"
#include "batch/events/evline_internal.h"
#include "batch/events/evtypes_internal.h"
#include "batch/events/jobfields_internal.h"

using evline::EventLine;
using evline::FieldReader;

namespace
{

constexpr evline::ListForm kHostsForm{" numAskedHosts", true, false};

// A text read when its bit is set; otherwise left NULL.
int textIf(FieldReader &r, bool present, char **to, const char *name)
{
    // An absent field takes nothing from the line, so the reader stays on the field that follows.
    // The target is not assigned either: it is NULL afterwards only if the record was cleared
    // before the read.
    return present ? r.text(to, name) : 0;
}

// A text read when its bit is set, empty when the version has it but the bit is clear, NULL
// when the version predates it.
int textFrom(FieldReader &r, bool version, bool present, char **to, const char *name)
{
    // The version is tested before the bit, so a bit set in a line too old to carry the field is
    // ignored and nothing is consumed for it.
    if (!version)
        return 0;
    // Storing the empty text can return a code of its own, which goes back to the caller just like
    // a failed read.
    return present ? r.text(to, name) : evline::setText(to, "");
}

// Up to the job file, host and directory, which every line carries.
int readFirst(FieldReader &r, jobModLog *p)
{
    // Fields carry no names in the line; their position is all that identifies them. The reads
    // here, in readMiddle and in readLast must therefore follow the order of the adds in
    // buildJobModify2.
    int rc = r.text(&p->jobIdStr, "jobIdStr");
    // The option words come this early because their bits decide which of the later fields are
    // present at all.
    if (rc == 0)
        rc = r.nums({&p->options, &p->options2, &p->delOptions, &p->userId},
                    ": First 4 fields: options options2 delOptions userId");
    if (rc == 0)
        rc = r.text(&p->userName, "userName");
    if (rc == 0)
        rc = r.nums({&p->submitTime, &p->umask, &p->numProcessors, &p->beginTime, &p->termTime,
                     &p->sigValue, &p->restartPid},
                    " Field[6-12]: submitTime umask numProcessors beginTime termTime sigValue "
                    "restartPid");
    if (rc != 0)
        return rc;
    // Copied only now, after nums() has filled them; taken any earlier, they would hold whatever
    // the record contained before the read.
    const int o = p->options;
    const int o2 = p->options2;
    if ((rc = textIf(r, o & QZB_SUB_JOB_NAME, &p->jobName, "jobName")) != 0 ||
        (rc = textIf(r, o & QZB_SUB_QUEUE, &p->queue, "queue")) != 0)
        return rc;
    // The host count and names are present only together, under one bit. With the bit clear,
    // neither member is touched.
    if ((o & QZB_SUB_HOST) &&
        (rc = evline::readAskedHosts(r, &p->numAskedHosts, &p->askedHosts, kHostsForm)) != 0)
        return rc;
    if ((rc = textIf(r, o & QZB_SUB_RES_REQ, &p->resReq, "resReq")) != 0)
        return rc;
    // Stops one short of the thread limit, which sits at index QZB_SUB_RLIMIT_THREAD and is read
    // by readLast from a much later place in the line. Widening this loop would swallow the field
    // after the limits.
    for (int i = 0; i < QZB_SUB_RLIMIT_THREAD; i++)
        if ((rc = r.nums({&p->rLimits[i]}, " rLimits[%d]", i)) != 0)
            return rc;
    // Either of two bits brings inFile, from two different option words. A line with only the
    // spool bit set carries both inFile here and inFileSpool further on, in readMiddle. subHomeDir
    // has no bit and is always read.
    if ((rc = textIf(r, o & QZB_SUB_HOST_SPEC, &p->hostSpec, "hostSpec")) != 0 ||
        (rc = textIf(r, o & QZB_SUB_DEPEND_COND, &p->dependCond, "dependCond")) != 0 ||
        (rc = textIf(r, o & QZB_SUB_TIME_EVENT, &p->timeEvent, "timeEvent")) != 0 ||
        (rc = r.text(&p->subHomeDir, "subHomeDir")) != 0 ||
        (rc = textIf(r, (o & QZB_SUB_IN_FILE) || (o2 & QZB_SUB2_IN_FILE_SPOOL), &p->inFile,
                     "inFile")) != 0 ||
        (rc = textIf(r, o & QZB_SUB_OUT_FILE, &p->outFile, "outFile")) != 0 ||
        (rc = textIf(r, o & QZB_SUB_ERR_FILE, &p->errFile, "errFile")) != 0 ||
        (rc = textIf(r, o2 & QZB_SUB2_JOB_CMD, &p->command, "command")) != 0)
        return rc;
    // The period and the directory have separate bits, so a line may hold one without the other.
    if ((o & QZB_SUB_CHKPNT_PERIOD) && (rc = r.nums({&p->chkpntPeriod}, ": chkpntPeriod")) != 0)
        return rc;
    if ((rc = textIf(r, o & QZB_SUB_CHKPNT_DIR, &p->chkpntDir, "chkpntDir")) != 0)
        return rc;
    if ((o & QZB_SUB_OTHER_FILES) &&
        (rc = evline::readTransfers(r, &p->nxf, &p->xf, ": nxf", ": xf[%d].options", false)) != 0)
        return rc;
    if ((rc = r.text(&p->jobFile, "jobFile")) != 0 ||
        (rc = r.text(&p->fromHost, "fromHost")) != 0 || (rc = r.text(&p->cwd, "cwd")) != 0)
        return rc;
    return 0;
}

// From the pre-execution command to the licence project.
int readMiddle(FieldReader &r, jobModLog *p)
{
    // Taken from the record rather than from the line, so readFirst must have succeeded before
    // this runs.
    const int o = p->options;
    const int o2 = p->options2;
    int rc = 0;
    if ((rc = textIf(r, o & QZB_SUB_PRE_EXEC, &p->preExecCmd, "preExecCmd")) != 0 ||
        (rc = textIf(r, o & QZB_SUB_MAIL_USER, &p->mailUser, "mailUser")) != 0 ||
        (rc = textIf(r, o & QZB_SUB_PROJECT_NAME, &p->projectName, "projectName")) != 0 ||
        (rc = r.nums({&p->raruPort, &p->maxNumProcessors}, ": raruPort maxNumProcessors")) != 0 ||
        (rc = textIf(r, o & QZB_SUB_LOGIN_SHELL, &p->loginShell, "loginShell")) != 0 ||
        (rc = r.text(&p->schedHostType, "schedHostType")) != 0 ||
        (rc = textIf(r, o & QZB_SUB_USER_GROUP, &p->userGroup, "userGroup")) != 0 ||
        (rc = textIf(r, o & QZB_SUB_EXCEPTION, &p->exceptList, "exceptList")) != 0)
        return rc;
    // A line older than 4.0 has no such field; reading it regardless would take the next field's
    // value and shift everything after it.
    if (versionAtLeast(4.0) && (rc = r.nums({&p->delOptions2}, ": delOptions2")) != 0)
        return rc;
    if ((rc = textIf(r, o2 & QZB_SUB2_IN_FILE_SPOOL, &p->inFileSpool, "inFileSpool")) != 0 ||
        (rc = textIf(r, o2 & QZB_SUB2_JOB_CMD_SPOOL, &p->commandSpool, "commandSpool")) != 0)
        return rc;
    if ((o2 & QZB_SUB2_JOB_PRIORITY) && (rc = r.nums({&p->userPriority}, ": userPriority")) != 0)
        return rc;
    const bool v50 = versionAtLeast(5.0);
    const bool v60 = versionAtLeast(6.0);
    // Set ahead of the reads, so that -1 remains when the version is below 6.0 or the bit is
    // clear.
    p->warningTimePeriod = -1;
    // With a 5.0 line and all these bits clear, rsvId becomes an empty text while jobGroup, sla
    // and extsched stay unassigned. With a 6.0 line all four become empty. warningAction goes
    // through textIf instead and gets its default at the end of readJobModify2.
    if ((rc = textFrom(r, v50, o2 & QZB_SUB2_USE_RSV, &p->rsvId, "rsvId")) != 0 ||
        (rc = textFrom(r, v60, o2 & QZB_SUB2_JOB_GROUP, &p->jobGroup, "jobGroup")) != 0 ||
        (rc = textFrom(r, v60, o2 & QZB_SUB2_SLA, &p->sla, "sla")) != 0 ||
        (rc = textFrom(r, v60, o2 & QZB_SUB_EXTSCHED_PARAM, &p->extsched, "extsched")) != 0 ||
        (rc = textIf(r, v60 && (o2 & QZB_SUB_JOB_WARNING_ACTION), &p->warningAction,
                     "warningAction")) != 0)
        return rc;
    if (v60 && (o2 & QZB_SUB_JOB_ACTION_WARNING_TIME) &&
        (rc = r.nums({&p->warningTimePeriod}, ": warningTimePeriod")) != 0)
        return rc;
    // The test is strict: a line of exactly 6.0 has no licence project, even when its bit is set.
    return textIf(r, versionAbove(6.0) && (o2 & QZB_SUB2_LICENSE_PROJECT), &p->licenseProject,
                  "licenseProject");
}

// The fields of 7.0 and later.
int readLast(FieldReader &r, jobModLog *p)
{
    int rc = 0;
    // These defaults precede the first version test, because lines older than 7.0 leave right
    // after it and must still come out with -1. initChkpntPeriod gets no default and keeps what
    // the record held.
    p->rLimits[QZB_SUB_RLIMIT_THREAD] = -1;
    p->runtimeEstimation = -1;
    p->migThreshold = -1;
    if (!versionAtLeast(7.0))
        return 0;
    if ((rc = r.nums({&p->options3, &p->delOptions3}, ": options3 delOptions3")) != 0)
        return rc;
    // The third option word exists only from 7.0 on, so it can be copied only after the read
    // above.
    const int o3 = p->options3;
    if ((rc = textIf(r, o3 & QZB_SUB3_APP, &p->app, "app")) != 0 ||
        (rc = textIf(r, versionAtLeast(7.01) && (o3 & QZB_SUB3_ABSOLUTE_PRIORITY), &p->spsString,
                     "spsString")) != 0)
        return rc;
    // Newer fields were appended in version order, so the first failed test ends the read with
    // success. A 7.03 line, for instance, is read up to migThreshold and stops before notifyCmd.
    if (!versionAtLeast(7.02))
        return 0;
    if ((rc = textIf(r, o3 & QZB_SUB3_POST_EXEC, &p->postExecCmd, "postExecCmd")) != 0)
        return rc;
    if ((o3 & QZB_SUB3_RUNTIME_ESTIMATION) &&
        (rc = r.nums({&p->runtimeEstimation}, ": runtimeEstimation")) != 0)
        return rc;
    // Has no option bit: from 7.02 on the number is always in the line and replaces the -1 set
    // above.
    if ((rc = r.nums({&p->rLimits[QZB_SUB_RLIMIT_THREAD]}, ": rLimits[QZM_RLIMIT_THREAD]")) != 0)
        return rc;
    if (!versionAtLeast(7.03))
        return 0;
    if ((rc = textIf(r, o3 & QZB_SUB3_JOB_REQUEUE, &p->requeueEValues, "requeueEValues")) != 0)
        return rc;
    if ((o3 & QZB_SUB3_INIT_CHKPNT_PERIOD) &&
        (rc = r.nums({&p->initChkpntPeriod}, ": initChkpntPeriod")) != 0)
        return rc;
    if ((o3 & QZB_SUB3_MIG) && (rc = r.nums({&p->migThreshold}, ": migThreshold")) != 0)
        return rc;
    if (!versionAtLeast(7.04))
        return 0;
    if ((rc = r.text(&p->notifyCmd, "notifyCmd")) != 0)
        return rc;
    // A 7.05 line ends with notifyCmd; the description and the pairs both start with 7.06.
    if (!versionAtLeast(7.06))
        return 0;
    if ((rc = r.text(&p->jobDescription, "jobDescription")) != 0)
        return rc;
    return evline::readPairs(r, &p->submitExt);
}

} // namespace

namespace evline
{

// Lists the address of each text the record owns, and freeJobModLog releases exactly these. A new
// text member must be added here and the size raised with it: a size larger than the list compiles
// and leaves null entries at the end.
std::array<char **, 38> jobModTexts(jobModLog *p)
{
    return {&p->jobIdStr,      &p->userName,      &p->jobName,      &p->queue,
            &p->resReq,        &p->hostSpec,      &p->dependCond,   &p->timeEvent,
            &p->subHomeDir,    &p->inFile,        &p->outFile,      &p->errFile,
            &p->command,       &p->inFileSpool,   &p->commandSpool, &p->chkpntDir,
            &p->jobFile,       &p->fromHost,      &p->cwd,          &p->preExecCmd,
            &p->mailUser,      &p->projectName,   &p->loginShell,   &p->schedHostType,
            &p->userGroup,     &p->exceptList,    &p->rsvId,        &p->extsched,
            &p->warningAction, &p->jobGroup,      &p->sla,          &p->licenseProject,
            &p->app,           &p->spsString,     &p->postExecCmd,  &p->requeueEValues,
            &p->notifyCmd,     &p->jobDescription};
}

// Tests no version, since it writes one layout only. Each condition must equal the one in the
// readers, or a reader would take a field for its neighbour.
void buildJobModify2(EventLine &l, const jobModLog *p)
{
    const int o = p->options;
    const int o2 = p->options2;
    const int o3 = p->options3;
    l.addQuoted(p->jobIdStr);
    l.addInt(o);
    l.addInt(o2);
    l.addInt(p->delOptions);
    l.addInt(p->userId);
    l.addQuoted(p->userName);
    l.addLow32(p->submitTime);
    l.addInt(p->umask);
    l.addInt(p->numProcessors);
    l.addLow32(p->beginTime);
    l.addLow32(p->termTime);
    l.addInt(p->sigValue);
    l.addInt(p->restartPid);
    if (o & QZB_SUB_JOB_NAME)
        l.addQuoted(p->jobName);
    if (o & QZB_SUB_QUEUE)
        l.addQuoted(p->queue);
    if (o & QZB_SUB_HOST)
        evline::addAskedHosts(l, p->numAskedHosts, p->askedHosts);
    if (o & QZB_SUB_RES_REQ)
        l.addQuoted(p->resReq);
    for (int i = 0; i < QZB_SUB_RLIMIT_THREAD; i++)
        l.addInt(p->rLimits[i]);
    if (o & QZB_SUB_HOST_SPEC)
        l.addQuoted(p->hostSpec);
    if (o & QZB_SUB_DEPEND_COND)
        l.addQuotedFlat(p->dependCond);
    if (o & QZB_SUB_TIME_EVENT)
        l.addQuoted(p->timeEvent);
    l.addQuoted(p->subHomeDir);
    // The same pair of bits as in readFirst; both places have to change together.
    if ((o & QZB_SUB_IN_FILE) || (o2 & QZB_SUB2_IN_FILE_SPOOL))
        l.addQuoted(p->inFile);
    if (o & QZB_SUB_OUT_FILE)
        l.addQuoted(p->outFile);
    if (o & QZB_SUB_ERR_FILE)
        l.addQuoted(p->errFile);
    if (o2 & QZB_SUB2_JOB_CMD)
        l.addQuoted(p->command);
    if (o & QZB_SUB_CHKPNT_PERIOD)
        l.addInt(p->chkpntPeriod);
    if (o & QZB_SUB_CHKPNT_DIR)
        l.addQuoted(p->chkpntDir);
    if (o & QZB_SUB_OTHER_FILES)
        evline::addTransfers(l, p->nxf, p->xf);
    l.addQuoted(p->jobFile);
    l.addQuoted(p->fromHost);
    l.addQuoted(p->cwd);
    if (o & QZB_SUB_PRE_EXEC)
        l.addQuotedFlat(p->preExecCmd);
    if (o & QZB_SUB_MAIL_USER)
        l.addQuoted(p->mailUser);
    if (o & QZB_SUB_PROJECT_NAME)
        l.addQuoted(p->projectName);
    l.addInt(p->raruPort);
    l.addInt(p->maxNumProcessors);
    if (o & QZB_SUB_LOGIN_SHELL)
        l.addQuoted(p->loginShell);
    l.addQuoted(p->schedHostType);
    if (o & QZB_SUB_USER_GROUP)
        l.addQuoted(p->userGroup);
    if (o & QZB_SUB_EXCEPTION)
        l.addQuoted(p->exceptList);
    // Written without a condition, although the reader asks for 4.0 first: that test matters only
    // for older lines.
    l.addInt(p->delOptions2);
    if (o2 & QZB_SUB2_IN_FILE_SPOOL)
        l.addQuoted(p->inFileSpool);
    if (o2 & QZB_SUB2_JOB_CMD_SPOOL)
        l.addQuoted(p->commandSpool);
    if (o2 & QZB_SUB2_JOB_PRIORITY)
        l.addInt(p->userPriority);
    // A text left out here because its bit is clear does not come back as NULL: for this field and
    // the next three, textFrom gives an empty text.
    if (o2 & QZB_SUB2_USE_RSV)
        l.addQuoted(p->rsvId);
    if (o2 & QZB_SUB2_JOB_GROUP)
        l.addQuoted(p->jobGroup);
    if (o2 & QZB_SUB2_SLA)
        l.addQuoted(p->sla);
    if (o2 & QZB_SUB_EXTSCHED_PARAM)
        l.addQuoted(p->extsched);
    if (o2 & QZB_SUB_JOB_WARNING_ACTION)
        l.addQuoted(p->warningAction);
    if (o2 & QZB_SUB_JOB_ACTION_WARNING_TIME)
        l.addInt(p->warningTimePeriod);
    if (o2 & QZB_SUB2_LICENSE_PROJECT)
        l.addQuoted(p->licenseProject);
    // Must precede the fields below, whose presence the reader derives from this word.
    l.addInt(o3);
    l.addInt(p->delOptions3);
    if (o3 & QZB_SUB3_APP)
        l.addQuoted(p->app);
    if (o3 & QZB_SUB3_ABSOLUTE_PRIORITY)
        l.addQuoted(p->spsString);
    if (o3 & QZB_SUB3_POST_EXEC)
        l.addQuotedFlat(p->postExecCmd);
    if (o3 & QZB_SUB3_RUNTIME_ESTIMATION)
        l.addInt(p->runtimeEstimation);
    // The limit that the loop further up leaves out; it is written even when it is -1.
    l.addInt(p->rLimits[QZB_SUB_RLIMIT_THREAD]);
    if (o3 & QZB_SUB3_JOB_REQUEUE)
        l.addQuotedFlat(p->requeueEValues);
    if (o3 & QZB_SUB3_INIT_CHKPNT_PERIOD)
        l.addInt(p->initChkpntPeriod);
    if (o3 & QZB_SUB3_MIG)
        l.addInt(p->migThreshold);
    // The command, the description and the pairs have no option bits, so their places are always
    // filled.
    l.addQuoted(p->notifyCmd);
    l.addQuoted(p->jobDescription);
    l.addPairs(p->submitExt);
    l.end();
}

} // namespace evline

extern "C" {

int writeJobModify2(FILE *file, const jobModLog *part)
{
    if (part == nullptr)
        return 35;
    return evline::buildAndWrite(file, [part](EventLine &l) { evline::buildJobModify2(l, part); });
}

int readJobModify2(const char *fields, jobModLog *part)
{
    if (part == nullptr)
        return 35;
    // One reader serves all three stages, each going on where the last one stopped, so their order
    // is fixed.
    FieldReader r(fields);
    int rc = readFirst(r, part);
    if (rc == 0)
        rc = readMiddle(r, part);
    if (rc == 0)
        rc = readLast(r, part);
    // A failed read leaves the record partly filled and without the defaults below. Nothing is
    // released here; the texts read so far remain for freeJobModLog.
    if (rc != 0)
        return rc;
    // These read as empty whatever the line says.
    return evline::defaultEmpty(std::array<char **, 8>{
        &part->warningAction, &part->licenseProject, &part->app, &part->spsString,
        &part->postExecCmd, &part->requeueEValues, &part->notifyCmd, &part->jobDescription});
}

// Releases what the record holds, not the record itself. Since the reader skips absent fields, a
// record not cleared before reading could bring stale pointers here.
void freeJobModLog(jobModLog *part)
{
    if (part == nullptr)
        return;
    evline::freeTexts(evline::jobModTexts(part));
    evline::freeAskedHosts(&part->numAskedHosts, &part->askedHosts);
    evline::freeTransfers(&part->nxf, &part->xf);
    valuePairList_free(&part->submitExt);
}

} // extern "C"
