// The client handle's fields, shared by the units that open, use and close it.
#ifndef QZ_ORCH_CLIENT_VEMHANDLE_INTERNAL_H
#define QZ_ORCH_CLIENT_VEMHANDLE_INTERNAL_H

#include <ctime>
#include <deque>

#include "base/net/sockaddr.h"
#include "base/port/sockcompat.h"
#include "orch/client/vemclient.h"
#include "orch/foundation/vemthread.h"
#include "orch/net/tls.h"

struct vemHandle {
    QZ_SOCKET sock = QZ_INVALID_SOCKET;
    qzSockAddr *peer = nullptr;
    vemConnParams *conn = nullptr;
    vemOpenParams openParams{};
    char *openConfFile = nullptr;
    std::deque<vemEvent> events;
    vemCritSec lock{};
    bool lockMade = false;
    unsigned closing = 0;
    int recovering = 0;
    // A failed exchange leaves the stream at an unknown place: until the connection is made
    // again, no request may read a late reply as its own.
    int broken = 0;
    time_t lastIo = 0;
    int awaitingReply = 0;
    unsigned tls = 0;
    vemSslCtx *sslCtx = nullptr;
    vemSsl *ssl = nullptr;
    char *tsText = nullptr;
    int credLifetime = 0;
    unsigned regFlags = 0;
    // The caller's event handler table once registered; NULL while unregistered.
    void *handlers = nullptr;
    vemTlsKey chunkSlot = 0;
    unsigned chunkSlotCreated = 0;
    struct secContext *sec = nullptr;
    // The last successful logon's user and password, for logging on again after a lost
    // connection; wiped when replaced or freed.
    char *logonUser = nullptr;
    char *logonPassword = nullptr;
};

/* Loads the configured security plug-in once: 0 when loaded, 1 when none is named, the default
 * is missing and anonymous use is configured, -1 with vemerrno 49. */
int vemEnsurePlugin_();
/* Frees a text after overwriting it, for passwords. */
void vemWipeFree_(char **text);
/* Releases the handle's security context, if any. */
void vemSecDrop_(vemHandle *h);
/* Drops the calling thread's chunk and box on the handle. */
extern "C" void vemChunkDrop_(vemHandle *h);
/* Copies the launcher's settings from the process environment block into the runtime's
 * environment when VRAX_ENABLE_JWS is "Y"; getConfValue runs it once per process. */
void vemImportJwsSettings_(void);

namespace vemclient
{
// Connect and read time-outs in milliseconds; 0 or less takes the default, never "wait for
// ever".
int connectTimeoutMs(const vemConnParams *c);
int readTimeoutMs(const vemConnParams *c);
} // namespace vemclient

#endif
