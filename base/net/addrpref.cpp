// Address preference: the preferred-address masks and subnet filters move a host's matching
// address to the front, the family preference orders the rest; mask parsing and checks,
// host-record copies, and address text without port.
#include "base/net/addrpref.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/net/sockplat.h"

namespace
{

constexpr int WSANO_RECOVERY_ = 11003;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The system's IPv4 parser takes the all-ones address for its error value, so that one is
// refused as well.
bool parseIPv4(const char *text, struct in_addr *addr)
{
    return inet_pton(AF_INET, text, addr) == 1 && addr->s_addr != htonl(0xffffffffu);
}

// Walks the mask items of a text in order; an empty or over-long item ends the walk. The
// visitor returns false to stop. The result is false when the walk met an ending item.
template <typename Visit> bool walkMaskItems(const char *masks, Visit visit)
{
    char item[NET_MASK_ITEM_MAX + 1];
    for (const char *p = masks; p != nullptr;) {
        const char *next = nextBlankToken_(p, item, sizeof item);
        // nextBlankToken_ steps over a single blank, so two blanks in a row, a trailing blank or
        // an empty text all give an empty item here and end the walk.
        if (item[0] == '\0')
            return false;
        // A stop asked for by the visitor still gives true, so a visitor that stops on an error
        // has to record it in a variable of its own.
        if (!visit(item))
            return true;
        p = next;
    }
    return true;
}

// One mask in a form every reordering can use.
struct Mask {
    qzSockAddr addr;
    int bits;
};

bool sameFamilyMatch(const struct sockaddr *a, const struct sockaddr *b, int bits)
{
    // Addresses of different families never match, not even with a prefix of 0 bits, which matches
    // everything within one family.
    if (a == nullptr || b == nullptr || a->sa_family != b->sa_family)
        return false;
    if (a->sa_family == AF_INET)
        return ipv4PrefixMatch_(&reinterpret_cast<const struct sockaddr_in *>(a)->sin_addr,
                                &reinterpret_cast<const struct sockaddr_in *>(b)->sin_addr,
                                bits) != 0;
    if (a->sa_family == AF_INET6)
        return ipv6PrefixMatch_(reinterpret_cast<const struct sockaddr_in6 *>(a)->sin6_addr.s6_addr,
                                reinterpret_cast<const struct sockaddr_in6 *>(b)->sin6_addr.s6_addr,
                                bits) != 0;
    return false;
}

// Mask text items whose count splits off and whose address converts as a numeric host,
// with every address the conversion gives.
std::vector<Mask> masksFromText(const char *masks)
{
    std::vector<Mask> out;
    walkMaskItems(masks, [&out](char *item) {
        uint8_t bits = 0;
        // This must come first, because it cuts the item at the slash and leaves only the address
        // for getaddrinfo. An item without a valid count is skipped and the walk goes on.
        if (splitMaskBits_(item, &bits) != 0)
            return true;
        struct addrinfo hints;
        memset(&hints, 0, sizeof hints);
        // Only numeric addresses are converted. A host name fails here at once instead of causing
        // a lookup.
        hints.ai_flags = AI_NUMERICHOST;
        struct addrinfo *res = nullptr;
        if (getaddrinfo(item, nullptr, &hints, &res) != 0)
            return true;
        for (struct addrinfo *ai = res; ai != nullptr; ai = ai->ai_next) {
            // This keeps the copy below within qzSockAddr.
            if (ai->ai_addrlen > sizeof(qzSockAddr))
                continue;
            Mask m;
            memset(&m.addr, 0, sizeof m.addr);
            memcpy(&m.addr, ai->ai_addr, ai->ai_addrlen);
            m.bits = bits;
            out.push_back(m);
        }
        freeaddrinfo(res);
        return true;
    });
    return out;
}

std::vector<Mask> masksFromFilter(const netFilterList *filter)
{
    std::vector<Mask> out;
    for (int i = 0; filter != nullptr && filter->entries != nullptr && i < filter->count; i++) {
        Mask m;
        m.addr = filter->entries[i].addr;
        m.bits = filter->entries[i].bits;
        out.push_back(m);
    }
    return out;
}

// IPv4 masks for host records (the system's IPv4 parser).
std::vector<Mask> ipv4MasksFromText(const char *masks)
{
    std::vector<Mask> out;
    walkMaskItems(masks, [&out](char *item) {
        netFilterEntry e;
        // An item that does not parse is skipped, and the masks after it still count.
        if (parseNetFilterEntry_(item, &e) == 0) {
            Mask m;
            m.addr = e.addr;
            m.bits = e.bits;
            out.push_back(m);
        }
        return true;
    });
    return out;
}

// Moves the first node (in list order) that matches one of the masks to the front.
bool frontFirstMatch(struct addrinfo **list, const std::vector<Mask> &masks)
{
    // The outer loop runs over the addresses, so list order decides before mask order. For
    // addresses A, B and masks that match B first and A second, A is the one found.
    for (struct addrinfo *ai = *list; ai != nullptr; ai = ai->ai_next) {
        for (const Mask &m : masks) {
            if (sameFamilyMatch(ai->ai_addr, reinterpret_cast<const struct sockaddr *>(&m.addr),
                                m.bits)) {
                // The move relinks the list being walked, so the function returns right after it.
                moveAddrinfoToFront_(ai, list);
                return true;
            }
        }
    }
    return false;
}

// Swaps the first matching IPv4 address of a host record with its first address.
int frontFirstHostMatch(struct hostent *host, const std::vector<Mask> &masks)
{
    if (host->h_addr_list == nullptr || host->h_addr_list[0] == nullptr)
        return ADDRPREF_NO_MATCH;
    int n = 0;
    for (char **p = host->h_addr_list; *p != nullptr; p++, n++) {
        // Records of another kind are never matched, but n still counts their addresses for the
        // result at the end.
        if (host->h_addrtype != AF_INET || host->h_length != 4)
            continue;
        struct in_addr a;
        // The bytes are copied out because an entry of the address list need not be aligned for
        // in_addr.
        memcpy(&a, *p, 4);
        for (const Mask &m : masks) {
            // Masks taken from a filter list carry their own family, and only IPv4 ones can be
            // compared here.
            if (m.addr.ss_family != AF_INET)
                continue;
            const auto *sin = reinterpret_cast<const struct sockaddr_in *>(&m.addr);
            if (ipv4PrefixMatch_(&a, &sin->sin_addr, m.bits)) {
                // The two pointers trade places and the rest stay put: A B C with a match on C
                // becomes C B A. The list version shifts the others back instead and gives C A B.
                char *first = host->h_addr_list[0];
                host->h_addr_list[0] = *p;
                *p = first;
                return ADDRPREF_MATCHED;
            }
        }
    }
    // No match was found, so the loop ran to the end and n is the full number of addresses. A lone
    // address gets its own code.
    return n == 1 ? ADDRPREF_SINGLE_NO_MATCH : ADDRPREF_NO_MATCH;
}

// The system's record, reordered in place (it stays the system's).
template <typename Reorder> struct hostent *reordered(struct hostent *h, Reorder reorder)
{
    if (h != nullptr)
        reorder(h);
    return h;
}

// Copies the system's record for a name, then reorders the copy.
template <typename Reorder>
int copyNamed(const char *name, struct hostent *host, char *buf, int bufSize,
              struct hostent **result, int *err, Reorder reorder)
{
    int dummy = 0;
    if (err == nullptr)
        err = &dummy;
    // The result is cleared before anything can fail, so it is null after every error where the
    // caller gave a place for it.
    if (result != nullptr)
        *result = nullptr;
    // Bad arguments and a buffer that is too small both report WSANO_RECOVERY_. Other failures
    // carry the resolver's own code.
    if (name == nullptr || host == nullptr || buf == nullptr || result == nullptr) {
        *err = WSANO_RECOVERY_;
        return -1;
    }
    struct hostent *sys = gethostbyname(name);
    if (sys == nullptr) {
        *err = sockResolverError_();
        return -1;
    }
    if (copyHostent_(host, buf, bufSize, sys) != 0) {
        *err = WSANO_RECOVERY_;
        return -1;
    }
    // Only pointers within the copy are swapped, so the system's record keeps its order.
    reorder(host);
    *result = host;
    *err = 0;
    return 0;
}

// Room up to the next pointer boundary, so that pointer arrays in the buffer are aligned.
char *alignForPointers(char *p, int *remaining)
{
    auto at = reinterpret_cast<uintptr_t>(p);
    // With 8-byte pointers, an address that leaves 5 gives (8 - 5) % 8 = 3 bytes of padding. The
    // outer remainder turns the 8 of an already aligned address into 0.
    size_t pad = (alignof(char *) - at % alignof(char *)) % alignof(char *);
    if (static_cast<size_t>(*remaining) < pad)
        return nullptr;
    *remaining -= static_cast<int>(pad);
    return p + pad;
}

// Places a NULL-terminated pointer array of n entries; NULL when it does not fit.
char **placePointerArray(char **cursor, int *remaining, size_t n)
{
    char *p = alignForPointers(*cursor, remaining);
    // One extra slot holds the terminating null, so two entries take 24 bytes with 8-byte
    // pointers. The caller writes that null.
    size_t need = (n + 1) * sizeof(char *);
    if (p == nullptr || static_cast<size_t>(*remaining) < need)
        return nullptr;
    *remaining -= static_cast<int>(need);
    *cursor = p + need;
    return reinterpret_cast<char **>(p);
}

size_t countList(char **list)
{
    size_t n = 0;
    while (list != nullptr && list[n] != nullptr)
        n++;
    return n;
}

} // namespace

