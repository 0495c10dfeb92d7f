/* The channel table: small integer handles over sockets, each with its kind and state and,
 * for buffered non-blocking use, a send queue and a receive queue of message buffers; and the
 * wait on many channels at once that does the buffered reading and writing itself. */
#ifndef QZ_COMM_CHANNEL_H
#define QZ_COMM_CHANNEL_H

#include <stdint.h>

#include "base/port/sockcompat.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Entry types; any other value marks a runtime file descriptor in handle. */
enum { CHAN_DGRAM = 0, CHAN_STREAM = 1, CHAN_LISTEN = 3 };

/* Entry states. */
enum { CH_FREE = 0, CH_IDLE = 1, CH_WAIT = 2, CH_CONN = 3, CH_LISTEN = 4, CH_INACTIVE = 5 };

/* chanerr values. */
enum {
    CHANE_NOTCONN = 2, /* no socket, or still connecting */
    CHANE_CONNECT = 3, /* a connect failed */
    CHANE_NOADDR = 4,  /* no address given */
    CHANE_NOCHAN = 5,  /* no free entry */
    CHANE_MALLOC = 6,  /* out of memory while appending */
    CHANE_BADCHAN = 8, /* index outside the table */
    CHANE_CLOSED = 9,  /* already closed */
    CHANE_NOMSG = 10   /* receive queue empty */
};

/* chanErr of an entry: what chanSelect_ last met on it. */
enum { CHERR_SEND = 2, CHERR_BADHDR = 7, CHERR_RECV = 11, CHERR_NOMEM = 23 };

/* Largest message body a channel takes (chanRpc_ replies, buffered receives). */
#define CHAN_MAX_BODY 0x20000000u

/* chanSetMode modes: buffered non-blocking, or anything else for blocking. */
enum { CHAN_MODE_BLOCK = 1, CHAN_MODE_NONBLOCK = 2 };

/* A message buffer; each queue has a dummy head whose links point to itself when empty. In a
 * chanRpc_ request, forw may chain the extra block. */
typedef struct chanBuf {
    struct chanBuf *forw;
    struct chanBuf *back;
    char *data;
    int pos;        /* bytes already sent or received */
    int len;        /* bytes in the message */
    unsigned inUse; /* nonzero: the owner still uses it, chanReleaseBuf_ leaves it */
} chanBuf;

typedef struct chanEntry {
    QZ_SOCKET handle; /* QZ_INVALID_SOCKET when the entry has none */
    unsigned type;
    int state;
    int prevState; /* state to return to on reactivation */
    int chanErr;
    chanBuf *sendQueue; /* null for an unbuffered channel */
    chanBuf *recvQueue;
    int spare;
    unsigned dgramV6; /* datagram server channel bound to an IPv6 address */
} chanEntry;

/* A set of sockets or channel indexes, laid out as the system's socket set with room for
 * 2048 members; a record is three sets: read, write, exception. */
#define CHAN_SETSIZE 2048
typedef struct qzSockSet {
    uint32_t count;
    uint64_t members[CHAN_SETSIZE];
} qzSockSet;
typedef struct sockSetRec {
    qzSockSet rset;
    qzSockSet wset;
    qzSockSet eset;
} sockSetRec;
typedef sockSetRec chanSetRec;

void qzSetZero_(qzSockSet *set);
/* Adds a member unless present; -1 when the set is full. */
int qzSetAdd_(qzSockSet *set, uint64_t member);
int qzSetIsMember_(const qzSockSet *set, uint64_t member);
void qzSetRemove_(qzSockSet *set, uint64_t member);

/* Process-wide, unlocked: callers serialise. */
extern int chanerr;

/* Builds the table once; 0, or -1 when memory ran out. */
int chanTableInit_(void);
/* Grows the table when the open-file limit has grown beyond it; 0 or -1. */
int chanTableGrow_(void);
int chanTableSize_(void);
/* One more than the highest entry ever handed out. */
int chanHighWater_(void);
/* The entry of an index, NULL outside the table. */
chanEntry *chanEntry_(int chfd);
/* Closes every channel and rebuilds the table with the given capacity (0: from the open-file
 * limit), as in a new process (tests). */
int chanTableReset_(int capacity);

/* Takes a free entry and clears it; the index, or -1 when the table is full. */
int chanFreeEntry_(void);

/* Makes the channel's missing queue heads; 0, or -1 (none left) when memory ran out. */
int chanMakeQueues_(int chfd);

/* The socket; -1 with qzerrno 82 outside the table. */
QZ_SOCKET chanToSock_(int chfd);
int chanClose_(int chfd);
void chanCloseAll_(void);
void chanCloseAllBut_(int chfd);
void chanInactivate_(int chfd);
void chanActivate_(int chfd);

int chanAllocBuf_(chanBuf **buf, int size);
/* Frees a node unless it is null or in use; 0. */
int chanReleaseBuf_(chanBuf *buf);
/* Frees a node whatever its mark; -1 for null. */
int chanFreeBuf_(chanBuf *buf);
void chanUnlinkBuf_(chanBuf *buf);
/* Inserts buf before next; before a queue head that is an append at the tail. */
void chanInsertBuf_(chanBuf *next, chanBuf *buf);

int chanEnqueue_(int chfd, chanBuf *msg);
/* Appends msg's bytes to the last queued node (freeing msg), or msg itself when empty. */
int chanEnqueueMerge_(int chfd, chanBuf *msg);
int chanDequeue_(int chfd, chanBuf **msg);

int chanSetMode(int chfd, int mode);
/* Sends the whole send queue; 0, or -1 (errno the socket error plus 100000). */
int chanFlush_(int chfd);
/* Reads exactly len bytes, waiting at most seconds before each receive. */
int chanReadNonBlock_(int chfd, char *buf, int len, int seconds);

/* Waits on the channels; the ready count, 0 on time-out, negative when the wait failed. A
 * NULL time-out waits without limit. */
int chanSelect_(sockSetRec *sockSets, chanSetRec *chanSets, struct timeval *timeout);

void sleepMs_(int ms);
/* The system's text for an error number without line breaks; process-wide storage. */
const char *chanSysErrText_(int err);

QZ_END_DECLS

#endif
