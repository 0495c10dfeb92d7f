// The authentication record's codec: identity, credential by kind, options.
#include "base/wire/xdrauth.h"

#include <cstdlib>
#include <cstring>

#include "base/wire/framing.h"

namespace
{

// Picks the arm of the data union for encoding, decoding, freeing and sizing alike, so a new kind
// that carries bytes must be added here or its pointer is treated as a plain value.
bool hasBytes(int32_t kind)
{
    return kind == AUTH_COUNTED || kind == AUTH_ZADAZ || kind == AUTH_TOKEN;
}

int codeUserName(XDR *xdrs, authRecord *auth)
{
    if (xdrs->x_op == XDR_DECODE) {
        // The field holds 39 characters and the terminator.
        auth->userName[0] = '\0';
        char *p = auth->userName;
        return xdr_string(xdrs, &p, AUTH_USERNAME_SIZE - 1);
    }
    char name[AUTH_USERNAME_SIZE + 1];
    // The stored name may fill all 40 bytes without a terminator, so the scan is bounded and the
    // copy gets its terminator in a 41-byte array.
    size_t n = strnlen(auth->userName, AUTH_USERNAME_SIZE);
    memcpy(name, auth->userName, n);
    name[n] = '\0';
    char *p = name;
    return xdr_string(xdrs, &p, AUTH_USERNAME_SIZE);
}

// The length goes twice: as a word and inside the counted bytes. Both must agree.
int codeCredential(XDR *xdrs, authRecord *auth)
{
    auto &cred = auth->data.authBase;
    if (xdrs->x_op == XDR_DECODE)
        cred.bytes = nullptr;
    if (!xdr_int(xdrs, &cred.len) || cred.len < 0)
        return 0;
    uint32_t len = static_cast<uint32_t>(cred.len);
    if (xdrs->x_op == XDR_DECODE) {
        // The bytes still due are the inner count word, the data and its padding: a length of 5
        // needs 4 + 5 + 3 = 12. The sum is 64-bit so that it cannot wrap, and it is checked before
        // allocating so that a false length cannot claim a huge block.
        uint64_t need = 4 + uint64_t{len} + ((4 - (len & 3)) & 3);
        if (need > xdrRemaining_(xdrs))
            return 0;
        // One byte more, so a credential read as text is terminated.
        cred.bytes = static_cast<char *>(calloc(size_t{len} + 1, 1));
        if (cred.bytes == nullptr)
            return 0;
    }
    uint32_t sent = len;
    // On decoding the buffer is already set, so xdr_bytes fills it instead of allocating. After a
    // failure it stays with the record until an XDR_FREE pass.
    return xdr_bytes(xdrs, &cred.bytes, &sent, len) && sent == len;
}

} // namespace

extern "C" {

int xdr_authRecord(XDR *xdrs, authRecord *auth, QZMHeader *hdr)
{
    if (xdrs->x_op == XDR_FREE) {
        if (hasBytes(auth->kind)) {
            free(auth->data.authBase.bytes);
            auth->data.authBase.bytes = nullptr;
        }
        return 1;
    }
    if (!xdr_int(xdrs, &auth->uid) || !xdr_int(xdrs, &auth->gid) || !codeUserName(xdrs, auth) ||
        !xdr_enum(xdrs, &auth->kind))
        return 0;
    if (hasBytes(auth->kind)) {
        if (!codeCredential(xdrs, auth))
            return 0;
    } else if (!xdr_arrayElement(xdrs, &auth->data.value, hdr, xdrElemOf<xdr_int>, nullptr)) {
        return 0;
    }
    if (hdrPeerVersion_(hdr) < 6) {
        if (xdrs->x_op == XDR_DECODE)
            auth->options = -1;
        return 1;
    }
    // Encoding writes 1 into the caller's own record, whatever options held before.
    if (xdrs->x_op == XDR_ENCODE)
        auth->options = 1;
    return xdr_int(xdrs, &auth->options);
}

int xdrsize_authRecord(const authRecord *auth)
{
    if (auth == nullptr)
        return 0;
    // Rounding down is enough because the constants below have room for the padding. A 5-character
    // name and a 10-byte counted credential give 48 + 4 + 8 = 60.
    int n = static_cast<int>(strnlen(auth->userName, AUTH_USERNAME_SIZE)) & ~3;
    if (hasBytes(auth->kind))
        return 48 + n + (auth->data.authBase.len & ~3);
    return 44 + n;
}
}
