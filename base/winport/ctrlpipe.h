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

/* A new instance of a control pipe that only the caller's own user, user1, user2, SYSTEM and
 * the administrators may open, and no remote client; the handle (not inheritable), or NULL. */
HANDLE createCntlPipe_(const char *name, const char *user1, const char *user2);
/* 0 when the connected client runs as user1 or user2, 1 when as neither, -1 when that cannot
 * be told. */
int checkPipeClient_(HANDLE pipe, const char *user1, const char *user2);

/* Serving modes. */
enum { CNTL_MODE_JOB = 0, CNTL_MODE_PROCESS = 1 };
/* Serves at most one waiting request without blocking: the request's result when positive,
 * -1 when it was -1, else 0. */
int sigCntlPipeChk(HANDLE pipe, int mode);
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
