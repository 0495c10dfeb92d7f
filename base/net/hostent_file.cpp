// The host-entry cache's sources: the hosts file (as a hash cache built once, and read line by
// line by name and by address), the QZM_HOST_NET_FILTER preference and the system resolver.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/net/addrpref.h"
#include "base/net/hostcache.h"
#include "base/net/hostent_internal.h"
#include "base/net/hostsfile.h"
#include "base/env/confenv.h"
#include "base/runtime/addrrange.h"
#include "base/runtime/errors.h"
#include "base/runtime/hash.h"
#include "base/runtime/lines.h"
#include "base/port/port.h"
#include "base/runtime/pathjoin.h"

using namespace nsent;

namespace
{

// Answers IPv4 host look-ups by name or by address from the hosts file and from the system
// resolver. A name is first sought in the hash cache, which is built from the file on first use;
// on a miss the file is read line by line, as it is for an address. When filters are set, the
// index of the first filter that matches an address is its order, and the lowest order wins.
// Results live in the cache, in static records or in the resolver's storage, so callers must not
// free them and a later call may overwrite them.
constexpr size_t kPathSize = 1024;
// A line of the file read by name or address: 1023 characters, so at most 511 names.
constexpr size_t kLineSize = 1024;
// The address takes a field too, so arrays for a split line have kMaxNames + 1 slots.
constexpr int kMaxNames = 512;
// Further names of a line that the hash cache keeps.
constexpr int kMaxAliases = 511;
// The filtered copy of a resolver record.
constexpr size_t kCopyNameSize = 128;
constexpr int kCopyAliases = 35;

// While null, the system's own resolver call is used in its place.
hostNSByNameFn byNameFn = nullptr;
hostNSByAddrFn byAddrFn = nullptr;

// QZM_HOST_NET_FILTER: nothing in the library fills it, so it stays empty.
int filterCount = 0;
// Heap copies of the filter texts, filterCount of them. A slot may be null: it matches nothing but
// keeps its number.
char **filters = nullptr;

// Maps official names and aliases to records. Entries of one host share a record, so the table
// must be emptied without freeing its data; the records array below does that.
HashTable hashCache;
// Set by the first attempt to build, whatever its outcome, so that a missing file or a disabled
// cache is not tried again until resetHostsFile.
bool hashCacheMade = false;
// Owns each cached record exactly once, however many table entries point to it.
struct hostent **records = nullptr;
int recordCount = 0;
int recordRoom = 0;

const char *hostsDirKey()
{
    return avuEnabled ? "AVU_CONFDIR" : "QZM_CONFDIR";
}

// The directory's "hosts"; false when there is none, or the path does not fit or names no file.
bool hostsPath(char *buf, size_t size)
{
    const char *dir = baseConfParams[avuEnabled ? AVU_CONFDIR : QZM_CONFDIR].value;
    if (dir == nullptr)
        return false;
    return qzJoinPath_(buf, size, dir, "hosts") == 0;
}

// Takes the address in network order, as sin_addr holds it; addr is written only on success.
bool parseIPv4(const char *text, unsigned char addr[4])
{
    struct sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    auto *sa = reinterpret_cast<struct sockaddr *>(&ss);
    // The text may parse as another family, which has no four bytes to give.
    if (text == nullptr || sockaddr_pton(sa, text) != 0 || sa->sa_family != AF_INET)
        return false;
    memcpy(addr, &reinterpret_cast<struct sockaddr_in *>(&ss)->sin_addr, 4);
    return true;
}

// An absent list counts as an empty one.
bool hasAddr(char *const *list, const unsigned char addr[4])
{
    for (; list != nullptr && *list != nullptr; list++)
        if (memcmp(*list, addr, 4) == 0)
            return true;
    return false;
}

int orderOf(const char *addr4)
{
    // The filters match text, not bytes. The temporary that dotted() returns lives until the call
    // is over, so its text can be passed straight on.
    return matchAddrWithQzmHostNetFilter(dotted(addr4).text);
}

// Blank-separated fields of a line, cut in place; returns their number (at most max).
int splitFields(char *line, char **fields, int max)
{
    int n = 0;
    char *p = line;
    for (;;) {
        p += strspn(p, " \t\r\n\v\f");
        if (*p == '\0' || n == max)
            return n;
        fields[n++] = p;
        p += strcspn(p, " \t\r\n\v\f");
        // At the end of the text p stays on the terminator, so that the next round stops there
        // instead of running past it.
        if (*p != '\0')
            *p++ = '\0';
    }
}

void freeRecord(struct hostent *rec)
{
    if (rec == nullptr)
        return;
    free(rec->h_name);
    freeArray(rec->h_aliases);
    freeArray(rec->h_addr_list);
    free(rec);
}

// A heap record {name, no aliases, AF_INET, 4, the address}.
struct hostent *newRecord(const char *name, const unsigned char addr[4])
{
    auto *rec = static_cast<struct hostent *>(calloc(1, sizeof(struct hostent)));
    if (rec == nullptr)
        return nullptr;
    rec->h_addrtype = AF_INET;
    rec->h_length = 4;
    rec->h_name = strdup(name);
    rec->h_aliases = static_cast<char **>(calloc(1, sizeof(char *)));
    rec->h_addr_list = static_cast<char **>(calloc(2, sizeof(char *)));
    char *copy = static_cast<char *>(malloc(4));
    // One test covers the four allocations. The address block is not in the list yet, so
    // freeRecord cannot reach it and it is freed separately.
    if (rec->h_name == nullptr || rec->h_aliases == nullptr || rec->h_addr_list == nullptr ||
        copy == nullptr) {
        free(copy);
        freeRecord(rec);
        return nullptr;
    }
    memcpy(copy, addr, 4);
    rec->h_addr_list[0] = copy;
    return rec;
}

// Takes over rec only on success; on failure the array is unchanged and the caller still has to
// free rec.
bool keepRecord(struct hostent *rec)
{
    // Grows by 64 slots at a time: the 1st record makes room for 64, the 65th for 128.
    if (recordCount == recordRoom) {
        auto *grown = static_cast<struct hostent **>(
            realloc(records, static_cast<size_t>(recordRoom + 64) * sizeof *records));
        if (grown == nullptr)
            return false;
        records = grown;
        recordRoom += 64;
    }
    records[recordCount++] = rec;
    return true;
}

// The record of a line's official name, made and registered when there is none yet.
struct hostent *officialRecord(const char *official, const unsigned char addr[4])
{
    static const char fn[] = "mkHashCache()";
    HashEntry *entry = h_findEnt_(&hashCache, official);
    if (entry != nullptr && entry->data != nullptr) {
        auto *rec = static_cast<struct hostent *>(entry->data);
        int count = static_cast<int>(arrayCount(rec->h_addr_list));
        // A repeated address is not added twice. With filters set, addHashCacheAddr_ may also
        // leave the address out and still report success.
        if (!hasAddr(rec->h_addr_list, addr) &&
            addHashCacheAddr_(&rec->h_addr_list, &count, reinterpret_cast<const char *>(addr)) != 0)
            return nullptr;
        return rec;
    }
    struct hostent *rec = newRecord(official, addr);
    if (rec == nullptr)
        return nullptr;
    // The entry starts without data and gets its record only after keepRecord has taken ownership.
    // If either step fails, the entry is removed before the record is freed, so the table never
    // points to freed memory.
    entry = h_addEnt_(&hashCache, official, nullptr);
    if (entry == nullptr || !keepRecord(rec)) {
        if (entry != nullptr)
            h_removeEntKeepData_(&hashCache, entry);
        freeRecord(rec);
        return nullptr;
    }
    entry->data = rec;
    HOSTENT_TRACE(LOG_DEBUG, "%s: host %s addr %s added to hashCache", fn, official,
                  dotted(addr).text);
    return rec;
}

// Every name a further field stands for becomes an alias of rec; false when memory runs out.
bool addAliases(struct hostent *rec, const char *field)
{
    static const char fn[] = "mkHashCache()";
    char name[NS_MAXHOSTNAMELEN + 1] = "";
    while (nextAlphaNumericRange(name, sizeof name, field) != nullptr) {
        HashEntry *entry = h_findEnt_(&hashCache, name);
        // The first definition of a name wins. A name that already leads to a record, this one
        // included, is neither moved nor added as an alias again.
        if (entry != nullptr && entry->data != nullptr) {
            HOSTENT_TRACE(LOG_DEBUG, "%s: Host alias %s has duplicate definition", fn, name);
            continue;
        }
        char *copy = strdup(name);
        // Once appended, the copy belongs to rec. A failure further down therefore leaves it
        // alone, and mkHashCache frees it with the whole cache.
        if (copy == nullptr || !appendItem(&rec->h_aliases, copy)) {
            free(copy);
            return false;
        }
        entry = h_addEnt_(&hashCache, name, nullptr);
        if (entry == nullptr)
            return false;
        entry->data = rec;
    }
    return true;
}

// One logical line of the file into the hash cache; false when memory runs out.
bool hashLine(char *line, const char *path, int lineNum)
{
    static const char fn[] = "mkHashCache()";
    char *fields[2 + kMaxAliases + 1];
    // Room for the address, the official name, 511 aliases and one field more. A count of 514 thus
    // shows that the line has too many names, and the extra field is dropped below.
    int n = splitFields(line, fields, 2 + kMaxAliases + 1);
    unsigned char addr[4];
    // A line without a name or without an IPv4 address is skipped; true only tells the caller to
    // go on reading.
    if (n < 2 || !parseIPv4(fields[0], addr))
        return true;
    if (n == 2 + kMaxAliases + 1) {
        HOSTENT_TRACE(LOG_DEBUG, "%s: some aliases have been ignore from reading $%s/hosts", fn,
                      hostsDirKey());
        n--;
    }
    // All names are checked before the first is entered, so a line with an oversized range leaves
    // nothing behind in the cache.
    for (int i = 1; i < n; i++)
        if (rangeTooLarge_(fields[i], path, lineNum))
            return true;
    struct hostent *rec = officialRecord(fields[1], addr);
    if (rec == nullptr)
        return false;
    for (int i = 2; i < n; i++)
        if (!addAliases(rec, fields[i]))
            return false;
    return true;
}

// Leaves the cache empty when it is disabled, when there is no readable file or when memory runs
// out. my_gethostbyname then still finds names by reading the file.
void mkHashCache()
{
    static const char fn[] = "mkHashCache()";
    if (hashCacheMade)
        return;
    hashCacheMade = true;
    char **qzm = &baseConfParams[QZM_HOST_CACHE_DISABLE].value;
    char **avu = &baseConfParams[AVU_HOST_CACHE_DISABLE].value;
    // The two settings are brought into line before the test, with the active family's value as
    // the source. A set value disables the cache, whatever its text.
    if (avuEnabled)
        syncStrValue_(qzm, avu);
    else
        syncStrValue_(avu, qzm);
    if (*(avuEnabled ? avu : qzm) != nullptr)
        return;
    char path[kPathSize];
    if (!hostsPath(path, sizeof path))
        return;
    portFileInfo info;
    if (portFileInfo_(path, &info) != 0) {
        // A missing hosts file is an ordinary case and is not reported.
        if (errno != ENOENT)
            HOSTENT_TRACE(LOG_ERR, "%s: %s() failed, %m.", fn, "stat");
        return;
    }
    FILE *file = portFopen_(path, "r");
    if (file == nullptr)
        return;
    skipByteOrderMark_(file);
    // Sizes the table from the file at about 40 bytes for an entry: a file of 4000 bytes asks for
    // 100.
    h_initTab(&hashCache, static_cast<int>(info.size / 40));
    int lineNum = 0;
    char *line;
    while ((line = getNextLineNumbered_(file, &lineNum, 1)) != nullptr) {
        if (!hashLine(line, path, lineNum)) {
            // A partly filled cache is not kept, since it could answer with a host that lacks some
            // of its addresses. hashCacheMade stays set, so the build is not repeated on the next
            // look-up.
            freeHashCache_();
            qzerrno = QZE_NO_MEM;
            break;
        }
    }
    // Releases the reader's buffer.
    getNextLineNumbered_(nullptr, nullptr, 1);
    fclose(file);
}

// A static host record made from one line of the file: the first name official, the other
// names aliases, the line's address.
struct LineRecord {
    char line[kLineSize];
    char *names[kMaxNames + 1];
    unsigned char addr[4];
    char *addrs[2];
    struct hostent rec;

