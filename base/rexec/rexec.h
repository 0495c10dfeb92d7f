/* Commands on remote hosts: qz_rexecv with its wrappers and the execute request, and the
 * local raru that serves the remote tasks' terminals and streams over a control connection. */
#ifndef QZ_REXEC_REXEC_H
#define QZ_REXEC_REXEC_H

#include "base/rexec/resconn.h"
#include "base/rexec/resproto.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

enum {
    REXF_TERM = 0x1,
    REXF_CBPORT = 0x4,
    REXF_REQTERM = 0x8,
    REXF_QUEUE = 0x10,
    REXF_NEGID = 0x40,
    REXF_TERM_NOACK = 0x80,
    REXF_STDERR = 0x100
};

QZ_API int qz_rexecv(const char *host, char **argv, int options, char **envp, int code);
int qz_rexecvDefault(const char *host, char **argv, int options, char **envp);
int qz_rexecvAlt(const char *host, char **argv, int options, char **envp);
int rexecWithEnv_(const char *host, char **argv, int options);
void setRexecCwd_(const char *dir);
int sendExecReq_(QZ_SOCKET s, int code, resCmdReq *req, QZ_SOCKET *listenSock,
                 struct timeval *timeout);
int setDefaultRlimits_(resRlimitWire *limits);
uint16_t getResCallbackPort_(QZ_SOCKET s);
int raruSetMode_(int flag);
QZ_API int qz_stopRaru(void);
int raruFinish_(void);
int raruSetValue_(int value);
int raruSetText_(int value, const char *text);
int raruSetStdin_(int value, const int *taskIds, int count);
int raruGetStdin_(int value, int *taskIds, int capacity);
/* Forgets raru's state and closes the control connection (tests). */
void rexecReset_(void);

QZ_END_DECLS

#endif
