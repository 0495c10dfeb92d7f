// Address-info lists of the host-name cache: deep copies, freeing, dumps, and the
// domain-insensitive host-name comparison.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/net/hostcache_internal.h"
#include "base/runtime/log.h"

using nscache::asciiLower;

// Works on byte values alone: 'Q' (81) gives 81 - 65 + 97 = 113, 'q'. Callers cast to unsigned
// char first, so bytes above 127 arrive as positive values and pass through unchanged.
int nscache::asciiLower(int c)
{
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

// Does not stop at a zero byte, so both buffers must hold n readable bytes unless an earlier byte
// differs; n of 0 gives true.
bool nscache::equalNoCase(const char *a, const char *b, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (asciiLower(static_cast<unsigned char>(a[i])) !=
            asciiLower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

extern "C" {

// Frees each node's parts separately, so it suits lists built by dupAddrinfo or
// makeAiStructWithoutAddr; a list straight from getaddrinfo needs freeaddrinfo instead. Absent
// names and addresses are fine, since free ignores NULL.
void freeAddrList(struct addrinfo *list)
{
    while (list != nullptr) {
        // Read before the node is freed, as ai_next goes with it.
        struct addrinfo *next = list->ai_next;
        free(list->ai_addr);
        free(list->ai_canonname);
        free(list);
        list = next;
    }
}

// An empty list and a memory shortage both return NULL; only *failed tells them apart.
struct addrinfo *dupAddrinfo(const struct addrinfo *list, int *failed)
{
    static const char fn[] = "dupAddrinfo";
    if (failed != nullptr)
        *failed = 0;
    struct addrinfo *head = nullptr;
    // Points at the link to fill next: head at first, then the last node's ai_next. This keeps the
    // source order without a special case for the first node.
    struct addrinfo **tail = &head;
    for (const struct addrinfo *ai = list; ai != nullptr; ai = ai->ai_next) {
        // Zeroed memory keeps the partial list terminated and its unset pointers NULL, so the fail
        // path can free it at any step.
        auto *node = static_cast<struct addrinfo *>(calloc(1, sizeof(struct addrinfo)));
        if (node == nullptr) {
            nscache::logMsg(LOG_ERR, "%s: %s() failed, %s.", fn, "calloc", strerror(errno));
            goto fail;
        }
        *tail = node;
        tail = &node->ai_next;
        node->ai_flags = ai->ai_flags;
        node->ai_family = ai->ai_family;
        node->ai_socktype = ai->ai_socktype;
        node->ai_protocol = ai->ai_protocol;
        if (ai->ai_canonname != nullptr) {
            node->ai_canonname = strdup(ai->ai_canonname);
            if (node->ai_canonname == nullptr) {
                nscache::logMsg(LOG_ERR, "%s: strdup() failed, %s", fn, strerror(errno));
                goto fail;
            }
        }
        // A node with no address, or one of length 0, keeps a NULL ai_addr and a zero ai_addrlen
        // in the copy.
        if (ai->ai_addr != nullptr && ai->ai_addrlen > 0) {
            node->ai_addr = static_cast<struct sockaddr *>(malloc(ai->ai_addrlen));
            if (node->ai_addr == nullptr) {
                nscache::logMsg(LOG_ERR, "%s: %s() failed, %s", fn, "calloc", strerror(errno));
                goto fail;
            }
            memcpy(node->ai_addr, ai->ai_addr, ai->ai_addrlen);
            node->ai_addrlen = ai->ai_addrlen;
        }
    }
    return head;
fail:
    freeAddrList(head);
    if (failed != nullptr)
        *failed = 1;
    return nullptr;
}

// The node owns its copy of the name, so the caller releases it with freeAddrList. A NULL name
// returns NULL without a log entry.
struct addrinfo *makeAiStructWithoutAddr(const char *name)
{
    if (name == nullptr)
        return nullptr;
    auto *node = static_cast<struct addrinfo *>(calloc(1, sizeof(struct addrinfo)));
    if (node != nullptr)
        node->ai_canonname = strdup(name);
    if (node == nullptr || node->ai_canonname == nullptr) {
        nscache::logMsg(LOG_ERR, "%s: %s() failed, %s", "makeAiStructWithoutAddr", "calloc",
                        strerror(errno));
        // The name is the only other block a node could own here, and it is NULL whenever node is
        // not, so a plain free is enough.
        free(node);
        return nullptr;
    }
    return node;
}

void dumpAddrinfo(const struct addrinfo *list, const char *caller, int level, const char *title)
{
    if (caller == nullptr)
        caller = "";
    if (title != nullptr)
        nscache::logMsg(level, "%s: %s", caller, title);
    if (list == nullptr) {
        nscache::logMsg(level, "%s: struct addrinfo pointer is NULL", caller);
        return;
    }
    for (const struct addrinfo *ai = list; ai != nullptr; ai = ai->ai_next) {
        char addr[128];
        // Stays NULL without an address; the log call then prints an empty string, because "%s"
        // must not receive NULL.
        const char *text =
            ai->ai_addr != nullptr ? sockaddr_ntop(ai->ai_addr, addr, sizeof addr, 1) : nullptr;
        nscache::logMsg(level,
                        "%s: ai_flags=<%d> ai_family=<%d> ai_socktype=<%d> ai_protocol=<%d> "
                        "ai_addrlen=<%d> ai_addr=<%s> ai_canonname=<%s>",
                        caller, ai->ai_flags, ai->ai_family, ai->ai_socktype, ai->ai_protocol,
                        static_cast<int>(ai->ai_addrlen), text != nullptr ? text : "",
                        ai->ai_canonname != nullptr ? ai->ai_canonname : "");
    }
}

// "db" and "DB.example.org" stop at index 2, where one ends and the other has ".", giving 1. "db"
// and "db1" stop there too, but "1" gives 0. "db.a" and "db.b" differ inside the loop, so two
// different domains do not match.
int hostNameEqNoDomain_(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr)
        return 0;
    size_t i = 0;
    for (; a[i] != '\0' && b[i] != '\0'; i++)
        if (asciiLower(static_cast<unsigned char>(a[i])) !=
            asciiLower(static_cast<unsigned char>(b[i])))
            return 0;
    // One name ended: the other must end too or go on with its domain.
    return (a[i] == '\0' || a[i] == '.') && (b[i] == '\0' || b[i] == '.') ? 1 : 0;
}
}
