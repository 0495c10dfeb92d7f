// State of the host-name cache shared by its units (cache, hosts file, reverse look-ups).
#ifndef QZ_COMM_HOSTCACHE_INTERNAL_H
#define QZ_COMM_HOSTCACHE_INTERNAL_H

#include <time.h>

#include "base/net/hostcache.h"
#include "base/net/hostcache_seam.h"
#include "base/net/sockaddr.h"
#include "base/port/api.h"
#include "base/runtime/hash.h"

/* Place of a record learned from a look-up in the cache's bound: its list (answers or
 * failures in the order they were filled, or the stale pool) and its last use. Records from the
 * hosts file are outside the bound. */
struct nsBoundLink {
    nsBoundLink *older;
    nsBoundLink *newer;
    HashEntry *entry; /* the table entry that holds the record */
    unsigned long long lastUse;
    int table; /* 1 + the table whose bound counts it; 0 for none */
    int list;  /* 0 for none */
};

/* One full host name under a short name of the forward table. */
struct nsHostRec {
    nsBoundLink bound; /* first, so that a link leads back to its record */
    char *name;        /* held in the same block, after the record */
    time_t resolvedAt; /* 0 for a name-only DHCP record */
    time_t flagsStamp;
    struct addrinfo *addrs; /* NULL for a negative record */
    int flags;
    int err;
    int fromHostsFile; /* never expires */
};

/* Data of a forward entry: the full names that share its short name. */
struct nsNameEntry {
    int count;
    int capacity;      /* slots of hosts once it is an array of its own */
    nsHostRec **hosts; /* points at first while there is room for one record only */
    nsHostRec *first;
};

/* Data of a reverse entry. */
struct nsAddrRec {
    nsBoundLink bound; /* first, as in nsHostRec */
    time_t resolvedAt;
    time_t flagsStamp;
    char *name; /* heap text; empty for a negative record */
    int flags;
    int err;
};

namespace nscache
{

struct Settings {
    int hostCachePttl;
    int hostCacheNttl;
    int hostCacheDisable;
    int dhcpEnv;
    unsigned char *stripDomains; /* packed: length byte, characters; a zero byte ends it */
    int preferDualStack;
    char *preferredIpMask;
    char *hostsDir;
    nsLogFn logFn;
    int logClassMask;
    nsHostFlagsFn hostFlagsFn;
    int hostCacheSize; /* most records each table keeps from look-ups */
};

struct State {
    int initialised;
    int hostsFileLoaded;
    int lastError;
    const char *configError;
    HashTable nameCache;
    HashTable addrCache;
    /* The local host: its name once found, and the override slot that VIRTUAL_HOSTNAME
     * shares. */
    char localName[NS_MAXHOSTNAMELEN + 1];
    int overrideOn;
    char *overrideText;
};

extern Settings settings;
extern State state;

/* The system's resolvers and the clock, replaceable by the tests. */
extern nsResolveNameFn resolveName;
extern nsReleaseListFn releaseList;
extern nsResolveAddrFn resolveAddr;
extern nsClockFn clockFn;

constexpr int kTableSize = 5120;
constexpr int kDefaultCacheSize = 100000;
/* Tables of the bound. */
constexpr int kForward = 0;
constexpr int kReverse = 1;
constexpr int kMsgSize = 1024;
constexpr int kLoopback = 1;

time_t now();
bool traceOn();
bool commOn();
/* Builds the text and hands it to the log function (when there is one and the text is not
 * empty); "%s" is the function's format, so a name holding "%" stays a name. */
void logMsg(int level, const char *fmt, ...) QZ_PRINTF(2, 3);
/* The system's text for a resolver code. */
const char *errText(int code);

/* The byte c in lower case when it is an ASCII capital, else c unchanged. */
int asciiLower(int c);
/* ASCII comparison of n bytes ignoring letter case, whatever the locale. */
bool equalNoCase(const char *a, const char *b, size_t n);
/* Copies src into dst of size bytes whole; false (dst untouched) when it does not fit. */
bool copyWhole(char *dst, size_t size, const char *src);
/* The name before its first "."; false when it is longer than NS_MAXHOSTNAMELEN. */
bool shortName(const char *name, char *out, size_t size);
/* Address key of the reverse table into a static buffer; "" for other families. */
const char *addrKey(const struct sockaddr *addr);
/* Makes both tables once. */
void ensureTables();
/* Removes a forward entry with every record it holds. */
void removeNameEntry(HashEntry *entry);
/* Orders a list by the preferred masks, then the family preference. */
void orderList(struct addrinfo **list);
/* Replaces the list's canonical name by its unified form, when unification succeeds. */
void unifyCanonName(struct addrinfo *list);
// A heap copy of name in normal form; NULL, logged, when memory runs out.
char *unifiedCopy(const char *name);
/* Flags of a name when a flags function answers: the flag word and its time, else 0 and 0. */
void askHostFlags(const char *name, time_t when, int *flags, time_t *stamp);
/* The system resolver for a name, copied, ordered and unified; NULL with lastError. */
struct addrinfo *resolveByName(const char *name);
/* Stores a forward answer (or failure) under the name. */
void putAiInNameCache(const char *name, const struct addrinfo *list, HashEntry *entry, int isNew);
/* Stores name as the reverse answer for an address. */
void putNameInAddrCache(const struct sockaddr *addr, const char *name);
/* Adds a hosts-file address node to a record. */
void insertCacheEntry(nsHostRec *rec, struct addrinfo *node, const char *official);
/* Appends a new record named name to a forward entry: the record, or NULL with *failedCall
 * naming the allocation that failed ("calloc" or "realloc"). */
nsHostRec *appendHostRec(nsNameEntry *data, const char *name, const char **failedCall);
/* Frees a forward record with its addresses, leaving the bound first. */
void freeHostRec(nsHostRec *rec);
/* Removes one record from its forward entry, and the entry once it holds none. */
void dropHostRec(nsHostRec *rec);
/* Gives a reverse record its name (a copy); false when memory runs out. */
bool setAddrName(nsAddrRec *rec, const char *name);
/* Removes a reverse entry with its record. */
void removeAddrEntry(HashEntry *entry);
/* Drops the reverse records of the addresses in old that are not in current and that name
 * the host. */
void dropReverseOf(const struct addrinfo *old, const struct addrinfo *current, const char *name);
/* 1 when a text is a numeric address rather than a name. */
bool isNumericAddrText(const char *text);

/* The bound on the records each table keeps from look-ups (hosts-file records stay outside
 * it). A filled record joins its table's bound as the newest of its list; a used one is the
 * most recent; trimming drops, while a table holds more than the size setting, the least
 * recently used stale record, else the one filled longest ago, never the one kept. */
void boundFilled(nsBoundLink *link, int table, HashEntry *entry, bool failure);
void boundUsed(nsBoundLink *link);
void boundLeave(nsBoundLink *link);
void boundTrim(int table, const nsBoundLink *keep);
/* Records a table's bound counts. */
long boundCount(int table);
void boundReset();
/* 1 when the address is an IPv4-mapped IPv6 address. */
bool isV4Mapped(const struct sockaddr *addr);

/* Runs body and gives its result; a memory shortage inside it gives failure instead, so that
 * no exception leaves a C entry. */
template <class R, class F> R guarded(R failure, F &&body) noexcept
{
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

} // namespace nscache

#endif