extern "C" {

int sortAddrinfoByMask_(struct addrinfo **list, const char *masks)
{
    // The result is 1 only when an address matched. A missing list or missing masks give 0, unlike
    // the filter version, which has a code for each case.
    if (list == nullptr || *list == nullptr || masks == nullptr)
        return 0;
    return frontFirstMatch(list, masksFromText(masks)) ? 1 : 0;
}

int sortAddrinfoByFilter_(struct addrinfo **list, const netFilterList *filter)
{
    if (filter == nullptr)
        return ADDRPREF_NO_MASKS;
    if (list == nullptr || *list == nullptr)
        return ADDRPREF_NO_MATCH;
    if (frontFirstMatch(list, masksFromFilter(filter)))
        return ADDRPREF_MATCHED;
    // The list is known to have at least one node here, so a null ai_next means exactly one
    // address.
    return (*list)->ai_next == nullptr ? ADDRPREF_SINGLE_NO_MATCH : ADDRPREF_NO_MATCH;
}

int sortAddrinfoByFamily_(struct addrinfo **list, int prefer)
{
    if (list == nullptr)
        return -1;
    if (*list == nullptr)
        return 0;
    int v4 = ipv4Usable_() == 1;
    int v6 = ipv6Usable_() == 1;
    // When just one family is usable, that one goes first. When both or neither are, the lowest
    // bit of prefer decides: 1 and 3 put IPv6 first, 0 and 2 put IPv4 first.
    int first = AF_INET;
    if (v4 && !v6)
        first = AF_INET;
    else if (!v4 && v6)
        first = AF_INET6;
    else
        first = (prefer & 1) != 0 ? AF_INET6 : AF_INET;
    int second = first == AF_INET ? AF_INET6 : AF_INET;

    // The canonical name travels with the list's front; the pointers are swapped so that
    // every name stays with a node that frees it.
    struct addrinfo *named = nullptr;
    // The named node is looked up before the list is taken apart, since any node may end up in
    // front.
    for (struct addrinfo *ai = *list; ai != nullptr && named == nullptr; ai = ai->ai_next)
        if (ai->ai_canonname != nullptr)
            named = ai;

    // Three chains collect the preferred family, the other one and anything else. Each tail points
    // to the link where the next node goes, so nodes keep their order within a family: with IPv6
    // first, 4a 6a 4b 6b becomes 6a 6b 4a 4b.
    struct addrinfo *heads[3] = {nullptr, nullptr, nullptr};
    struct addrinfo **tails[3] = {&heads[0], &heads[1], &heads[2]};
    for (struct addrinfo *ai = *list, *next = nullptr; ai != nullptr; ai = next) {
        // The next node is saved first, because the link is cleared when the node joins its chain.
        next = ai->ai_next;
        int k = ai->ai_family == first ? 0 : ai->ai_family == second ? 1 : 2;
        ai->ai_next = nullptr;
        *tails[k] = ai;
        tails[k] = &ai->ai_next;
    }
    struct addrinfo *head = nullptr;
    struct addrinfo **tail = &head;
    for (int k = 0; k < 3; k++) {
        // An empty chain must be skipped: its tail still points to its own slot in heads, and
        // following it would cut the later chains off the result.
        if (heads[k] != nullptr) {
            *tail = heads[k];
            tail = tails[k];
        }
    }
    *tail = nullptr;
    *list = head;

    if (named != nullptr && named != *list) {
        char *name = named->ai_canonname;
        named->ai_canonname = (*list)->ai_canonname;
        (*list)->ai_canonname = name;
    }
    return 0;
}

int sortHostentByMask_(struct hostent *host, const char *masks)
{
    if (masks == nullptr)
        return ADDRPREF_NO_MASKS;
    if (host == nullptr)
        return ADDRPREF_NO_MATCH;
    return frontFirstHostMatch(host, ipv4MasksFromText(masks));
}

int sortHostentByFilter_(struct hostent *host, const netFilterList *filter)
{
    if (filter == nullptr)
        return ADDRPREF_NO_MASKS;
    if (host == nullptr)
        return ADDRPREF_NO_MATCH;
    return frontFirstHostMatch(host, masksFromFilter(filter));
}

int getaddrinfoByMask_(const char *host, const char *service, const struct addrinfo *hints,
                       struct addrinfo **result, const char *masks, int prefer)
{
    int rc = getaddrinfo(host, service, hints, result);
    // The mask sort runs first and the family sort keeps the order within a family. A matched
    // address therefore leads its own family, but the preferred family may still come before it.
    if (rc == 0) {
        sortAddrinfoByMask_(result, masks);
        sortAddrinfoByFamily_(result, prefer);
    }
    return rc;
}

int getaddrinfoByFilter_(const char *host, const char *service, const struct addrinfo *hints,
                         struct addrinfo **result, const netFilterList *filter, int prefer)
{
    int rc = getaddrinfo(host, service, hints, result);
    // The order is the same as in getaddrinfoByMask_, with the same effect on a matched address.
    // On failure neither sort touches the result.
    if (rc == 0) {
        sortAddrinfoByFilter_(result, filter);
        sortAddrinfoByFamily_(result, prefer);
    }
    return rc;
}

struct hostent *gethostbynamePrefer_(const char *name, const char *masks)
{
    return reordered(name != nullptr ? gethostbyname(name) : nullptr,
                     [masks](struct hostent *h) { sortHostentByMask_(h, masks); });
}

struct hostent *gethostbyaddrPrefer_(const char *addr, int len, int type, const char *masks)
{
    return reordered(addr != nullptr ? gethostbyaddr(addr, len, type) : nullptr,
                     [masks](struct hostent *h) { sortHostentByMask_(h, masks); });
}

struct hostent *gethostbynameFilter_(const char *name, const netFilterList *filter)
{
    return reordered(name != nullptr ? gethostbyname(name) : nullptr,
                     [filter](struct hostent *h) { sortHostentByFilter_(h, filter); });
}

struct hostent *gethostbyaddrFilter_(const char *addr, int len, int type,
                                     const netFilterList *filter)
{
    return reordered(addr != nullptr ? gethostbyaddr(addr, len, type) : nullptr,
                     [filter](struct hostent *h) { sortHostentByFilter_(h, filter); });
}

int gethostbynameCopy_(const char *name, struct hostent *host, char *buf, int bufSize,
                       struct hostent **result, int *err)
{
    // The empty reorder step leaves the addresses in the order the resolver gave.
    return copyNamed(name, host, buf, bufSize, result, err, [](struct hostent *) {});
}

int gethostbynamePreferCopy_(const char *name, struct hostent *host, char *buf, int bufSize,
                             struct hostent **result, int *err, const char *masks)
{
    return copyNamed(name, host, buf, bufSize, result, err,
                     [masks](struct hostent *h) { sortHostentByMask_(h, masks); });
}

int gethostbynameFilterCopy_(const char *name, struct hostent *host, char *buf, int bufSize,
                             struct hostent **result, int *err, const netFilterList *filter)
{
    return copyNamed(name, host, buf, bufSize, result, err,
                     [filter](struct hostent *h) { sortHostentByFilter_(h, filter); });
}

int checkIpMaskList_(const char *masks)
{
    // No mask text at all counts as valid, while an empty text does not, because the walk ends on
    // its empty item.
    if (masks == nullptr)
        return 0;
    bool good = true;
    bool whole = walkMaskItems(masks, [&good](char *item) {
        uint8_t bits = 0;
        struct in_addr a;
        // splitMaskBits_ has to run before the two address checks, which expect the item without
        // its slash and count.
        if (splitMaskBits_(item, &bits) != 0 || !parseIPv4(item, &a) ||
            hasFourDottedFields_(item) != 0)
            good = false;
        // Returning false at the first bad item stops the walk.
        return good;
    });
    // Both flags are needed: good covers items that do not parse, whole covers empty or over-long
    // ones. A trailing blank after a good mask therefore gives -1.
    return whole && good ? 0 : -1;
}

int parseNetFilterList_(const char *text, netFilterList **list)
{
    // A null text succeeds without touching *list, so the caller must have set it beforehand.
    if (text == nullptr)
        return 0;
    if (list == nullptr)
        return -1;
    *list = nullptr;
    auto *made = static_cast<netFilterList *>(calloc(1, sizeof(netFilterList)));
    if (made == nullptr)
        return -1;
    bool failed = false;
    walkMaskItems(text, [made, &failed](char *item) {
        netFilterEntry e;
        // Items that do not parse are dropped without an error. A text with no usable item gives a
        // list with a count of 0, not a null one.
        if (parseNetFilterEntry_(item, &e) != 0)
            return true;
        // The first call passes null and acts as malloc. On failure the old array is still in
        // made->entries, where freeNetFilterList_ releases it.
        void *grown = realloc(made->entries, sizeof(netFilterEntry) * (made->count + 1));
        if (grown == nullptr) {
            failed = true;
            return false;
        }
        made->entries = static_cast<netFilterEntry *>(grown);
        made->entries[made->count++] = e;
        return true;
    });
    if (failed) {
        made->count = 0;
        freeNetFilterList_(made);
        return -1;
    }
    *list = made;
    return 0;
}

int parseNetFilterEntry_(char *item, netFilterEntry *entry)
{
    if (item == nullptr || entry == nullptr)
        return -1;
    uint8_t bits = 0;
    // The item is cut at its slash even if the address then turns out to be invalid, so the
    // caller's text is changed in both cases.
    if (splitMaskBits_(item, &bits) != 0)
        return -1;
    struct in_addr a;
    if (!parseIPv4(item, &a))
        return -1;
    // Clearing the whole entry leaves the port and the unused bytes of the address at zero.
    memset(entry, 0, sizeof *entry);
    auto *sin = reinterpret_cast<struct sockaddr_in *>(&entry->addr);
    sin->sin_family = AF_INET;
    sin->sin_addr = a;
    entry->bits = bits;
    return 0;
}

int splitMaskBits_(char *item, uint8_t *bits)
{
    if (item == nullptr || bits == nullptr)
        return -1;
    char *slash = strchr(item, '/');
    // The count is required: an address without a slash is refused and not taken as a full-length
    // mask.
    if (slash == nullptr)
        return -1;
    const char *count = slash + 1;
    // A slash with nothing after it passes this test and gives 0 bits, which matches every address
    // of the family.
    if (!isDigitsOrEmpty_(count))
        return -1;
    int value = 0;
    for (const char *c = count; *c != '\0'; c++) {
        value = value * 10 + (*c - '0');
        // Testing after each digit also keeps a long run of digits from overflowing. "24" gives 2
        // then 24 and passes, "99" is refused at the second digit. The item is cut only after this
        // loop, so a refused one is unchanged.
        if (value > 32)
            return -1;
    }
    *slash = '\0';
    *bits = static_cast<uint8_t>(value);
    return 0;
}

int freeNetFilterList_(netFilterList *list)
{
    if (list == nullptr)
        return -1;
    free(list->entries);
    free(list);
    return 0;
}

// The result is 0 for yes and -1 for no, so callers compare it with 0.
int hasFourDottedFields_(char *text)
{
    if (text == nullptr)
        return -1;
    int fields = 0;
    for (const char *p = text; *p != '\0';) {
        const char *dot = strchr(p, '.');
        size_t len = dot != nullptr ? static_cast<size_t>(dot - p) : strlen(p);
        // Empty fields are not counted: "1..2.3" has three and is refused, while five filled
        // fields pass.
        if (len > 0)
            fields++;
        p += len;
        if (*p == '.')
            p++;
    }
    return fields >= 4 ? 0 : -1;
}

int isDigitsOrEmpty_(const char *text)
{
    if (text == nullptr)
        return 0;
    for (; *text != '\0'; text++)
        if (*text < '0' || *text > '9')
            return 0;
    return 1;
}

char *nextBlankToken_(const char *text, char *buf, int size)
{
    // The buffer is emptied first, so a token that is too long looks like an empty one to the
    // caller.
    if (buf != nullptr && size > 0)
        buf[0] = '\0';
    if (text == nullptr)
        return nullptr;
    const char *end = text;
    while (*end != '\0' && !isBlank(*end))
        end++;
    size_t len = static_cast<size_t>(end - text);
    // A token that does not fit is refused whole, never cut into a different one.
    if (buf != nullptr && size > 0 && len <= static_cast<size_t>(size) - 1) {
        memcpy(buf, text, len);
        buf[len] = '\0';
    }
    // Null means that the text ended with this token. Otherwise the result is one past the blank,
    // which after a trailing blank is a pointer to an empty string.
    return *end != '\0' ? const_cast<char *>(end + 1) : nullptr;
}

int ipv4PrefixMatch_(const struct in_addr *a, const struct in_addr *b, int bits)
{
    if (a == nullptr || b == nullptr)
        return 0;
    if (bits <= 0)
        return 1;
    if (bits > 32)
        bits = 32;
    // Shifting a 32-bit value by 32 is undefined, so the full mask is a case of its own. For 20
    // bits the shift gives 0x00000fff and its complement is 0xfffff000.
    uint32_t mask = bits == 32 ? 0xffffffffu : ~(0xffffffffu >> bits);
    // The addresses are put in host order so that the mask's high bits fall on the first octets.
    return (ntohl(a->s_addr) & mask) == (ntohl(b->s_addr) & mask) ? 1 : 0;
}

int ipv6PrefixMatch_(const unsigned char *a, const unsigned char *b, int bits)
{
    if (a == nullptr || b == nullptr)
        return 0;
    if (bits > 128)
        bits = 128;
    // Whole bytes are compared first, then the remaining bits: 20 bits make 2 bytes and a rest of
    // 4. Zero or a negative count compares nothing and matches.
    int whole = bits > 0 ? bits / 8 : 0;
    if (memcmp(a, b, static_cast<size_t>(whole)) != 0)
        return 0;
    int rest = bits > 0 ? bits % 8 : 0;
    // This return also keeps a full 128-bit match from reading a[16], one byte past the address.
    if (rest == 0)
        return 1;
    // With a rest of 4 the shift gives 0xff0, and the cast keeps 0xf0, the upper half of the byte.
    auto mask = static_cast<unsigned char>(0xff << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask) ? 1 : 0;
}

int addrinfoPrefixMatch_(const struct addrinfo *a, const struct addrinfo *b, int bits)
{
    if (a == nullptr || b == nullptr || a->ai_family != b->ai_family)
        return 0;
    return sameFamilyMatch(a->ai_addr, b->ai_addr, bits) ? 1 : 0;
}

void moveAddrinfoToFront_(struct addrinfo *node, struct addrinfo **list)
{
    if (node == nullptr || list == nullptr || *list == nullptr || *list == node)
        return;
    // The loop looks for the node's predecessor, which is needed to unlink it. A node that is not
    // in the list leaves the list unchanged.
    for (struct addrinfo *ai = *list; ai->ai_next != nullptr; ai = ai->ai_next) {
        if (ai->ai_next == node) {
            ai->ai_next = node->ai_next;
            node->ai_next = *list;
            *list = node;
            return;
        }
    }
}

int copyHostent_(struct hostent *dst, char *buf, int bufSize, const struct hostent *src)
{
    if (dst == nullptr || buf == nullptr || src == nullptr || bufSize < 0 || src->h_length < 0)
        return -1;
    // The buffer is filled with the name, the alias pointers, the alias texts, the address
    // pointers and the address bytes. With 8-byte pointers, an aligned buffer, the name "ab", no
    // alias and one 4-byte address this takes 3 + 5 padding + 8 + 16 + 4 = 36 bytes.
    int remaining = bufSize;
    char *cursor = buf;

    char *name = cursor;
    cursor = copyStrAdvance_(cursor, src->h_name != nullptr ? src->h_name : "", &remaining);
    if (cursor == nullptr)
        return -1;

    size_t nAliases = countList(src->h_aliases);
    char **aliases = placePointerArray(&cursor, &remaining, nAliases);
    if (aliases == nullptr)
        return -1;
    for (size_t i = 0; i < nAliases; i++) {
        aliases[i] = cursor;
        cursor = copyStrAdvance_(cursor, src->h_aliases[i], &remaining);
        if (cursor == nullptr)
            return -1;
    }
    aliases[nAliases] = nullptr;

    size_t nAddrs = countList(src->h_addr_list);
    char **addrs = placePointerArray(&cursor, &remaining, nAddrs);
    if (addrs == nullptr)
        return -1;
    for (size_t i = 0; i < nAddrs; i++) {
        if (remaining < src->h_length)
            return -1;
        memcpy(cursor, src->h_addr_list[i], static_cast<size_t>(src->h_length));
        addrs[i] = cursor;
        cursor += src->h_length;
        remaining -= src->h_length;
    }
    addrs[nAddrs] = nullptr;

    // The record is written only once everything has fitted, so a failure leaves dst as it was.
    // All its pointers lead into buf, which must live as long as dst is used.
    dst->h_name = name;
    dst->h_aliases = aliases;
    dst->h_addrtype = src->h_addrtype;
    dst->h_length = src->h_length;
    dst->h_addr_list = addrs;
    return 0;
}

char *copyStrAdvance_(char *buf, const char *text, int *remaining)
{
    if (buf == nullptr || text == nullptr || remaining == nullptr || *remaining < 0)
        return nullptr;
    // The terminating null is part of the size, so a text of 7 characters needs 8 bytes.
    size_t need = strlen(text) + 1;
    if (need > static_cast<size_t>(*remaining))
        return nullptr;
    memcpy(buf, text, need);
    *remaining -= static_cast<int>(need);
    // When the text fills the buffer exactly, this is one past its end and remaining is 0, so any
    // further copy is refused.
    return buf + need;
}

void freeSysAddrinfo_(struct addrinfo *list)
{
    if (list != nullptr)
        freeaddrinfo(list);
}

char *addrToText_(int family, const struct sockaddr *addr, char *buf, int size)
{
    if (addr == nullptr || buf == nullptr || size <= 0)
        return nullptr;
    // The length follows the family argument, not the family stored in the address, so the two
    // must agree.
    int len = family == AF_INET    ? static_cast<int>(sizeof(struct sockaddr_in))
              : family == AF_INET6 ? static_cast<int>(sizeof(struct sockaddr_in6))
                                   : -1;
    if (len < 0)
        return nullptr;
    char text[65];
    if (sockAddrToString_(addr, len, text, sizeof text) != 0)
        return nullptr;

    const char *start = text;
    size_t n = strlen(text);
    bool asIPv4 = family == AF_INET;
    if (family == AF_INET6) {
        const char *open = strchr(text, '[');
        const char *close = open != nullptr ? strchr(open, ']') : nullptr;
        // In the form "[address]:port" only the part between the brackets is kept, and the zone or
        // port outside them is dropped.
        if (open != nullptr && close != nullptr && close > open + 1) {
            start = open + 1;
            n = static_cast<size_t>(close - start);
        } else {
            // Digits (or blanks) then a dot: the system wrote an IPv4 form.
            const char *p = text;
            while ((*p >= '0' && *p <= '9') || *p == ' ')
                p++;
            asIPv4 = *p == '.';
        }
    }
    // Only an IPv4 form is cut at its last colon, to drop the port. An IPv6 text without brackets
    // is left whole, since its colons belong to the address. In this branch start is still text,
    // so n counts from the right place.
    if (asIPv4) {
        const char *colon = strrchr(text, ':');
        if (colon != nullptr)
            n = static_cast<size_t>(colon - text);
    }
    // One byte is kept for the terminating null. A text that does not fit is refused before buf is
    // touched.
    if (n >= static_cast<size_t>(size))
        return nullptr;
    memcpy(buf, start, n);
    buf[n] = '\0';
    return buf;
}

// Success is 1 and each failure is -1, missing arguments included. There is no 0 result as
// inet_pton has for a malformed text.
int textToAddr_(int family, const char *text, struct sockaddr *addr)
{
    int len = QZ_SOCKADDR_SIZE;
    if (text != nullptr && addr != nullptr && sockStringToAddr_(family, text, addr, &len) == 0)
        return 1;
    // The socket error is copied to errno, so callers can look there on every platform.
    errno = qzSockError_();
    return -1;
}
}
