// Host-name patterns: conversion of member lists into one extended regular expression, numeric
// brackets and ranges, bracket lists, and matching through the program's hooks.
#include "batch/conf/hostpattern.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/runtime/log.h"
#include "base/runtime/strtime.h"
#include "batch/api/qzberr.h"
#include "batch/conf/confutil.h"

namespace
{

// Turns lists of host names, stars and numeric brackets into one regular expression and matches
// names against it. convertToRegExp builds the text through listToText, which uses bracketExpr and
// rangeExpr for numbers, and passes it to the compile hook; matchRegExp passes the compiled form
// to the match hook. The hooks must be set first, or nothing is compiled or matched. Strings are
// built with std::string, and the exported functions that build them catch bad_alloc and return
// null instead.
constexpr int kBadRegExp = 249;
// The same limit as the upper bound test in numRangeToRegExp, which stops below 1000000000.
constexpr int kMaxDigits = 9;

long long pow10(int n)
{
    long long p = 1;
    while (n-- > 0)
        p *= 10;
    return p;
}

// Zero counts as one digit, since the loop does not run for it; 120 gives 3.
int digitCount(long long v)
{
    int n = 1;
    while (v >= 10) {
        v /= 10;
        n++;
    }
    return n;
}

// "[lo-hi]", appended piece by piece: "[" + text inserts at the front, which g++ 12 at -O3
// takes for an overlapping copy (-Wrestrict).
std::string bracketRange(long long lo, long long hi)
{
    std::string out = "[";
    out += std::to_string(lo);
    out += '-';
    out += std::to_string(hi);
    out += ']';
    return out;
}

// One value gives a plain digit, so 7 to 7 becomes "7" and not "[7-7]".
std::string digitPiece(long long lo, long long hi)
{
    if (lo == hi)
        return std::to_string(lo);
    return bracketRange(lo, hi);
}

// Stands for n free digits; with n 0 it adds nothing.
std::string classes(int n)
{
    std::string s;
    while (n-- > 0)
        s += "[0-9]";
    return s;
}

// 5 with width 2 gives "05"; a number already that wide is unchanged.
std::string padded(long long v, int width)
{
    std::string s = std::to_string(v);
    if (static_cast<int>(s.size()) < width)
        s.insert(0, static_cast<size_t>(width) - s.size(), '0');
    return s;
}

// Alternatives for the numbers from a to b: the common leading digits, then the tails of a
// rising to the next round number, the tails of b falling from it, and the span between.
std::string rangeExpr(long long a, long long b)
{
    // Needs 0 <= a < b, which both callers check. With a equal to b the common prefix would take
    // all the digits and leave none to build from. Example: 8 to 12 gives "([8-9]|1[0-2])".
    int ndig = digitCount(b);
    int prefixLen = 0;
    // Compares from the last digit up and starts again at each difference, so what remains is the
    // length of the common leading run. For 120 and 125 that is 2.
    for (long long pa = a, pb = b, i = 0; i < ndig; i++, pa /= 10, pb /= 10)
        prefixLen = pa % 10 == pb % 10 ? prefixLen + 1 : 0;
    std::string out;
    const bool hasPrefix = prefixLen > 0;
    if (hasPrefix) {
        // Cuts the common digits off both bounds. 120 to 125 leaves 0 to 5 behind the prefix 12,
        // and the result is "12([0-5])".
        ndig -= prefixLen;
        const long long scale = pow10(ndig);
        const long long prefix = b / scale;
        out = std::to_string(prefix);
        a -= prefix * scale;
        b -= prefix * scale;
    }
    out += "(";
    bool first = true;
    auto alternative = [&](const std::string &s) {
        if (!first)
            out += "|";
        first = false;
        out += s;
    };
    // Climbs from a, one digit place at a time. In the last place a itself belongs to the range;
    // in higher places the digit starts one up, because the block of a's own digit is already
    // covered. A 9 there leaves nothing to add. For 95 to 310 this gives just "9[5-9]".
    for (int i = 0; i <= ndig - 2; i++) {
        const long long d = a / pow10(i) % 10;
        const long long higher = a / pow10(i + 1);
        const int c = i > 0 ? 1 : 0;
        if (d + c > 9)
            continue;
        std::string alt;
        // Behind a prefix the zeros must be written out. 103 to 118 leaves 3 to 18 after the 1,
        // and "1(0[3-9]|1[0-8])" needs that 0; without it the first branch would match 13.
        if (hasPrefix)
            alt = padded(higher, ndig - i - 1);
        else if (higher != 0)
            alt = std::to_string(higher);
        alternative(alt + digitPiece(d + c, 9) + classes(i));
    }
    // The mirror of the loop above, going down from b. For 95 to 310 it adds "310" and "30[0-9]";
    // a digit 0 in a higher place is skipped. No padding is needed, as b's first remaining digit
    // is above a's and so not 0.
    for (int i = 0; i <= ndig - 2; i++) {
        const long long d = b / pow10(i) % 10;
        const long long higher = b / pow10(i + 1);
        const int c = i > 0 ? 1 : 0;
        if (d - c < 0)
            continue;
        alternative(std::to_string(higher) + digitPiece(0, d - c) + classes(i));
    }
    const long long topA = a / pow10(ndig - 1);
    const long long topB = b / pow10(ndig - 1);
    // With several digits the blocks of both top digits are already covered, so the span lies
    // strictly between them; with one digit left the bounds themselves belong to it.
    const int c = ndig > 1 ? 1 : 0;
    if (topB - topA > 1 || ndig == 1) {
        // 95 to 310 gets "[1-2][0-9][0-9]" here, while 95 to 210 has a single digit between and
        // gets "1[0-9][0-9]".
        if (topA + 1 == topB - 1 && ndig > 1)
            alternative(std::to_string(topA + 1) + classes(ndig - 1));
        else
            alternative(bracketRange(topA + c, topB - c) + classes(ndig - 1));
    }
    out += ")";
    return out;
}

// A bound of a bracket: one to nine digits; with noLeadingZero a first '0' is allowed only in
// "0" itself (lower bounds), else never (upper bounds).
bool parseBound(const std::string &s, bool zeroAlone, long long *value)
{
    if (s.empty() || s.size() > static_cast<size_t>(kMaxDigits))
        return false;
    // With the length limit above, this ensures that the conversion to a number cannot throw.
    for (char ch : s)
        if (ch < '0' || ch > '9')
            return false;
    // "0" passes as a lower bound, while "05" is refused for either bound.
    if (s[0] == '0' && !(zeroAlone && s.size() == 1))
        return false;
    *value = std::stoll(s);
    return true;
}

// NULL for a bracket that is no number or range; throws bad_alloc when memory runs out.
bool bracketExpr(const std::string &inner, std::string *expr)
{
    const size_t dash = inner.find('-');
    long long a = 0;
    // A single number is kept as it is, so "7" gives the expression "7".
    if (dash == std::string::npos) {
        if (!parseBound(inner, true, &a))
            return false;
        *expr = inner;
        return true;
    }
    if (inner.find('-', dash + 1) != std::string::npos)
        return false;
    // The lower bound must be smaller: "3-9" passes, "5-5" and "9-3" do not.
    long long b = 0;
    if (!parseBound(inner.substr(0, dash), true, &a) ||
        !parseBound(inner.substr(dash + 1), false, &b) || a >= b)
        return false;
    *expr = rangeExpr(a, b);
    return true;
}

// A piece of a word as literal text: operators that no host name holds are escaped, so a stray
// "+", "|" or "(" in a member list cannot add branches or stacked repeats to the expression.
// Dots, stars and brackets keep the meaning the pattern syntax gives them.
std::string literalPiece(const char *piece, size_t len)
{
    // Example: "a+b" becomes "a\+b", which matches the plus sign itself.
    std::string out;
    for (size_t i = 0; i < len; i++) {
        if (strchr("+?(){}|^$\\", piece[i]) != nullptr)
            out += '\\';
        out += piece[i];
    }
    return out;
}

std::string literalPiece(const std::string &piece)
{
    return literalPiece(piece.data(), piece.size());
}

// The regular-expression text of one list; false with qzberrno 249 for a malformed pattern.
bool listToText(const char *list, std::string *text)
{
    // Stars are widened before the list is split, so each word below already holds ".*" where the
    // user wrote "*".
    std::string copy;
    for (const char *p = list; *p != '\0'; p++) {
        if (*p == '*')
            copy += ".*";
        else
            copy += *p;
    }
    bool first = true;
    for (const std::string &w : bconf::words(copy.c_str())) {
        const char *word = w.c_str();
        const char *lb = mbStrchr_(word, '[');
        const char *rb = lb != nullptr ? mbStrchr_(lb, ']') : nullptr;
        // A word may have one bracket pair; "a[1-2]b[3]" makes the whole list fail.
        if (rb != nullptr && mbStrchr_(rb, '[') != nullptr) {
            qzberrno = kBadRegExp;
            return false;
        }
        if (!first)
            *text += "|";
        first = false;
        if (isRegExpName(word)) {
            *text += "^";
            // The text before and after the bracket is escaped, and the number expression goes in
            // between untouched. "node[8-12]" becomes "^node([8-9]|1[0-2])($|[.].*)".
            if (lb != nullptr && rb != nullptr) {
                std::string expr;
                if (!bracketExpr(std::string(lb + 1, static_cast<size_t>(rb - lb - 1)), &expr)) {
                    qzberrno = kBadRegExp;
                    return false;
                }
                *text += literalPiece(word, static_cast<size_t>(lb - word));
                *text += expr;
                *text += literalPiece(std::string(rb + 1));
            } else {
                *text += literalPiece(w);
            }
            // The name must end here or go on with a dot and a domain. A word ending in a star
            // needs no such tail, as ".*" takes the rest.
            if (w.back() != '*')
                *text += "($|[.].*)";
        } else {
            // A plain name is cut at its first dot, so "hostA.dom" matches hostA alone or with any
            // domain: "^hostA$|^hostA[.].*".
            const std::string name = literalPiece(w.substr(0, w.find('.')));
            *text += "^" + name + "$|^" + name + "[.].*";
        }
    }
    return true;
}

} // namespace

