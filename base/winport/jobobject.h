/* Windows job objects of the workload manager's jobs ("Global\QZMJob<pid>"): opened by name,
 * never created here; their processes, threads, usage, suspension and termination. */
#ifndef QZ_WINPORT_JOBOBJECT_H
#define QZ_WINPORT_JOBOBJECT_H

#if !defined(_WIN32)
#error "base/winport/jobobject.h is Windows only"
#endif

#include <winsock2.h>
#include <windows.h>

#include "base/rexec/xdrusage.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* The accounting record of a job in the POSIX resource-usage shape; only the times and
 * ru_maxrss (the job's peak memory in bytes, cut to 32 bits) are set. */
typedef struct jobAcctUsage {
    struct timeval ru_utime;
    struct timeval ru_stime;
    long ru_maxrss;
    long ru_ixrss;
    long ru_idrss;
    long ru_isrss;
    long ru_minflt;
    long ru_majflt;
    long ru_nswap;
    long ru_inblock;
    long ru_oublock;
    long ru_msgsnd;
    long ru_msgrcv;
    long ru_nsignals;
    long ru_nvcsw;
    long ru_nivcsw;
} jobAcctUsage;

/* "Global\QZMJob%u" into buf (always terminated); the formatted length. */
int jobObjectName(unsigned jobPid, char *buf, size_t size);
HANDLE openJobObject(unsigned jobPid);
void closeJobObject(HANDLE job);

/* Threads of the process from a process snapshot; 0 when not found or on error. */
int getNumThreads_(unsigned pid);
/* 1 when the process belongs to the job; every process counts when the system cannot tell. */
int isProcessInJob_(HANDLE process, HANDLE job);
/* Adds the process's memory, swap and threads to usage: 1, or 0 when it was not added. */
int addProcessJRusage_(unsigned pid, HANDLE job, jRusage *usage);
/* Every process id of the job in a heap block the caller frees; NULL on failure. */
JOBOBJECT_BASIC_PROCESS_ID_LIST *getJobObejctPidList_(HANDLE job);
int getJobObjectUsage(HANDLE job, jobAcctUsage *acct);
/* Suspends (suspend nonzero) or resumes every thread of the job: 0 or -1. */
int controlJobObject_(HANDLE job, int suspend);
/* Kills (7, 11), continues (15) or stops (16, 17) the job of jobPid: 0 or -1. */
int killJobObject_(unsigned jobPid, int sig);
/* The job's usage into usage (arrays allocated): 1, or 0 with no arrays left in the record. */
int getJRusageForJobObject_(unsigned jobPid, HANDLE job, jRusage *usage);
int getJRusageForPid_(unsigned jobPid, jRusage *usage);

/* A time in whole seconds, 500000 microseconds and more rounding up. */
int timevalRoundSeconds_(const struct timeval *tv);

QZ_END_DECLS

#endif
