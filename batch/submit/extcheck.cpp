// Checkers of the external-scheduler option blocks of SLURM, PSET, RMS, X1 and CRAYLINUX, the
// block extractor they share with the submission, and their message texts.
#include "batch/submit/extcheck.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/submit/extcheck_internal.h"

namespace extsched
{

// Parses the external-scheduler text, a ';'-separated list of blocks such as SLURM[...] or
// PSET[...], and checks the options inside each block. A checker locates its block, splits the
// content into tokens, validates each one and fills the caller's structure after all have passed.
// Checkers return 1 for a valid block, 0 when there is none and a negative code otherwise, which
// the matching message function turns into text. RMS differs: its options may also stand outside a
// block, and its message is stored during the check. Messages and extracted blocks live in
// process-wide fields that later calls overwrite.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Text made of blanks alone comes back empty, which callers treat as "no value" or skip.
std::string trim(const std::string &s)
{
    size_t b = 0;
    size_t e = s.size();
    while (b < e && isBlank(s[b]))
        ++b;
    while (e > b && isBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// Folds ASCII letters by hand, so the result does not depend on the locale. Lengths are compared
// first, so a prefix does not match.
bool sameNoCase(const std::string &a, const char *b)
{
    const size_t n = strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

// "nodes=2; ;mem=5" yields "nodes=2" and "mem=5"; empty pieces are dropped, so doubled or trailing
// semicolons are harmless.
std::vector<std::string> tokens(const std::string &list)
{
    std::vector<std::string> out;
    size_t at = 0;
    // Equality is allowed because a trailing ';' leaves at equal to the size, where substr still
    // validly returns an empty string.
    while (at <= list.size()) {
        const size_t semi = list.find(';', at);
        const std::string t =
            trim(list.substr(at, semi == std::string::npos ? std::string::npos : semi - at));
        if (!t.empty())
            out.push_back(t);
        if (semi == std::string::npos)
            break;
        at = semi + 1;
    }
    return out;
}

// Splits at the first '=', so a value may hold further ones: "k = a=b" gives "k" and "a=b".
// Without '=' the outputs are untouched.
bool keywordValue(const std::string &token, std::string &keyword, std::string &value)
{
    const size_t eq = token.find('=');
    if (eq == std::string::npos)
        return false;
    keyword = trim(token.substr(0, eq));
    value = trim(token.substr(eq + 1));
    return true;
}

// The field must be one of the kMsgSize buffers, as that size bounds the write; longer text is
// cut.
void setMsg(char *field, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(field, kMsgSize, fmt, ap);
    va_end(ap);
}

} // namespace extsched

namespace
{

using namespace extsched;

// The extractor and each checker family have a field of their own, so a SLURM message survives a
// PSET one. Returned pointers refer to these fields and must not be freed.
char extractField[kMsgSize];
char slurmMsg[kMsgSize];
char psetMsg[kMsgSize];
char rmsMsg[kMsgSize];
char x1Msg[kMsgSize];
char craylinuxMsg[kMsgSize];

bool trace()
{
    return (LogClassBits[0] & LC_TRACE) != 0;
}

bool digitsOnly(const std::string &s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// Non-negative decimal digits within max.
bool decimal(const std::string &s, long long max, long long *out)
{
    // At most 18 digits keeps atoll within range, since 999999999999999999 is below the long long
    // maximum. Leading zeros count towards the limit.
    if (!digitsOnly(s) || s.size() > 18)
        return false;
    const long long v = atoll(s.c_str());
    if (v > max)
        return false;
    *out = v;
    return true;
}

// A number in C notation (decimal, 0x hexadecimal, 0 octal), blanks around allowed.
bool cNumber(const std::string &s, long long *out)
{
    // Requiring a leading digit rules out signs. Base 0 then reads "0x1f" as 31 and "010" as 8.
    const std::string t = trim(s);
    if (t.empty() || !(t[0] >= '0' && t[0] <= '9'))
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so an older ERANGE would
    // reject a good number.
    errno = 0;
    char *end = nullptr;
    const long long v = strtoll(t.c_str(), &end, 0);
    if (errno == ERANGE || end == t.c_str() || *end != '\0')
        return false;
    *out = v;
    return true;
}

// The limit a parameter row gives, or the default for a missing, empty or non-positive one.
int limitOf(const ConfParamRow *params, const char *name, int deflt)
{
    // Rows end at a null name. A matching row with an empty value is passed over, so a later row
    // of the same name can still supply the limit; the first non-empty one decides.
    for (const ConfParamRow *row = params; row != nullptr && row->name != nullptr; ++row) {
        if (strcmp(row->name, name) != 0 || row->value == nullptr || row->value[0] == '\0')
            continue;
        const int v = atoi(row->value);
        return v > 0 ? v : deflt;
    }
    return deflt;
}

// The block of a key that includes its '[' (CRAYLINUX, X1, PSET): 1 with its content, 0 for
// none, -2 without its ']', -100 when a passed-over occurrence has no ']'.
int findBlock(const std::string &text, const char *key, std::string &content)
{
    const size_t keyLen = strlen(key);
    size_t at = text.find(key);
    // An occurrence counts at the start of the text or after ';'. Others are skipped with their
    // whole bracket: in "APSET[x];PSET[CELLS=4]" the match inside APSET is passed over and the
    // content found is "CELLS=4".
    while (at != std::string::npos && !extBlockCounts_(text.c_str(), at)) {
        const size_t close = text.find(']', at);
        if (close == std::string::npos)
            return -100;
        at = text.find(key, close + 1);
    }
    if (at == std::string::npos)
        return 0;
    const size_t start = at + keyLen;
    // The first ']' ends the block; nested brackets are handled by findSlurmBlock alone.
    const size_t close = text.find(']', start);
    if (close == std::string::npos)
        return -2;
    content = text.substr(start, close - start);
    return 1;
}

// The SLURM block, whose content may hold bracketed host ranges: 1, 0, or -4 at the end of
// the text before the matching ']'.
int findSlurmBlock(const std::string &text, std::string &content)
{
    static const char key[] = "SLURM[";
    size_t at = text.find(key);
    // Moves past the word just matched, so the search cannot find the same occurrence again.
    while (at != std::string::npos && !extBlockCounts_(text.c_str(), at))
        at = text.find(key, at + sizeof "SLURM" - 1);
    if (at == std::string::npos)
        return 0;
    const size_t start = at + sizeof key - 1;
    // Starts at 1 for the key's own bracket. In "SLURM[nodelist=n[1-3]]" the inner pair raises it
    // to 2 and back, so the content is "nodelist=n[1-3]".
    int depth = 1;
    for (size_t i = start; i < text.size(); ++i) {
        if (text[i] == '[')
            ++depth;
        else if (text[i] == ']' && --depth == 0) {
            content = text.substr(start, i - start);
            return 1;
        }
    }
    return -4;
}

// name tells whether a name character has been seen since the last operator. "a&b|c" passes, while
// "&a" and "a&&b" fail because an operator there has no name before it.
bool constraintOk(const std::string &v)
{
    bool name = false;
    for (char c : v) {
        if (c == '&' || c == '|') {
            if (!name)
                return false;
            name = false;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '-') {
            name = true;
        } else {
            return false;
        }
    }
    return true;
}

// The first character must be a letter or underscore; digits and '-' are accepted after it.
bool hostNameOk(const std::string &s)
{
    if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z') || s[0] == '_'))
        return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-'))
            return false;
    return true;
}

// Accepts numbers and ascending ranges such as "1-3,7" and refuses "3-1". Empty items are skipped,
// but at least one real item is needed, so "" and "," fail.
bool rangeListOk(const std::string &list)
{
    bool any = false;
    size_t at = 0;
    while (at <= list.size()) {
        const size_t comma = list.find(',', at);
        const std::string item =
            trim(list.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (!item.empty()) {
            const size_t dash = item.find('-');
            long long a = 0;
            long long b = 0;
            if (dash == std::string::npos) {
                if (!decimal(item, LLONG_MAX / 2, &a))
                    return false;
            } else if (!decimal(trim(item.substr(0, dash)), LLONG_MAX / 2, &a) ||
                       !decimal(trim(item.substr(dash + 1)), LLONG_MAX / 2, &b) || b < a) {
                return false;
            }
            any = true;
        }
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return any;
}

// A host list of nodelist or exclude; a bracket opened in one ','-token may close in a later
// one.
bool hostListOk(const std::string &value)
{
    // Splitting at commas also cuts through bracketed ranges, so open carries the state across
    // tokens. "n[1,3-5],m2" arrives as "n[1", which opens, "3-5]", which closes, and "m2", a plain
    // name.
    bool open = false;
    size_t at = 0;
    while (at <= value.size()) {
        const size_t comma = value.find(',', at);
        const std::string t =
            trim(value.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        // Advanced before the empty-token test, so continue cannot loop on the same piece; size +
        // 1 ends the loop.
        at = comma == std::string::npos ? value.size() + 1 : comma + 1;
        if (t.empty())
            continue;
        const size_t lb = t.find('[');
        const size_t rb = t.find(']');
        if (lb != std::string::npos) {
            // A second '[' before the first is closed is refused, and the part before the bracket
            // has to be a host name.
            if (open || !hostNameOk(t.substr(0, lb)))
                return false;
            if (rb != std::string::npos && rb < lb)
                return false;
            if (rb == std::string::npos) {
                if (!rangeListOk(t.substr(lb + 1)))
                    return false;
                open = true;
            } else if (rb != t.size() - 1 || !rangeListOk(t.substr(lb + 1, rb - lb - 1))) {
                return false;
            }
        } else if (open) {
            if (!rangeListOk(rb == std::string::npos ? t : t.substr(0, rb)))
                return false;
            if (rb != std::string::npos)
                open = false;
        } else if (rb != std::string::npos || !hostNameOk(t)) {
            // Outside a bracket, a ']' has nothing to close.
            return false;
        }
    }
    return true;
}

// The field's own value records its state: 0 for not given, -1 for given but empty, otherwise the
// number. The keyword's own error code is passed in as bad.
int storeNumber(int &field, const std::string &value, int bad)
{
    // A nonzero field was already set by an earlier token, which makes this one a duplicate.
    if (field != 0)
        return -52;
    long long v = 0;
    if (value.empty())
        field = -1;
    else if (decimal(value, LLONG_MAX, &v))
        field = v > INT_MAX ? INT_MAX : static_cast<int>(v);
    else
        return bad;
    return 0;
}

// The caller validates the value beforehand and passes the verdict in ok, which is ignored for an
// empty value: that stores the disable marker instead. The duplicate code is a parameter because
// constraint reports -57 where the host lists report -52.
int storeText(std::string &field, bool &given, const std::string &value, bool ok, int bad,
              int duplicate)
{
    if (given)
        return duplicate;
    if (!value.empty() && !ok)
        return bad;
    given = true;
    field = value.empty() ? EXTSCH_OPTION_DISABLE : value;
    return 0;
}

// Collects one SLURM block before anything reaches the caller. Numbers use 0 for not given and -1
// for given but empty; the strings need separate flags, because a missing option must later become
// a NULL pointer.
struct Slurm {
    int nodesMin = 0, nodesMax = 0, mincpus = 0, mem = 0, tmp = 0, contiguous = 0;
    std::string constraint, nodelist, exclude;
    bool hasConstraint = false, hasNodelist = false, hasExclude = false;
};

// "4" sets the minimum to 4 and leaves the maximum at 0, "2-4" sets both, and an empty value sets
// both to -1.
int slurmNodes(Slurm &s, const std::string &value)
{
    if (s.nodesMin != 0 || s.nodesMax != 0)
        return -52;
    if (value.empty()) {
        s.nodesMin = s.nodesMax = -1;
        return 0;
    }
    const size_t dash = value.find('-');
    long long a = 0;
    long long b = 0;
    if (dash == std::string::npos) {
        if (!decimal(value, INT_MAX, &a))
            return -53;
        s.nodesMin = static_cast<int>(a);
        return 0;
    }
    // The two halves are not trimmed, so "2 - 4" is refused with -53. An equal pair such as "3-3"
    // is accepted.
    if (!decimal(value.substr(0, dash), INT_MAX, &a) ||
        !decimal(value.substr(dash + 1), INT_MAX, &b) || b < a)
        return -53;
    s.nodesMin = static_cast<int>(a);
    s.nodesMax = static_cast<int>(b);
    return 0;
}

// Matches keywords without regard to case and returns 0 or a code that slurmErrMsg knows. A token
// without '=' gives -6, an unknown keyword -51.
int slurmToken(Slurm &s, const std::string &token)
{
    std::string k, v;
    if (!keywordValue(token, k, v))
        return -6;
    if (sameNoCase(k, "nodes"))
        return slurmNodes(s, v);
    if (sameNoCase(k, "mincpus"))
        return storeNumber(s.mincpus, v, -54);
    if (sameNoCase(k, "mem"))
        return storeNumber(s.mem, v, -55);
    if (sameNoCase(k, "tmp"))
        return storeNumber(s.tmp, v, -56);
    if (sameNoCase(k, "constraint"))
        return storeText(s.constraint, s.hasConstraint, v, constraintOk(v), -57, -57);
    if (sameNoCase(k, "nodelist"))
        return storeText(s.nodelist, s.hasNodelist, v, hostListOk(v), -58, -52);
    if (sameNoCase(k, "exclude"))
        return storeText(s.exclude, s.hasExclude, v, hostListOk(v), -59, -52);
    if (sameNoCase(k, "contiguous")) {
        // Three states: 0 not given, 1 for yes, -1 for no or an empty value. Both answers are
        // nonzero, so a repeat is noticed either way.
        if (s.contiguous != 0)
            return -52;
        if (sameNoCase(v, "yes"))
            s.contiguous = 1;
        else if (v.empty() || sameNoCase(v, "no"))
            s.contiguous = -1;
        else
            return -60;
        return 0;
    }
    return -51;
}

// The copy is a separate heap text that freeSlurmExtSchedOpt later releases; NULL tells the caller
// that the option was not given.
char *copyOrNull(bool given, const std::string &s)
{
    return given ? putstr_(s.c_str()) : nullptr;
}

// Checks the list item by item but stores it exactly as written. Numbers may be in C notation, so
// "0x10-20" is the range 16 to 20. -10 means malformed or descending, -11 a cell outside 0 to 127.
int psetCellList(const std::string &value, std::string &list)
{
    size_t at = 0;
    while (at <= value.size()) {
        const size_t comma = value.find(',', at);
        const std::string item =
            trim(value.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        at = comma == std::string::npos ? value.size() + 1 : comma + 1;
        if (item.empty())
            continue;
        const size_t dash = item.find('-');
        long long a = 0;
        long long b = 0;
        if (!cNumber(dash == std::string::npos ? item : item.substr(0, dash), &a))
            return -10;
        if (dash != std::string::npos && !cNumber(item.substr(dash + 1), &b))
            return -10;
        // The bounds are tested before the order, so "200-1" reports -11 while "5-2" reports -10.
        if (a < 0 || a > 127 || (dash != std::string::npos && (b < 0 || b > 127)))
            return -11;
        if (dash != std::string::npos && a > b)
            return -10;
    }
    list = value;
    return 0;
}

const char *kRms = "rmsSyntaxCheck";

// Turns a parseRmsOptions result into rmsMsg. Results 0 and 1 go to the log alone and leave the
// field as the parser left it, which is empty. The -21 text reads errno, so nothing that may
// change errno should run between the failure and this call.
void setRmsMessage(int result)
{
    switch (result) {
    case -22:
        setMsg(rmsMsg,
               "%s: syntax error, square brackets are mis-matched in the RMS external scheduler "
               "section.",
               kRms);
        break;
    case -21:
        setMsg(rmsMsg, "%s: %s() failed, %s.", kRms, "putstr_", strerror(errno));
        break;
    case -20:
        setMsg(rmsMsg, "%s: Unable to read from file qzm.conf.", kRms);
        break;
    case -15:
        setMsg(rmsMsg, "%s: QZM_ENABLE_EXTSCHEDULER not enabled in qzm.conf.", kRms);
        break;
    case -14:
        setMsg(rmsMsg, " %s: Cannot have more than one RMS scheme option in -extsched/-ext. ",
               kRms);
        break;
    case -13:
        setMsg(rmsMsg, "%s: RMS base value is too long.", kRms);
        break;
    case -12:
        setMsg(rmsMsg, "%s: invalid syntax of base.", kRms);
        break;
    case -11:
        setMsg(rmsMsg, "%s: invalid syntax of railmask.", kRms);
        break;
    case -10:
        setMsg(rmsMsg, "%s: invalid syntax of rails.", kRms);
        break;
    case -9:
        setMsg(rmsMsg, "%s: invalid syntax of ptile.", kRms);
        break;
    case -8:
        setMsg(rmsMsg, "%s: invalid syntax of nodes.", kRms);
        break;
    case -7:
        setMsg(rmsMsg, "%s: invalid value for railmask.", kRms);
        break;
    case -6:
        setMsg(rmsMsg, "%s: invalid value for rails.", kRms);
        break;
    case -5:
        setMsg(rmsMsg, "%s: invalid value for ptile.", kRms);
        break;
    case -4:
        setMsg(rmsMsg, "%s: invalid value for nodes.", kRms);
        break;
    case -3:
        setMsg(rmsMsg, "%s: Railmask and rails are exclusive to each other in -extsched/-ext.",
               kRms);
        break;
    case -2:
        setMsg(rmsMsg, "%s: Cannot use both nodes and ptile options in -extsched/-ext.", kRms);
        break;
    case -1:
        setMsg(rmsMsg, "%s: Illegal external scheduling option enclosed in RMS[].", kRms);
        break;
    case 0:
        if (trace())
            qz_logMsg(LOG_DEBUG, "%s, No RMS external scheduling options defined.", kRms);
        break;
    case 1:
        if (trace())
            qz_logMsg(LOG_DEBUG, "%s, RMS -extsched/-ext syntax check ok", kRms);
        break;
    default:
        break;
    }
}

// One RMS number: empty sets nothing; otherwise within [low, high].
bool rmsNumber(const std::string &value, long long low, long long high, int *out)
{
    // A blank value succeeds with *out untouched, so "rails=" selects the mode without a number.
    if (trim(value).empty())
        return true;
    long long v = 0;
    if (!cNumber(value, &v) || v < low || v > high)
        return false;
    *out = static_cast<int>(v);
    return true;
}

// Remembers which keywords have appeared, so that conflicts between them can be judged once the
// tokens are through.
struct RmsState {
    int schemes = 0;
    bool rails = false, railmask = false, ptile = false, nodes = false;
};

// Handles one token and returns 0 or a negative code. Unlike the SLURM and PSET keywords, these
// are matched with exact case. The keyword's flag and mode are set before its value is checked.
int rmsToken(const std::string &raw, rmsExtSchedOpt *opt, RmsState &st, bool inBlock,
             const ConfParamRow *params)
{
    size_t b = 0;
    while (b < raw.size() && isBlank(raw[b]))
        ++b;
    const std::string token = raw.substr(b);
    const size_t eq = token.find('=');
    // Without '=' eq is npos, and substr then takes the whole token.
    std::string keyword = token.substr(0, eq);
    // Lets "rails =2" match "rails". Without '=' trailing blanks stay part of the keyword.
    if (eq != std::string::npos)
        while (!keyword.empty() && isBlank(keyword.back()))
            keyword.pop_back();
    const bool hasValue = eq != std::string::npos;
    const std::string value = hasValue ? token.substr(eq + 1) : std::string();
    if (keyword == "RMS_SLOAD" || keyword == "RMS_SNODE" || keyword == "RMS_MCONT" ||
        keyword == "ALPHASC_MCONT") {
        // Counted rather than refused here; parseRmsOptions reports -14 when the total exceeds
        // one.
        ++st.schemes;
        // RMS_MCONT and ALPHASC_MCONT are two spellings of scheme 3.
        opt->scheme = keyword == "RMS_SLOAD" ? 1 : keyword == "RMS_SNODE" ? 2 : 3;
        return 0;
    }
    if (keyword == "rails") {
        st.rails = true;
        // Mode 1 means railsValue is a number of rails, mode 2 that it is a mask. Both keywords
        // write the same field, so using them together is an error.
        opt->railsMode = 1;
        if (!hasValue)
            return -10;
        return rmsNumber(value, 1, limitOf(params, "QZB_RMS_MAXNUMRAILS", 32), &opt->railsValue)
                   ? 0
                   : -6;
    }
    if (keyword == "railmask") {
        st.railmask = true;
        opt->railsMode = 2;
        if (!hasValue)
            return -11;
        // The upper bound lets a mask use all 32 bits, so 0xffffffff is accepted and its bits are
        // kept in the int field.
        return rmsNumber(value, INT_MIN, UINT_MAX, &opt->railsValue) ? 0 : -7;
    }
    if (keyword == "ptile") {
        st.ptile = true;
        // ptile and nodes share ptileValue in the same way, with ptileMode 1 or 2 telling which
        // one it holds.
        opt->ptileMode = 1;
        if (!hasValue)
            return -9;
        return rmsNumber(value, 1, limitOf(params, "QZB_RMS_MAXPTILE", 32), &opt->ptileValue) ? 0
                                                                                              : -5;
    }
    if (keyword == "nodes") {
        st.nodes = true;
        opt->ptileMode = 2;
        if (!hasValue)
            return -8;
        return rmsNumber(value, 1, limitOf(params, "QZB_RMS_MAXNUMNODES", 1024), &opt->ptileValue)
                   ? 0
                   : -4;
    }
    if (keyword == "base") {
        if (!hasValue)
            return -12;
        // A value as long as the field is already too long, because the copy below includes the
        // final NUL.
        if (value.size() >= sizeof opt->base)
            return -13;
        opt->baseGiven = 1;
        memcpy(opt->base, value.c_str(), value.size() + 1);
        return 0;
    }
    // Inside RMS[] an unknown keyword is an error. Outside, the text may hold options of other
    // integrations, so it is passed over.
    if (inBlock)
        return -1;
    if (trace())
        qz_logMsg(LOG_DEBUG2, "%s: ignore syntax check for <%s>", "parseRmsOptions", token.c_str());
    return 0;
}

} // namespace

extern "C" {

// Walks back from the position over blanks. Reaching ';' or the start of the text means a block
// begins here; any other character means the key is the tail of a longer word or lies inside other
// content.
int extBlockCounts_(const char *text, size_t at)
{
    if (text == nullptr)
        return 0;
    for (size_t i = at; i > 0; --i) {
        const char c = text[i - 1];
        if (c == ';')
            return 1;
        if (!isBlank(c))
            return 0;
    }
    return 1;
}

// Copies the content of the key's block into extractField and returns that field, or NULL when
// there is no usable block. The pointer stays valid, but the next successful extraction replaces
// its text.
char *getExtSchedOptions(const char *text, const char *key)
{
    static const char fn[] = "getExtSchedOptions";
    // The shortest possible block is the key followed by "[]", hence the two extra characters.
    if (text == nullptr || key == nullptr || *text == '\0' || *key == '\0' ||
        strlen(text) < strlen(key) + 2)
        return nullptr;
    // String operations can throw when memory runs out, and an exception must not leave a function
    // with C linkage.
    try {
        const std::string copy = text;
        // Brackets have to balance over the whole text, not just in the wanted block, and no ']'
        // may come before its '['. One stray bracket elsewhere therefore gives NULL.
        int depth = 0;
        for (char c : copy) {
            if (c == '[')
                ++depth;
            else if (c == ']' && --depth < 0)
                return nullptr;
        }
        if (depth != 0)
            return nullptr;
        const std::string opener = std::string(key) + "[";
        const size_t at = copy.find(opener);
        if (at == std::string::npos || !extBlockCounts_(copy.c_str(), at)) {
            if (trace())
                qz_logMsg(LOG_DEBUG, "%s: No option string for integration %s  was found", fn, key);
            return nullptr;
        }
        const size_t start = at + opener.size();
        const size_t close = copy.find(']', start);
        if (close == std::string::npos) {
            if (trace())
                qz_logMsg(LOG_DEBUG, "%s: square brackets do not match.", fn);
            return nullptr;
        }
        // A content longer than the field is refused rather than cut.
        if (close - start >= kMsgSize)
            return nullptr;
        memcpy(extractField, copy.data() + start, close - start);
        extractField[close - start] = '\0';
        if (trace())
            qz_logMsg(LOG_DEBUG, "%s:The integration %s option string is %s", fn, key,
                      extractField);
        return extractField;
    } catch (...) {
        qz_logMsg(LOG_ERR, "%s: %s() failed.", fn, "putStr");
        return nullptr;
    }
}

// Stops at the first bad token and returns its code. out may be NULL for a plain check; it is
// written after all tokens have passed, so a syntax error leaves it as it was. An exception is
// reported as -2.
int slurmSyntaxCheck(const char *text, slurmExtSchedOpt *out)
{
    if ((LogClassBits[0] & (LC_TRACE | LC_HPC)) != 0)
        qz_logMsg(LOG_DEBUG, "%s: entering ...", "slurmSyntaxCheck");
    if (text == nullptr)
        return 0;
    try {
        std::string content;
        const int found = findSlurmBlock(text, content);
        if (found <= 0)
            return found;
        Slurm s;
        for (const std::string &t : tokens(content))
            if (const int rc = slurmToken(s, t); rc != 0)
                return rc;
        if (out != nullptr) {
            out->nodesMin = s.nodesMin;
            out->nodesMax = s.nodesMax;
            out->mincpus = s.mincpus;
            out->mem = s.mem;
            out->tmp = s.tmp;
            out->contiguous = s.contiguous;
            // These heap copies belong to the caller from here on.
            out->constraint = copyOrNull(s.hasConstraint, s.constraint);
            out->nodelist = copyOrNull(s.hasNodelist, s.nodelist);
            out->exclude = copyOrNull(s.hasExclude, s.exclude);
        }
        return 1;
    } catch (...) {
        return -2;
    }
}

// The text is placed in slurmMsg, so a pointer from an earlier call shows the new message.
// Unlisted codes, 0 and 1 among them, give an empty text.
char *slurmErrMsg(int code)
{
    const char *text = "";
    switch (code) {
    case -60:
        text = "Syntax error, incorrect SLURM option for CONTIGUOUS";
        break;
    case -59:
        text = "Syntax error, incorrect SLURM option for EXCLUDE";
        break;
    case -58:
        text = "Syntax error, incorrect SLURM option for NODELIST";
        break;
    case -57:
        text = "Syntax error, incorrect SLURM option for CONSTRAINT";
        break;
    case -56:
        text = "Syntax error, incorrect SLURM option for TMP";
        break;
    case -55:
        text = "Syntax error, incorrect SLURM option for MEM";
        break;
    case -54:
        text = "Syntax error, incorrect SLURM option for MINCPUS";
        break;
    case -53:
        text = "Syntax error, incorrect SLURM option for NODES";
        break;
    case -52:
        text = "Syntax error, duplicated SLURM options specified";
        break;
    case -51:
        text = "Syntax error, unknown SLURM option";
        break;
    case -6:
        text = "Syntax error, external scheduler option does not follow \"keyword=value\" format";
        break;
    case -5:
        text = "Syntax error, same external scheduler option keyword is specified more than once";
        break;
    case -4:
        text = "Syntax error, square brackets are mismatched";
        break;
    case -3:
        text = "Incorrect function parameters";
        break;
    case -2:
        text = "Failed to allocate memory";
        break;
    case -1:
        text = "External scheduler options syntax error";
        break;
    default:
        break;
    }
    setMsg(slurmMsg, "%s", text);
    return slurmMsg;
}

// Releases the structure too, so it must itself come from malloc or calloc, not from the stack.
void freeSlurmExtSchedOpt(slurmExtSchedOpt *opt)
{
    if (opt == nullptr)
        return;
    free(opt->constraint);
    free(opt->nodelist);
    free(opt->exclude);
    free(opt);
}

// "PSET[CELLS=4;CELL_LIST=0-3]" gives cells 4, ptile 0 and the list "0-3". Later tokens are not
// looked at once one fails, and out is filled after the whole block has passed.
int psetSyntaxCheck(const char *text, psetExtSchedOpt *out, ConfParamRow *params)
{
    if (text == nullptr)
        return 0;
    try {
        std::string content;
        const int found = findBlock(text, "PSET[", content);
        if (found <= 0)
            return found;
        const int maxPtile = limitOf(params, "QZB_PSET_MAXPTILE", 64);
        int cells = 0, ptile = 0, flags = 0;
        bool cellsGiven = false, ptileGiven = false, listGiven = false;
        std::string list;
        for (const std::string &t : tokens(content)) {
            std::string k, v;
            if (!keywordValue(t, k, v))
                return -9;
            long long n = 0;
            if (sameNoCase(k, "CELLS") || sameNoCase(k, "PTILE")) {
                const bool isCells = sameNoCase(k, "CELLS");
                // The references let one branch serve both keywords; a separate flag marks a
                // repeat.
                bool &given = isCells ? cellsGiven : ptileGiven;
                int &field = isCells ? cells : ptile;
                if (given)
                    return -4;
                given = true;
                if (v.empty())
                    field = -1;
                else if (decimal(v, isCells ? INT_MAX : maxPtile, &n) && n > 0)
                    field = static_cast<int>(n);
                else
                    return isCells ? -6 : -7;
                // Just two real numbers conflict. "CELLS=4;PTILE=2" gives -5, while
                // "CELLS=4;PTILE=" passes because the empty one is -1.
                if (cells != 0 && cells != -1 && ptile != 0 && ptile != -1)
                    return -5;
            } else if (sameNoCase(k, "CELL_LIST")) {
                if (listGiven)
                    return -4;
                listGiven = true;
                // An empty list is recorded as a flag bit, since cellList is NULL both then and
                // when the option is absent.
                if (v.empty())
                    flags |= 0x1;
                else if (const int rc = psetCellList(v, list); rc != 0)
                    return rc;
            } else {
                return -8;
            }
        }
        if (out != nullptr) {
            out->flags = flags;
            out->ptile = ptile;
            out->cells = cells;
            out->cellList = nullptr;
            // The copy is made when a list was given; a failed one returns -1 with the other
            // fields already written.
            if (!list.empty() && (out->cellList = putstr_(list.c_str())) == nullptr)
                return -1;
        }
        return 1;
    } catch (...) {
        return -1;
    }
}

// Works as slurmErrMsg does, on a field of its own; an unlisted code empties it.
char *psetErrMsg(int code)
{
    switch (code) {
    case -100:
        setMsg(psetMsg, "External scheduler options syntax error");
        break;
    case -11:
        setMsg(psetMsg, "Syntax error, cell id in PSET CELL_LIST must be between 0 and %d", 127);
        break;
    case -10:
        setMsg(psetMsg, "Syntax error, value of PSET CELL_LIST is not correct");
        break;
    case -9:
        setMsg(psetMsg, "Syntax error, incorrect PSET option format");
        break;
    case -8:
        setMsg(psetMsg, "Syntax error, unknown PSET option");
        break;
    case -7:
        setMsg(psetMsg, "Syntax error, value of PSET PTILE is not correct");
        break;
    case -6:
        setMsg(psetMsg, "Syntax error, value of PSET CELLS is not correct");
        break;
    case -5:
        setMsg(psetMsg, "Syntax error, you cannot specify both CELLS and PTILE in the PSET "
                        "external scheduler option");
        break;
    case -4:
        setMsg(psetMsg, "Syntax error, you can specify only one PSET external scheduler option");
        break;
    case -3:
        setMsg(psetMsg, "Incorrect function parameters");
        break;
    case -2:
        setMsg(psetMsg, "Syntax error, square brackets are mismatched in the PSET external "
                        "scheduler option");
        break;
    case -1:
        setMsg(psetMsg, "Failed to allocate memory");
        break;
    default:
        psetMsg[0] = '\0';
    }
    return psetMsg;
}

// Returns 1 for valid options, 0 when the text is not about RMS, or a negative code. Missing
// params give -20 and a missing opt gives -21. Unlike the other checkers it writes into *opt while
// parsing, so after an error the structure may be partly filled.
int parseRmsOptions(const char *text, rmsExtSchedOpt *opt, ConfParamRow *params)
{
    rmsMsg[0] = '\0';
    if (params == nullptr)
        return -20;
    if (opt == nullptr)
        return -21;
    try {
        const std::string copy = text != nullptr ? text : "";
        std::string options = copy;
        bool inBlock = false;
        const size_t at = copy.find("RMS[");
        // With a proper RMS[ block just its content is parsed. Otherwise the whole text is treated
        // as bare options, where unknown words are tolerated.
        if (at != std::string::npos && extBlockCounts_(copy.c_str(), at)) {
            size_t start = at + 4;
            while (start < copy.size() && isBlank(copy[start]))
                ++start;
            const size_t close = copy.find(']', start);
            // Text that ends after the '[' and any blanks counts as a missing bracket.
            if (start >= copy.size() || close == std::string::npos)
                return -22;
            options = copy.substr(start, close - start);
            // "RMS[]" is valid and leaves *opt unchanged.
            if (options.empty())
                return 1;
            inBlock = true;
        }
        RmsState st;
        int result = 0;
        size_t pos = 0;
        // Ends at the first token that fails, keeping that code.
        while (result == 0 && pos <= options.size()) {
            const size_t semi = options.find(';', pos);
            const std::string token =
                options.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
            pos = semi == std::string::npos ? options.size() + 1 : semi + 1;
            if (token.empty())
                continue;
            result = rmsToken(token, opt, st, inBlock, params);
        }
        // Conflicts are judged after the loop because the keywords may come in any order.
        // "RMS[nodes=4;ptile=2]" passes token by token and gives -2 here. With several conflicts,
        // the schemes are reported first, then rails, then ptile.
        if (result == 0) {
            if (st.schemes > 1)
                result = -14;
            else if (st.rails && st.railmask)
                result = -3;
            else if (st.ptile && st.nodes)
                result = -2;
            else
                result = 1;
        }
        // Bare text without a scheme keyword is not taken as an RMS request, so even an error
        // found in its tokens is dropped: "rails=abc" alone gives 0.
        if (!inBlock && st.schemes == 0)
            result = 0;
        return result;
    } catch (...) {
        return -21;
    }
}

// Runs the parser on a scratch structure and keeps just the code and the message, which rmsErrMsg
// hands out afterwards.
int rmsSyntaxCheck(const char *text, ConfParamRow *params)
{
    if (trace())
        qz_logMsg(LOG_DEBUG, "%s, Entering this routine ...", kRms);
    // Zeroed, so an option that is not given reads as 0.
    auto *opt = static_cast<rmsExtSchedOpt *>(calloc(1, sizeof(rmsExtSchedOpt)));
    if (opt == nullptr) {
        setMsg(rmsMsg, "%s: %s() failed, %s.", kRms, "calloc", strerror(errno));
        return -21;
    }
    const int result = parseRmsOptions(text, opt, params);
    // Has to precede free, which might change the errno that the -21 message prints.
    setRmsMessage(result);
    free(opt);
    return result;
}

// Takes no code, unlike the other message functions: the text is that of the latest check, empty
// after a successful one.
char *rmsErrMsg(void)
{
    return rmsMsg;
}

// Accepts one of two words, in any case: MSP gives mode 1, SSP mode 2, and an empty block mode 0.
// The third parameter is not used.
int x1SyntaxCheck(const char *text, int *mode, ConfParamRow *)
{
    if (text == nullptr || *text == '\0')
        return 0;
    try {
        std::string content;
        const int found = findBlock(text, "X1[", content);
        if (found <= 0)
            return found;
        int m = 0;
        for (const std::string &t : tokens(content)) {
            // Options here are bare words, so a '=' is a format error even when the keyword is
            // known.
            if (t.find('=') != std::string::npos)
                return -6;
            const int next = sameNoCase(t, "MSP") ? 1 : sameNoCase(t, "SSP") ? 2 : 0;
            if (next == 0)
                return -5;
            // "MSP;MSP" is a repeat and gives -4; "MSP;SSP" is a conflict and gives -7.
            if (m == next)
                return -4;
            if (m != 0)
                return -7;
            m = next;
        }
        // Written after the whole block has passed; an invalid block leaves the caller's mode
        // alone.
        if (mode != nullptr)
            *mode = m;
        return 1;
    } catch (...) {
        return -1;
    }
}

// Codes overlap with those of PSET but differ in meaning, for instance -7, so a code must go to
// its own family's function.
char *x1ErrMsg(int code)
{
    switch (code) {
    case -100:
        setMsg(x1Msg, "External scheduler options syntax error");
        break;
    case -7:
        setMsg(x1Msg, "Syntax error, you cannot specify both MSP and SSP in the X1 external "
                      "scheduler option");
        break;
    case -6:
        setMsg(x1Msg, "Syntax error, incorrect X1 option format");
        break;
    case -5:
        setMsg(x1Msg, "Syntax error, unknown X1 option");
        break;
    case -4:
        setMsg(x1Msg, "Syntax error, you can specify only one X1 external scheduler option");
        break;
    case -3:
        setMsg(x1Msg, "Incorrect function parameters");
        break;
    case -2:
        setMsg(x1Msg, "Syntax error, square brackets are mismatched in the X1 external "
                      "scheduler option");
        break;
    case -1:
        setMsg(x1Msg, "Failed to allocate memory");
        break;
    default:
        x1Msg[0] = '\0';
    }
    return x1Msg;
}

// Checks just that the block is present and closed. The content is not examined; it is handed on
// as a heap copy for the scheduler options, and a failed copy gives -1.
int craylinuxSyntaxCheck(const char *text, craylinuxExtSchedOpt *out, ConfParamRow *)
{
    if (text == nullptr)
        return 0;
    try {
        std::string content;
        const int found = findBlock(text, "CRAYLINUX[", content);
        if (found <= 0)
            return found;
        if (out != nullptr) {
            out->flags = 0;
            if ((out->options = putstr_(content.c_str())) == nullptr)
                return -1;
        }
        return 1;
    } catch (...) {
        return -1;
    }
}

// An unlisted code, including 0 and 1, yields a text naming the number, where the PSET and X1
// functions return an empty one.
char *craylinuxErrMsg(int code)
{
    switch (code) {
    case -100:
        setMsg(craylinuxMsg, "External scheduler options syntax error");
        break;
    case -6:
        setMsg(craylinuxMsg, "Syntax error, incorrect CRAYLINUX option format");
        break;
    case -5:
        setMsg(craylinuxMsg, "Syntax error, unknown CRAYLINUX option");
        break;
    case -4:
        setMsg(craylinuxMsg,
               "Syntax error, you can specify only one CRAYLINUX external scheduler option");
        break;
    case -3:
        setMsg(craylinuxMsg, "Incorrect function parameters");
        break;
    case -2:
        setMsg(craylinuxMsg, "Syntax error, square brackets are mismatched in the CRAYLINUX "
                             "external scheduler option");
        break;
    case -1:
        setMsg(craylinuxMsg, "Failed to allocate memory");
        break;
    default:
        setMsg(craylinuxMsg, "Syntax error, Unknown Error <%d>", code);
    }
    return craylinuxMsg;
}

} // extern "C"
