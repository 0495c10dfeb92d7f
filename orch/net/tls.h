/* TLS for the orchestrator client's connections: contexts built from a TLS parameter text,
 * the client handshake with its peer check, and whole-block reads and writes over a session.
 * Builds without a TLS library fail every call with error 89 "SSL is not implemented".
 *
 * Peers are verified: the chain against CAFILE/CAPATH (else the system's store) and, unless
 * SERVER_AUTH names another rule, the host name that was dialled. Only an explicit
 * SERVER_AUTH=NONE turns verification off. */
#ifndef QZ_ORCH_NET_TLS_H
#define QZ_ORCH_NET_TLS_H

#include "base/port/sockcompat.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* The TLS library's context and session, opaque here. */
typedef struct ssl_ctx_st vemSslCtx;
typedef struct ssl_st vemSsl;

/* A client (server 0) or server context; null with vemerrno 2, 85, 86 or 89. */
vemSslCtx *sslCreateCtx(const char *params, int server);
/* 0 when the connected peer passes the SERVER_AUTH rule for peerName, else -1. hostNames: the
 * blank-separated names a HOST rule accepts. */
int sslCheckPeer(vemSsl *ssl, const char *params, const char *peerName, const char *hostNames);
void sslFree(vemSsl *ssl);
void sslCtxFree(vemSslCtx *ctx);

/* The client handshake on a connected socket, then the peer check; a time-out of 1 ms or more
 * bounds the whole handshake (the socket stays non-blocking). peerHost is the text a HOST rule
 * accepts and, with an empty rule, the host whose name the certificate must carry. 0 with *ssl
 * set, or -1 with vemerrno 2, 26, 27, 84, 86 or 89 and no session left behind. */
int chanSSLConnect(vemSslCtx *ctx, vemSsl **ssl, const char *params, const char *peerName,
                   const char *peerHost, QZ_SOCKET s, int timeoutMs);
/* The same where the host dialled is one of a list: hostNames for a HOST rule, dialledHost
 * (a name or an address) for the certificate check of an empty rule and the server name. */
int chanSSLConnectTo(vemSslCtx *ctx, vemSsl **ssl, const char *params, const char *peerName,
                     const char *hostNames, const char *dialledHost, QZ_SOCKET s, int timeoutMs);
/* Exactly n bytes; n or -1. Blocks without a time-out: connections use the forms below. */
int sslReadFix(vemSsl *ssl, char *buf, int n);
/* Up to n bytes of application data within timeoutMs: the number read (0 when none came in
 * time), or -1 when the connection failed or was closed. The socket is waited on only when the
 * TLS library asks for more, so records that carry no data (session tickets) never count. */
int sslReadWithin(vemSsl *ssl, char *buf, int n, int timeoutMs);
/* 1 when application data can be read, 0 when none came within timeoutMs (0: only what has
 * arrived), -1 when the connection failed or was closed. */
int sslWaitData(vemSsl *ssl, int timeoutMs);
/* Exactly n bytes within timeoutMs in all; n or -1. */
int sslWriteFixWithin(vemSsl *ssl, const char *data, int n, int timeoutMs);
/* Bytes already decrypted and waiting to be read: a socket wait would not see them. */
int sslPending(vemSsl *ssl);
int sslWriteFix(vemSsl *ssl, const char *data, int n);
/* Blocking mode with automatic retries, or non-blocking with partial writes. 0 or -1. */
int sslSetBlocking(vemSsl *ssl);
int sslSetNonBlocking(vemSsl *ssl);

/* The TLS library locks itself; kept for callers that expect the set-up calls. */
int sslInitLocks(void);
void sslFreeLocks(void);

QZ_END_DECLS

#endif
