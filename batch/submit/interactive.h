/* Interactive and waiting submissions: the listening socket the job's side connects back to,
 * and the hand-over to raru once the master has accepted the job. */
#ifndef QZ_BATCH_SUBMIT_INTERACTIVE_H
#define QZ_BATCH_SUBMIT_INTERACTIVE_H

#include "base/port/api.h"
#include "batch/api/submitrec.h"

/* How often an exit code of 127 starts raru again before the hand-over gives up. */
#define RARU_RESTARTS_MAX 16

QZ_BEGIN_DECLS

/* A listening socket in QZM_RARU_PORT_RANGE with its port in the request's raruPort, or -1
 * with qzberrno 53. */
int createRaruSock(submitReq *req);
/* Runs raru on the socket for the job and waits for it: raru's exit code (127 starts it again),
 * or -1 when it cannot be started (logged). The library never ends the process: the command
 * that submitted ends itself with this code. */
int startRaru(submitReq *req, int sock, jobId64 jobId);
/* A new heap text with every pattern replaced, or NULL. */
char *replaceAll_(const char *text, const char *pattern, const char *replacement);
/* The terminal mode argument of raru for a request's option word. */
const char *raruTerminalMode_(unsigned options);

/* Hands the job id to the process that named a descriptor in JOBID_FD (8 bytes in host order,
 * then a 4-byte answer, then the descriptor is closed): 0, or -1 when a transfer came short
 * (the submission then returns the job id without raru). 0 without JOBID_FD. */
int subHandJobIdOver_(jobId64 jobId);

/* The exit code of the last raru run by a submission: 1 and the code, or 0 when none ran. */
int qzbRaruExitCode_(int *code);
void qzbRaruExitReset_(void);

/* Platform half: swallows Ctrl-C and Ctrl-Break for an interactive submitter (0 or -1); 1 when
 * standard input or output is a terminal. */
int subHoldConsoleBreaks_(void);
int subHasTerminal_(void);
/* A console for raru to talk through (Windows; nothing on Linux). */
void subAllocConsole_(void);
/* Closes the descriptor or handle JOBID_FD named. */
void subCloseJobIdFd_(long long fd);

QZ_END_DECLS

#endif
