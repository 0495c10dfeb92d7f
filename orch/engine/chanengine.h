/* The completion-port channel engine, for programs that serve or hold many connections: a
 * fixed pool of channels carrying whole orchestrator messages (the 28-byte header and its
 * body), listening channels that accept, outgoing connections, TLS on the connections of a
 * TLS listener, and one worker thread doing all socket I/O. One caller thread polls for events,
 * takes the messages and queues sends. Message assembly, the queues and the channel lists
 * build everywhere; the sockets and the worker only on Windows. */
#ifndef QZ_ORCH_ENGINE_CHANENGINE_H
#define QZ_ORCH_ENGINE_CHANENGINE_H

#include <stdint.h>

#include "base/port/api.h"
#include "base/port/sockcompat.h"
#include "orch/foundation/dlist.h"

QZ_BEGIN_DECLS

/* Channel states and kinds. */
enum { CHAN_DORMANT = 0, CHAN_CONNECTED = 1, CHAN_CONNECTING = 2 };
enum { CHAN_KIND_LISTEN = 0, CHAN_KIND_CONN = 1 };

/* Event words. */
#define CHAN_EV_NONE 0
#define CHAN_EV_MSG 1
#define CHAN_EV_ERROR 8
#define CHAN_EV_CLOSING 4096

/* TLS state bits and channel flags. */
#define CHAN_TLS_HANDSHAKE 0x1
#define CHAN_TLS_WRITE_WAITS 0x10
#define CHAN_FLAG_CHUNK 0x1

/* Channels made by chanInit, whatever the settings ask. */
#define CHAN_MAX_CHANNELS 15360

/* The settings: seven 64-bit words read as fourteen 32-bit integers. */
typedef struct chanConfig {
    int32_t v[14];
} chanConfig;
#define CHAN_CONF_KEEPALIVE 3
#define CHAN_CONF_KEEPALIVE_TIME 4
#define CHAN_CONF_COUNT 5
#define CHAN_CONF_PORT_LOW 11
#define CHAN_CONF_PORT_HIGH 12

struct PER_SOCKET_CONTEXT;
struct chanRecord;

typedef void (*chanConnectCallback)(struct chanRecord *chan, int connected);

/* Steps of the step log, in order. */
enum {
    CHAN_STEP_ACCEPT,
    CHAN_STEP_POLL1,
    CHAN_STEP_ACCEPT_CALL,
    CHAN_STEP_POST_READ,
    CHAN_STEP_POLL2,
    CHAN_STEP_ENQUEUE,
    CHAN_STEP_POST_WRITE,
    CHAN_STEPS
};

/* An item of a channel's send, receive and chunk lists. A received message's buffer holds the
 * whole message, header included. On a listening channel's receive list an item carries an
 * accepted socket context instead. */
typedef struct chanMsgItem {
    dlistElem links;
    char *buf;
    int offset;
    int len;
    int64_t stamps[2];
    int stepLen;
    struct PER_SOCKET_CONTEXT *sockCtx;
} chanMsgItem;

typedef struct chanRecord {
    dlistElem links;
    int index;
    int state;
    int kind;
    dlist *send;
    dlist *recv;
    dlist *chunk;
    struct sockaddr_storage peer;
    int localPort;
    char peerText[64];
    int event;
    int tls;
    int tlsState;
    void *tlsObj;
    char *tlsParams;
    int64_t deadlineUs; /* monotonic microseconds; 0 none */
    chanConnectCallback callback;
    int flags;
    struct PER_SOCKET_CONTEXT *sockCtx;
    int64_t stamps[CHAN_STEPS];
    int recvLen;
} chanRecord;

#if defined(_WIN32)
/* Windows build only: the sockets, the completion port and the worker. */

/* 0, or -1 (logged). Runs once; a later call only takes the keep-alive settings. */
int chanInit(const chanConfig *settings);
/* A listening channel on the first port of low..high (high 0: low alone) that binds; the
 * index, or -1. */
int _chanServerSocket2(int low, int high, chanRecord **chan);
int _chanServerSocket_(int low, int high);
/* A TLS listening channel on one port; the index, or -1 (vemerrno set for TLS failures). */
int _chanSSLServerSocket_(int port, const char *tlsParams);
/* The next accepted connection, or null (socket error WSAEMFILE when no channel is free). */
chanRecord *_chanAccept_(chanRecord *listener, void *unused1, void *unused2);
/* A connected channel, or null. */
chanRecord *_chanOpen_(const struct sockaddr *peer, int timeoutMs);
/* A channel in CHAN_CONNECTING whose outcome _chanPoll_ reports through the callback. */
chanRecord *_chanOpenSync_(const struct sockaddr *peer, int timeoutMs, chanConnectCallback cb);
/* Events counted (channels holding messages, and each event taken); *active receives the list
 * of channels in use. -1 when an item cannot be allocated. */
int _chanPoll_(void *unused1, void *unused2, dlist **active, int timeoutMs);
/* A blocking write outside the queues (not on TLS channels); bytes written or -1. */
int _chanSendFix_(chanRecord *chan, const char *buf, int len);
/* An overlapped TCP socket with linger 0 and the configured keep-alive, or QZ_INVALID_SOCKET. */
QZ_SOCKET CreateSocket(int family, int noKeepAlive);
#endif

/* The first received message, or null; the event word is cleared when none is left. */
chanMsgItem *_chanDequeue_(chanRecord *chan);
/* The first received item without taking it: 0, or -1 when there is none. */
int _chanFirstMsg_(chanRecord *chan, chanMsgItem **item);
/* 1 when the receive list holds anything. */
int _chanHasMsg_(chanRecord *chan);
void _chanFreeMsg_(chanMsgItem *item);
void _chanFreeMsgList_(dlist *list);
/* Queues a message for sending; the buffer (from malloc) passes to the engine. 0, or -1 when
 * the buffer is null or no item can be had (the buffer is freed then). */
int _chanEnqueue_(chanRecord *chan, char *buf, int len);
/* A header-only message (version 5, the code, length 0, the error); 0 or -1. */
int chanEnqueHeader(chanRecord *chan, int code, int error);
/* The chunks as one message with a header of the code; leaves chunk mode. 0 or -1. */
int _chanFlushChunks_(chanRecord *chan, int code);
int _chanNoDelay_(chanRecord *chan);
void _chanClose_(chanRecord *chan);
void _printChanStepIntvlLog_(chanRecord *chan);

/* The channel of an index, or null. */
chanRecord *chanOfIndex_(int index);
/* Largest body accepted from a peer (bytes); 0 or less restores the default of 64 MiB. */
void chanSetMaxBody_(int bytes);
/* Set to 1 to have the next _printChanStepIntvlLog_ write its line. */
QZ_API extern int chanStepLogFlag;

QZ_END_DECLS

#endif
