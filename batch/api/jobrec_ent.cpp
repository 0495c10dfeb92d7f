// The copy of a decoded job into the record the caller reads.
#include <cstdlib>
#include <cstring>

#include "base/runtime/units.h"
#include "batch/api/jobrec.h"

namespace
{

// Fills the caller's job record from a decoded reply, field by field. Texts and arrays are passed
// on as pointers, so the reply must stay alive and unchanged while the record is read. The peer's
// version decides whether limits are rescaled, how many counters are copied and whether job texts
// and float entries are taken over. The record owns just its usage arrays and its list of job
// texts. It must be zeroed before the first fill, because a fill frees the list of the one before.
constexpr int kScaleBelowVersion = 5;
constexpr int kAllCountersVersion = 19;
constexpr int kJobTextsVersion = 15;
constexpr int kFloatEntriesVersion = 21;

// Among the arrays, only rLimits is copied by value; texts, hosts, transfers and the extension
// list stay shared with the decoded submission.
void copySubmit(jobSubmitEnt *to, const submitReq *from)
{
    to->options = from->options;
    to->options2 = from->options2;
    to->jobName = from->jobName;
    to->queue = from->queue;
    to->numAskedHosts = from->numAskedHosts;
    to->askedHosts = from->askedHosts;
    to->resReq = from->resReq;
    memcpy(to->rLimits, from->rLimits, sizeof to->rLimits);
    to->hostSpec = from->hostSpec;
    to->numProcessors = from->numProcessors;
    to->dependCond = from->dependCond;
    to->timeEvent = from->timeEvent;
    to->beginTime = from->beginTime;
    to->termTime = from->termTime;
    to->sigValue = from->sigValue;
    to->inFile = from->inFile;
    to->outFile = from->outFile;
    to->errFile = from->errFile;
    to->command = from->command;
    to->chkpntPeriod = from->chkpntPeriod;
    to->chkpntDir = from->chkpntDir;
    to->nxf = from->nxf;
    to->xf = from->xf;
    to->preExecCmd = from->preExecCmd;
    to->mailUser = from->mailUser;
    to->projectName = from->projectName;
    to->maxNumProcessors = from->maxNumProcessors;
    to->loginShell = from->loginShell;
    to->userGroup = from->userGroup;
    to->exceptList = from->exceptList;
    to->userPriority = from->userPriority;
    to->rsvId = from->rsvId;
    to->jobGroup = from->jobGroup;
    to->sla = from->sla;
    to->extsched = from->extsched;
    to->warningTimePeriod = from->warningTimePeriod;
    to->warningAction = from->warningAction;
    to->licenseProject = from->licenseProject;
    to->options3 = from->options3;
    to->app = from->app;
    to->postExecCmd = from->postExecCmd;
    to->runtimeEstimation = from->runtimeEstimation;
    to->requeueEValues = from->requeueEValues;
    to->initChkpntPeriod = from->initChkpntPeriod;
    to->migThreshold = from->migThreshold;
    to->notifyCmd = from->notifyCmd;
    to->jobDescription = from->jobDescription;
    to->submitExt = from->submitExt;
}

} // namespace

