/* Internal to the LIM client: the process-wide state its units share and the helpers between
 * the transaction, the datagram roads and the settings. */
#ifndef QZ_COMM_LIMCLIENT_INTERNAL_H
#define QZ_COMM_LIMCLIENT_INTERNAL_H

#include <cstdint>
#include <string>

#include "base/lim/limclient.h"
#include "base/net/sockaddr.h"

namespace limclient
{

// qzerrno of a LIM whose configuration is not ready ("Slave LIM configuration is not ready
// yet").
constexpr int kConfNotReady = 101;

enum Which { kPrimary = 0, kMaster = 1, kUnbound = 2, kTcp = 3, kChanCount = 4 };

struct State {
    qzSockAddr addr[kChanCount]{};
    hostAddrRec master{};
    bool firstCall = true;
    int retryNum = -1;
    int useServerHosts = 0;
    int candidatesMode = 0;
    int candidatesCall = 0;
    int tcpRoad = 0;
    bool rotatedBuilt = false;
    std::string rotated;
    char *isvText = nullptr; /* the last vendor mode text asked */
    bool askingIsv = false;  /* request 18 under way: a vendor-mode reply ends there */
};

State &state();

/* The channel field of limChans_ for a slot. */
int &chanOf(Which w);
struct sockaddr *addrOf(Which w);
void closeChan(Which w);

/* Debug classes. */
bool classOn(int mask);
bool traceOrComm();

/* An unpredictable reference for a request (1 to 65535). */
uint16_t newRefCode();

/* The LIM port text and debug text after reconciling the QZM_/AVU_ pairs. */
void syncPair(int qzmPos, int avuPos);
/* The port in host order from the configuration or the service entry for proto; 0 with
 * qzerrno 26 (or initenv_'s) when none. */
int configuredPort(const char *proto);

/* The UDP road with the received length: the datagram's length in *replyLen. */
int udpCall(char *req, char *reply, int reqLen, QZMHeader *reqHdr, const char *host, int options,
            int *replyLen);
/* The server-hosts road with the received length. */
int serverHostsCall(char *req, char *reply, int reqLen, QZMHeader *reqHdr, int options,
                    int *replyLen);

/* The first address of host's list in the set's family (port 0) into out: true when found. */
bool resolveHost(const char *host, qzSockAddr *out);

/* Decodes a master location from bytes and aims the master addresses at it. 0, or -1 with
 * qzerrno 1 (does not decode) or 4 (name unknown); *where receives the master's address. */
int takeMasterLocation(const char *body, int len, QZMHeader *hdr, qzSockAddr *where);

} // namespace limclient

#endif
