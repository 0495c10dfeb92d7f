// The value scanner: the longest text a rule matches is the token, the earlier rule winning a
// tie. Written by hand: no path ends the process, and a text that cannot be kept is NULL.
#include "batch/liveconf/licvaluelex.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/runtime/util.h"

namespace
{

std::string gInput;
size_t gPos = 0;
ListHead *gTexts = nullptr;

// Linked into gTexts through a cast to ListEntry, so the two links must stay the first members, in
// this order.
struct TextCopy {
    TextCopy *forw;
    TextCopy *back;
    char *text;
};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Digits may start a word, so "5a" is one word and not a number followed by a word. '@' and '/'
// are accepted only after the first character: "user@" is a word, while a value starting with '@'
// is rejected.
bool isWordStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) || c == '_' ||
           c == '\\' || c == '*' || c == '-' || c == '.';
}

bool isWordChar(char c)
{
    return isWordStart(c) || c == '@' || c == '/';
}

size_t digits(const char *p)
{
    size_t n = 0;
    while (isDigit(p[n]))
        n++;
    return n;
}

// Matches a prefix without looking at what follows. The longest-match rule makes up for that: in
// "allhosts" this gives 3 for "all", but the word rule gives 8 and wins.
size_t literal(const char *p, const char *word)
{
    const size_t n = strlen(word);
    return strncmp(p, word, n) == 0 ? n : 0;
}

// A number of a host resource value; 0 when none starts at p.
size_t number(const char *p)
{
    size_t n = (p[0] == '+' || p[0] == '-') ? 1 : 0;
    const size_t whole = digits(p + n);
    if (whole > 0) {
        n += whole;
        if (p[n] == '.')
            n += 1 + digits(p + n + 1);
    } else if (p[n] == '.' && isDigit(p[n + 1])) {
        n += 1 + digits(p + n + 1);
    } else {
        return 0;
    }
    // An exponent counts only with digits behind it: "1e5" has length 3, while for "1e+" the
    // length stays 1.
    if (p[n] == 'e' || p[n] == 'E') {
        size_t e = n + 1;
        if (p[e] == '+' || p[e] == '-')
            e++;
        const size_t d = digits(p + e);
        if (d > 0)
            n = e + d;
    }
    return n;
}

// Blanks around the '-' belong to the token, so "1 - 5" is one range of length 5. The two ends are
// not compared.
size_t range(const char *p)
{
    size_t n = digits(p);
    if (n == 0)
        return 0;
    while (p[n] == ' ')
        n++;
    if (p[n] != '-')
        return 0;
    n++;
    while (p[n] == ' ')
        n++;
    const size_t d = digits(p + n);
    return d > 0 ? n + d : 0;
}

// For "1.5/2" the parts are 3 and 1 long, giving 3 + 1 + 1 = 5. The word rule matches the same 5
// characters, so this rule has to stand before it in the table.
size_t hostResValue(const char *p)
{
    const size_t a = number(p);
    if (a == 0 || p[a] != '/')
        return 0;
    const size_t b = number(p + a + 1);
    return b > 0 ? a + 1 + b : 0;
}

size_t word(const char *p)
{
    if (!isWordStart(p[0]))
        return 0;
    size_t n = 1;
    while (isWordChar(p[n]))
        n++;
    return n;
}

// Copies n characters, since a token is not terminated inside the input. The copy belongs to
// gTexts, and callers must not free it. It is linked only when complete, so a failed allocation
// leaves no half-made entry behind.
char *keep(const char *p, size_t n)
{
    if (gTexts == nullptr && (gTexts = listCreate("memory collect of yyval.string")) == nullptr)
        return nullptr;
    auto *copy = static_cast<TextCopy *>(calloc(1, sizeof(TextCopy)));
    if (copy == nullptr)
        return nullptr;
    copy->text = static_cast<char *>(malloc(n + 1));
    if (copy->text == nullptr) {
        free(copy);
        return nullptr;
    }
    memcpy(copy->text, p, n);
    copy->text[n] = '\0';
    listInsertEntryAtBack(gTexts, reinterpret_cast<ListEntry *>(copy));
    return copy->text;
}

} // namespace

