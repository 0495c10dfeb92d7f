// TLS contexts, the client handshake with its peer check, and block I/O over OpenSSL.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

#include "base/net/sockaddr.h"
#include "orch/foundation/conftext.h"
#include "orch/foundation/vemerror.h"
#include "orch/foundation/vemlog.h"
#include "orch/foundation/vemstring.h"
#include "orch/foundation/vemtexts.h"
#include "orch/net/clientchan.h"
#include "orch/net/clientchan_plat.h"
#include "orch/net/openssl/tlstrust.h"
#include "orch/net/tls.h"
#include "orch/net/tlsparams.h"

namespace
{

constexpr int valueSize = 1024;
// Anonymous and null suites are never offered, whatever CIPHER says.
constexpr const char *cipherSuffix = ":!aNULL:!eNULL";
constexpr const char *defaultCiphers = "DEFAULT:!aNULL:!eNULL";

std::atomic<bool> warnedNoVerify{false};

// The TLS library writes with plain socket calls; a peer that has gone must not end the
// process with a broken-pipe signal.
class SigpipeHold
{
  public:
    SigpipeHold() { chanPlatSigpipeHold_(&state_); }
    ~SigpipeHold() { chanPlatSigpipeRelease_(&state_); }
    SigpipeHold(const SigpipeHold &) = delete;
    SigpipeHold &operator=(const SigpipeHold &) = delete;

