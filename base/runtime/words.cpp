// Word readers: words, list items, tokens and enclosed values at a text cursor.
#include "base/runtime/words.h"

#include <cstdlib>
#include <cstring>

#include "base/runtime/errors.h"
#include "base/runtime/strtime.h"
#include "base/runtime/util.h"

namespace
{

constexpr size_t kWordBytes = 4096;     // nextWord_, nextBracketWord_, nextWordKeepBlanks_
constexpr size_t kListItemBytes = 4608; // nextListItem_, nextTokenDelim_
constexpr size_t kQuotedBytes = 2048;   // nextQuotedToken_
constexpr size_t kEnclosedStart = 512;  // heap buffers of the enclosure readers
constexpr size_t kAllocTokenStart = 4608;
constexpr size_t kGrow = 512;

// The word buffer: nextWord_ and the first word of the enclosure readers.
char gWord[kWordBytes];

bool blank(char c)
{
    return isBlankChar_(static_cast<unsigned char>(c)) != 0;
}

char *skipBlanks(char *p)
{
    while (*p != '\0' && blank(*p))
        p++;
    return p;
}

bool cursorOk(char **cursor)
{
    return cursor != nullptr && *cursor != nullptr;
}

// Ends a copied run: the cursor moves to end; NULL when nothing was copied.
char *endRun(char **cursor, char *end, char *buf, size_t n)
{
    *cursor = end;
    if (n == 0)
        return nullptr;
    buf[n] = '\0';
    return buf;
}

// Skips blanks, then copies up to a blank, one of stops, or cap - 1 characters; the rest waits
// for the next call.
char *copyRun(char **cursor, char *buf, size_t cap, const char *stops)
{
    char *p = skipBlanks(*cursor);
    size_t n = 0;
    while (p[n] != '\0' && !blank(p[n]) && strchr(stops, p[n]) == nullptr && n < cap - 1) {
        buf[n] = p[n];
        n++;
    }
    return endRun(cursor, p + n, buf, n);
}

// A caller's buffer without room for one character would hand back empty words for ever.
bool intoOk(char **cursor, const char *buf, int size)
{
    return cursorOk(cursor) && buf != nullptr && size >= 2;
}

// Skips delimiters; returns the length of the token that follows, which starts at *start.
size_t tokenSpan(char **cursor, const char *delims, char **start)
{
    char *p = *cursor;
    while (*p != '\0' && strchr(delims, *p) != nullptr)
        p++;
    *start = p;
    return strcspn(p, delims);
}

// A word whose bracketed part may hold blanks, which are dropped.
char *copyBracketWord(char **cursor, char *buf, size_t cap)
{
    char *p = skipBlanks(*cursor);
    size_t n = 0;
    bool inBrackets = false;
    for (; *p != '\0'; p++) {
        if (blank(*p)) {
            if (!inBrackets)
                break;
            continue;
        }
        if (n >= cap - 1)
            break;
        if (*p == '[')
            inBrackets = true;
        else if (*p == ']')
            inBrackets = false;
        buf[n++] = *p;
    }
    return endRun(cursor, p, buf, n);
}

// The next word with no length limit, as a span of the text; with keepBlanks the blanks before it
// belong to the span. False when only blanks remain.
bool nextSpan(char **cursor, bool keepBlanks, char **start, size_t *len)
{
    char *from = *cursor;
    char *p = skipBlanks(from);
    if (*p == '\0') {
        *cursor = p;
        return false;
    }
    char *end = p;
    while (*end != '\0' && !blank(*end))
        end++;
    *start = keepBlanks ? from : p;
    *len = static_cast<size_t>(end - *start);
    *cursor = end;
    return true;
}

// A reader's own heap text, released at the reader's next call.
struct HeapText {
    char *buf = nullptr;
    size_t cap = 0;
    size_t len = 0;

