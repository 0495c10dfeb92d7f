// Address-range patterns: validation and matching of IPv4 and IPv6 addresses.
#include "base/runtime/addrrange.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/runtime/log.h"
#include "base/runtime/util.h"

namespace
{

// Checks lists of address patterns and tests an address against them. Both paths cut the
// blank-separated list into words, tell the family of each word by its "." or ":", and split it
// into fields. Validation then parses each field strictly, while matching compares fields from the
// left with a lenient number conversion, so a list should pass validateAddrRange before it is used
// for matching. Nothing is kept between calls.
constexpr size_t maxCopy = 2047; // longest pattern list or address looked at
constexpr char mappedPrefix[] = "::ffff:";
constexpr size_t mappedPrefixLen = sizeof mappedPrefix - 1;
constexpr char blanks[] = " \t\n\v\f\r";

std::string boundedCopy(const char *text)
{
    size_t n = 0;
    while (n < maxCopy && text[n] != '\0')
        n++;
    return std::string(text, n);
}

// Pieces of text between separators, empty pieces skipped.
std::vector<std::string> split(const std::string &text, const char *seps)
{
    std::vector<std::string> pieces;
    size_t pos = 0;
    // Each round starts at the next character that is no separator, which is why "fe80::1" split
    // at ":" gives just "fe80" and "1".
    while ((pos = text.find_first_not_of(seps, pos)) != std::string::npos) {
        size_t end = text.find_first_of(seps, pos);
        if (end == std::string::npos)
            end = text.size();
        pieces.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return pieces;
}

bool has(const std::string &text, char c)
{
    return text.find(c) != std::string::npos;
}

int fieldMax(int kind)
{
    return kind == ADDR_FIELD_IPV4 ? 255 : 0xffff;
}
int fieldBase(int kind)
{
    return kind == ADDR_FIELD_IPV4 ? 10 : 16;
}
const char *fieldSeps(int kind)
{
    return kind == ADDR_FIELD_IPV4 ? "." : ":";
}

// A whole number of the field kind within its range.
bool parseFieldNumber(const std::string &text, int kind, int *value)
{
    if (text.empty())
        return false;
    int base = fieldBase(kind);
    long v = 0;
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        int digit = isdigit(u) ? c - '0' : (base == 16 && isxdigit(u)) ? tolower(u) - 'a' + 10 : -1;
        if (digit < 0)
            return false;
        v = v * base + digit;
        // Checked after every digit, so a long digit string stops here before v can overflow:
        // "2567" as an IPv4 field ends at 256.
        if (v > fieldMax(kind))
            return false;
    }
    *value = static_cast<int>(v);
    return true;
}

// A range bound: empty is 0, "*" the lowest or highest value of the kind.
bool parseBound(const std::string &text, int kind, bool low, int *value)
{
    if (text.empty()) {
        *value = 0;
        return true;
    }
    if (text == "*") {
        *value = low ? 0 : fieldMax(kind);
        return true;
    }
    return parseFieldNumber(text, kind, value);
}

// A number in base 10 or 16 as an int; the empty text is 0, texts beyond int range saturate.
long long convertAddrNumber(const std::string &text, int base)
{
    // strtoll stops at the first character that is no digit of the base and saturates on overflow,
    // so this conversion does not reject bad text; parseFieldNumber does that.
    long long v = strtoll(text.c_str(), nullptr, base);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return v;
}

bool debugOn()
{
    return (LogClassBits[0] & LC_COMM) != 0;
}

struct Classified {
    int kind; // ADDR_FIELD_IPV4, ADDR_FIELD_IPV6 or 0 for neither
    std::string body;
};

// IPv4 (also in the "::ffff:" mapped form) or IPv6, written out in full when expand is set.
Classified classify(std::string text, bool expand)
{
    if (has(text, '.')) {
        if (!isIPv4Text_(text.data()) && text.compare(0, mappedPrefixLen, mappedPrefix) == 0)
            return {ADDR_FIELD_IPV4, text.substr(mappedPrefixLen)};
        return {ADDR_FIELD_IPV4, text};
    }
    if (has(text, ':')) {
        if (expand) {
            // Pattern and address are both expanded when matching, since fields are compared by
            // position and a "::" would otherwise shift them. When no expansion is given the text
            // stays as written.
            const char *full = expandIPv6Text_(text.c_str());
            if (full != nullptr)
                text = full;
        }
        return {ADDR_FIELD_IPV6, text};
    }
    return {0, text};
}

// 1 when the pattern's fields match the address's from the left, at least one of them.
bool fieldsMatch(const std::string &pattern, const std::string &address, int kind)
{
    std::vector<std::string> pf = split(pattern, fieldSeps(kind));
    std::vector<std::string> af = split(address, fieldSeps(kind));
    size_t i = 0;
    for (; i < pf.size() && i < af.size(); i++) {
        if (!compareAddrValues(pf[i].c_str(), af[i].c_str(), kind))
            return false;
    }
    return i > 0;
}

bool badPattern(const char *fmt, const std::string &pattern)
{
    qz_logMsg(LOG_ERR, fmt, "validateAddrRange", pattern.c_str());
    return false;
}

// Checks one pattern; false after its message, or without one for a second "::".
bool validatePattern(const std::string &word)
{
    std::string p = word;
    int kind;
    size_t maxFields;
    std::vector<std::string> fields;
    if (has(p, '.')) {
        Classified c = classify(p, false);
        kind = ADDR_FIELD_IPV4;
        maxFields = 4;
        fields = split(c.body, ".");
    } else if (has(p, ':')) {
        size_t first = p.find("::");
        if (first != std::string::npos && p.find("::", first + 2) != std::string::npos)
            return false;
        kind = ADDR_FIELD_IPV6;
        // An inner or trailing "::" stands for at least one field itself, which leaves seven to
        // write out. split drops the empty piece, so "fe80::1" counts as two fields.
        maxFields = (first != std::string::npos && first != 0) ? 7 : 8;
        fields = split(p, ":");
    } else {
        // A lone field has no separator to tell its family, so it is checked against the wider
        // hexadecimal range, which also admits decimal texts such as "10".
        kind = ADDR_FIELD_IPV6;
        maxFields = 1;
        fields.push_back(p);
    }
    // Reached by words made of separators alone, such as "::" or "...", which split into nothing.
    if (fields.empty())
        return badPattern("%s: invalid address range <%s>\n", word);
    for (size_t i = 0; i < fields.size(); i++) {
        if (i >= maxFields)
            return badPattern("%s: too many fields in address range <%s>", word);
        if (!validateAddrField_(fields[i].c_str(), kind))
            return badPattern("%s: invalid address range <%s>\n", word);
    }
    return true;
}

} // namespace

