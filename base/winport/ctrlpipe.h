/* Control pipes of the Windows port layer: the named pipes over which signals reach a job (the
 * job-control pipe, served by the job-control thread) or a process (the process-control pipe,
 * served by the manager thread), the requester's side, and the job operations the requests
 * carry out. */
#ifndef QZ_WINPORT_CTRLPIPE_H
#define QZ_WINPORT_CTRLPIPE_H

#if !defined(_WIN32)
#error "base/winport/ctrlpipe.h is Windows only"
#endif

#include <windows.h>

#include "base/port/port_process.h"

QZ_BEGIN_DECLS

/* Pipe names: "\\.\pipe\<kind>.<id>". */
#define CNTL_PIPE_JOB "QZMJobCntl"
#define CNTL_PIPE_PROCESS "QZMPTCntl"
/* Room for a control-pipe name. */
#define CNTL_PIPE_NAME_MAX 300
/* The name of a pipe on host (NULL: this host) into buf; 0, or -1 when it does not fit. */
int cntlPipeName_(char *buf, size_t size, const char *host, const char *kind, int id);

/* What a requester may do with a control pipe, and all any account is granted on one: read,
 * write data and set the read mode; never create another instance of the name, which plain
 * write access to a pipe includes. */
#define CNTL_PIPE_ACCESS (FILE_GENERIC_READ | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES)

/* A new instance of a control pipe that only the caller's own user, user1, user2, SYSTEM and
 * the administrators may open, and no remote client; the handle (not inheritable), or NULL
 * (a name that another program holds already is logged as such). */
HANDLE createCntlPipe_(const char *name, const char *user1, const char *user2);
/* 0 when the connected client runs as user1 or user2, 1 when as neither, -1 when that cannot
 * be told. */
int checkPipeClient_(HANDLE pipe, const char *user1, const char *user2);

/* How long the owner waits for a connected client's request and for each later step of the
 * exchange: a client that stays silent or stops reading is dropped, never waited for. */
#define CNTL_SERVE_TIMEOUT_MS 1000

/* Overlapped I/O on a control pipe (either end, opened overlapped) bounded by timeoutMs; the
 * operation is cancelled when the time runs out. A read gives 1 for a whole message, 2 for the
 * first *got bytes of a longer one, 0 on failure or time-out; a write 1 when every byte went,
 * else 0. */
int cntlPipeRead_(HANDLE pipe, void *buf, DWORD size, DWORD *got, DWORD timeoutMs);
int cntlPipeWrite_(HANDLE pipe, const void *buf, DWORD size, DWORD timeoutMs);

/* Serving modes. */
enum { CNTL_MODE_JOB = 0, CNTL_MODE_PROCESS = 1 };
/* Serves at most one request, waiting up to waitMs for a client to connect: the request's
 * result when positive, -1 when it was -1, else 0. The exchange itself is bounded by
 * CNTL_SERVE_TIMEOUT_MS per step. */
int sigCntlPipeWait_(HANDLE pipe, int mode, DWORD waitMs);
/* sigCntlPipeWait_ without waiting for a client. */
int sigCntlPipeChk(HANDLE pipe, int mode);

/* A request that passed its checks, and what carries it out: the result as sigCntlServe gives
 * it, *answer set when the action decided the answer itself. cntlAct_ acts on this thread; a
 * runner may hand the request to another thread (the job's actions run on the job-control
 * thread) and wait for it. */
typedef struct cntlRequest {
    int sig;
    int argument;
    int exception;
} cntlRequest;
typedef int (*cntlRunner_t)(void *ctx, HANDLE pipe, int mode, const cntlRequest *req, int *answer);
int cntlAct_(HANDLE pipe, int mode, const cntlRequest *req, int *answer);
/* sigCntlPipeWait_ with the action carried out by run(ctx, ...). */
int sigCntlPipeWaitVia_(HANDLE pipe, int mode, DWORD waitMs, cntlRunner_t run, void *ctx);
/* Reads, carries out and answers one request: -1 when the request or its action failed, else
 * the action's result (0 for a denied, malformed or redundant request; 1 when a kill found the
 * job ending by itself, 2 when it killed the job). */
int sigCntlServe(HANDLE pipe, int mode);

/* The job operations, run on the job-control thread. */
int jobCntlStop(void);
int jobCntlCont(void);
int jobCntlSig(int sig);
int jobCntlKill(int graceMs);
int jobCntlKillExcept(int sparedPid);
/* Answers a usage request itself; 4 when served, -1 on failure. */
int jobCntlUsage(HANDLE pipe);

QZ_END_DECLS

#endif
