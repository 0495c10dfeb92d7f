// The kernel daemon behind a TLS front, for client tests over TLS: a CA and a certificate for
// one host name made here, the front relaying to the fake daemon, and the client's settings.
#ifndef QZ_TESTS_ORCH_CLIENT_KDTLS_H
#define QZ_TESTS_ORCH_CLIENT_KDTLS_H

#if QZ_ORCH_TLS
#include <filesystem>
#include <string>

#include "tests/orch/envvar.h"
#include "tests/orch/net/tls_files.h"
#include "tests/peers/tlsfront.h"

namespace kdtls
{

// Certificates in dir: ca.pem, and <name>.pem with <name>.key for the host name given.
inline void makeFiles(const std::filesystem::path &dir, const std::string &host)
{
    using namespace tlsfiles;
    KeyAndCert ca = makeCert("Test CA", nullptr, nullptr, 1);
    KeyAndCert server = makeCert(host.c_str(), ("DNS:" + host).c_str(), &ca, 2);
    writePem(dir / "ca.pem", ca, false);
    writePem(dir / (host + ".pem"), server, false);
    writePem(dir / (host + ".key"), server, true);
    for (KeyAndCert *k : {&ca, &server}) {
        X509_free(k->cert);
        EVP_PKEY_free(k->key);
    }
}

// Starts the front with a certificate for host and points the client's TLS settings at it.
inline bool start(qzpeer::TlsFront &front, const std::filesystem::path &dir,
                  const std::string &host, unsigned short backend)
{
    makeFiles(dir, host);
    if (!front.start((dir / (host + ".pem")).string(), (dir / (host + ".key")).string(), backend))
        return false;
    setEnv("AVU_TRANSPORT_SECURITY", "SSL");
    setEnv("AVU_KD_TS_PORT", std::to_string(front.port()).c_str());
    setEnv("AVU_CLIENT_TS_PARAMS", ("SSL[CAFILE=" + (dir / "ca.pem").string() + "]").c_str());
    return true;
}

inline void clearEnv()
{
    for (const char *n : {"AVU_TRANSPORT_SECURITY", "AVU_KD_TS_PORT", "AVU_CLIENT_TS_PARAMS"})
        setEnv(n, nullptr);
}

} // namespace kdtls

#endif
#endif
