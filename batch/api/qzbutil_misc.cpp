// Record and socket helpers of the batch library: usage copies, counted strings on a socket,
// a plain TCP connect and the parameter key/value list builder.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/net/chandeadline.h"
#include "base/net/fixio.h"
#include "base/net/hostcache.h"
#include "base/net/sockaddr.h"
#include "base/net/sockplat.h"
#include "base/runtime/errors.h"
#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/api/qzbutil.h"

#if !defined(_WIN32)
#include <arpa/inet.h>
#endif

namespace
{

constexpr int kUnknownHost = 46;

// A fresh heap copy of n elements, or NULL (also for none).
template <typename T> T *copyArray(const T *src, int n)
{
    if (src == nullptr || n <= 0)
        return nullptr;
    auto *dst = static_cast<T *>(malloc(static_cast<size_t>(n) * sizeof(T)));
    if (dst != nullptr)
        memcpy(dst, src, static_cast<size_t>(n) * sizeof(T));
    return dst;
}

// Replaces *dst (count *dstN) by a copy of src; a failed copy keeps what was there.
template <typename T> void replaceArray(T **dst, int *dstN, const T *src, int n)
{
    // An empty source is a valid value, not a failure: it releases the target's array and sets its
    // count to 0.
    if (src == nullptr || n <= 0) {
        free(*dst);
        *dst = nullptr;
        *dstN = 0;
        return;
    }
    // Copied before the old array is freed, so that on a failure the pointer and its count still
    // match.
    T *copy = copyArray(src, n);
    if (copy == nullptr)
        return;
    free(*dst);
    *dst = copy;
    *dstN = n;
}

// Leaves null pointers and a zero count, so the list can be filled or released again. Its pointers
// must be null or heap blocks on entry, since each one is freed.
void freeEntries(PKVPList *list)
{
    for (int i = 0; list->entries != nullptr && i < list->count; ++i) {
        free(list->entries[i].name);
        free(list->entries[i].value);
        free(list->entries[i].extra);
    }
    free(list->entries);
    list->entries = nullptr;
    free(list->timeStamp);
    list->timeStamp = nullptr;
    list->count = 0;
}

} // namespace

extern "C" {

// The target must be initialised before the call: its two arrays are freed or replaced, so their
// pointers must be null or heap blocks. The copies belong to the target and do not depend on the
// source afterwards.
void copyJRusage(jRusage *target, const jRusage *source)
{
    if (target == nullptr || source == nullptr)
        return;
    target->mem = source->mem;
    target->swap = source->swap;
    target->utime = source->utime;
    target->stime = source->stime;
    target->nthreads = source->nthreads;
    replaceArray(&target->pidInfo, &target->npids, source->pidInfo, source->npids);
    replaceArray(&target->pgid, &target->npgids, source->pgid, source->npgids);
}

int writeCountedString_(QZ_SOCKET s, const countedBytes *text)
{
    // Checked before anything is written, so a bad argument leaves the stream untouched. A zero
    // length is valid even with null data.
    if (text == nullptr || text->length < 0 || (text->length > 0 && text->data == nullptr)) {
        qzberrno = QZBE_BAD_ARG;
        return -1;
    }
    // The length goes out as four bytes in network order, so 5 is sent as 00 00 00 05. An empty
    // text is the word alone.
    const uint32_t word = htonl(static_cast<uint32_t>(text->length));
    // The text is written only after the whole word has gone out. After a failure here the peer
    // may hold part of the message, so the stream no longer stands at a message boundary.
    if (b_write_fix(s, reinterpret_cast<const char *>(&word), 4) != 4 ||
        (text->length > 0 && b_write_fix(s, text->data, text->length) != text->length)) {
        qzberrno = QZBE_SYS_CALL;
        return -1;
    }
    return 0;
}

// Tries the first address of the lookup. The caller owns the returned socket and must close it.
QZ_SOCKET tcpConnect_(const char *host, int port)
{
    struct addrinfo *list = host != nullptr ? ns_getAddrinfoByName_(host) : nullptr;
    if (list == nullptr) {
        qzerrno = kUnknownHost;
        return QZ_INVALID_SOCKET;
    }
    // Not inherited by a child another thread starts, and connected within the I/O time-out: a
    // peer that never answers the connect must not hold the caller.
    const QZ_SOCKET s = sockRawOpen_(list->ai_family, SOCK_STREAM, 0);
    if (s == QZ_INVALID_SOCKET) {
        freeAddrList(list);
        qzerrno = QZE_SOCK_SYS;
        return QZ_INVALID_SOCKET;
    }
    sockaddr_setPort(list->ai_addr, htons(static_cast<uint16_t>(port)));
    const int rc = sockConnectBy_(s, list->ai_addr, sockaddr_len(list->ai_addr), 0);
    // The connect reads the address inside the list, so the list is released only after it, and
    // before the result is tested so that both outcomes free it.
    freeAddrList(list);
    if (rc < 0) {
        // Closed before qzerrno is set, so the close cannot change the code the caller sees.
        qzSockClose_(s);
        qzerrno = QZE_CONN_SYS;
        return QZ_INVALID_SOCKET;
    }
    return s;
}

int makePKVPList_(PKVPList *target, const paramList *params)
{
    // Bad arguments return 0 before the target is touched. From here on its old contents are
    // released, so a later failure leaves it empty.
    if (target == nullptr || params == nullptr || params->count < 0 ||
        (params->count > 0 && params->entries == nullptr))
        return 0;
    freeEntries(target);
    const time_t now = time(nullptr);
    // The text of ctime sits in a static buffer and ends in a newline, so it is copied at once and
    // the newline is cut from the copy.
    const char *when = ctime(&now);
    target->timeStamp = putstr_(when != nullptr ? when : "");
    if (target->timeStamp == nullptr)
        return 0;
    if (char *nl = strchr(target->timeStamp, '\n'); nl != nullptr)
        *nl = '\0';
    if (params->count > 0) {
        // The zeroed entries matter: count is set to the full number before the loop, so after a
        // failure halfway freeEntries also visits the unfilled entries and must find null pointers
        // there.
        target->entries =
            static_cast<PKVP *>(calloc(static_cast<size_t>(params->count), sizeof(PKVP)));
        if (target->entries == nullptr) {
            freeEntries(target);
            return 0;
        }
    }
    target->count = params->count;
    for (int i = 0; i < params->count; ++i) {
        const paramEntry &in = params->entries[i];
        PKVP &out = target->entries[i];
        // Records which texts the input had: bit 1 for value and bit 2 for extra. A value alone
        // gives 1, an extra alone 2, both 3. It is taken from the input, not from the copies.
        out.mask = (in.value != nullptr ? 1 : 0) | (in.extra != nullptr ? 2 : 0);
        out.name = putstr_(in.key);
        out.value = putstr_(in.value);
        out.extra = putstr_(in.extra);
        if (out.name == nullptr || out.value == nullptr || out.extra == nullptr) {
            freeEntries(target);
            return 0;
        }
    }
    return 1;
}

} // extern "C"
