/* Control requests to remote execution servers: environment, working directory, terminal
 * state, signals, resource usage and task queries. */
#ifndef QZ_REXEC_RESCTL_H
#define QZ_REXEC_RESCTL_H

#include "base/rexec/resconn.h"
#include "base/rexec/xdrusage.h"
#include "base/port/api.h"

/* Declares the calls that prepare a remote execution server for a task and steer the task
   afterwards. Some name a host or a task id, others work on a connection the caller already has.
   Terminal set-up and environment requests come in forms with and without acknowledgement;
   qz_rexecv sends both before the execute request, so that they are in place for the task it
   starts. */
QZ_BEGIN_DECLS

int rsetenv_(const char *host, char **env, int mode);
int rsetenvNoAck_(const char *host, char **env);
int rsetenvAll_(const char *host, int unused);
int resChdir_(const char *host, const char *dir);
int resInitTerm_(const char *host, int noAck);
int resInitTermAck_(const char *host);
/* qz_rexecv takes this form when its caller passed REXF_TERM_NOACK and resInitTermAck_ otherwise.
   A negative result from either ends the call before raru is started or the request sent. */
int resInitTermNoAck_(const char *host);
int resSendTerm_(QZ_SOCKET s, int fd, int flag, int noAck);
int resSendTermAck_(QZ_SOCKET s, int fd, int flag);
int resSignalTask_(int taskId, int sig);
int resSignalHost_(const char *host, int taskId, int sig, int flags);
int resSignal_(const char *host, int taskId, int sig, int flags);
int resSignalTimeout_(const char *host, int taskId, int sig, int flags, struct timeval *timeout);
resPendingReq *resUsageAsync_(int taskId, jRusage *result, resDoneFn done, void *userData,
                              int kind);
int resUsageTask_(int taskId, jRusage *result, int kind);
int resUsageWait_(const char *host, int id, jRusage *result, int flags);
int resUsageWaitTimeout_(const char *host, int id, jRusage *result, int flags,
                         struct timeval *timeout);
resPendingReq *resUsageByHostAsync_(const char *host, int id, int value, jRusage *result,
                                    resDoneFn done, void *userData);
resPendingReq *resTaskQueryAsync_(int taskId, int *result);
int resTaskQuery_(int taskId, int unused);
int resTaskQuerySock_(QZ_SOCKET s, int taskId, int value);
/* Which standard stream is a terminal: 0 (input), 1 (output) or -1 (neither); tests may
 * replace the answer. */
int resTermFd_(void);
void resSetTermFdFn_(int (*fn)(void));

QZ_END_DECLS

#endif
