// The system's trusted certificates where OpenSSL itself keeps them.
#include "orch/net/openssl/tlstrust.h"

void sslLoadSystemTrust_(SSL_CTX *ctx)
{
    SSL_CTX_set_default_verify_paths(ctx);
}