    // The record points into this object, so it is valid until the next build on the same object.
    // text is copied first because splitting cuts the line in place.
    struct hostent *build(const char *text)
    {
        snprintf(line, sizeof line, "%s", text);
        char *fields[kMaxNames + 1];
        int n = splitFields(line, fields, kMaxNames + 1);
        if (n < 2 || !parseIPv4(fields[0], addr))
            return nullptr;
        for (int i = 1; i < n; i++)
            names[i - 1] = fields[i];
        names[n - 1] = nullptr;
        addrs[0] = reinterpret_cast<char *>(addr);
        addrs[1] = nullptr;
        rec.h_name = names[0];
        rec.h_aliases = names + 1;
        rec.h_addrtype = AF_INET;
        rec.h_length = 4;
        rec.h_addr_list = addrs;
        return &rec;
    }
};

// The next line of the file cut at its newline or "#"; a longer line's rest is dropped rather
// than read as a line of its own.
bool readHostsLine(FILE *file, char *buf, size_t size)
{
    if (fgets(buf, static_cast<int>(size), file) == nullptr)
        return false;
    size_t len = strlen(buf);
    // No newline means that the line did not fit or that the file ends here; in the latter case
    // the loop meets the end at once.
    if (len > 0 && buf[len - 1] != '\n') {
        int c;
        while ((c = getc(file)) != EOF && c != '\n') {
        }
    }
    buf[strcspn(buf, "\n#")] = '\0';
    return true;
}

FILE *openHostsFile(const char *fn)
{
    // Gives the message below a name to show when hostsPath fails before it has written a path.
    char path[kPathSize] = "hosts";
    bool named = hostsPath(path, sizeof path);
    FILE *file = named ? portFopen_(path, "r") : nullptr;
    if (file == nullptr)
        HOSTENT_TRACE(LOG_DEBUG, "%s: failed to open %s", fn, path);
    skipByteOrderMark_(file);
    return file;
}

// The preference order of a line that names the host; -1 when it does not, or when its
// address is no IPv4 address or matches no filter.
int lineOrderFor(const char *line, const char *name)
{
    // Works on a copy, because the caller still needs the uncut line if it turns out to be the
    // best.
    char work[kLineSize];
    snprintf(work, sizeof work, "%s", line);
    char *fields[kMaxNames + 1];
    int n = splitFields(work, fields, kMaxNames + 1);
    unsigned char addr[4];
    if (n < 2 || !parseIPv4(fields[0], addr))
        return -1;
    for (int i = 1; i < n; i++)
        if (hostNameEqNoDomain_(fields[i], name) || isNameInRange_(name, fields[i]))
            return matchAddrWithQzmHostNetFilter(fields[0]);
    return -1;
}

// 1 when the line's address is the given one.
bool lineHasAddr(const char *line, const char *addr)
{
    char work[kLineSize];
    snprintf(work, sizeof work, "%s", line);
    // One field is enough, as the names play no part in this test.
    char *fields[1];
    unsigned char lineAddr[4];
    return splitFields(work, fields, 1) == 1 && parseIPv4(fields[0], lineAddr) &&
           memcmp(lineAddr, addr, 4) == 0;
}

// Two separate objects, so that a look-up by address does not overwrite the result of a look-up by
// name.
LineRecord byNameRecord;
LineRecord byAddrRecord;

// Static storage for the answer of filteredGetHostByName when filters are set; the next such
// answer overwrites it. The pointers lead to buffers in the same object, so the resolver's record
// is not needed afterwards.
struct FilteredRecord {
    char name[kCopyNameSize];
    char aliasText[kCopyAliases][kCopyNameSize];
    char *aliases[kCopyAliases + 1];
    char addr[4];
    char *addrs[2];
    struct hostent rec;
};
FilteredRecord filtered;

// The record with only the chosen address; a name too long for the copy is refused, an
// alias too long is left out.
struct hostent *filteredCopy(const struct hostent *src, const char *chosen)
{
    if (src->h_name == nullptr || strlen(src->h_name) >= kCopyNameSize)
        return nullptr;
    snprintf(filtered.name, sizeof filtered.name, "%s", src->h_name);
    int n = 0;
    // n moves on only for aliases that fit, so the list has no gaps where one was left out. At
    // most 35 are kept, and the array's last slot is for the null.
    for (char **a = src->h_aliases; a != nullptr && *a != nullptr && n < kCopyAliases; a++) {
        if (strlen(*a) >= kCopyNameSize)
            continue;
        snprintf(filtered.aliasText[n], kCopyNameSize, "%s", *a);
        filtered.aliases[n] = filtered.aliasText[n];
        n++;
    }
    filtered.aliases[n] = nullptr;
    memcpy(filtered.addr, chosen, 4);
    filtered.addrs[0] = filtered.addr;
    filtered.addrs[1] = nullptr;
    filtered.rec.h_name = filtered.name;
    filtered.rec.h_aliases = filtered.aliases;
    filtered.rec.h_addrtype = AF_INET;
    filtered.rec.h_length = 4;
    filtered.rec.h_addr_list = filtered.addrs;
    return &filtered.rec;
}

// Only IPv4 records serve this cache.
struct hostent *ipv4Only(struct hostent *rec)
{
    return rec != nullptr && rec->h_addrtype == AF_INET && rec->h_length == 4 ? rec : nullptr;
}

} // namespace