    void release()
    {
        free(buf);
        buf = nullptr;
        cap = len = 0;
    }
    bool start(size_t size)
    {
        release();
        buf = static_cast<char *>(malloc(size));
        if (buf == nullptr) {
            qzerrno = QZE_NO_MEM;
            return false;
        }
        cap = size;
        buf[0] = '\0';
        return true;
    }
    // Appends n bytes (after one space when asked), growing by the piece plus 512.
    bool append(const char *s, size_t n, bool space)
    {
        size_t need = len + (space ? 1 : 0) + n + 1;
        if (need > cap) {
            size_t ncap = cap + n + kGrow;
            if (ncap < need)
                ncap = need;
            auto *nb = static_cast<char *>(realloc(buf, ncap));
            if (nb == nullptr)
                return false;
            buf = nb;
            cap = ncap;
        }
        if (space)
            buf[len++] = ' ';
        memcpy(buf + len, s, n);
        len += n;
        buf[len] = '\0';
        return true;
    }
};

enum class Enclosure { Plain, Nested, KeepBlanks };

// Missing, empty or unusable token.
constexpr int kNoToken = 126;

char *noToken()
{
    qzerrno = kNoToken;
    return nullptr;
}

char *syntaxError(HeapText &h)
{
    h.release();
    qzerrno = QZE_CONF_SYNTAX;
    return nullptr;
}

// Where the text closes at depth 0 when opens and closes are counted from *depth on, else NULL;
// *depth is the depth at the end. An open equal to the close always opens.
char *nestedCloseFrom(char *text, char open, char close, int *depth)
{
    char *p = text;
    for (;;) {
        char *o = mbStrchr_(p, static_cast<unsigned char>(open));
        char *c = mbStrchr_(p, static_cast<unsigned char>(close));
        if (o == nullptr && c == nullptr)
            return nullptr;
        if (o != nullptr && (c == nullptr || o <= c)) {
            ++*depth;
            p = o + 1;
        } else if (*depth == 0) {
            return c;
        } else {
            --*depth;
            p = c + 1;
        }
    }
}

// Cuts the gathered text at its close: 1 closed, 0 not yet, -1 syntax error. Only the text from
// `from` on (a character boundary) is new: what came before held no close, and *depth is the
// nesting it left, so a long value is scanned once.
int cutAtClose(HeapText &h, size_t from, char open, char close, Enclosure mode, bool firstWord,
               int *depth)
{
    if (mode == Enclosure::Nested) {
        char *c = nestedCloseFrom(h.buf + from, open, close, depth);
        if (c == nullptr)
            return 0;
        *c = '\0';
        return 1;
    }
    char *c = firstWord ? mbStrchr_(h.buf, static_cast<unsigned char>(close))
                        : mbStrrchr_(h.buf + from, static_cast<unsigned char>(close));
    if (c == nullptr)
        return 0;
    if (mode == Enclosure::Plain && c[1] != '\0' && !blank(c[1]))
        return -1;
    *c = '\0';
    return 1;
}

char *enclosed(char **cursor, char open, char close, Enclosure mode, HeapText &h)
{
    qzerrno = 0;
    if (!cursorOk(cursor))
        return nullptr;
    char *word = nextWord_(cursor);
    if (word == nullptr)
        return nullptr;
    if (word[0] != open)
        return word;
    if (word[1] == '\0') {
        word = nextWord_(cursor);
        if (word == nullptr)
            return syntaxError(h);
    } else {
        word++;
    }
    size_t wl = strlen(word);
    if (!h.start(wl >= kEnclosedStart ? 2 * wl : kEnclosedStart))
        return nullptr;
    h.append(word, wl, false);

    int depth = 0;
    int r = cutAtClose(h, 0, open, close, mode, true, &depth);
    while (r == 0) {
        char *s;
        size_t n;
        if (!nextSpan(cursor, mode == Enclosure::KeepBlanks, &s, &n))
            return syntaxError(h);
        // A lone close ends the value, unless a nested value still has opens to match.
        if (mode != Enclosure::KeepBlanks && n == 1 && s[0] == close &&
            (mode == Enclosure::Plain || depth == 0))
            return h.buf;
        const size_t from = h.len;
        if (!h.append(s, n, mode != Enclosure::KeepBlanks))
            return h.buf;
        r = cutAtClose(h, from, open, close, mode, false, &depth);
    }
    return r > 0 ? h.buf : syntaxError(h);
}

HeapText gValue, gNested, gKeepBlanks, gNoBlanks, gAllocToken, gDropBlanks;

} // namespace