extern "C" {

int compareAddrValues(const char *field, const char *value, int kind)
{
    static const char op[] = "compareAddrValues";
    if (field == nullptr || value == nullptr ||
        (kind != ADDR_FIELD_IPV4 && kind != ADDR_FIELD_IPV6))
        return 0;
    int base = fieldBase(kind);
    long long v = convertAddrNumber(value, base);
    if (v < 0) {
        if (debugOn())
            qz_logMsg(LOG_DEBUG3, "%s: Bad address value <%s>", op, value);
        return 0;
    }
    std::string text = field;
    size_t dash = text.find('-');
    // Without a dash both bounds are the whole field, so "10" becomes the range 10 to 10 and "*"
    // becomes 0 to INT_MAX. With "10-20" the value 15 gives 10 <= 15 <= 20 and matches.
    std::string highText = dash == std::string::npos ? text : text.substr(dash + 1);
    std::string lowText = dash == std::string::npos ? text : text.substr(0, dash);
    long long high = highText[0] == '*' ? INT_MAX : convertAddrNumber(highText, base);
    if (high < 0) {
        if (debugOn())
            qz_logMsg(LOG_DEBUG3, "%s: Bad high range value <%s>", op, highText.c_str());
        return 0;
    }
    long long low = text[0] == '*' ? 0 : convertAddrNumber(lowText, base);
    if (low < 0) {
        if (debugOn())
            qz_logMsg(LOG_DEBUG3, "%s: Bad low range value <%s>", op, lowText.c_str());
        return 0;
    }
    if (debugOn())
        qz_logMsg(LOG_DEBUG3, "%s: Low <%d> High <%d> Value <%d>", op, static_cast<int>(low),
                  static_cast<int>(high), static_cast<int>(v));
    return low <= v && v <= high ? 1 : 0;
}

int validateAddrField_(const char *field, int kind)
{
    if (field == nullptr || (kind != ADDR_FIELD_IPV4 && kind != ADDR_FIELD_IPV6))
        return 0;
    std::string text = field;
    size_t dash = text.find('-');
    int low, high;
    if (dash == std::string::npos)
        return text == "*" || parseFieldNumber(text, kind, &low) ? 1 : 0;
    // Only the first dash divides, so "1-2-3" fails on the bound "2-3". An open lower bound works,
    // "-20" being 0 to 20, but "5-" reads as 5 to 0 and is refused by the order test below. "7-*"
    // in IPv4 is 7 to 255.
    if (!parseBound(text.substr(0, dash), kind, true, &low) ||
        !parseBound(text.substr(dash + 1), kind, false, &high))
        return 0;
    return low <= high ? 1 : 0;
}

int validateAddrRange(const char *patterns)
{
    // No list at all is valid, and so is one holding only blanks, since the loop then has no
    // words.
    if (patterns == nullptr)
        return 1;
    for (const std::string &word : split(boundedCopy(patterns), blanks)) {
        if (!validatePattern(word))
            return 0;
    }
    return 1;
}

int matchAddrRangeList_(const char *patterns, const char *address)
{
    // A null list means no filter and admits every address, even a null one; an empty list admits
    // none. The order of these two tests keeps the cases apart.
    if (patterns == nullptr)
        return 1;
    if (*patterns == '\0' || address == nullptr || *address == '\0')
        return 0;
    // An address without "." or ":" has no family and can match nothing, not even "*".
    Classified addr = classify(boundedCopy(address), true);
    if (addr.kind == 0)
        return 0;
    for (const std::string &word : split(boundedCopy(patterns), blanks)) {
        Classified pat = classify(word, true);
        if (pat.kind == 0) {
            // A lone field: IPv4-valid ones match either family, IPv6-only ones only IPv6.
            pat.kind = addr.kind;
            // "300" is too large for IPv4 but valid in hexadecimal, so it is skipped for an IPv4
            // address. "10" passes for both families and is read in the address's own base: 10 for
            // IPv4, 0x10 for IPv6.
            if (!validateAddrField_(word.c_str(), ADDR_FIELD_IPV4) &&
                validateAddrField_(word.c_str(), ADDR_FIELD_IPV6) && addr.kind != ADDR_FIELD_IPV6)
                continue;
        }
        if (pat.kind == addr.kind && fieldsMatch(pat.body, addr.body, addr.kind))
            return 1;
    }
    return 0;
}

int addrListHasFamily_(const char *addresses, int family)
{
    if (addresses == nullptr || (family != ADDR_FAMILY_INET && family != ADDR_FAMILY_INET6))
        return 0;
    const char *p = addresses;
    while (*p != '\0') {
        p += strspn(p, blanks);
        size_t len = strcspn(p, blanks);
        if (len == 0)
            break;
        bool dot = memchr(p, '.', len) != nullptr;
        bool colon = memchr(p, ':', len) != nullptr;
        // A dot settles a word as IPv4, even in the mapped form with its colons. A word with
        // neither sign, such as "10" or "*", counts for both families.
        if (family == ADDR_FAMILY_INET ? (dot || !colon) : !dot)
            return 1;
        p += len;
    }
    return 0;
}

int isIPv4Text_(char *text)
{
    if (text == nullptr || strchr(text, '.') == nullptr)
        return 0;
    // Lower-casing comes first so that the prefix test also finds "::FFFF:". The caller's text
    // stays changed whatever the result.
    strToLowerInPlace_(text);
    // The prefix counts only when a dotted text follows it. The digits themselves are not checked:
    // any text with a dot and without the prefix gives 1.
    if (strncmp(text, mappedPrefix, mappedPrefixLen) == 0 && isIPv4Text_(text + mappedPrefixLen))
        return 0;
    return 1;
}

} // extern "C"