void nsent::orderByPreferredMasks(struct hostent *rec)
{
    sortHostentByFilter_(rec, static_cast<const netFilterList *>(getConfNetFilter_()));
}

void nsent::resetHostsFile()
{
    freeHashCache_();
    hashCacheMade = false;
}

extern "C" {

struct hostent *gethashCacheEnt(const char *name)
{
    HashEntry *entry = name != nullptr ? h_findEnt_(&hashCache, name) : nullptr;
    if (entry == nullptr || entry->data == nullptr)
        return nullptr;
    HOSTENT_TRACE(LOG_DEBUG, "%s: host %s is in hashCache", "gethashCacheEnt()", name);
    return static_cast<struct hostent *>(entry->data);
}

// Leaves hashCacheMade as it is, so after this call names are looked up in the file itself until
// resetHostsFile allows a new build.
void freeHashCache_(void)
{
    // The table goes first and leaves the records alone; they are then freed through the array,
    // once each, although aliases shared them.
    h_destroyTabKeepData_(&hashCache);
    for (int i = 0; i < recordCount; i++)
        freeRecord(records[i]);
    free(records);
    records = nullptr;
    recordCount = recordRoom = 0;
}

// Inserts a copy of the four bytes into a null-terminated list. On failure the list and the count
// stay as they were; an address that no filter accepts is skipped with a result of 0 and an
// unchanged count.
int addHashCacheAddr_(char ***list, int *count, const char *addr)
{
    if (list == nullptr || count == nullptr || addr == nullptr || *count < 0) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    int order = 0;
    if (filterCount > 0 && (order = orderOf(addr)) < 0)
        return 0;
    char *copy = static_cast<char *>(malloc(4));
    auto *grown =
        copy != nullptr
            ? static_cast<char **>(realloc(*list, static_cast<size_t>(*count + 2) * sizeof(char *)))
            : nullptr;
    if (grown == nullptr) {
        free(copy);
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    memcpy(copy, addr, 4);
    // Past every address of better or equal order.
    int pos = *count;
    // Equal orders keep their order of arrival. With existing orders 0, 2, 2, a new address of
    // order 1 goes to index 1 and one of order 2 to index 3. Without filters it goes at the end.
    if (filterCount > 0)
        for (pos = 0; pos < *count && orderOf(grown[pos]) <= order; pos++) {
        }
    memmove(grown + pos + 1, grown + pos, static_cast<size_t>(*count - pos) * sizeof(char *));
    grown[pos] = copy;
    grown[*count + 1] = nullptr;
    *list = grown;
    ++*count;
    return 0;
}

struct hostent *my_gethostbyname(const char *name)
{
    static const char fn[] = "my_gethostbyname()";
    HOSTENT_TRACE(LOG_DEBUG, "%s: Entering...for %s", fn, orNull(name));
    if (name == nullptr || initenv_(nullptr, nullptr) != 0)
        return nullptr;
    mkHashCache();
    // A hit returns the shared cache record itself, which may hold several addresses. A name found
    // by reading the file gets a record with one.
    struct hostent *cached = gethashCacheEnt(name);
    if (cached != nullptr)
        return cached;
    FILE *file = openHostsFile(fn);
    if (file == nullptr)
        return nullptr;
    char line[kLineSize];
    char best[kLineSize] = "";
    int bestOrder = -1;
    // The best order wins; order 0 ends the search.
    while (bestOrder != 0 && readHostsLine(file, line, sizeof line)) {
        int order = lineOrderFor(line, name);
        // The strict comparison keeps the earlier of two lines with equal order. Orders 2, 1, 1
        // pick the second line.
        if (order >= 0 && (bestOrder < 0 || order < bestOrder)) {
            bestOrder = order;
            memcpy(best, line, sizeof best);
        }
    }
    fclose(file);
    struct hostent *rec = bestOrder >= 0 ? byNameRecord.build(best) : nullptr;
    if (rec == nullptr) {
        HOSTENT_TRACE(LOG_DEBUG, "%s: host <%s> not in hostfile", fn, name);
        return nullptr;
    }
    if (traceOn() || commOn())
        qz_logMsg(LOG_DEBUG, "%s: set IP address %s for host %s to match QZM_HOST_NET_FILTER", fn,
                  dotted(rec->h_addr_list[0]).text, name);
    return rec;
}

// addr is four bytes in network order. The hash cache is keyed by name and cannot help here.
struct hostent *my_gethostbyaddr(const char *addr)
{
    if (addr == nullptr || initenv_(nullptr, nullptr) != 0)
        return nullptr;
    FILE *file = openHostsFile("my_gethostbyaddr()");
    if (file == nullptr)
        return nullptr;
    char line[kLineSize];
    struct hostent *rec = nullptr;
    // The search goes on when build returns null, so a line with the right address but no name
    // does not end it.
    while (rec == nullptr && readHostsLine(file, line, sizeof line))
        if (lineHasAddr(line, addr))
            rec = byAddrRecord.build(line);
    fclose(file);
    return rec;
}

struct hostent *filteredGetHostByName(const char *name)
{
    static const char fn[] = "filteredGetHostByName()";
    if ((LogClassBits[0] & (LC_EXEC | LC_TRACE)) != 0)
        qz_logMsg(LOG_DEBUG, "%s: Entering ... ", fn);
    struct hostent *rec = sysGethostbyname_(name);
    if (rec == nullptr)
        return nullptr;
    // Without filters the resolver's own record is returned with all its addresses, sorted in
    // place.
    if (filterCount == 0) {
        orderByPreferredMasks(rec);
        return rec;
    }
    const char *chosen = nullptr;
    int bestOrder = -1;
    // Stops at the first address of order 0, as nothing can beat it; otherwise the first with the
    // lowest order is chosen.
    for (char **a = rec->h_addr_list; a != nullptr && *a != nullptr && bestOrder != 0; a++) {
        int order = orderOf(*a);
        if (order >= 0 && (bestOrder < 0 || order < bestOrder)) {
            bestOrder = order;
            chosen = *a;
        }
    }
    if (chosen == nullptr) {
        if (commOn())
            qz_logMsg(LOG_DEBUG, "%s: host %s does not contain an IP to match QZM_HOST_NET_FILTER",
                      fn, orNull(rec->h_name));
        return nullptr;
    }
    struct hostent *copy = filteredCopy(rec, chosen);
    if (copy != nullptr && commOn())
        qz_logMsg(LOG_DEBUG, "%s: set IP address %s for host %s to match QZM_HOST_NET_FILTER", fn,
                  dotted(chosen).text, copy->h_name);
    return copy;
}

// Returns the index of the first matching filter, so a lower result is preferred. An empty list
// accepts every non-empty text with 0; -1 means no match, no text or a failed initialisation.
int matchAddrWithQzmHostNetFilter(const char *addrText)
{
    static const char fn[] = "matchAddrWithQzmHostNetFilter";
    if (addrText == nullptr || addrText[0] == '\0' || initenv_(nullptr, nullptr) != 0)
        return -1;
    for (int i = 0; i < filterCount; i++) {
        if (filters[i] == nullptr) {
            if (commOn())
                qz_logMsg(LOG_DEBUG, "%s: QZM_HOST_NET_FILTER[%d] is NULL", fn, i);
            // Skipped slots still count: with a null at 0 and a match at 1, the order is 1.
            continue;
        }
        if (matchAddrRangeList_(filters[i], addrText) == 1) {
            if (commOn())
                qz_logMsg(LOG_DEBUG, "%s: %s matched the filter %s, preferencial order is %d", fn,
                          addrText, filters[i], i);
            return i;
        }
    }
    if (filterCount == 0)
        return 0;
    if (commOn())
        qz_logMsg(LOG_DEBUG, "%s: Cannot find a match of %s in QZM_HOST_NET_FILTER", fn, addrText);
    return -1;
}

struct hostent *sysGethostbyname_(const char *name)
{
    if (name == nullptr)
        return nullptr;
    if (byNameFn != nullptr)
        return ipv4Only(byNameFn(name));
    portSocketStartup_();
    return ipv4Only(gethostbyname(name));
}

struct hostent *sysGethostbyaddr_(const char *addr)
{
    if (addr == nullptr)
        return nullptr;
    if (byAddrFn != nullptr)
        return ipv4Only(byAddrFn(addr));
    portSocketStartup_();
    return ipv4Only(gethostbyaddr(addr, 4, AF_INET));
}

void hostNSSetResolverFns_(hostNSByNameFn byName, hostNSByAddrFn byAddr)
{
    byNameFn = byName;
    byAddrFn = byAddr;
}

void hostNSSetNetFilter_(int count, const char *const *texts)
{
    for (int i = 0; i < filterCount; i++)
        free(filters[i]);
    free(filters);
    filters = nullptr;
    // The count drops to 0 before the early returns, so a failure from here on leaves an empty
    // list and no stale pointers.
    filterCount = 0;
    if (count <= 0 || texts == nullptr)
        return;
    filters = static_cast<char **>(calloc(static_cast<size_t>(count), sizeof(char *)));
    if (filters == nullptr)
        return;
    // A text that cannot be copied leaves a null slot, which the matching loop passes over.
    for (int i = 0; i < count; i++)
        filters[i] = texts[i] != nullptr ? strdup(texts[i]) : nullptr;
    filterCount = count;
}
}