  private:
    chanSigpipeState state_;
};

bool param(const char *params, const char *key, char (&buf)[valueSize])
{
    return tsGetParam(params, &tsSslParams, key, buf, valueSize) == 0;
}

SSL_CTX *fail(SSL_CTX *ctx, int err)
{
    SSL_CTX_free(ctx);
    vemerrno = err;
    return nullptr;
}

bool isNumericHost(const char *host)
{
    return sockaddr_isIPv4Text(host) || sockaddr_isIPv6Text(host);
}

// Pass when one blank-separated name of the list names the certificate's host.
bool hostListMatches(X509 *cert, const char *cn, const char *hostNames)
{
    if (hostNames == nullptr)
        return false;
    std::string list = hostNames;
    std::string word(list.size() + 1, '\0');
    char *cursor = list.data();
    while (confNextWord(&cursor, word.data()) != nullptr) {
        if (isSameHost(word.c_str(), cn) || X509_check_host(cert, word.c_str(), 0, 0, nullptr) == 1)
            return true;
    }
    return false;
}

// The subject's common name in UTF-8, read with its length: a name with a NUL inside names
// nothing, so it gives the empty text.
std::string commonName(X509 *cert)
{
    X509_NAME *name = X509_get_subject_name(cert);
    int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (at < 0)
        return "";
    unsigned char *utf8 = nullptr;
    int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
    if (len < 0)
        return "";
    std::string cn(reinterpret_cast<const char *>(utf8), static_cast<size_t>(len));
    OPENSSL_free(utf8);
    return cn.find('\0') == std::string::npos ? cn : std::string();
}

using Clock = std::chrono::steady_clock;

// Runs one call of the TLS library until it succeeds, waiting on the socket only when the
// library asks for more, up to the deadline (the far end of time: no bound): 1 done, 0 out of
// time, -1 refused by the library or closed, -2 the socket failed.
template <class Call> int untilDone(SSL *ssl, Clock::time_point deadline, Call call)
{
    QZ_SOCKET s = static_cast<QZ_SOCKET>(SSL_get_fd(ssl));
    for (;;) {
        ERR_clear_error();
        int rc = call();
        if (rc > 0)
            return 1;
        // Only what the library asked for: a socket kept readable by records it has not read
        // (session tickets) must not wake a wait for room to write.
        int want;
        switch (SSL_get_error(ssl, rc)) {
        case SSL_ERROR_WANT_READ:
            want = 1;
            break;
        case SSL_ERROR_WANT_WRITE:
            want = 2;
            break;
        default:
            return -1;
        }
        // Checked on every turn, whatever the last wait gave: records without data (key
        // updates, tickets) that keep the socket readable must not keep the call going past its
        // deadline. What a wait saw arrive still gets its call.
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return 0;
        // Waits of a second at the most, so that an unbounded call still goes round.
        int waitMs = left > 1000 ? 1000 : static_cast<int>(left);
        int failed = 0;
        int waited = chanPlatWait_(s, want, waitMs, &failed);
        if (waited < 0 || failed)
            return -2;
    }
}

// Non-blocking from here on: every wait is the caller's, with its time-out.
Clock::time_point startBounded(SSL *ssl, int timeoutMs)
{
    sockSetNonBlocking(static_cast<QZ_SOCKET>(SSL_get_fd(ssl)));
    SSL_clear_mode(ssl, SSL_MODE_AUTO_RETRY);
    SSL_set_mode(ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
}

} // namespace

extern "C" {

int sslInitLocks(void)
{
    return 0;
}

void sslFreeLocks(void) {}

vemSslCtx *sslCreateCtx(const char *params, int server)
{
    OPENSSL_init_ssl(0, nullptr);
    SSL_CTX *ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    if (ctx == nullptr) {
        vemerrno = VEME_NO_MEM;
        return nullptr;
    }
    if (!SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION))
        return fail(ctx, VEME_SSL_API);

    char value[valueSize];
    if (!param(params, "CIPHER", value))
        return fail(ctx, VEME_SSL_CONF);
    if (value[0] != '\0') {
        std::string list = std::string(value) + cipherSuffix;
        if (!SSL_CTX_set_cipher_list(ctx, list.c_str()))
            return fail(ctx, VEME_SSL_CONF);
    } else if (!SSL_CTX_set_cipher_list(ctx, defaultCiphers)) {
        return fail(ctx, VEME_SSL_API);
    }

    if (!param(params, "FILETYPE", value))
        return fail(ctx, VEME_SSL_CONF);
    int type;
    if (value[0] == '\0' || strcmp(value, "PEM") == 0)
        type = SSL_FILETYPE_PEM;
    else if (strcmp(value, "ASN1") == 0)
        type = SSL_FILETYPE_ASN1;
    else
        return fail(ctx, VEME_SSL_CONF);

    if (!param(params, "CERTIFICATE", value))
        return fail(ctx, VEME_SSL_CONF);
    if (value[0] != '\0' && SSL_CTX_use_certificate_file(ctx, value, type) != 1)
        return fail(ctx, VEME_SSL_CONF);
    if (!param(params, "PRIVATE_KEY", value))
        return fail(ctx, VEME_SSL_CONF);
    if (value[0] != '\0' && SSL_CTX_use_PrivateKey_file(ctx, value, type) != 1)
        return fail(ctx, VEME_SSL_CONF);

    char caFile[valueSize];
    char caPath[valueSize];
    if (!param(params, "CAFILE", caFile) || !param(params, "CAPATH", caPath))
        return fail(ctx, VEME_SSL_CONF);
    if (caFile[0] != '\0' || caPath[0] != '\0') {
        if (SSL_CTX_load_verify_locations(ctx, caFile[0] != '\0' ? caFile : nullptr,
                                          caPath[0] != '\0' ? caPath : nullptr) != 1)
            return fail(ctx, VEME_SSL_CONF);
    } else if (!server) {
        sslLoadSystemTrust_(ctx);
    }

    if (server) {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        // The library's own groups: no generated 1024-bit parameters.
        if (!SSL_CTX_set_dh_auto(ctx, 1))
            return fail(ctx, VEME_NO_MEM);
        return ctx;
    }
    if (!param(params, "SERVER_AUTH", value))
        return fail(ctx, VEME_SSL_CONF);
    if (vemStrEqualNoCase(value, "NONE")) {
        if (!warnedNoVerify.exchange(true))
            vem_log(LOG_WARNING, "sslCreateCtx: SERVER_AUTH=NONE, the server's certificate is "
                                 "not verified");
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        return ctx;
    }
    if (value[0] != '\0' && tsParseServerAuth(value, nullptr, nullptr) != 0)
        return fail(ctx, VEME_SSL_CONF);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    return ctx;
}

int sslCheckPeer(vemSsl *ssl, const char *params, const char *peerName, const char *hostNames)
{
    if (ssl == nullptr)
        return -1;
    if ((SSL_get_verify_mode(ssl) & SSL_VERIFY_PEER) == 0)
        return 0;
    char value[valueSize];
    if (!param(params, "SERVER_AUTH", value))
        return -1;
    tsServerAuth rule;
    rule.kind = TS_AUTH_NONE;
    // An empty rule was checked by the library against the dialled host during the handshake.
    if (value[0] != '\0' && tsParseServerAuth(value, peerName, &rule) != 0)
        return -1;
    if (SSL_get_verify_result(ssl) != X509_V_OK)
        return -1;
    X509 *cert = SSL_get1_peer_certificate(ssl);
    if (cert == nullptr)
        return -1;
    std::string cn = commonName(cert);
    bool pass = true;
    if (rule.kind == TS_AUTH_HOST)
        pass = hostListMatches(cert, cn.c_str(), hostNames);
    else if (rule.kind == TS_AUTH_CN)
        pass = !cn.empty() && cn == rule.cn;
    X509_free(cert);
    return pass ? 0 : -1;
}

void sslFree(vemSsl *ssl)
{
    SigpipeHold hold;
    SSL_free(ssl);
}

void sslCtxFree(vemSslCtx *ctx)
{
    SSL_CTX_free(ctx);
}

int chanSSLConnect(vemSslCtx *ctx, vemSsl **out, const char *params, const char *peerName,
                   const char *peerHost, QZ_SOCKET s, int timeoutMs)
{
    return chanSSLConnectTo(ctx, out, params, peerName, peerHost, peerHost, s, timeoutMs);
}

int chanSSLConnectTo(vemSslCtx *ctx, vemSsl **out, const char *params, const char *peerName,
                     const char *hostNames, const char *peerHost, QZ_SOCKET s, int timeoutMs)
{
    if (out != nullptr)
        *out = nullptr;
    if (ctx == nullptr || out == nullptr) {
        vemerrno = VEME_BAD_ARGS;
        return -1;
    }
    bool bounded = timeoutMs >= 1;
    if (bounded)
        sockSetNonBlocking(s);
    else
        sockSetBlocking(s);
    SSL *ssl = SSL_new(ctx);
    if (ssl == nullptr) {
        vemerrno = VEME_NO_MEM;
        return -1;
    }
    auto failWith = [ssl](int err) {
        SSL_free(ssl);
        vemerrno = err;
        return -1;
    };
    if (SSL_set_fd(ssl, static_cast<int>(s)) != 1)
        return failWith(VEME_SSL_API);
    if (peerHost != nullptr && peerHost[0] != '\0') {
        if (!isNumericHost(peerHost))
            SSL_set_tlsext_host_name(ssl, peerHost);
        // Without another rule the certificate must name the host (or address) that was
        // dialled.
        char rule[valueSize];
        if ((SSL_get_verify_mode(ssl) & SSL_VERIFY_PEER) != 0 &&
            param(params, "SERVER_AUTH", rule) && rule[0] == '\0') {
            int set = isNumericHost(peerHost)
                          ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), peerHost)
                          : SSL_set1_host(ssl, peerHost);
            if (!set)
                return failWith(VEME_SSL_API);
        }
    }
    Clock::time_point deadline =
        bounded ? Clock::now() + std::chrono::milliseconds(timeoutMs) : Clock::time_point::max();
    SigpipeHold hold;
    switch (untilDone(ssl, deadline, [ssl] { return SSL_connect(ssl); })) {
    case 1:
        break;
    case 0:
        return failWith(VEME_TIMEOUT);
    case -2:
        return failWith(VEME_SOCKET);
    default:
        // A certificate the verification refused is an authentication failure.
        return failWith(SSL_get_verify_result(ssl) != X509_V_OK ? VEME_SSL_AUTH : VEME_SSL_API);
    }
    if (sslCheckPeer(ssl, params, peerName, hostNames) != 0)
        return failWith(VEME_SSL_AUTH);
    *out = ssl;
    return 0;
}

