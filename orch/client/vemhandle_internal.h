// The client handle's fields, shared by the units that open, use and close it.
#ifndef QZ_ORCH_CLIENT_VEMHANDLE_INTERNAL_H
#define QZ_ORCH_CLIENT_VEMHANDLE_INTERNAL_H

#include <atomic>
#include <chrono>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/net/sockaddr.h"
#include "base/port/sockcompat.h"
#include "orch/client/vemclient.h"
#include "orch/foundation/vemthread.h"
#include "orch/net/chanio.h"
#include "orch/net/tls.h"

// The client's own copy of what the events told it, to work out after a lost connection
// which events it missed.
struct vemBackupAlloc {
    std::string allocId;
    std::string consumer;
    std::vector<vemHostSlot> hosts; // names owned (strdup)
    std::vector<int> hostStates;    // parallel to hosts
};
struct vemBackupHost {
    std::string host;
    std::vector<vemBackupAlloc *> allocs; // not owned
};
struct vemBackupContainer {
    std::string containerId;
    int state = 0;
    std::string allocId;
};
struct vemRecoverData {
    std::map<std::string, vemBackupAlloc *> allocs;
    std::map<std::string, vemBackupContainer *> containers;
    std::vector<vemBackupHost *> hosts; // matched with isSameHost
    ~vemRecoverData();
};

struct vemHandle {
    QZ_SOCKET sock = QZ_INVALID_SOCKET;
    qzSockAddr *peer = nullptr;
    vemConnParams *conn = nullptr;
    // The largest reply body accepted, bytes; 0: VEM_DEFAULT_MAX_BODY.
    int maxBody = 0;
    vemOpenParams openParams{};
    char *openConfFile = nullptr;
    std::deque<vemEvent> events;
    vemCritSec lock{};
    bool lockMade = false;
    // Who reads or writes the connection holds this; taken after lock when both are held, so
    // the listener reads a message without the handle lock.
    std::recursive_mutex io;
    // Read without a lock by the listener between the pieces of a message.
    std::atomic<unsigned> closing{0};
    int recovering = 0;
    // A failed exchange leaves the stream at an unknown place: until the connection is made
    // again, no request may read a late reply as its own.
    std::atomic<int> broken{0};
    std::atomic<time_t> lastIo{0};
    std::atomic<int> awaitingReply{0};
    unsigned tls = 0;
    vemSslCtx *sslCtx = nullptr;
    vemSsl *ssl = nullptr;
    char *tsText = nullptr;
    int credLifetime = 0;
    unsigned regFlags = 0;
    // The registration's own copy of the event handler table; NULL while unregistered or
    // registered without handlers.
    void *handlers = nullptr;
    vemRegisterReq *registration = nullptr;
    vemThreadHandle listener = nullptr;
    vemRecoverData *recoverData = nullptr;
    vemTlsKey chunkSlot = 0;
    unsigned chunkSlotCreated = 0;
    // Every thread's chunk box on this handle, freed with it.
    std::mutex chunkLock;
    std::set<void *> chunkBoxes;
    struct secContext *sec = nullptr;
    // The last successful logon's user and password, for logging on again after a lost
    // connection; wiped when replaced or freed.
    char *logonUser = nullptr;
    char *logonPassword = nullptr;
};

/* Loads the configured security plug-in once: 0 when loaded, 1 when none is named and the
 * default is missing (operations go on without logon), -1 with vemerrno 49. */
int vemEnsurePlugin_();
/* Frees a text after overwriting it, for passwords. */
void vemWipeFree_(char **text);
/* Releases the handle's security context, if any. */
void vemSecDrop_(vemHandle *h);
/* Drops the calling thread's chunk and box on the handle. */
extern "C" void vemChunkDrop_(vemHandle *h);
/* Frees every thread's chunk and box on the handle, which is going. */
extern "C" void vemChunkFreeAll_(vemHandle *h);
/* Copies the launcher's settings from the process environment block into the runtime's
 * environment when VRAX_ENABLE_JWS is "Y"; getConfValue runs it once per process. */
void vemImportJwsSettings_(void);

/* Now, by the clock tests may replace. */
time_t vemNow_();
/* Releases the registration, its handler copy and the recovery record. */
void vemDropRegistration_(vemHandle *h);

namespace vemclient
{
// Connect and read time-outs in milliseconds; 0 or less takes the default, never "wait for
// ever".
int connectTimeoutMs(const vemConnParams *c);
int readTimeoutMs(const vemConnParams *c);
// AVU_KD_MAX_BODY of the configuration: the largest reply body a handle accepts (0: default).
int configuredMaxBody(const char *confFile);
// The largest reply body a handle with this setting accepts, in bytes.
int bodyLimit(int maxBody);
// vem_open's handle from settings already read: conn is taken, also on failure.
vemHandle *openWith(vemConnParams *conn, int maxBody);
// What vem_open2 may take with these settings, name look-ups aside: a connect time-out for
// every candidate it may try, and the TLS handshake.
long long openBoundMs(const vemConnParams *c);
// What one request through callvemkd may take with these settings, however the daemon sends
// or stops.
long long requestBoundMs(const vemConnParams *c, int maxBody);
// The handle's connection, for reads and writes under its io lock.
inline vemStream stream(const vemHandle *h)
{
    return vemStream{h->sock, h->tls ? h->ssl : nullptr};
}
// When the reply to a request sent now is due: one read time-out on.
inline std::chrono::steady_clock::time_point replyDue(const vemHandle *h)
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(readTimeoutMs(h->conn));
}
// The next message of an exchange whose reply is due by then, however many came unasked
// before it: callvemkd_helper with nothing to send, whose wait ends at due (error 27).
int readNextBefore(vemHandle *h, std::chrono::steady_clock::time_point due, vemHeader *hdr,
                   char **body);
} // namespace vemclient

#endif
