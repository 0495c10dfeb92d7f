/* The port contract for processes: starting children with their redirections, the signals the
 * port layer carries to jobs and processes, waiting for children the library started, and the
 * Windows start-up of the library. base/winport implements it on Windows, base/posix on Linux,
 * where a child is started with posix_spawn and a job is a process group. */
#ifndef QZ_WINPORT_PORT_PROCESS_H
#define QZ_WINPORT_PORT_PROCESS_H

#include <stddef.h>
#include <stdint.h>

#include "base/port/api.h"
#include "base/port/port_rusage.h"

#if defined(_WIN32)
/* A system handle (HANDLE). */
typedef void *procHandle_t;
#else
/* A descriptor; the process and thread handles of procInfo stay 0 on Linux. */
typedef intptr_t procHandle_t;
#endif

QZ_BEGIN_DECLS

/* The flags word of a start. */
enum procStartFlags {
    PROC_NEW_PGROUP = 0x1,    /* the child leads a new process group */
    PROC_NO_INHERIT = 0x2,    /* the child inherits no handles; redirections are ignored */
    PROC_JOB = 0x4,           /* start as a job (Windows: followed by a job-control thread) */
    PROC_NEW_CONSOLE = 0x20,  /* Windows: a console of its own */
    PROC_DEBUG = 0x40,        /* Windows: debug events of the child reach the caller */
    PROC_UNMANAGED = 0x80,    /* not registered in the process table */
    PROC_SUSPENDED = 0x100,   /* Windows: created suspended */
    PROC_DETACHED = 0x200,    /* Windows: no console */
    PROC_CALLER_PRIO = 0x400, /* the caller's priority class; priority is ignored */
    PROC_NO_WINDOW = 0x800,   /* Windows: no window */
    PROC_BREAKAWAY = 0x1000   /* Windows: leaves a job object that holds the caller */
};

/* The streams a redirection serves, as bits of procStartInfo.fds. */
enum { PROC_FD_STDIN = 1, PROC_FD_STDOUT = 2, PROC_FD_STDERR = 4 };

/* The optional half of a start; zero it whole and fill what is needed. */
typedef struct procStartInfo {
    int count;             /* number of redirections */
    int *fds;              /* per redirection, the PROC_FD_* bits it serves */
    procHandle_t *handles; /* per redirection, what the child gets for those streams */
    int priority;          /* negative: normal class; zero or more: idle class */
    char *cntlUser1;       /* users who may control a job through its pipe (empty: the caller) */
    char *cntlUser2;
    char *cwd;           /* working directory, NULL for the caller's */
    char *desktop;       /* Windows: window station and desktop, NULL for the caller's */
    int passOnSet;       /* 1: the child also gets passOn under its own value */
    procHandle_t passOn; /* a handle the child is told of by value (on its command line) */
    int imageSet;        /* 1: argv[0] was opened as image (portOpenHeld_); the child is */
    procHandle_t image;  /* that very file (Linux runs the descriptor; Windows refuses another) */
} procStartInfo;

/* Row states in procInfo.flags (bits 0 and 1) and the job mark. */
enum { PROC_STATE_MASK = 0x3, PROC_FREE = 0, PROC_RUNNING = 1, PROC_FINISHED = 2, PROC_IS_JOB = 4 };

/* What is known of a started process; also the row of the process table. */
typedef struct procInfo {
    int32_t tid;              /* main thread (of the job's root process for a job) */
    procHandle_t hThread;     /* its handle (Windows) */
    int32_t pid;              /* process id (of the root process for a job) */
    procHandle_t hProcess;    /* process handle (Windows) */
    int32_t idUpg;            /* a job's id: the id of the process that started it; else 0 */
    procHandle_t hCntlThread; /* a job's job-control thread (Windows) */
    int32_t flags;            /* PROC_STATE_MASK bits and PROC_IS_JOB */
} procInfo;

/* Starts argv[0] with the arguments argv[1..] (NULL-terminated). envp NULL or empty: the
 * caller's environment; else the child's whole environment ("NAME=VALUE" texts). The
 * caller's own standard handles and descriptors are never touched. 0, or an error number
 * (qzerrno is left to the caller): 83 bad arguments (among them, on Windows, an empty
 * environment entry, text that is not valid in the code page, and for a command script an
 * argument holding a line end or a line over the interpreter's length), 23 no memory, 86 a
 * system call failed, 75 the child could not be created (the program or command script is not
 * there, or the system refused it), 48 a job's root process was not reported in time, 3 a job
 * of this process is still running (Windows). On Windows a failed start is logged in one line. */
