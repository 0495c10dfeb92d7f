// The checkpoint-log reader lent to job restart, which stands below the event logs: the next
// record read through the event-log API and shown as the fields a restart takes.
#include <cstdio>

#include "batch/events/chklend.h"
#include "batch/events/evfile.h"
#include "batch/events/evframe.h"
#include "batch/events/eventrec.h"
#include "batch/submit/restart.h"

namespace
{

// Turns the next record of a checkpoint log into the chkLogRecord a restart works with. The
// function is handed to the submit side as a pointer, through submitLendChkLogReader_, first while
// this unit's statics are initialised and again whenever eventsLendChkLogReader_ is called. The
// new-job and job-start types have their parts filled; other types pass with their type alone.
int readChkLog(FILE *fp, int *lineNum, chkLogRecord *out)
{
    logRec *rec = qzb_geteventrec_nocopy(fp, lineNum);
    // On -1 out is left untouched; it is cleared only once a record is in hand.
    if (rec == nullptr)
        return -1;
    *out = chkLogRecord{};
    // Set before the branches, so that a caller can step over a type neither of them handles,
    // which also returns 0.
    out->type = rec->type;
    if (rec->type == EVENT_JOB_NEW) {
        const jobNewLog &j = rec->eventLog.jobNewLog;
        chkJobNew &n = out->jobNew;
        n.options = j.options;
        n.options2 = j.options2;
        n.options3 = j.options3;
        n.numProcessors = j.numProcessors;
        n.maxNumProcessors = j.maxNumProcessors;
        n.sigValue = j.sigValue;
        n.chkpntPeriod = j.chkpntPeriod;
        n.umask = j.umask;
        n.queue = j.queue;
        n.resReq = j.resReq;
        n.schedHostType = j.schedHostType;
        n.cwd = j.cwd;
        n.chkpntDir = j.chkpntDir;
        n.inFile = j.inFile;
        n.outFile = j.outFile;
        n.errFile = j.errFile;
        n.inFileSpool = j.inFileSpool;
        n.commandSpool = j.commandSpool;
        n.subHomeDir = j.subHomeDir;
        n.jobFile = j.jobFile;
        n.jobName = j.jobName;
        n.command = j.command;
        n.nxf = j.nxf;
        n.xf = j.xf;
        n.mailUser = j.mailUser;
        n.projectName = j.projectName;
        n.loginShell = j.loginShell;
        n.userPriority = j.userPriority;
        n.jobGroup = j.jobGroup;
        n.licenseProject = j.licenseProject;
        n.app = j.app;
        n.postExecCmd = j.postExecCmd;
        n.runtimeEstimation = j.runtimeEstimation;
        n.requeueEValues = j.requeueEValues;
        n.initChkpntPeriod = j.initChkpntPeriod;
        n.migThreshold = j.migThreshold;
        n.notifyCmd = j.notifyCmd;
        n.jobDescription = j.jobDescription;
        n.submitExt = j.submitExt;
    } else if (rec->type == EVENT_JOB_START) {
        const jobStartLog &j = rec->eventLog.jobStartLog;
        out->jobStart.jobPGid = j.jobPGid;
        out->jobStart.numExHosts = j.numExHosts;
        out->jobStart.execHosts = j.execHosts;
    }
    return 0;
}

// Initialising this constant does the lending at load. The order between units is not fixed, so
// initialisers elsewhere cannot count on the reader yet.
const int lent = eventsLendChkLogReader_();

} // namespace

extern "C" int eventsLendChkLogReader_(void)
{
    submitLendChkLogReader_(readChkLog);
    return 1;
}
