/* The remote execution server's wire: request and reply codes, request bodies and their
 * codecs, reply codes as base errors, the file server's error numbers, resource limits, the
 * terminal record, sequence numbers, and sending one request or reading one reply. */
#ifndef QZ_REXEC_RESPROTO_H
#define QZ_REXEC_RESPROTO_H

#include <stdint.h>

#include "base/lim/limrec.h"
#include "base/wire/header.h"
#include "base/wire/xdr.h"
#include "base/wire/xdrauth.h"
#include "base/wire/xdrmisc.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

enum resReqCode {
    resReqConnect = 1,
    resReqExec = 3,
    resReqSetEnv = 4,
    resReqTermState = 5,
    resReqSignal = 6,
    resReqChdir = 8,
    resReqTaskQuery = 9,
    resReqUsage = 10,
    resTaskData = 11,
    resReqSetEnvNoAck = 14,
    resReqTermStateNoAck = 15,
    resReqExecAlt = 104
};

/* Base error numbers of the remote execution client beyond those errors.h names. */
enum {
    QZE_RES_NOSOCK = 40,
    QZE_NO_CWD = 41,
    QZE_RES_LOST = 42,
    QZE_RES_NOTASK = 43,
    QZE_BAD_HOST = 46,
    QZE_RARU_PROTO = 47,
    QZE_RARU_REFUSED = 49,
    QZE_RARU_SMALL = 50,
    QZE_RES_DIRACCESS = 55
};

#define RES_NLIMITS 12
#define RES_CWD_SIZE 4100
#define RES_CWD_MAX 1024
#define RES_PATH_MAX 256
#define RES_NCC 28
/* A local limit value meaning unlimited. */
#define RES_RLIM_INFINITY 0x7fffffff

typedef struct resConnectReq {
    afsTokenList tokens; /* always empty from this client */
    countedBytes dariOut;
    int32_t option;
} resConnectReq;

/* One limit on the wire: current low and high word, maximum low and high word. */
typedef struct resRlimitWire {
    uint32_t words[4];
} resRlimitWire;

typedef struct resLocalRlimit {
    int32_t cur;
    int32_t max;
} resLocalRlimit;

typedef struct resCmdReq {
    char port[2]; /* network byte order, as raru gave it */
    int32_t taskId;
    int32_t mask;
    int32_t hook;
    int32_t options;
    char cwd[RES_CWD_SIZE];
    char **argv; /* NULL-terminated; a decode allocates it */
    resRlimitWire limits[RES_NLIMITS];
} resCmdReq;

typedef struct resTermState {
    uint32_t iflag;
    uint32_t oflag;
    uint32_t cflag;
    uint32_t lflag;
    unsigned char cc[RES_NCC];
    uint16_t rows;
    uint16_t cols;
    uint16_t xpixel;
    uint16_t ypixel;
} resTermState;

/* Request sequence numbers: the next one (made current), and the current one. */
int resNextSeq_(void);
int resCurSeq_(void);
void resSetCurSeq_(int seq);
/* Starts the counter again at 0 (tests). */
void resSeqReset_(int counter);

int sendResRequest_(QZ_SOCKET s, int code, int arg, void *body, char *buf, int bufSize,
                    xdrCodec codec, qzWriteFn writeFn, authRecord *auth);
/* A reply whose body does not fit the buffer is read off the connection and refused (1); a
 * failure's body (opCode < 0) is read off and not decoded, and the call succeeds, with or
 * without a codec. Without a codec a success's body is left to the caller. */
int recvResReply_(QZ_SOCKET s, char *buf, int bufSize, QZMHeader *hdr, void *body, xdrCodec codec,
                  qzReadFn readFn);
/* Reads off and drops n bytes of socket s through buf (bufSize bytes), however the server
 * spaces them: each wait lasts at most the time-out, and the whole at most the time-out plus
 * the floor rate's time (CHAN_FLOOR_RATE) for the bytes received, whatever n the server
 * announced. 0, or -1 with qzerrno 2. */
int resSkipBody_(QZ_SOCKET s, char *buf, int bufSize, int n);
int resReplyToErrno_(int reply);
int rfErrnoFromWire_(int wire);
int rfErrnoToWire_(int local);

int xdr_resConnectReq(XDR *xdrs, resConnectReq *req, QZMHeader *hdr);
int xdr_resCmdReq(XDR *xdrs, resCmdReq *req, QZMHeader *hdr);
int xdr_resEnvList(XDR *xdrs, char ***env, QZMHeader *hdr);
int xdr_resTermState(XDR *xdrs, resTermState *ts, QZMHeader *hdr);
int xdr_resSmallReq3(XDR *xdrs, int32_t *ints, QZMHeader *hdr);
int xdr_resSmallReq2(XDR *xdrs, int32_t *ints, QZMHeader *hdr);
/* The caller's buffer holds RES_PATH_MAX + 1 bytes. */
int xdr_resPath256(XDR *xdrs, char *path, QZMHeader *hdr);
void rlimitEncode_(resRlimitWire *wire, const resLocalRlimit *local, int index);
void rlimitDecode_(const resRlimitWire *wire, resLocalRlimit *local, int index);
int xdrSetPosAfterHdr_(XDR *xdrs, int offset);

QZ_END_DECLS

#endif
