/* The load information manager (LIM) client transaction: one request with the common header
 * to a LIM over UDP or TCP, the reply matched by its reference, the master's redirections
 * followed, retries as configured, and the reply code turned into qzerrno. */
#ifndef QZ_COMM_LIMCLIENT_H
#define QZ_COMM_LIMCLIENT_H

#include "base/wire/header.h"
#include "base/net/hostent.h"
#include "base/lim/limrec.h"
#include "base/port/sockcompat.h"
#include "base/wire/xdr.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* The client's channel set; a closed channel is -1. */
typedef struct limChanSet {
    int family;      /* 2 or 23 once set up, -1 before */
    int PRIMARY;     /* datagrams to the primary (local) LIM */
    int MASTER;      /* datagrams to the master LIM */
    int UNBOUND;     /* datagrams to a named host */
    int TCP;         /* stream to the master LIM */
    int connTimeout; /* seconds */
    int recvTimeout; /* seconds */
} limChanSet;
extern limChanSet limChans_;

/* Options of a call (bits). */
enum {
    LIM_OPT_SEND_ONLY = 0x1,  /* return once sent, read no reply */
    LIM_OPT_PRIMARY = 0x2,    /* ask the primary LIM when no server list is configured */
    LIM_OPT_TCP = 0x4,        /* the TCP road to the master */
    LIM_OPT_KEEP_TCP = 0x8,   /* TCP road: keep the channel open after the reply */
    LIM_OPT_NAMED_HOST = 0x10 /* a named host over the PRIMARY channel */
};

/* Operation codes the client itself looks at. */
enum { LIM_OP_LOAD = 2, LIM_OP_CLUSTER_NAME = 4, LIM_OP_MASTER_INFO = 5, LIM_OP_ISV_MODE = 18 };

/* Reply codes the client itself looks at. */
enum {
    LIME_NO_ERR = 1,
    LIME_WRONG_MASTER = 2,
    LIME_MASTER_UNKNW = 8,
    LIME_CONF_NOTREADY = 26,
    LIME_ISV_REQUIRED = 27
};

/* Largest datagram either way, and the transaction's buffers. */
#define LIM_DGRAM_SIZE 8192
#define LIM_REQ_BUF_SIZE 131072
#define LIM_REPLY_BUF_SIZE 262144

/* One transaction: 0, or -1 with qzerrno. request (null: header alone) is encoded with
 * requestCodec; reply (null: not decoded) receives the body by replyCodec; host (null: the
 * master) names the LIM to ask; replyHeader (may be null) receives the reply header. */
int callLim_(int opCode, void *request, xdrCodec requestCodec, void *reply, xdrCodec replyCodec,
             const char *host, int options, QZMHeader *replyHeader);
/* callLim_ over TCP. */
int callLimTcpReq_(int opCode, void *request, xdrCodec requestCodec, void *reply,
                   xdrCodec replyCodec, const char *host, int options, QZMHeader *replyHeader);

/* The roads. UDP and the server hosts leave the reply datagram in replyBuffer (8192 bytes);
 * TCP hands the reply body in *replyData (malloc'd, the caller frees). 0 or -1. */
int callLimUdp_(char *requestBuffer, char *replyBuffer, int requestLength, QZMHeader *requestHeader,
                const char *host, int options);
int callLimTcp_(char *requestBuffer, char **replyData, int requestLength, QZMHeader *replyHeader,
                int options);
int callLimServerHosts(char *requestBuffer, char *replyBuffer, int requestLength,
                       QZMHeader *requestHeader, int options);
/* One TCP exchange with the LIM of host: the reply body length, or -1. */
int cmdCallLIM_(const char *host, char *requestBuffer, int requestLength, char **replyData,
                QZMHeader *replyHeader);

/* Set-up of the channel set and its four addresses; 0, or -1 (qzerrno 26: no port). */
int initLimChans_(void);
/* The LIM's TCP port in network order, or -1 with qzerrno 26. */
int getLimTcpPort_(void);
/* A datagram channel of the set's family, connected to addr when one is given; or -1. */
int openLimDgramChan_(const struct sockaddr *addr);
/* One datagram of at most LIM_DGRAM_SIZE bytes within the receive time-out: its length, or
 * -1 as chanRcvDgramExt_. from (may be null, 128 bytes) receives the sender. */
int rcvLimDgram_(int chfd, char *buffer, struct sockaddr *from);

/* qzerrno from a reply code: the table, or 10000 + code. */
void setLimErrno_(int replyCode);

/* Vendor mode: QZM_ISV_MODE in the process environment. */
int setISVMode(const char *mode);
char *getISVMode(void);
int isISVRequest(int opCode);
/* Asks the master for the vendor mode (request 18) and sets it; the text or null. */
char *getLimISVMode_(void);

/* Attempts per transaction (QZM_LIM_API_NTRIES): 1 to 65535, decided once. */
int getRetryNum(void);

void setMasterCandidatesMode(int on);
int getMasterCandidatesMode(void);
void setCandidatesCall_(int on);
int getCandidatesCall_(void);
void setUseServerHosts(int on);

/* The master location, as the last master request or redirection gave it. */
hostAddrRec *limMasterLocation_(void);
/* Aims MASTER at master (keeping its port) and TCP at master with tcpPort (2 bytes, network
 * order); the MASTER and TCP channels are closed when closeAlways is set or the address
 * moved. */
void limAimMaster_(const struct sockaddr *master, const char *tcpPort, int closeAlways);
/* The address of one channel of the set: 0 PRIMARY, 1 MASTER, 2 UNBOUND, 3 TCP. */
const struct sockaddr *limChanAddr_(int which);
/* 1 when s is the socket of one of the client's channels. */
int limOwnsSocket_(QZ_SOCKET s);
/* Closes the channels and forgets every decision, as in a new process (tests). */
void limClientReset_(void);

QZ_END_DECLS

#endif
