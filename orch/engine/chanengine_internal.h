/* The channel engine's shared state and the seams between its plain half (queues, channel
 * lists, polling of worker events, TLS over memory buffers) and the Windows half (sockets,
 * completion port, worker thread). */
#ifndef QZ_ORCH_ENGINE_CHANENGINE_INTERNAL_H
#define QZ_ORCH_ENGINE_CHANENGINE_INTERNAL_H

#include <stdint.h>

#include "orch/client/vemlogger.h"
#include "orch/engine/chanengine.h"
#include "orch/engine/chanmsg.h"
#include "orch/foundation/vemlog.h"
#include "orch/foundation/vemthread.h"

/* Comm lines need the comm class, trace lines the comm and trace classes. */
#define CHAN_COMM_ON() ((vemLogClass & VEM_LC_COMM) != 0)
#define CHAN_TRACE_ON()                                                                            \
    ((vemLogClass & (VEM_LC_COMM | VEM_LC_TRACE)) == (VEM_LC_COMM | VEM_LC_TRACE))
#define CHAN_COMM(...)                                                                             \
    do {                                                                                           \
        if (CHAN_COMM_ON())                                                                        \
            vem_log(LOG_DEBUG, __VA_ARGS__);                                                       \
    } while (0)
#define CHAN_TRACE(...)                                                                            \
    do {                                                                                           \
        if (CHAN_TRACE_ON())                                                                       \
            vem_log(LOG_TRACE, __VA_ARGS__);                                                       \
    } while (0)

/* Out-queue operations (caller threads to the worker). */
enum {
    CHAN_OP_START_ACCEPTED = 0,
    CHAN_OP_SEND = 2,
    CHAN_OP_CLOSE = 3,
    CHAN_OP_START_CONNECTED = 6,
    CHAN_OP_NODELAY = 7,
    CHAN_OP_RETRY_ACCEPT = 8 /* a listener whose accept could not be posted */
};
/* In-queue kinds (worker to the polling thread). */
enum { CHAN_IN_ACCEPTED = 0, CHAN_IN_MSG = 1, CHAN_IN_FREED = 3, CHAN_IN_ERROR = 5 };
/* I/O context operations. */
enum {
    CHAN_IO_ACCEPT = 0,
    CHAN_IO_READ = 1,
    CHAN_IO_WRITE = 2,
    CHAN_IO_IDLE = 4,
    CHAN_IO_DEAD = 5
};

typedef struct chanQueueItem {
    dlistElem links;
    int op;
    char *buf;
    int len;
    struct PER_SOCKET_CONTEXT *ctx;
    chanRecord *chan;
    int64_t stamp;
} chanQueueItem;

typedef struct chanQueue {
    dlist *list;
    vemCritSec lock;
} chanQueue;

struct chanIoCtx; /* the system's overlapped I/O state */

typedef struct PER_SOCKET_CONTEXT {
    dlistElem links; /* the global context list */
    QZ_SOCKET sock;
    struct chanIoCtx *readCtx;
    struct chanIoCtx *writeCtx;
    dlist *pending; /* chanQueueItem buffers waiting for the write context */
    struct sockaddr_storage peer;
    chanRecord *chan;
    int closed;
    int listening;
    int family;   /* a listener's: its accept sockets take it */
    int outgoing; /* opened by us: closing gives its port in the range back */
    int inList;   /* associated with the completion port and in the global list */
} PER_SOCKET_CONTEXT;

typedef struct chanEngine {
    int ready;
    chanConfig conf;
    dlist *inactive;
    dlist *active;
    chanRecord *chans;
    int count;
    chanQueue inQueue;
    chanQueue outQueue;
    vemEventHandle wake;
    int maxBody;
} chanEngine;

extern chanEngine chanEng;

QZ_BEGIN_DECLS

/* Queues: each put and get holds the queue's lock for one item. */
int chanQueueInit_(chanQueue *q, const char *name);
chanQueueItem *chanQueueItemNew_(int op, char *buf, int len, PER_SOCKET_CONTEXT *ctx,
                                 chanRecord *chan);
void chanQueuePut_(chanQueue *q, chanQueueItem *item);
chanQueueItem *chanQueueGet_(chanQueue *q);
/* Frees an item and its buffer. */
void chanQueueItemFree_(chanQueueItem *item);
/* Puts an item on the out-queue; 0, or -1 when no item can be had. */
int chanOutQueue_(int op, char *buf, int len, PER_SOCKET_CONTEXT *ctx, chanRecord *chan);
/* Puts an item on the in-queue and wakes the polling thread; 0 or -1. */
int chanInQueue_(int kind, char *buf, int len, PER_SOCKET_CONTEXT *ctx, chanRecord *chan);

/* The channel pool: lists and records of chanInit, without sockets. 0 or -1. */
int chanPoolInit_(const chanConfig *settings);
/* Takes the first free channel (null when none), or puts one back in front. */
chanRecord *chanTakeFree_(void);
void chanPutBack_(chanRecord *chan);
/* Back to the free list with everything it held released. */
void chanRelease_(chanRecord *chan);
/* The scan of step 1 of polling; connecting channels go to check (which may release them). */
int chanPollScan_(void (*check)(chanRecord *chan));
/* Drains the in-queue; events counted, or -1 when an item cannot be allocated. */
int chanPollDrain_(void);
/* The system's side of a socket context given to the pool: its peer address. */
int64_t chanNowUs_(void);

/* TLS over memory buffers, on the session and state of the context's channel: raw bytes in
 * (1 on, -1 failure), with each whole message handed to deliver; the first pending plaintext
 * into the session (1 or 0); the session's output taken whole (1 with *buf null when there is
 * none, -1 failure). */
int chanTlsFeed_(PER_SOCKET_CONTEXT *ctx, chanMsgAssembly *a, const char *raw, int n,
                 int (*deliver)(void *arg, char *msg, int len), void *arg);
int SSLEncryptPending(PER_SOCKET_CONTEXT *ctx);
int chanTlsTakeOutput_(void *ssl, char **buf, int *len);

/* Tests (Windows): a completion of `completed` bytes for a write of `posted` bytes on the
 * channel's idle write context, as the system would report a short write. 0 or -1. */
int chanInjectWriteCompletion_(chanRecord *chan, int posted, int completed);

/* Tests: empties the pool and queues (the worker, where there is one, keeps running). */
void chanPoolReset_(void);

QZ_END_DECLS

#endif
