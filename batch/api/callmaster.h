/* The request road: every batch request leaves the library here, to the job broker, the
 * master batch daemon (its ordinary or its query port) or a slave batch daemon, with the
 * handshake, time-outs, retries and waiting messages; the daemons' ports; the reader of
 * further packets on a connection kept open. */
#ifndef QZ_BATCH_API_CALLMASTER_H
#define QZ_BATCH_API_CALLMASTER_H

#include "base/wire/header.h"
#include "base/port/sockcompat.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Request codes the road itself looks at. */
enum {
    QZBR_SUBMIT = 1,
    QZBR_JOB_INFO = 2,
    QZBR_JOB_INFO_FIELDS = 91,
    QZBR_NO_HANDSHAKE = 96,
    QZBR_QUERY_132 = 132,
    QZBR_HANDSHAKE_ACK = 1023,
    QZBR_HANDSHAKE = 1024
};

/* call_server option: no handshake. */
#define CALL_SERVER_NO_HANDSHAKE 4

/* Reply lengths getServerMsg takes. */
#define QZB_MAX_REPLY_LEN 16777216

/* An extra block sent behind a request, preceded by its length as a big-endian word. */
typedef struct lenData {
    int len;
    char *data;
} lenData;

/* Sends an encoded request (header, optional authentication record, body) and reads the
 * reply: to the job broker when one is configured (and no cluster is named), else to mbatchd.
 * Returns the reply body length (0: none) or -1 with qzberrno. On success *reply is a heap
 * buffer the caller frees (NULL for length 0) and *hdr the reply header, whose operation field
 * is the batch error number. With chfd the connection stays open and its channel is stored
 * there; otherwise it is closed. */
int callmaster(const char *clusterName, char *request, int reqLen, char **reply, QZMHeader *hdr,
               int *chfd, int extraFlag, lenData *extra);
/* The same, to mbatchd only (local or the named cluster's master), with its retries. */
int callmbd(const char *clusterName, char *request, int reqLen, char **reply, QZMHeader *hdr,
            int *chfd, int extraFlag, lenData *extra);
/* One attempt at the job broker; as call_server. */
int calljb(char *request, int reqLen, char **reply, QZMHeader *hdr, int *chfd, int extraFlag,
           lenData *extra);
/* One connection: the reply length; -1 for a failure after the connection was made (never
 * retried); -2 for a failure to connect or to pass the handshake (retryable). Time-outs in
 * seconds; port in network order. */
int call_server(const char *host, unsigned short port, char *request, int reqLen, char **reply,
                QZMHeader *hdr, int connTimeout, int recvTimeout, int *chfd, int extraFlag,
                lenData *extra, int options);
/* A connected channel to host:port (network order), or -1 with qzberrno. */
int serv_connect(const char *host, unsigned short port, int timeout, int unused);
/* The handshake on a connected channel (do it unless doIt is 0): 0, or -1 with qzberrno (the
 * daemon's answer when it was not the acknowledgement). The answer is waited for timeout
 * seconds, 10 when that is 0 or less: a handshake always has a bound. call_server passes the
 * connect time-out, or the receive time-out when the connect time-out is 0. */
int handShake_(int chfd, int doIt, int timeout);
/* CALL_SERVER_NO_HANDSHAKE or 0 for a request code. */
int handShakePolicy_(int opCode);
/* A request to the slave batch daemon of host: no handshake, no retry. */
int cmdCallSBD_(const char *host, char *request, int reqLen, char **reply, QZMHeader *hdr,
                int *chfd);
/* The next packet on a connection kept open: the header's fourth word, or -1 with qzberrno
 * (47 and the channel closed at the end of the stream). */
int readNextPacket(char **body, int timeout, QZMHeader *hdr, int chfd);
void closeQueryChan_(int chfd);
/* One reply from a plain socket: the body length, or -1 with qzberrno (the socket closed). The
 * header waits at most the receive time-out, the body the time-out plus the floor rate's time
 * for the bytes received; a time-out fails with 53 and qzerrno 12. */
int getServerMsg(QZ_SOCKET s, QZMHeader *hdr, char **body);
/* The version byte of the last reply header getServerMsg read. */
int qzbLastReplyVersion_(void);

/* Ports in network order, 0 with qzberrno 56 when none can be found. */
unsigned short getMbdPort_(void);
unsigned short getQueryPort_(void);
unsigned short getSbdPort_(void);
/* The job broker: its host (NULL when none can be found) and port (0 when unset). */
const char *getJbHost(void);
unsigned short getJbPort(void);

/* QZB_NTRIES from the environment: unset 2147483647, else its atoi value; for a guest never
 * more than the guest's tries. */
int getQzbNtries_(void);

/* A caller that must never wait without bound (the Java bridge) sets a retry count that caps
 * every retry loop's (QZB_NTRIES and JB_NTRIES: a smaller count still wins, a larger one or
 * none gives the guest's), and a receive time-out in seconds for every read whose own is 0;
 * 0 leaves the unbounded defaults. An explicit receive time-out still wins. */
void qzbSetGuestLimits_(int tries, int recvTimeout);
/* The receive time-out of the road in seconds: qzbRecvTimeout, or the guest's when that is 0. */
int roadRecvTimeout_(void);
/* How often a wait for the LIM is repeated: unbounded, or getQzbNtries_ for a guest. */
int roadLimWaitTries_(void);
/* 1 unless QZB_API_VERBOSE is "n". */
int qzbApiVerbose_(void);

/* Waiting messages on stderr, each replaceable (or silenced by an empty value) through the
 * batch parameters. */
void printMbdDownMsg_(void);
void printMbdBusyMsg_(void);
void printMbdConnectFailMsg_(void);

/* Forgets the cached ports, the retry count and the last reply version, as in a new process
 * (tests). */
void callmasterReset_(void);

QZ_END_DECLS

#endif
