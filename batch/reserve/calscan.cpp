// The calendar scanner: longest-match tokens over an in-memory text, keyword lookup, the
// end-of-input hook shared with the value scanner, and the error-location text.
#include "batch/reserve/calscan.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {

// Sorted by name in byte order; "zzzz" closes the table.
const calKeyword calKeywordTable[CAL_KEYWORD_COUNT] = {
    {"apr", 0, 0, 14},       {"april", 0, 0, 14},    {"aug", 0, 0, 18},     {"august", 0, 0, 18},
    {"dates", 0, 0, 40},     {"day", 0, 0, 28},      {"dec", 0, 0, 22},     {"december", 0, 0, 22},
    {"feb", 0, 0, 12},       {"february", 0, 0, 12}, {"fri", 0, 0, 8},      {"friday", 0, 0, 8},
    {"fy", 0, 0, 24},        {"h", 0, 0, 35},        {"jan", 0, 0, 11},     {"january", 0, 0, 11},
    {"jul", 0, 0, 17},       {"july", 0, 0, 17},     {"jun", 0, 0, 16},     {"june", 0, 0, 16},
    {"m", 0, 0, 36},         {"mar", 0, 0, 13},      {"march", 0, 0, 13},   {"may", 0, 0, 15},
    {"mon", 0, 0, 4},        {"monday", 0, 0, 4},    {"month", 0, 0, 26},   {"nov", 0, 0, 21},
    {"november", 0, 0, 21},  {"oct", 0, 0, 20},      {"october", 0, 0, 20}, {"quarter", 0, 0, 27},
    {"range", 0, 0, 39},     {"sat", 0, 0, 9},       {"saturday", 0, 0, 9}, {"sep", 0, 0, 19},
    {"september", 0, 0, 19}, {"sun", 0, 0, 10},      {"sunday", 0, 0, 10},  {"thu", 0, 0, 7},
    {"thursday", 0, 0, 7},   {"tue", 0, 0, 5},       {"tuesday", 0, 0, 5},  {"wed", 0, 0, 6},
    {"wednesday", 0, 0, 6},  {"week", 0, 0, 25},     {"yy", 0, 0, 23},      {"zzzz", 0, 0, 41},
};

// Text of the last token, cut to its accepted length; empty at the end of the input. Keywords are
// left here in lower case.
char calTokenText[CAL_TOKEN_TEXT_SIZE];
// The last number, name or quoted text, quotes included. Keywords and operators do not touch it,
// so the value outlives them.
char calValueText[CAL_VALUE_TEXT_SIZE];
// Goes up when readChar passes a newline and down when unputChar gives one back, so reading ahead
// does not shift it.
int calLineNo = 1;

} // extern "C"