int sslSetBlocking(vemSsl *ssl)
{
    if (ssl == nullptr)
        return -1;
    sockSetBlocking(static_cast<QZ_SOCKET>(SSL_get_fd(ssl)));
    SSL_set_mode(ssl, SSL_MODE_AUTO_RETRY);
    return 0;
}

int sslSetNonBlocking(vemSsl *ssl)
{
    if (ssl == nullptr)
        return -1;
    sockSetNonBlocking(static_cast<QZ_SOCKET>(SSL_get_fd(ssl)));
    SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return 0;
}

int sslPending(vemSsl *ssl)
{
    return ssl != nullptr ? SSL_pending(ssl) : 0;
}

int sslReadFix(vemSsl *ssl, char *buf, int n)
{
    if (ssl == nullptr || buf == nullptr || n < 0)
        return -1;
    sslSetBlocking(ssl);
    SigpipeHold hold;
    for (int got = 0; got < n;) {
        int rc = SSL_read(ssl, buf + got, n - got);
        if (rc <= 0 || SSL_get_error(ssl, rc) != SSL_ERROR_NONE)
            return -1;
        got += rc;
    }
    return n;
}

int sslWriteFix(vemSsl *ssl, const char *data, int n)
{
    if (ssl == nullptr || data == nullptr || n < 0)
        return -1;
    sslSetBlocking(ssl);
    SigpipeHold hold;
    for (int sent = 0; sent < n;) {
        int rc = SSL_write(ssl, data + sent, n - sent);
        if (rc <= 0 || SSL_get_error(ssl, rc) != SSL_ERROR_NONE)
            return -1;
        sent += rc;
    }
    return n;
}

