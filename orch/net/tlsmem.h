/* TLS sessions over two memory buffers, for sockets that the TLS library never sees: bytes
 * from the peer are added to the session's read buffer, and whatever the session produces
 * (handshake records, encrypted data) is taken from its write buffer and sent by the caller.
 * Builds without a TLS library fail every call (vemerrno 89). */
#ifndef QZ_ORCH_NET_TLSMEM_H
#define QZ_ORCH_NET_TLSMEM_H

#include "base/port/api.h"
#include "orch/net/tls.h"

QZ_BEGIN_DECLS

/* A session of the context joined to two new memory buffers, in the server (accepting) or
 * client (connecting) role; null with vemerrno 2 or 89. Freed with sslFree. */
vemSsl *sslMemNew(vemSslCtx *ctx, int server);
/* Adds bytes received from the peer; the count taken, or -1 without memory buffers. */
int addDataToSSL(vemSsl *ssl, const char *data, int n);
/* Bytes waiting in the write buffer, or -1 without memory buffers. */
int sslMemOutputSize(vemSsl *ssl);
/* Takes up to n bytes of the write buffer; the count taken, or -1. */
int sslMemTakeOutput(vemSsl *ssl, char *buf, int n);
/* One handshake step: 1 done, 0 more input needed, -1 failure. */
int sslMemHandshake(vemSsl *ssl);
/* Decrypted bytes into buf: the count (> 0), 0 when more input is needed, -1 on failure or a
 * closed session. */
int sslMemRead(vemSsl *ssl, char *buf, int n);
/* Encrypts all n bytes into the write buffer: 1 done, 0 more input needed first, -1 failure. */
int sslMemWrite(vemSsl *ssl, const char *data, int n);

QZ_END_DECLS

#endif
