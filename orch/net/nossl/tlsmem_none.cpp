// TLS over memory buffers in a build without a TLS library: each call fails.
#include "orch/foundation/vemerror.h"
#include "orch/net/tlsmem.h"

extern "C" {

vemSsl *sslMemNew(vemSslCtx *, int)
{
    vemerrno = VEME_SSL_NOT_IMPL;
    return nullptr;
}

int addDataToSSL(vemSsl *, const char *, int)
{
    return -1;
}

int sslMemOutputSize(vemSsl *)
{
    return -1;
}

int sslMemTakeOutput(vemSsl *, char *, int)
{
    return -1;
}

int sslMemHandshake(vemSsl *)
{
    return -1;
}

int sslMemRead(vemSsl *, char *, int)
{
    return -1;
}

int sslMemWrite(vemSsl *, const char *, int)
{
    return -1;
}
}
