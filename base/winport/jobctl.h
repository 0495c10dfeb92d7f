/* The job-control thread of the Windows port layer and the job tracking it does: driver or
 * debug mode, job events, the periodic process check, and the results of ended jobs that waits
 * collect. */
#ifndef QZ_WINPORT_JOBCTL_H
#define QZ_WINPORT_JOBCTL_H

#if !defined(_WIN32)
#error "base/winport/jobctl.h is Windows only"
#endif

#include <winsock2.h>
#include <windows.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Body of a job's job-control thread; arg is the jobStartRec, which it releases
 * (jobStartRelease_) after setting the job-created event. */
DWORD jobCntlThrd(void *arg);
/* 1 for driver mode, 0 for debug mode (QZM_USE_PWM, read once). */
int useKernelPWM_(void);
/* Waits up to timeoutMs for news of the job: 1 when event was filled in, 0 when none came. */
int waitForPWMEvent_(DEBUG_EVENT *event, DWORD timeoutMs);
/* Handles the job's events for up to timeoutMs; *done 1 when the job has no process left. */
void debugSleep(DWORD timeoutMs, int *done);
int jobThrdCrtEvt(const DEBUG_EVENT *event, int stopped);
int jobProcCrtEvt(const DEBUG_EVENT *event, int stopped);
int jobThrdExtEvt(const DEBUG_EVENT *event, int stopped);
int jobProcExtEvt(const DEBUG_EVENT *event, int stopped);
/* The periodic check; *done 1 when every process of the job has ended. */
void jobProcessChk(int *done);
int jobRootPid_(void);

/* What a wait reports of an ended job: its last state, the root's exit code and the user and
 * system seconds of its ended processes. */
typedef struct jobResult {
    int state;
    int rootExit;
    double utime;
    double stime;
} jobResult;
/* Under the table lock: the result kept for the job whose job-control thread is cntlThread;
 * 1, or 0 when none is kept (the job-control state then serves). */
int jobResultOf_(HANDLE cntlThread, jobResult *out);
/* Under the table lock: forgets that result. */
void jobResultForget_(HANDLE cntlThread);

QZ_END_DECLS

#endif