extern "C" {

// The one step that reports failure, the job text list, comes last, so a return of -1 leaves the
// other fields filled.
int jobInfoReplyToEnt_(jobInfoEnt *ent, const jobInfoReply *r, int version, int alwaysScale)
{
    ent->jobId = r->jobId;
    ent->user = const_cast<char *>(r->user);
    ent->status = r->status;
    ent->reasonTb = r->reasonTb;
    ent->numReasons = r->numReasons;
    ent->reasons = r->reasons;
    ent->subreasons = r->subreasons;
    ent->jobIntA = r->jobIntA;
    ent->submitTime = r->submit.submitTime;
    ent->jobTimeA = r->jobTimeA;
    ent->startTime = r->startTime;
    ent->jobTimeD = r->jobTimeD;
    ent->endTime = r->endTime;
    ent->jobTimeB = r->jobTimeB;
    ent->jobTimeC = r->jobTimeC;
    ent->jobIntB = r->jobIntB;
    ent->cpuTime = r->cpuTime;
    ent->umask = r->submit.umask;
    ent->cwd = r->submit.cwd;
    ent->subHomeDir = r->submit.subHomeDir;
    ent->fromHost = r->submit.fromHost;
    ent->exHosts = r->exHosts;
    ent->numExHosts = r->numExHosts;
    ent->numLoadThresholds = r->numLoadThresholds;
    ent->loadSched = r->loadSched;
    ent->loadStop = r->loadStop;
    copySubmit(&ent->submit, &r->submit);
    // Scaling works on ent's own copy, so the reply keeps the values as received and can be copied
    // again. A version 4 peer qualifies when alwaysScale is set or unitForLimits_ is 0 or -1; a
    // version 5 peer does not in either case.
    if (version < kScaleBelowVersion &&
        (alwaysScale || unitForLimits_ == 0 || unitForLimits_ == -1))
        scaleLimitsKB(ent->submit.rLimits, 1);
    ent->exitStatus = r->exitStatus;
    ent->execUid = r->execUid;
    ent->execHome = r->execHome;
    ent->execCwd = r->execCwd;
    ent->execUsername = r->execUsername;
    ent->usageTime = r->usageTime;
    copyJRusage(&ent->runRusage, &r->runRusage);
    // Negative times are raised to 0 in the copy; the reply keeps them.
    if (ent->runRusage.utime < 0)
        ent->runRusage.utime = 0;
    if (ent->runRusage.stime < 0)
        ent->runRusage.stime = 0;
    ent->type = r->type;
    ent->groupText1 = r->groupText1;
    ent->groupText2 = r->groupText2;
    // For version 18 the first 8 counters are copied and entries 8 to 13 keep what ent held
    // before, which is 0 in a zeroed record.
    int counters = version < kAllCountersVersion ? 8 : JOBINFO_COUNTERS;
    memcpy(ent->counter, r->counter, sizeof(int) * static_cast<size_t>(counters));
    ent->jobShort = r->jobShort;
    ent->priority = r->priority;
    ent->numUserEntries = r->numUserEntries;
    ent->userEntries = r->userEntries;
    ent->jobIntC = r->jobIntC;
    ent->reasonText = r->reasonText;
    ent->jobFloatA = r->jobFloatA;
    ent->jobIntE = r->jobIntE;
    ent->jobTextA = r->jobTextA;
    ent->jobIntH = r->jobIntH;
    ent->jobTextC = r->jobTextC;
    ent->jobTextB = r->jobTextB;
    ent->jobTimeE = r->jobTimeE;
    // Frees the list of an earlier fill, not the texts, which belong to the reply. Pointer and
    // count are cleared at once, so both the early return and a failed allocation leave an empty
    // list.
    free(ent->jobTexts);
    ent->jobTexts = nullptr;
    ent->numJobTexts = 0;
    ent->jobFloatB = r->jobFloatB;
    ent->jobFloatC = r->jobFloatC;
    ent->runTime = r->runTime;
    // A version 20 peer gives count 0 and no array, whatever the reply holds.
    bool floats = version >= kFloatEntriesVersion && r->numFloatEntries > 0;
    ent->numFloatEntries = version >= kFloatEntriesVersion ? r->numFloatEntries : 0;
    ent->floatEntries = floats ? r->floatEntries : nullptr;
    ent->jobFloatD = r->jobFloatD;
    ent->jobIntF = r->jobIntF;
    ent->jobIntG = r->jobIntG;
    ent->jobTimeF = r->jobTimeF;
    ent->numJobHosts = r->numJobHosts;
    ent->jobHosts = r->jobHosts;
    ent->jobTimeG = r->jobTimeG;
    ent->numHostRusage = r->numHostRusage;
    ent->hostRusage = r->hostRusage;
    if (version < kJobTextsVersion || r->numJobTexts <= 0 || r->jobTexts == nullptr)
        return 0;
    // The record holds its own list of the same texts.
    ent->jobTexts =
        static_cast<char **>(malloc(sizeof(char *) * static_cast<size_t>(r->numJobTexts)));
    if (ent->jobTexts == nullptr)
        return -1;
    memcpy(ent->jobTexts, r->jobTexts, sizeof(char *) * static_cast<size_t>(r->numJobTexts));
    ent->numJobTexts = r->numJobTexts;
    return 0;
}

// free accepts NULL, so a record without texts or usage arrays passes. Zeroing at the end makes a
// second call harmless and the record ready for another fill.
void freeJobInfoEnt_(jobInfoEnt *ent)
{
    free(ent->jobTexts);
    free(ent->runRusage.pidInfo);
    free(ent->runRusage.pgid);
    memset(ent, 0, sizeof *ent);
}
}