namespace
{

constexpr int kMaxToken = CAL_TOKEN_TEXT_SIZE - 1;

const char *inputPos = "";
// Characters read past a token, read again first (a stack: the last pushed comes first).
char pushback[CAL_TOKEN_TEXT_SIZE + 8];
// Stays at 198 or below: a token reads at most 199 characters, waiting ones first, and keeps at
// least one.
int pushed = 0;
char *sourceName = nullptr;

struct InputSource {
    char *text;
    void *unused;
    InputSource *below;
};
InputSource bottomSource = {nullptr, nullptr, nullptr};
InputSource *topSource = &bottomSource;

// The next byte, or 0 at the end of the text (without moving past it).
int readChar()
{
    int c;
    if (pushed > 0) {
        c = static_cast<unsigned char>(pushback[--pushed]);
    } else {
        if (*inputPos == '\0')
            return 0;
        c = static_cast<unsigned char>(*inputPos++);
    }
    if (c == '\n')
        ++calLineNo;
    return c;
}

void unputChar(int c)
{
    if (c == 0 || pushed >= static_cast<int>(sizeof pushback))
        return;
    if (c == '\n')
        --calLineNo;
    pushback[pushed++] = static_cast<char>(c);
}

bool isLetter(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(int c)
{
    return c >= '0' && c <= '9';
}
bool isBlank(int c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

// The candidate token being matched: what was read and the longest accepted prefix.
struct Match {
    char text[CAL_TOKEN_TEXT_SIZE];
    int len = 0;
    // These defaults let a character that starts no longer token stand alone: calScan then returns
    // its own code.
    int accept = 1;
    int rule = 15;

    // Reads one more character into the text; 0 at the end or when the text is full.
    int more()
    {
        // A full buffer looks like the end of the input, so a name of 250 letters comes out as two
        // tokens, of 199 and 51 characters.
        if (len >= kMaxToken)
            return 0;
        int c = readChar();
        if (c != 0)
            text[len++] = static_cast<char>(c);
        return c;
    }
    void acceptAs(int r)
    {
        accept = len;
        rule = r;
    }
};

// Quoted texts and comments run to their last closing mark on the line.
void matchToLineEnd(Match &m, int rule, const char *close)
{
    size_t closeLen = strlen(close);
    for (int c = m.more(); c != 0 && c != '\n'; c = m.more()) {
        if (m.len >= 2 * static_cast<int>(closeLen) &&
            memcmp(m.text + m.len - closeLen, close, closeLen) == 0)
            m.acceptAs(rule);
    }
}

// Picks the rule from the first character and reads until one no longer fits. For "12.5+" the
// accepted length grows from 1 to 4, the rule changes from 10 to 11 at the point, and the "+" is
// read but not accepted.
void matchToken(Match &m, int first)
{
    static const struct {
        char a, b;
        int rule;
    } pairs[] = {{'|', '|', 3}, {'&', '&', 4}, {'<', '=', 5},
                 {'>', '=', 6}, {'=', '=', 7}, {'.', '.', 8}};
    m.text[m.len++] = static_cast<char>(first);
    for (const auto &p : pairs) {
        if (first == p.a) {
            if (m.more() == p.b)
                m.acceptAs(p.rule);
            return;
        }
    }
    if (first == '#') {
        m.rule = 1;
    } else if (first == '/') {
        if (m.more() == '*')
            matchToLineEnd(m, 2, "*/");
    } else if (isLetter(first)) {
        m.rule = 9;
        for (int c = m.more(); isLetter(c) || isDigit(c) || c == '_'; c = m.more())
            m.acceptAs(9);
    } else if (isDigit(first)) {
        m.rule = 10;
        int c = m.more();
        for (; isDigit(c); c = m.more())
            m.acceptAs(10);
        if (c == '.') {
            m.acceptAs(11);
            for (c = m.more(); isDigit(c); c = m.more())
                m.acceptAs(11);
        }
    } else if (first == '\'') {
        matchToLineEnd(m, 12, "'");
    } else if (first == '"') {
        matchToLineEnd(m, 13, "\"");
    } else if (isBlank(first)) {
        m.rule = 14;
        for (int c = m.more(); isBlank(c); c = m.more())
            m.acceptAs(14);
    }
}

void recordSourceName(const char *text)
{
    size_t size = strlen(text) + 1;
    // The name cannot outgrow the text it is read from, so a block of that size holds whatever %s
    // stores. Zeroed, it is an empty string when no name is found, and calErrorLocation then
    // leaves the file out.
    char *name = static_cast<char *>(calloc(size, 1));
    if (name != nullptr) {
        int line = 0;
        if (sscanf(text, "# %d %s", &line, name) >= 1)
            calLineNo = line;
    }
    free(sourceName);
    sourceName = name;
}

void copyValueText()
{
    snprintf(calValueText, sizeof calValueText, "%s", calTokenText);
}

// Ignores case by lowering calTokenText in place: "Mon" is compared with may, sep, oct, month and
// mon, and gives 4. The halving relies on the table's byte order, so a new keyword must go in at
// its sorted place.
int lookupKeyword()
{
    char saved[CAL_TOKEN_TEXT_SIZE];
    memcpy(saved, calTokenText, sizeof saved);
    for (char *p = calTokenText; *p != '\0'; ++p)
        if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p - 'A' + 'a');
    int low = 0, high = 0;
    while (strcmp(calKeywordTable[high].name, "zzzz") != 0)
        ++high;
    while (low <= high) {
        int mid = (low + high) / 2;
        int cmp = strcmp(calTokenText, calKeywordTable[mid].name);
        if (cmp == 0)
            return calKeywordTable[mid].token;
        if (cmp < 0)
            high = mid - 1;
        else
            low = mid + 1;
    }
    // A name that is no keyword keeps the case it was written in, both here and in calValueText.
    memcpy(calTokenText, saved, sizeof saved);
    copyValueText();
    return CAL_TOK_NAME;
}

} // namespace

extern "C" {

// Characters still pushed back from an earlier text would be read before this one, so calScanReset
// belongs with this call. Null becomes an empty text because readChar reads through inputPos
// untested.
void calScanSetInput(const char *text)
{
    inputPos = text != nullptr ? text : "";
}

void calScanReset(void)
{
    pushed = 0;
    calLineNo = 1;
}

// Each round reads one character, lets matchToken read ahead for the longest match, gives the
// surplus back and acts on the rule. Blanks and comments start another round instead of returning.
int calScan(void)
{
    for (;;) {
        int first = readChar();
        if (first == 0) {
            calTokenText[0] = '\0';
            if (calLexWrap())
                return CAL_TOK_END;
            continue;
        }
        Match m;
        matchToken(m, first);
        // The last character read goes back first, so the stack returns them in text order: for an
        // unclosed 'ab the b is pushed, then the a, and the next token starts at a.
        while (m.len > m.accept)
            unputChar(static_cast<unsigned char>(m.text[--m.len]));
        memcpy(calTokenText, m.text, static_cast<size_t>(m.accept));
        calTokenText[m.accept] = '\0';
        switch (m.rule) {
        case 1:
        case 2:
            recordSourceName(calTokenText);
            continue;
        case 3:
            return CAL_TOK_OR;
        case 4:
            return CAL_TOK_AND;
        case 5:
            return CAL_TOK_LE;
        case 6:
            return CAL_TOK_GE;
        case 7:
            return CAL_TOK_NOT;
        case 8:
            return CAL_TOK_DOTDOT;
        case 9:
            return lookupKeyword();
        case 10:
            copyValueText();
            return CAL_TOK_INT;
        case 11:
            copyValueText();
            return CAL_TOK_DECIMAL;
        case 12:
        case 13:
            copyValueText();
            return CAL_TOK_STRING;
        case 14:
            continue;
        default:
            return first;
        }
    }
}

// Returns 1 at the bottom source, which ends the scan; otherwise drops the top source and returns
// 0, so that calScan reads on. The bottom source is static and must not be freed.
int calLexWrap(void)
{
    if (topSource->below == nullptr)
        return 1;
    InputSource *old = topSource;
    topSource = old->below;
    free(old->text);
    free(old);
    return 0;
}

// Works from the scanner's present state, so it has to run before calScanReset clears the line
// number and the pushed-back characters. The result is calLineNo without the adjustment made for
// the text.
int calErrorLocation(char *buffer)
{
    std::string out;
    if (sourceName != nullptr && sourceName[0] != '\0' && strcmp(sourceName, "\"\"") != 0) {
        const char *name = sourceName;
        long len = static_cast<long>(strlen(name));
        if (*name == '*') {
            ++name;
            len -= 2;
        }
        if (strncmp(name, "./", 2) == 0) {
            name += 2;
            len -= 2;
        }
        out =
            "file " +
            std::string(name, static_cast<size_t>(len < 0 ? 0 : std::min<long>(len, strlen(name))));
    }
    if (calLineNo > 0) {
        if (!out.empty())
            out += ", ";
        int line = calLineNo - (calTokenText[0] == '\0' || calTokenText[0] == '\n' ? 1 : 0);
        out += " line " + std::to_string(line);
    }
    int count = 0;
    while (count < 20 && calTokenText[count] != '\0' && calTokenText[count] != '\n')
        ++count;
    if (count > 0) {
        if (!out.empty())
            out += " ";
        std::string next;
        // Up to 8 characters after the token are looked at without being consumed, in reading
        // order: the pushed-back ones from the top of the stack, then the input.
        for (int i = pushed - 1; i >= 0 && next.size() < 8; --i)
            next += pushback[i];
        for (const char *p = inputPos; *p != '\0' && next.size() < 8; ++p)
            next += *p;
        out += " near \"" + std::string(calTokenText, static_cast<size_t>(count)) + next + "\"";
        out += ": ";
    } else if (!out.empty()) {
        out += ": ";
    }
    snprintf(buffer, CAL_LOCATION_SIZE, "%s", out.c_str());
    return calLineNo;
}

} // extern "C"