int sslReadWithin(vemSsl *ssl, char *buf, int n, int timeoutMs)
{
    if (ssl == nullptr || buf == nullptr || n < 0)
        return -1;
    Clock::time_point deadline = startBounded(ssl, timeoutMs);
    SigpipeHold hold;
    int got = 0;
    while (got < n) {
        size_t k = 0;
        int rc = untilDone(ssl, deadline, [&] {
            return SSL_read_ex(ssl, buf + got, static_cast<size_t>(n - got), &k);
        });
        if (rc < 0)
            return -1;
        if (rc == 0)
            break;
        got += static_cast<int>(k);
    }
    return got;
}

int sslWaitData(vemSsl *ssl, int timeoutMs)
{
    if (ssl == nullptr)
        return -1;
    if (SSL_pending(ssl) > 0)
        return 1;
    Clock::time_point deadline = startBounded(ssl, timeoutMs);
    SigpipeHold hold;
    char c;
    size_t k = 0;
    // A socket that failed is a failed connection too.
    int rc = untilDone(ssl, deadline, [&] { return SSL_peek_ex(ssl, &c, 1, &k); });
    return rc < 0 ? -1 : rc;
}

int sslWriteFixWithin(vemSsl *ssl, const char *data, int n, int timeoutMs)
{
    if (ssl == nullptr || data == nullptr || n < 0)
        return -1;
    Clock::time_point deadline = startBounded(ssl, timeoutMs);
    SigpipeHold hold;
    for (int sent = 0; sent < n;) {
        size_t k = 0;
        int rc = untilDone(ssl, deadline, [&] {
            return SSL_write_ex(ssl, data + sent, static_cast<size_t>(n - sent), &k);
        });
        if (rc <= 0)
            return -1;
        sent += static_cast<int>(k);
    }
    return n;
}
}
