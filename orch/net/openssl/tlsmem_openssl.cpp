// TLS sessions over memory buffers with OpenSSL's memory BIOs.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <climits>

#include "orch/foundation/vemerror.h"
#include "orch/net/tlsmem.h"

namespace
{

// -1 failure, 0 more input needed, 1 progress.
int classify(SSL *ssl, int rc)
{
    if (rc > 0)
        return 1;
    // SSL_get_error also looks at the thread's error queue, so the callers clear it just before
    // their TLS call; a stale entry would turn "more input" into a failure. A session the peer has
    // closed lands in the default case.
    switch (SSL_get_error(ssl, rc)) {
    case SSL_ERROR_WANT_READ:
        return 0;
    default:
        return -1;
    }
}

} // namespace

extern "C" {

vemSsl *sslMemNew(vemSslCtx *ctx, int server)
{
    if (ctx == nullptr) {
        vemerrno = VEME_BAD_ARGS;
        return nullptr;
    }
    SSL *ssl = SSL_new(ctx);
    BIO *in = BIO_new(BIO_s_mem());
    BIO *out = BIO_new(BIO_s_mem());
    // The free functions accept null, so whichever of the three were made are released.
    if (ssl == nullptr || in == nullptr || out == nullptr) {
        SSL_free(ssl);
        BIO_free(in);
        BIO_free(out);
        vemerrno = VEME_NO_MEM;
        return nullptr;
    }
    // An empty read buffer means "more input", not the end of the stream.
    BIO_set_mem_eof_return(in, -1);
    // The session owns both buffers from here on, and sslFree releases them with it.
    SSL_set_bio(ssl, in, out);
    if (server)
        SSL_set_accept_state(ssl);
    else
        SSL_set_connect_state(ssl);
    return ssl;
}

int addDataToSSL(vemSsl *ssl, const char *data, int n)
{
    BIO *in = ssl != nullptr ? SSL_get_rbio(ssl) : nullptr;
    // A session on a socket has another BIO type; writing there would send the bytes to the peer
    // instead of queueing them as input.
    if (in == nullptr || BIO_method_type(in) != BIO_TYPE_MEM || data == nullptr || n < 0)
        return -1;
    return n == 0 ? 0 : BIO_write(in, data, n);
}

int sslMemOutputSize(vemSsl *ssl)
{
    BIO *out = ssl != nullptr ? SSL_get_wbio(ssl) : nullptr;
    if (out == nullptr || BIO_method_type(out) != BIO_TYPE_MEM)
        return -1;
    size_t pending = BIO_ctrl_pending(out);
    return pending > INT_MAX ? INT_MAX : static_cast<int>(pending);
}

int sslMemTakeOutput(vemSsl *ssl, char *buf, int n)
{
    BIO *out = ssl != nullptr ? SSL_get_wbio(ssl) : nullptr;
    if (out == nullptr || BIO_method_type(out) != BIO_TYPE_MEM || buf == nullptr || n < 0)
        return -1;
    if (n == 0)
        return 0;
    int got = BIO_read(out, buf, n);
    // Reading an empty memory buffer gives a negative result, which here only means nothing to
    // take.
    return got < 0 ? 0 : got;
}

int sslMemHandshake(vemSsl *ssl)
{
    if (ssl == nullptr)
        return -1;
    ERR_clear_error();
    // A step that returns 0 may still have produced records, so the caller has to send the output
    // before waiting for input.
    return classify(ssl, SSL_do_handshake(ssl));
}

int sslMemRead(vemSsl *ssl, char *buf, int n)
{
    if (ssl == nullptr || buf == nullptr || n <= 0)
        return -1;
    ERR_clear_error();
    int rc = SSL_read(ssl, buf, n);
    int c = classify(ssl, rc);
    // The count is kept apart because classify reduces it to 1: 300 bytes read return 300.
    return c > 0 ? rc : c;
}

int sslMemWrite(vemSsl *ssl, const char *data, int n)
{
    if (ssl == nullptr || data == nullptr || n < 0)
        return -1;
    // SSL_write is not defined for a zero length, so an empty write is done at once.
    if (n == 0)
        return 1;
    ERR_clear_error();
    // The write buffer grows as needed, so a write completes whole or not at all.
    return classify(ssl, SSL_write(ssl, data, n));
}
}