extern "C" {

int LiC_valueErrFlag = 0;
char *LiC_valueLval = nullptr;

void LiC_valueScanBegin(const char *value)
{
    gInput = value != nullptr ? value : "";
    gPos = 0;
}

void LiC_valueScanEnd(void)
{
    gInput.clear();
    gPos = 0;
}

// Clears the list pointer so that the next kept token starts a new list, and LiC_valueLval because
// it may point into a copy just freed.
void LiC_valueFreeTokenTexts(void)
{
    if (gTexts == nullptr)
        return;
    listDestroy(gTexts, [](ListEntry *e) {
        auto *copy = reinterpret_cast<TextCopy *>(e);
        free(copy->text);
        free(copy);
    });
    gTexts = nullptr;
    LiC_valueLval = nullptr;
}

// Measures each rule at the current position and takes the best. Punctuation is returned as its
// own character code, which stays below the named tokens that start at 257.
int LiC_valueLex(void)
{
    for (;;) {
        const char *p = gInput.c_str() + gPos;
        // The end has to be tested before the rules: strchr also finds the terminating NUL, so the
        // punctuation rule would take it as a token of length 1.
        if (*p == '\0')
            return 0;
        if (*p == ' ' || *p == '\t' || *p == '\n') {
            gPos++;
            continue;
        }
        // Candidates in rule order; the longest wins, the first of equals.
        struct Candidate {
            size_t len;
            int token;
            bool text;
        } rules[] = {
            {literal(p, "others"), LIC_TK_OTHERS, true},
            {literal(p, "all"), LIC_TK_ALL, true},
            {literal(p, "allremote"), LIC_TK_ALLREMOTE, true},
            {literal(p, "USER_SHARES"), LIC_TK_USER_SHARES, false},
            {literal(p, "usershares") != 0 ? literal(p, "usershares") : literal(p, "full"),
             LIC_TK_GRPADMRS, true},
            {strchr("-!,()[]", *p) != nullptr ? 1u : 0u, static_cast<unsigned char>(*p), false},
            {*p == '*' ? 1u : 0u, LIC_TK_STAR, true},
            {range(p), LIC_TK_RANGE, true},
            {hostResValue(p), LIC_TK_HOSTRESVAL, true},
            {(*p >= '1' && *p <= '9' && p[digits(p)] == '%') ? digits(p) + 1 : 0, LIC_TK_PERCENTAGE,
             true},
            {literal(p, "0%"), LIC_TK_PERCENTAGE, true},
            {(*p >= '1' && *p <= '9') ? digits(p) : 0, LIC_TK_INTVAL, true},
            {*p == '0' ? 1u : 0u, LIC_TK_INTVAL, true},
            {(digits(p) > 0 && p[digits(p)] == '.') ? digits(p) + 1 + digits(p + digits(p) + 1) : 0,
             LIC_TK_FLOATVAL, true},
            {*p == '.' ? 1 + digits(p + 1) : 0, LIC_TK_FLOATVAL, true},
            {((*p == '~' || *p == '!') && word(p + 1) > 0) ? 1 + word(p + 1) : 0, LIC_TK_EXCLWORD,
             true},
            {word(p), LIC_TK_NORMALWORD, true},
        };
        const Candidate *best = nullptr;
        // The strict comparison lets the earlier rule keep a tie. "all" is 3 long as both keyword
        // and word, and becomes LIC_TK_ALL; "allremote" gives 3, 9 and 9, and becomes
        // LIC_TK_ALLREMOTE. Reordering the table therefore changes tokens.
        for (const Candidate &c : rules)
            if (c.len > 0 && (best == nullptr || c.len > best->len))
                best = &c;
        if (best == nullptr) {
            // No token takes this character: the value is not acceptable.
            LiC_valueErrFlag = 1;
            return 0;
        }
        gPos += best->len;
        // Null means either a token without text or a copy that could not be made; the token code
        // is returned in both cases.
        LiC_valueLval = best->text ? keep(p, best->len) : nullptr;
        return best->token;
    }
}

} // extern "C"
