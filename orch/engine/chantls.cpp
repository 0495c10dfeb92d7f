// TLS on the engine's connections through memory buffers: raw bytes from the socket feed the
// session, decrypted bytes feed the message assembly, queued plaintext goes into the session,
// and whatever the session produces is taken out to be written to the socket.
#include <cstdlib>

#include "orch/engine/chanengine_internal.h"
#include "orch/net/tlsmem.h"

extern "C" {

int SSLEncryptPending(PER_SOCKET_CONTEXT *ctx)
{
    auto *ssl = static_cast<vemSsl *>(ctx->chan->tlsObj);
    dlist *pending = ctx->pending;
    auto *item = reinterpret_cast<chanQueueItem *>(dlistPopHead(pending));
    if (item == nullptr)
        return 1;
    int rc = sslMemWrite(ssl, item->buf, item->len);
    if (rc == 1) {
        chanQueueItemFree_(item);
        return 1;
    }
    dlistPush(pending, &item->links);
    if (rc == 0) {
        ctx->chan->tlsState |= CHAN_TLS_WRITE_WAITS;
        return 1;
    }
    return 0;
}

int chanTlsFeed_(PER_SOCKET_CONTEXT *ctx, chanMsgAssembly *a, const char *raw, int n,
                 int (*deliver)(void *arg, char *msg, int len), void *arg)
{
    auto *ssl = static_cast<vemSsl *>(ctx->chan->tlsObj);
    int *tlsState = &ctx->chan->tlsState;
    if (addDataToSSL(ssl, raw, n) != n) {
        vem_log(LOG_ERR, "%s: addDataToSSL failed", "inQueueSSLMsgIn()");
        return -1;
    }
    if ((*tlsState & CHAN_TLS_HANDSHAKE) != 0) {
        int rc = sslMemHandshake(ssl);
        if (rc < 0)
            return -1;
        if (rc == 1)
            *tlsState &= ~CHAN_TLS_HANDSHAKE;
    }
    if ((*tlsState & CHAN_TLS_HANDSHAKE) != 0)
        return 1;
    if ((*tlsState & CHAN_TLS_WRITE_WAITS) != 0) {
        *tlsState &= ~CHAN_TLS_WRITE_WAITS;
        if (SSLEncryptPending(ctx) == 0)
            return -1;
    }
    if ((*tlsState & CHAN_TLS_WRITE_WAITS) != 0)
        return 1;
    for (;;) {
        int room = 0;
        char *target = chanMsgTarget_(a, &room);
        int got = sslMemRead(ssl, target, room);
        if (got == 0)
            return 1;
        if (got < 0)
            return -1;
        char *msg = nullptr;
        int len = 0;
        if (chanMsgAdd_(a, got, chanEng.maxBody, &msg, &len) < 0)
            return -1;
        if (msg != nullptr && deliver(arg, msg, len) < 0)
            return -1;
    }
}

int chanTlsTakeOutput_(void *session, char **buf, int *len)
{
    auto *ssl = static_cast<vemSsl *>(session);
    *buf = nullptr;
    *len = 0;
    int size = sslMemOutputSize(ssl);
    if (size < 0)
        return -1;
    if (size == 0)
        return 1;
    char *out = static_cast<char *>(malloc(static_cast<size_t>(size)));
    if (out == nullptr)
        return -1;
    if (sslMemTakeOutput(ssl, out, size) != size) {
        free(out);
        return -1;
    }
    *buf = out;
    *len = size;
    return 1;
}
}
