/* The certificates a client context trusts when the settings name no CA file or directory. */
#ifndef QZ_ORCH_NET_OPENSSL_TLSTRUST_H
#define QZ_ORCH_NET_OPENSSL_TLSTRUST_H

#include <openssl/ssl.h>

/* The system's trusted roots into the context's store: OpenSSL's default locations, or on
 * Windows the system's "ROOT" certificate store. A store that cannot be read leaves the context
 * trusting nothing more (the handshake then refuses the peer). */
void sslLoadSystemTrust_(SSL_CTX *ctx);

#ifdef _WIN32
/* Adds every certificate of the named Windows system store (current user, as the system's
 * certificate dialogs show it) to the context's store; the count added, or -1 when the store
 * cannot be opened. */
int sslLoadWindowsStore_(SSL_CTX *ctx, const char *storeName);
#endif

#endif
