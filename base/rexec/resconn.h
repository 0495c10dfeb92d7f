/* Connections to remote execution servers and the client's view of its remote tasks:
 * authenticated connections per host, numbered requests, the connect acknowledgement read
 * once, replies of earlier asynchronous requests, task data queues and waits. */
#ifndef QZ_REXEC_RESCONN_H
#define QZ_REXEC_RESCONN_H

#include <stdint.h>

#include "base/port/sockcompat.h"
#include "base/rexec/resproto.h"
#include "base/runtime/ptrlist.h"
#include "base/wire/header.h"
#include "base/wire/xdrauth.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

enum { RES_DATA = 0, RES_DATA_LOST = 1, RES_DATA_END = 2 };

typedef struct resTaskDataRec {
    int kind;
    char *data;
    int length;
} resTaskDataRec;

typedef struct resTask {
    int taskId;
    QZ_SOCKET sock; /* QZ_INVALID_SOCKET once the connection is lost */
    char *host;
    PtrList *replyQueue;
    int dataEnded;
    int refs;
    uint16_t callbackPort;
    struct resTask *next;
} resTask;

struct resPendingReq;
typedef int (*resDecodeFn)(struct resPendingReq *req);
typedef int (*resDoneFn)(struct resPendingReq *req, void *userData);

typedef struct resPendingReq {
    int taskId;
    int seq;
    QZ_SOCKET sock;
    int replyCode;
    int replied;
    void *result;
    char *replyBody;
    int replyLength;
    resDecodeFn decode;
    resDoneFn done;
    void *userData;
} resPendingReq;

/* Longest body taken from a server; a longer announcement counts as a broken connection. */
#define RES_MAX_BODY (64 * 1024 * 1024)

QZ_SOCKET resConnect_(const char *host);
QZ_SOCKET resConnectOpt_(const char *host, int option);
QZ_SOCKET resConnectAuth_(const char *host, authRecord *auth);
QZ_SOCKET resConnectCached_(const char *host);
int resEnsureAck_(const char *host);
/* The acknowledge-once rule on an existing connection: 0, or -1 with the connection closed
 * and forgotten. */
int resAckOnce_(QZ_SOCKET s, const char *host);
/* The same, first waiting until the connection is readable when a time-out is given (error
 * 12 or 71, the connection kept). */
int resAckOnceWait_(QZ_SOCKET s, const char *host, struct timeval *timeout);
int ackReturnCode_(QZ_SOCKET s);
int expectReturnCode_(QZ_SOCKET s, int seq, QZMHeader *hdr);
int resCall_(QZ_SOCKET s, int code, void *body, char *buf, int bufSize, xdrCodec codec,
             QZ_SOCKET *listenSock, struct timeval *timeout, authRecord *auth);
int resDispatchReply_(QZ_SOCKET s, QZMHeader *hdr);
int resQueueTaskData_(QZ_SOCKET s, int taskId, QZMHeader *hdr);
int resTaskAdd_(int taskId, QZ_SOCKET s, uint16_t callbackPort, const char *host, int withQueue);
int resTaskRelease_(int taskId);
resTask *resTaskFindLive_(int taskId);
resTask *resTaskFind_(int taskId);
int resTaskIdsOfSock_(QZ_SOCKET s, int *count, int **ids);
int resTaskDataPending_(int taskId, int *length);
int resReadTaskData_(int taskId, char *buf, int size, int unused);
int resWait_(int nTasks, const int *taskIds, int *readyTasks, int nSocks, const QZ_SOCKET *socks,
             int *readySockCount, QZ_SOCKET *readySocks, struct timeval *timeout);
int resSendTaskData_(int taskId, const char *data, int length, int unused);
int resSendRaw_(QZ_SOCKET *s, int code, const char *data, int length);
resPendingReq *newResPending_(int taskId, int seq, QZ_SOCKET s, void *result, resDecodeFn decode,
                              resDoneFn done, void *userData);
/* Registers the request in the pending list: 0, or -1 (error 23). */
int resPendingAdd_(resPendingReq *req);
int resPendingReplied_(const resPendingReq *req);
int resPendingWait_(resPendingReq *req, int unused);
void freeResPending_(resPendingReq *req);
void resForgetHost_(const char *host);
/* Closes the socket and forgets its host. */
void resCloseForget_(QZ_SOCKET s, const char *host);
void freeResTaskData_(void *rec);
/* 1 when the socket is one of this client's connections (the socket layer asks). */
int resOwnsSocket_(QZ_SOCKET s);
/* Forgets every task, connection and pending request, and the cached credentials (tests). */
void resConnReset_(void);

QZ_END_DECLS

#endif