int procStart_(char **argv, char **envp, int flags, procStartInfo *startInfo, procInfo *info);

/* The port layer's signal numbers; the kill code with which its kills end a process. */
enum {
    PORT_SIGABRT = 1,
    PORT_SIGALRM = 2,
    PORT_SIGFPE = 3,
    PORT_SIGHUP = 4,
    PORT_SIGILL = 5,
    PORT_SIGINT = 6,
    PORT_SIGKILL = 7,
    PORT_SIGPIPE = 8,
    PORT_SIGQUIT = 9,
    PORT_SIGSEGV = 10,
    PORT_SIGTERM = 11,
    PORT_SIGUSR1 = 12,
    PORT_SIGUSR2 = 13,
    PORT_SIGCHLD = 14,
    PORT_SIGCONT = 15,
    PORT_SIGSTOP = 16,
    PORT_SIGTSTP = 17,
    PORT_SIGTTIN = 18,
    PORT_SIGTTOU = 19,
    PORT_NSIG = 32
};
#define PORT_KILL_CODE 0x1000007

/* Options of the wait, signal and usage calls. */
enum { PROC_OPT_NOWAIT = 0x1, PROC_OPT_JOB = 0x10000000 };

/* The control-pipe protocol: request and reply markers, the usage request and the answers. */
enum {
    CNTL_REQUEST = 1024,
    CNTL_REPLY = 1025,
    CNTL_USAGE = 1026,
    CNTL_SAME_STATE = 1027,
    CNTL_DENIED = 1028,
    CNTL_FAILED = 1029,
    CNTL_BAD_REQUEST = 1030,
    CNTL_GO_AHEAD = 1031,
    CNTL_ENDED = 1032,
    CNTL_REQUEST_EXT = 1033
};

/* A signal handler, or one of the two special values. */
typedef void (*procSigHandler_t)(int);
#define PROC_SIG_DFL ((procSigHandler_t)0)
#define PROC_SIG_IGN ((procSigHandler_t)(intptr_t)-1)

/* Sends a signal to a job (options PROC_OPT_JOB: id is the job id) or a process on host (NULL:
 * this host); exception a process spared by a kill (0: none); usage filled for CNTL_USAGE.
 * 0 for success, 1025 when the owner answered otherwise, 1029 when the exchange failed, 1030
 * for a usage request without a record, -1 when the owner cannot be reached. */
int sigCntlRequest_(const char *host, int id, int exception, int signal, struct jRusage *usage,
                    int argument, int options);

/* Installs a handler and gives the previous one (PORT_SIGCHLD: the handler of ended
 * children); 0 and nothing installed for a number above 31; -1 when the process cannot
 * receive signals. */
procSigHandler_t signal_(int sig, procSigHandler_t handler);
/* Waits for a child the library started: pid 0 any child, else its process id (options
 * PROC_OPT_JOB: a job id). The child's process id (0 for a job), or -1 with *status 1 (no such
 * child), 2 (nothing ended yet) or 86 (a system call failed). */
int procWaitChld_(int pid, int *status, struct qzmRusage *usage, int options);
/* 0 when the signal was carried out, 3 for a number of 32 or more, else -1. */
int procSendSignal_(int id, int sig, int argument, int options);
int procSendSignalExt_(int id, int spared, int sig, int argument, int options);
/* A job's live usage (options must hold PROC_OPT_JOB); 0 or -1. */
int procGetRusage_(int jobId, struct jRusage *usage, int options);

#if defined(_WIN32)
/* Thread start with optional {priority, stack size}: the thread's handle into *out; 0, or -1
 * with qzerrno 3 (no function or no out) or 85. */
typedef struct thrdAttr {
    int priority;
    unsigned stackSize;
} thrdAttr;
typedef unsigned long (*thrdFunc_t)(void *);
int thrdStart_(thrdFunc_t func, void *arg, const thrdAttr *attr, procHandle_t *out);
/* Waits for the thread to end: the handle, with its exit code in *exitCode; NULL with
 * *exitCode 3 (no handle) or 86 (the wait or the code failed). */
procHandle_t thrdWait_(procHandle_t thread, unsigned long *exitCode);
#endif

/* The Windows start-up of the library (sockets, channel table, process table); 0, or -1
 * with qzerrno. Runs its steps once per process; on Linux it has nothing to do. */
int initWinLib(void);

/* The user's home: HOMEDRIVE followed by HOMEPATH on Windows, HOME on Linux; NULL when unset. */
const char *getHomeDrivePath(void);

QZ_END_DECLS

#endif
