// Certificates for TLS tests, made with the TLS library: a CA, server certificates for localhost
// and for another host, a self-signed and an expired one for localhost, as PEM files in a
// directory of the test's own.
#ifndef QZ_TESTS_ORCH_NET_TLS_FILES_H
#define QZ_TESTS_ORCH_NET_TLS_FILES_H

#if QZ_ORCH_TLS
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/peers/tlsfront.h"

namespace tlsfiles
{

namespace fs = std::filesystem;

struct KeyAndCert {
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;
};

// cnLen: the common name's length when it holds a NUL (-1: up to the first). Valid from
// notBefore to notAfter seconds from now.
inline KeyAndCert makeCert(const char *cn, const char *san, const KeyAndCert *issuer, long serial,
                           int cnLen = -1, long notBefore = -3600, long notAfter = 3600L * 24)
{
    KeyAndCert kc;
    kc.key = EVP_EC_gen("P-256");
    kc.cert = X509_new();
    X509_set_version(kc.cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(kc.cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(kc.cert), notBefore);
    X509_gmtime_adj(X509_getm_notAfter(kc.cert), notAfter);
    X509_set_pubkey(kc.cert, kc.key);
    X509_NAME *name = X509_get_subject_name(kc.cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>(cn), cnLen, -1, 0);
    const KeyAndCert &signer = issuer != nullptr ? *issuer : kc;
    X509_set_issuer_name(kc.cert, X509_get_subject_name(signer.cert));
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, signer.cert, kc.cert, nullptr, nullptr, 0);
    auto addExt = [&](int nid, const char *value) {
        X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
        X509_add_ext(kc.cert, ext, -1);
        X509_EXTENSION_free(ext);
    };
    if (issuer == nullptr) {
        addExt(NID_basic_constraints, "critical,CA:TRUE");
        addExt(NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExt(NID_basic_constraints, "CA:FALSE");
        if (san != nullptr)
            addExt(NID_subject_alt_name, san);
    }
    X509_sign(kc.cert, signer.key, EVP_sha256());
    return kc;
}

inline void writePem(const fs::path &path, const KeyAndCert &kc, bool key)
{
    FILE *f = fopen(path.string().c_str(), "wb");
    if (f == nullptr)
        return; // the test that reads it fails
    if (key)
        PEM_write_PrivateKey(f, kc.key, nullptr, nullptr, 0, nullptr, nullptr);
    else
        PEM_write_X509(f, kc.cert);
    fclose(f);
}

// The certificate (and with key, the key) as PEM files "<name>.pem" and "<name>.key" in dir;
// the paths. The certificate and key are freed.
struct PemFiles {
    std::string cert, key;
};
inline PemFiles writeAndFree(const fs::path &dir, const char *name, KeyAndCert &kc, bool key)
{
    PemFiles files{(dir / (std::string(name) + ".pem")).string(),
                   key ? (dir / (std::string(name) + ".key")).string() : ""};
    writePem(files.cert, kc, false);
    if (key)
        writePem(files.key, kc, true);
    X509_free(kc.cert);
    EVP_PKEY_free(kc.key);
    kc = KeyAndCert{};
    return files;
}

using qzpeer::ignoreBrokenPipe;

// CA, a server certificate for localhost and one for another host, as PEM files.
class TlsFiles
{
  public:
    // The directory name is the first caller's: one per test program.
    static TlsFiles &get(const char *dirName = "qz_orch_tls_test")
    {
        static TlsFiles files(dirName);
        return files;
    }
    fs::path dir;
    std::string ca, localCert, localKey, otherCert, otherKey;
    std::string selfCert, selfKey, expiredCert, expiredKey;

  private:
    explicit TlsFiles(const char *dirName)
    {
        // Suites of one program run side by side as separate processes: each writes its own.
        dir = fs::temp_directory_path() / (std::string(dirName) + "_" + std::to_string(getpid()));
        fs::create_directories(dir);
        KeyAndCert caKc = makeCert("Test CA", nullptr, nullptr, 1);
        KeyAndCert local = makeCert("localhost", "DNS:localhost", &caKc, 2);
        KeyAndCert other = makeCert("otherhost", "DNS:otherhost", &caKc, 3);
        KeyAndCert self = makeCert("localhost", nullptr, nullptr, 4);
        KeyAndCert expired =
            makeCert("localhost", "DNS:localhost", &caKc, 5, -1, -3600L * 48, -3600L * 24);
        PemFiles files[] = {
            writeAndFree(dir, "local", local, true), writeAndFree(dir, "other", other, true),
            writeAndFree(dir, "self", self, true), writeAndFree(dir, "expired", expired, true),
            writeAndFree(dir, "ca", caKc, false)};
        localCert = files[0].cert;
        localKey = files[0].key;
        otherCert = files[1].cert;
        otherKey = files[1].key;
        selfCert = files[2].cert;
        selfKey = files[2].key;
        expiredCert = files[3].cert;
        expiredKey = files[3].key;
        ca = files[4].cert;
    }
};

} // namespace tlsfiles

#endif
#endif