extern "C" {

int isBlankChar_(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' ? 1 : 0;
}

char *nextWord_(char **cursor)
{
    if (!cursorOk(cursor))
        return nullptr;
    return copyRun(cursor, gWord, sizeof gWord, "");
}

char *nextWordInto_(char **cursor, char *buf, int size)
{
    if (!intoOk(cursor, buf, size))
        return nullptr;
    return copyRun(cursor, buf, static_cast<size_t>(size), "");
}

char *nextWordKeepBlanks_(char **cursor)
{
    static char buf[kWordBytes];
    if (!cursorOk(cursor))
        return nullptr;
    char *p = *cursor;
    size_t n = 0;
    while (*p != '\0' && blank(*p) && n < sizeof buf - 1)
        buf[n++] = *p++;
    while (*p != '\0' && !blank(*p) && n < sizeof buf - 1)
        buf[n++] = *p++;
    return endRun(cursor, p, buf, n);
}

char *nextListItem_(char **cursor)
{
    static char buf[kListItemBytes];
    if (!cursorOk(cursor))
        return nullptr;
    return copyRun(cursor, buf, sizeof buf, ",[]");
}

char *nextBracketWord_(char **cursor)
{
    static char buf[kWordBytes];
    if (!cursorOk(cursor))
        return nullptr;
    return copyBracketWord(cursor, buf, sizeof buf);
}

char *nextBracketWordInto_(char **cursor, char *buf, int size)
{
    if (!intoOk(cursor, buf, size))
        return nullptr;
    return copyBracketWord(cursor, buf, static_cast<size_t>(size));
}

char *nextTokenDelim_(char **cursor, const char *delims)
{
    static char buf[kListItemBytes];
    if (!cursorOk(cursor) || delims == nullptr)
        return nullptr;
    char *p;
    size_t n = tokenSpan(cursor, delims, &p);
    // A token longer than the buffer is cut; its rest is the next token.
    if (n > sizeof buf - 1)
        n = sizeof buf - 1;
    memcpy(buf, p, n);
    return endRun(cursor, p + n, buf, n);
}

char *nextTokenDelimAlloc_(char **cursor, const char *delims)
{
    gAllocToken.release();
    if (!cursorOk(cursor) || delims == nullptr)
        return nullptr;
    char *p;
    size_t n = tokenSpan(cursor, delims, &p);
    *cursor = p + n;
    if (n == 0)
        return nullptr;
    size_t cap = kAllocTokenStart;
    while (cap < n + 1)
        cap += kGrow;
    if (!gAllocToken.start(cap))
        return nullptr;
    gAllocToken.append(p, n, false);
    return gAllocToken.buf;
}

char *nextQuotedToken_(char **cursor, const char *quotes)
{
    static char buf[kQuotedBytes];
    if (!cursorOk(cursor) || quotes == nullptr)
        return noToken();
    char *p = *cursor;
    while (*p == ' ')
        p++;
    char *start = p;
    char *end;
    char *next;
    if (*p != '\0' && strchr(quotes, *p) != nullptr) {
        start = p + 1;
        end = nullptr;
        for (const char *q = quotes; *q != '\0' && end == nullptr; q++)
            end = strchr(start, *q);
        if (end == nullptr)
            return noToken();
        next = end + 1;
    } else {
        end = p;
        while (*end != '\0' && *end != ' ' && strchr(quotes, *end) == nullptr)
            end++;
        next = end;
    }
    size_t n = static_cast<size_t>(end - start);
    // A token that does not fit is refused whole rather than cut inside its quotes.
    if (n == 0 || n > sizeof buf - 1 || strspn(start, " ") >= n)
        return noToken();
    memcpy(buf, start, n);
    buf[n] = '\0';
    *cursor = next;
    return buf;
}

char *nextEnclosedValue_(char **cursor, char open, char close)
{
    return enclosed(cursor, open, close, Enclosure::Plain, gValue);
}

char *nextEnclosedNested_(char **cursor, char open, char close)
{
    return enclosed(cursor, open, close, Enclosure::Nested, gNested);
}

char *nextEnclosedKeepBlanks_(char **cursor, char open, char close)
{
    return enclosed(cursor, open, close, Enclosure::KeepBlanks, gKeepBlanks);
}

char *nextEnclosedNoBlanks_(char **cursor, char open, char close)
{
    qzerrno = 0;
    gNoBlanks.release();
    if (!cursorOk(cursor))
        return nullptr;
    char *p = skipBlanks(*cursor);
    if (*p == '\0') {
        *cursor = p;
        return nullptr;
    }
    if (*p != open) {
        char *s;
        size_t n;
        nextSpan(cursor, false, &s, &n);
        if (!gNoBlanks.start((n / kGrow + 1) * kGrow))
            return nullptr;
        gNoBlanks.append(s, n, false);
        qzerrno = kNoToken;
        return gNoBlanks.buf;
    }
    char *end = mbStrchr_(p + 1, static_cast<unsigned char>(close));
    if (end == nullptr) {
        qzerrno = QZE_CONF_SYNTAX;
        return nullptr;
    }
    if (!gNoBlanks.start((static_cast<size_t>(end - p) / kGrow + 1) * kGrow))
        return nullptr;
    for (char *q = p + 1; q < end; q++)
        if (!blank(*q))
            gNoBlanks.buf[gNoBlanks.len++] = *q;
    gNoBlanks.buf[gNoBlanks.len] = '\0';
    *cursor = end + 1;
    return gNoBlanks.buf;
}

char *dropBlanksInBrackets_(const char *text)
{
    if (text == nullptr)
        return nullptr;
    if (strchr(text, '[') == nullptr)
        return putstr_(text);
    if (!gDropBlanks.start(strlen(text) + 1))
        return nullptr;
    bool inBrackets = false;
    for (const char *p = text; *p != '\0'; p++) {
        if (*p == '[')
            inBrackets = true;
        else if (*p == ']')
            inBrackets = false;
        else if (inBrackets && *p == ' ')
            continue;
        gDropBlanks.buf[gDropBlanks.len++] = *p;
    }
    gDropBlanks.buf[gDropBlanks.len] = '\0';
    return gDropBlanks.buf;
}

int hasChar_(int c, const char *text)
{
    if (text == nullptr || c == '\0')
        return 0;
    return strchr(text, c) != nullptr ? 1 : 0;
}

int hasAnyChar_(const char *set, const char *text)
{
    if (set == nullptr || text == nullptr)
        return 0;
    for (const char *s = set; *s != '\0'; s++)
        if (mbStrchr_(text, static_cast<unsigned char>(*s)) != nullptr)
            return 1;
    return 0;
}

int nextCharFromStr_(char **cursor)
{
    if (!cursorOk(cursor) || **cursor == '\0')
        return -1;
    return static_cast<signed char>(*(*cursor)++);
}

void stripNewlines_(char *text)
{
    if (text == nullptr)
        return;
    char *to = text;
    for (char *p = text; *p != '\0'; p++)
        if (*p != '\n')
            *to++ = *p;
    *to = '\0';
}

int getQuotedField_(const char *text, char *out)
{
    if (text == nullptr || out == nullptr)
        return -1;
    const char *p = strchr(text, '"');
    if (p == nullptr)
        return -1;
    size_t n = 0;
    for (p++; *p != '\0'; p++) {
        if (*p == '"') {
            if (p[1] != '"') {
                out[n] = '\0';
                return static_cast<int>(p + 1 - text);
            }
            p++;
        }
        out[n++] = *p;
    }
    out[n] = '\0';
    return -1;
}

int putQuotedField_(FILE *stream, const char *text)
{
    if (stream == nullptr || text == nullptr)
        return -1;
    if (putc(' ', stream) == EOF || putc('"', stream) == EOF)
        return -1;
    for (const char *p = text; *p != '\0'; p++) {
        if (*p == '"' && putc('"', stream) == EOF)
            return -1;
        if (putc(*p, stream) == EOF)
            return -1;
    }
    return putc('"', stream) == EOF ? -1 : 0;
}

} // extern "C"
