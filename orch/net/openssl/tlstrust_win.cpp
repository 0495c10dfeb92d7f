// The system's trusted certificates on Windows: the certificate store that administrators manage,
// since OpenSSL's own default locations mean nothing there.
#include <windows.h>
// Before OpenSSL's headers, which take back the names wincrypt.h defines.
#include <wincrypt.h>

#include <openssl/x509.h>

#include "orch/foundation/vemlog.h"
#include "orch/net/openssl/tlstrust.h"

int sslLoadWindowsStore_(SSL_CTX *ctx, const char *storeName)
{
    HCERTSTORE store = CertOpenSystemStoreA(0, storeName);
    if (store == nullptr)
        return -1;
    X509_STORE *trust = SSL_CTX_get_cert_store(ctx);
    int added = 0;
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
        if ((cert->dwCertEncodingType & X509_ASN_ENCODING) == 0)
            continue;
        const unsigned char *der = cert->pbCertEncoded;
        X509 *x = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
        // A certificate OpenSSL cannot read is left out; the others still count.
        if (x == nullptr)
            continue;
        if (X509_STORE_add_cert(trust, x) == 1)
            added++;
        X509_free(x);
    }
    CertCloseStore(store, 0);
    return added;
}

void sslLoadSystemTrust_(SSL_CTX *ctx)
{
    if (sslLoadWindowsStore_(ctx, "ROOT") < 0)
        vem_log(LOG_WARNING,
                "sslCreateCtx: the system certificate store ROOT cannot be opened "
                "(%lu): no peer certificate can be verified without CAFILE",
                static_cast<unsigned long>(GetLastError()));
}
