/* The steps of the service controller's client below its operations: time-outs, the
 * controller's address, connections, the exchange without logon, the one-text requests, the
 * subscription's reader, and the security plug-in's item access and failure reasons. */
#ifndef QZ_ORCH_CLIENT_AVUSC_INTERNAL_H
#define QZ_ORCH_CLIENT_AVUSC_INTERNAL_H

#include <atomic>
#include <string>

#include "base/port/sockcompat.h"
#include "orch/client/avusc.h"
#include "orch/client/vemclient.h"
#include "orch/client/vemsec.h"
#include "orch/foundation/vemcodec.h"
#include "orch/foundation/vemthread.h"
#include "orch/net/tls.h"

struct avuscConn {
    QZ_SOCKET sock = QZ_INVALID_SOCKET;
    vemThreadHandle reader = nullptr;
    // Flags between a subscription's reader and its callers, who never wait on its reads.
    std::atomic<unsigned> closing{0};
    std::atomic<int> ended{0};
    avuscSubscribeOps *ops = nullptr;
    int tls = 0;
    vemSslCtx *sslCtx = nullptr;
    vemSsl *ssl = nullptr;
    char *tsParams = nullptr;
    secContext *sec = nullptr;
    // This connection's own time-outs: concurrent operations never share them.
    int connectMs = 0;
    int readMs = 0;
};

struct avuscAddress {
    std::string host;
    int port = 0;
};

/* The connect and read time-outs of the configuration into the connection. */
void scReadTimeouts(avuscConn *c);
/* What asking the kernel daemon for the address may take with its handle's settings and
 * largest reply body: the open, one parameter request and the ask's own work. */
long long lookUpBoundMs(const vemConnParams *kd, int maxBody);
/* The controller's address: the environment's unless forced, else the kernel daemon's
 * parameter (exported to the environment). One caller asks at a time; one that comes while
 * another asks takes that answer, success or failure, waiting for it as long as that ask may
 * last by its settings (lookUpBoundMs), and at least its own arrival plus the bound its own
 * settings give, then error 11. false with the error number set. */
bool scGetAddress(bool forced, avuscAddress *a);
/* Callers waiting now for another's ask of the address. */
unsigned scAddressWaitersForTests_();
/* Releases the connection and everything it holds; NULL is nothing. */
void scCloseConn(avuscConn *c);
/* Connects, sends the message and reads the reply of that code; the open connection, or NULL
 * with the error number set and nothing left open. */
avuscConn *scCallNoLogon(const char *msg, int len, int replyCode, vemHeader *reply, char **body);
/* A logged-on request of one text (start, stop, remove; add and modify with the XML text). */
int scNameRequest(int code, const char *text, avuscCredential *cred);
/* A subscription's reader thread: notices to the callbacks until the connection ends or the
 * subscription is closed. */
unsigned scNoticeReader(void *conn);

extern "C" {
/* The plug-in's access to an item: a heap copy of the value and its length, 0; or 1 with a
 * NULL copy and length 0 when the value is missing or cannot be copied. */
int scItemValue(void *unused, const char *value, char **copy, int *length);
}
/* The error number of a plug-in's failure reason. */
int scFailReasonErrno(int reason);

#endif
