// TLS calls in a build without a TLS library: each fails with "SSL is not implemented".
#include "orch/foundation/vemerror.h"
#include "orch/net/tls.h"

extern "C" {

// No context comes out of this build, so the calls below ignore their context and session
// arguments.
vemSslCtx *sslCreateCtx(const char *, int)
{
    vemerrno = VEME_SSL_NOT_IMPL;
    return nullptr;
}

int sslCheckPeer(vemSsl *, const char *, const char *, const char *)
{
    vemerrno = VEME_SSL_NOT_IMPL;
    return -1;
}

// With no session ever created there is nothing to release, so clean-up paths may call this
// freely.
void sslFree(vemSsl *) {}

void sslCtxFree(vemSslCtx *) {}

int chanSSLConnect(vemSslCtx *, vemSsl **ssl, const char *, const char *, const char *, QZ_SOCKET,
                   int)
{
    // Cleared before the failure is reported, so a caller that tests or frees its session after -1
    // finds null.
    if (ssl != nullptr)
        *ssl = nullptr;
    vemerrno = VEME_SSL_NOT_IMPL;
    return -1;
}

int chanSSLConnectTo(vemSslCtx *ctx, vemSsl **ssl, const char *params, const char *peerName,
                     const char *hostNames, const char *, QZ_SOCKET s, int timeoutMs)
{
    return chanSSLConnect(ctx, ssl, params, peerName, hostNames, s, timeoutMs);
}

int sslReadWithin(vemSsl *, char *, int, int)
{
    vemerrno = VEME_SSL_NOT_IMPL;
    return -1;
}

int sslWaitData(vemSsl *, int)
{
    vemerrno = VEME_SSL_NOT_IMPL;
    return -1;
}

int sslWriteFixWithin(vemSsl *, const char *, int, int)
{
    vemerrno = VEME_SSL_NOT_IMPL;
    return -1;
}

int sslPending(vemSsl *)
{
    // This is a byte count, not a status: no decrypted data can be waiting.
    return 0;
}

int sslReadFix(vemSsl *, char *, int)
{
    vemerrno = VEME_SSL_NOT_IMPL;
    return -1;
}

int sslWriteFix(vemSsl *, const char *, int)
{
    vemerrno = VEME_SSL_NOT_IMPL;
    return -1;
}

int sslSetBlocking(vemSsl *)
{
    return -1;
}

int sslSetNonBlocking(vemSsl *)
{
    return -1;
}

int sslInitLocks(void)
{
    // Success, since there are no locks to set up and start-up can go on without TLS.
    return 0;
}

void sslFreeLocks(void) {}
}