extern "C" {

regExpCompileFn regExpCompileHook = nullptr;
regExpMatchFn regExpMatchHook = nullptr;
regExpGroupFn regExpGroupHook = nullptr;

// Returns the function just set, not the one it replaced.
regExpCompileFn setRegExpCompileHook(regExpCompileFn fn)
{
    regExpCompileHook = fn;
    return fn;
}

regExpMatchFn setRegExpMatchHook(regExpMatchFn fn)
{
    regExpMatchHook = fn;
    return fn;
}

regExpGroupFn setRegExpGroupHook(regExpGroupFn fn)
{
    regExpGroupHook = fn;
    return fn;
}

// Tells listToText which words to treat as patterns: those with a star, or with a "[" that has a
// "]" after it. An unclosed "[" does not count.
int isRegExpName(const char *name)
{
    if (name == nullptr)
        return 0;
    if (mbStrchr_(name, '*') != nullptr)
        return 1;
    const char *lb = mbStrchr_(name, '[');
    return lb != nullptr && mbStrchr_(lb, ']') != nullptr ? 1 : 0;
}

int hasStarWord(const char *list)
{
    return bconf::hasWord(list, "*") ? 1 : 0;
}

char *convertToRegExp(const char *list)
{
    if (list == nullptr)
        return nullptr;
    try {
        // A list with the bare star word skips the hook and gives a one-byte zero text.
        // matchRegExp answers 0 for such a text, so a caller has to recognise this case before
        // matching.
        if (hasStarWord(list)) {
            char *all = static_cast<char *>(calloc(1, 1));
            if (all == nullptr)
                bconf::noMemory("convertToRegExp", "malloc", 1);
            return all;
        }
        std::string text;
        if (!listToText(list, &text))
            return nullptr;
        if (LogClassBits[0] & LC_TRACE)
            qz_logMsg(LOG_DEBUG, "%s: Converted <%s> to <%s>", "convertToRegExp", list,
                      text.c_str());
        // Without a hook the result is null but qzberrno is left alone, unlike a failed compile,
        // which sets 249.
        if (regExpCompileHook == nullptr)
            return nullptr;
        char *compiled = regExpCompileHook(text.c_str());
        if (compiled == nullptr)
            qzberrno = kBadRegExp;
        return compiled;
    } catch (const std::bad_alloc &) {
        bconf::noMemoryCall("convertToRegExp", "malloc");
        return nullptr;
    }
}

// Empty text gives null here, whereas convertToRegExp would pass an empty expression to the hook.
char *getCU_regExp(const char *text)
{
    if (text == nullptr || text[0] == '\0')
        return nullptr;
    return convertToRegExp(text);
}

int matchRegExp(const char *compiled, const char *name)
{
    // Missing input and an unset hook count as no match, so callers need not check for them first.
    if (compiled == nullptr || name == nullptr || compiled[0] == '\0' || name[0] == '\0' ||
        regExpMatchHook == nullptr)
        return 0;
    return regExpMatchHook(compiled, name);
}

// Splits a comma list into one word per item, each with a blank in front: "n[1,3-4]x" gives "
// n[1]x n[3-4]x". The items themselves are not checked. Null means either that there is no bracket
// pair or that memory ran out.
char *expandBracketList(const char *word, int /*count*/)
{
    if (word == nullptr)
        return nullptr;
    const char *lb = mbStrchr_(word, '[');
    const char *rb = lb != nullptr ? mbStrchr_(lb, ']') : nullptr;
    if (rb == nullptr)
        return nullptr;
    try {
        const std::string head(word, static_cast<size_t>(lb - word));
        const std::string items(lb + 1, static_cast<size_t>(rb - lb - 1));
        std::string out;
        size_t start = 0;
        // The last item has no comma after it, so it ends at the size and start then passes the
        // limit. Empty items, as in "[1,,2]", are dropped.
        while (start <= items.size()) {
            size_t comma = items.find(',', start);
            if (comma == std::string::npos)
                comma = items.size();
            if (comma > start)
                out += " " + head + "[" + items.substr(start, comma - start) + "]" + (rb + 1);
            start = comma + 1;
        }
        char *result = bconf::heapCopy(out);
        if (result == nullptr)
            bconf::noMemory("expandBracketList", "malloc", out.size() + 1);
        return result;
    } catch (const std::bad_alloc &) {
        bconf::noMemoryCall("expandBracketList", "malloc");
        return nullptr;
    }
}

char *expandCU_bracketList(const char *word, int count)
{
    if (word == nullptr || word[0] == '\0')
        return nullptr;
    return expandBracketList(word, count);
}

// Appends to a heap text that may be null and returns its new place, so the caller must store the
// result. On failure the old text comes back unchanged and still owned by the caller; qzberrno is
// the sign that the piece is missing.
char *mycat(char *text, const char *piece, const char *caller)
{
    if (piece == nullptr)
        return text;
    const size_t have = text != nullptr ? strlen(text) : 0;
    const size_t add = strlen(piece);
    char *grown = static_cast<char *>(realloc(text, have + add + 1));
    if (grown == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", caller != nullptr ? caller : "", "mycat");
        qzberrno = QZBE_NO_MEM;
        return text;
    }
    // The extra byte copies the terminating zero along with the piece.
    memcpy(grown + have, piece, add + 1);
    return grown;
}

char *bracketToRegExp(const char *bracket, int len)
{
    // The length counts both brackets, so "[8-12]" comes with 6.
    if (bracket == nullptr || len < 2 || bracket[0] != '[' || bracket[len - 1] != ']')
        return nullptr;
    try {
        std::string expr;
        if (!bracketExpr(std::string(bracket + 1, static_cast<size_t>(len - 2)), &expr))
            return nullptr;
        char *result = bconf::heapCopy(expr);
        if (result == nullptr)
            bconf::noMemory("bracketToRegExp", "malloc", expr.size() + 1);
        return result;
    } catch (const std::bad_alloc &) {
        bconf::noMemoryCall("bracketToRegExp", "malloc");
        return nullptr;
    }
}

char *numRangeToRegExp(int a, int b)
{
    // Keeps to what rangeExpr needs: no negative bound, a below b and at most nine digits.
    if (a < 0 || b <= a || b >= 1000000000)
        return nullptr;
    try {
        return bconf::heapCopy(rangeExpr(a, b));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

} // extern "C"
