/* The process table of the Windows port layer: the rows of the processes and jobs the library
 * started, the pending registrations the manager thread takes up, the handler table, the
 * process-control pipe, the job-control state of this process's one job and the start record
 * handed to the job-control thread. Everything here is guarded by procTable_.lock. */
#ifndef QZ_WINPORT_PROCTABLE_H
#define QZ_WINPORT_PROCTABLE_H

#if !defined(_WIN32)
#error "base/winport/proctable.h is Windows only"
#endif

#include <windows.h>

#include "base/rexec/xdrusage.h"
#include "base/rexec/rusage.h"
#include "base/port/port_process.h"

QZ_BEGIN_DECLS

enum {
    PROC_TABLE_STEP = 32,  /* rows and wait-list entries are added this many at a time */
    PROC_PENDING_MAX = 32, /* registrations the manager has not taken up yet */
    PROC_USER_MAX = 512    /* user names of the control pipes */
};

/* A pending registration: what the manager is to watch for a row. */
enum { PENDING_FREE = 0, PENDING_PROCESS = 1, PENDING_JOB = 2 };
typedef struct procPending {
    int state;
    int row;
} procPending;

typedef struct procTable {
    procInfo *rows;
    int numProc; /* rows in use */
    int maxProc; /* rows allocated */
    procPending pending[PROC_PENDING_MAX];
    int numPending;
    DWORD waitTimeout; /* the manager's: INFINITE until the process-control pipe exists */
    HANDLE hCntlPipe;  /* the process-control pipe, NULL until signal_ makes it */
    char procUser1[PROC_USER_MAX]; /* who may signal this process through that pipe */
    char procUser2[PROC_USER_MAX];
    procSigHandler_t handlers[PORT_NSIG];
    HANDLE evChanged;  /* a registration is pending or the pipe appeared */
    HANDLE evStop;     /* ends the manager; nothing in the library sets it */
    HANDLE evChildEnd; /* a row finished (or the manager started) */
    CRITICAL_SECTION lock;
    int ready; /* procTableInit_ succeeded */
} procTable;
extern procTable procTable_;

/* The job-control state: one job per process in its life. Changed only by the job-control
 * thread (and the control operations it serves); read by waits once that thread ended. */
enum { JOB_NONE = 0, JOB_RUNNING = 1, JOB_STOPPED = 2, JOB_KILLED = 3, JOB_ENDED = 4 };
enum { JOB_ARRAY_STEP = 1024 };
typedef struct jobThreadEnt {
    DWORD tid;
    HANDLE handle; /* NULL until opened */
} jobThreadEnt;
typedef struct jobProcEnt {
    DWORD pid;
    HANDLE handle;
} jobProcEnt;
typedef struct jobCntlState {
    int idUpg;
    int rootPid;
    char cntlUser1[PROC_USER_MAX];
    char cntlUser2[PROC_USER_MAX];
    int state;
    int rootExit;
    jobThreadEnt *threads;
    int numThreads;
    int maxThreads;
    jobProcEnt *procs;
    int numProcs;
    int maxProcs;
    qzmRusage totals; /* user and system time, maxrss and nswap of the ended processes */
} jobCntlState;
extern jobCntlState jobState_;

/* What procStart_ hands to the job-control thread. Both hold a reference: each side calls
 * jobStartRelease_ once it is done with the record, so a start that gave up waiting leaves it
 * valid for the thread. Each start has its own record and its own signal, so starts at the
 * same moment never read each other's answer. */
typedef struct jobStartRec {
    LONG refs;
    HANDLE evCreated; /* set by the job-control thread once the fields below are filled */
    int idUpg;
    char cntlUser1[PROC_USER_MAX];
    char cntlUser2[PROC_USER_MAX];
    const char *cmdLine; /* for messages */
    void *child;         /* how to create the root process, for jobStartCreate_ */
    /* Filled by the job-control thread. */
    HANDLE hProcess;
    HANDLE hThread;
    DWORD pid;
    DWORD tid;
    int error; /* 0, or 3, 23, 75 or 86 after the thread has logged why */
} jobStartRec;

/* Creates the job's root process from the record with extra creation flags (the debug flag
 * of debug mode); TRUE, or FALSE with the system's last error, logged in one line. */
BOOL jobStartCreate_(jobStartRec *rec, DWORD extraFlags, PROCESS_INFORMATION *pi);
void jobStartRelease_(jobStartRec *rec);

/* The table and its manager thread; 0, 23 or 48. */
int procTableInit_(void);
/* Registers a copy of info (flags PROC_JOB: a job row). */
void procTableAdd_(const procInfo *info, int flags);
/* Registers an existing process by id (0, or 86 when it cannot be opened) or by a handle the
 * caller holds (0). */
int procAddPid_(int pid);
int procAddHandle_(int pid, HANDLE hProcess);
/* Starts the thread that serves procTable_.hCntlPipe while it is set; 0, or -1. */
int procCntlPipeStart_(void);
/* Calls handler(sig) on a thread of its own; 0, or -1 when that thread cannot start. */
int procRunHandler_(procSigHandler_t handler, int sig);
/* Frees a row in use: its handles closed, the count lowered. Under the lock. */
void procRowRelease_(procInfo *row);

/* Body of the manager thread. */
DWORD manProcThrd(void *arg);

QZ_END_DECLS

#endif
