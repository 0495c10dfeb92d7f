// Configuration text readers of the orchestrator client: lines, words, values and key columns.
#include "orch/foundation/conftext.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/runtime/words.h"
#include "orch/foundation/vemalloc_internal.h"
#include "orch/foundation/vemerror.h"
#include "orch/foundation/vemlog.h"
#include "orch/foundation/vemstring.h"

namespace
{

// Turns a stream into logical lines, and lines into words, bracketed values or keyword columns.
// readLogical strips comments, joins continuations and writes through a LineSink into either the
// module's heap line or a caller's buffer; the word readers then move a cursor along that text and
// copy each word out. For tables, confMatchKeys must run on the header line first, because
// confReadKeyValues assigns values by the positions it stored.
constexpr int lineStep = 1024;
constexpr size_t wordSize = 4096;

// Shared by every caller of this module; not reentrant by design.
char physLine[512];
// Kept apart from wordShared so that a word from confNextWordStatic survives calls to the value
// readers and section checks.
char wordStatic[wordSize];
char wordShared[wordSize];
char *lineHeap = nullptr;
int lineHeapSize = 0;
char *valueHeap = nullptr;

bool isBlank(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Editors on Windows put a byte-order mark in front of the first line.
void skipBom(FILE *stream)
{
    // Only offset 0 can hold the mark, so calling this before each line is harmless. ftell gives
    // -1 on a stream that cannot seek, and nothing is consumed there.
    if (ftell(stream) != 0)
        return;
    static const unsigned char bom[3] = {0xEF, 0xBB, 0xBF};
    for (unsigned char b : bom) {
        if (getc(stream) != b) {
            // Up to three bytes may have been read by now, more than ungetc is guaranteed to take
            // back, hence the seek.
            fseek(stream, 0, SEEK_SET);
            return;
        }
    }
}

// Next word at *cursor copied into buf (the base library's word reader); cap 0 means the buffer
// holds any word of the text. A word longer than cap - 1 is cut there and its rest comes next.
char *nextWordInto(char **cursor, char *buf, size_t cap)
{
    if (cursor == nullptr || *cursor == nullptr || buf == nullptr)
        return nullptr;
    // One more than the longest possible word and its terminator need, so nothing is cut: "abc"
    // gives 5, and its word takes 4 bytes.
    if (cap == 0)
        cap = strlen(*cursor) + 2;
    return nextWordInto_(cursor, buf, cap > INT_MAX ? INT_MAX : static_cast<int>(cap));
}

// Drop turns a continuation into a space and loses other backslashes; Keep joins the lines
// directly and retains them. "ab\" followed by "cd" gives "ab cd" under Drop and "abcd" under
// Keep.
enum class Backslash { Drop, Keep };

// Holds the addresses of the buffer and its size, so growth in put() reaches the owner. len leaves
// out the terminator, which is written only by finish().
struct LineSink {
    char **buf;
    int *size;
    int len;

    bool put(char c)
    {
        // Room for this character and the later terminator: with 1024 bytes, len 1022 still fits
        // and len 1023 grows the buffer.
        if (len + 2 > *size && confBufGrow(buf, size, lineStep) != 0)
            return false;
        (*buf)[len++] = c;
        return true;
    }
    // Trailing spaces go; true when something is left.
    bool finish()
    {
        // Testing for a space is enough, since folded() has already turned the other blanks into
        // spaces.
        while (len > 0 && (*buf)[len - 1] == ' ')
            len--;
        if (*buf != nullptr)
            (*buf)[len] = '\0';
        return len > 0;
    }
};

// A carriage return becomes a space too, so the one in a CRLF line ending is trimmed by finish().
char folded(int c)
{
    return isBlank(c) ? ' ' : static_cast<char>(c);
}

// Reads the next non-empty logical line into the sink. Returns 1 with a line, 0 at the end,
// -1 when memory runs out.
int readLogical(FILE *stream, int *lineNum, int commentFlag, Backslash mode, LineSink &sink)
{
    auto count = [lineNum] {
        if (lineNum != nullptr)
            (*lineNum)++;
    };
    skipBom(stream);
    sink.len = 0;
    for (;;) {
        int c = getc(stream);
        // A last line without a line feed is still delivered; the call after it meets the end
        // again and returns 0.
        if (c == EOF)
            return sink.finish() ? 1 : 0;
        // A '#' anywhere starts a comment, unless a backslash precedes it. The line feed that ends
        // the comment falls through to the test below, so "a b # c" yields "a b".
        if (commentFlag && c == '#') {
            do
                c = getc(stream);
            while (c != '\n' && c != EOF);
            if (c == EOF)
                return sink.finish() ? 1 : 0;
        }
        if (c == '\n') {
            // Empty and continued lines are counted as well, so the number follows physical lines,
            // not returned ones.
            count();
            if (sink.finish())
                return 1;
            sink.len = 0;
            continue;
        }
        if (commentFlag && c == '\\') {
            int next = getc(stream);
            if (next == '\r') { // a continuation written with CRLF
                int after = getc(stream);
                if (after == '\n')
                    next = '\n';
                else if (after != EOF)
                    ungetc(after, stream);
            }
            if (next == '\n') {
                count();
                if (mode == Backslash::Drop && !sink.put(' '))
                    return -1;
                continue;
            }
            if (mode == Backslash::Keep && !sink.put('\\'))
                return -1;
            // A backslash was the last byte; the next getc reports the end again, and EOF must not
            // be stored as a character.
            if (next == EOF)
                continue;
            if (!sink.put(folded(next)))
                return -1;
            continue;
        }
        if (!sink.put(folded(c)))
            return -1;
    }
}

// The module's own heap line, made anew for every line.
char *readIntoHeap(FILE *stream, int *lineNum, int commentFlag)
{
    // The previous line dies here even when stream is null, along with any cursor into it, such as
    // the one confFindBegin returned.
    free(lineHeap);
    lineHeap = nullptr;
    lineHeapSize = 0;
    if (stream == nullptr)
        return nullptr;
    LineSink sink{&lineHeap, &lineHeapSize, 0};
    return readLogical(stream, lineNum, commentFlag, Backslash::Drop, sink) == 1 ? lineHeap
                                                                                 : nullptr;
}

// Positions are left alone, so one matched header serves many data lines.
void freeRowValues(confKeyRow *rows)
{
    for (confKeyRow *r = rows; r->key != nullptr; r++) {
        free(r->value);
        r->value = nullptr;
    }
}

} // namespace

extern "C" {

char *confNextLine(FILE *stream)
{
    if (stream == nullptr)
        return nullptr;
    skipBom(stream);
    // Pieces of at most 511 characters: a longer physical line comes back in several parts, each
    // tested as a line of its own. The line feed stays in the result.
    while (fgets(physLine, sizeof physLine, stream) != nullptr) {
        char *p = physLine;
        while (isBlank(static_cast<unsigned char>(*p)))
            p++;
        if (*p != '\0' && *p != '#')
            return p;
    }
    return nullptr;
}

char *confReadLine(FILE *stream, int *lineNum, int commentFlag)
{
    return readIntoHeap(stream, lineNum, commentFlag);
}

char *confReadLineNoCount(FILE *stream, int commentFlag)
{
    static int ownCount = 0;
    return readIntoHeap(stream, &ownCount, commentFlag);
}

int confBufGrow(char **buf, int *size, int increment)
{
    if (buf == nullptr || size == nullptr || increment <= 0 || *size < 0) {
        vemerrno = VEME_BAD_ARGS;
        return -1;
    }
    // With no buffer, whatever size the caller left there is meaningless.
    if (*buf == nullptr)
        *size = 0;
    // Summed in 64 bits, since an int near its maximum plus the increment would overflow before
    // the check.
    long long want = static_cast<long long>(*size) + increment;
    if (want > 0x7fffffff) {
        vemerrno = VEME_NO_MEM;
        return -1;
    }
    auto *grown = static_cast<char *>(vemRealloc_(*buf, static_cast<size_t>(want)));
    if (grown == nullptr) {
        vemerrno = VEME_NO_MEM;
        return -1;
    }
    *buf = grown;
    *size = static_cast<int>(want);
    return 0;
}

char *confReadLineBuf(FILE *stream, int *lineNum, int commentFlag, char **buf, int *size)
{
    if (stream == nullptr || buf == nullptr || size == nullptr) {
        vemerrno = VEME_BAD_ARGS;
        return nullptr;
    }
    // Allocating here also resets *size; a stale large size would let put() skip growth and write
    // through a null pointer.
    if (*buf == nullptr && confBufGrow(buf, size, lineStep) != 0)
        return nullptr;
    LineSink sink{buf, size, 0};
    return readLogical(stream, lineNum, commentFlag, Backslash::Keep, sink) == 1 ? *buf : nullptr;
}

char *confFindBegin(FILE *stream, int *lineNum)
{
    char *line;
    while ((line = readIntoHeap(stream, lineNum, 1)) != nullptr) {
        char *cursor = line;
        char *word = nextWordInto(&cursor, wordShared, wordSize);
        // Points behind the keyword inside the module's heap line, so the rest must be used before
        // another line is read into it.
        if (word != nullptr && vemStrEqualNoCase(word, "begin"))
            return cursor;
    }
    return nullptr;
}

int confIsSectionEnd(char *line, const char *fileName, int *lineNum, const char *section)
{
    // A separate cursor leaves line untouched, so a caller that gets 0 can parse the same text. A
    // missing or wrong section name is only logged and still ends the section.
    char *cursor = line;
    char *word = nextWordInto(&cursor, wordShared, wordSize);
    if (word == nullptr || !vemStrEqualNoCase(word, "end"))
        return 0;
    const char *file = fileName != nullptr ? fileName : "";
    int num = lineNum != nullptr ? *lineNum : 0;
    const char *name = section != nullptr ? section : "";
    word = nextWordInto(&cursor, wordShared, wordSize);
    if (word == nullptr)
        vem_log(LOG_ERR, "%s(%d): section %s ended without section name, ignored", file, num, name);
    else if (!vemStrEqualNoCase(word, name))
        vem_log(LOG_ERR, "%s(%d): section %s ended with wrong section name %s,ignored", file, num,
                name, word);
    return 1;
}

char *confNextWord(char **cursor, char *buf)
{
    return nextWordInto(cursor, buf, 0);
}

char *confNextWordStatic(char **cursor)
{
    return nextWordInto(cursor, wordStatic, wordSize);
}

char *confNextValue(confCursor *cursor)
{
    return cursor != nullptr ? nextWordInto(&cursor->pos, wordShared, wordSize) : nullptr;
}

// Joins words up to the closing character with single spaces. From the words "(a", "b" and "c)"
// the buffer becomes "a", "a b", "a b c)" and is cut to "a b c". A value that does not start with
// open is returned as it stands, in the shared word buffer; the caller frees neither kind.
char *confNextValueQ(confCursor *cursor, char open, char close)
{
    free(valueHeap);
    valueHeap = nullptr;
    char *word = confNextValue(cursor);
    if (word == nullptr || word[0] != open)
        return word;
    // A lone opening character means the value begins with the next word. For "(" and ")" that
    // word is ")", which is cut to an empty string below.
    const char *start = word[1] == '\0' ? confNextValue(cursor) : word + 1;
    if (start == nullptr)
        return nullptr;
    size_t len = strlen(start);
    size_t cap = len >= 1024 ? 2 * len : 1024;
    valueHeap = static_cast<char *>(vemMalloc_(cap));
    if (valueHeap == nullptr)
        return nullptr;
    // start lies in the shared word buffer, which the next confNextValue overwrites.
    memcpy(valueHeap, start, len + 1);
    for (;;) {
        char *end = strchr(valueHeap, close);
        if (end != nullptr) {
            *end = '\0';
            return valueHeap;
        }
        word = confNextValue(cursor);
        // The text ended before the closing character: the partial value is discarded and null
        // returned.
        if (word == nullptr)
            break;
        // Handled before joining, so a detached closing character leaves no trailing space.
        if (word[0] == close && word[1] == '\0')
            return valueHeap;
        size_t have = strlen(valueHeap);
        size_t add = strlen(word);
        // Counts the joining space and the terminator: at 1024 bytes with 1000 used, a word of 22
        // fits and one of 23 grows the buffer.
        while (have + 1 + add + 1 > cap) {
            auto *grown = static_cast<char *>(vemRealloc_(valueHeap, cap + 1024));
            if (grown == nullptr)
                goto fail;
            valueHeap = grown;
            cap += 1024;
        }
        valueHeap[have] = ' ';
        memcpy(valueHeap + have + 1, word, add + 1);
    }
fail:
    free(valueHeap);
    valueHeap = nullptr;
    return nullptr;
}

char *confNextParenValue(confCursor *cursor)
{
    return confNextValueQ(cursor, '(', ')');
}

void confTrimSpaces(char *text)
{
    if (text == nullptr)
        return;
    char *p = text;
    while (isBlank(static_cast<unsigned char>(*p)))
        p++;
    size_t n = strlen(p);
    while (n > 0 && isBlank(static_cast<unsigned char>(p[n - 1])))
        n--;
    // Source and target overlap when leading blanks are dropped, so memcpy would not do.
    memmove(text, p, n);
    text[n] = '\0';
}

int confMatchKeys(confKeyRow *rows, char *line, int allRequired)
{
    if (rows == nullptr || line == nullptr)
        return 0;
    // Clears the previous header's result. For keys A, B, C and the line "C A", C gets 0, A gets 1
    // and B stays -1, which fails only when allRequired is set.
    for (confKeyRow *r = rows; r->key != nullptr; r++)
        r->position = -1;
    char *cursor = line;
    int column = 0;
    char *word;
    while ((word = nextWordInto(&cursor, wordShared, wordSize)) != nullptr) {
        confKeyRow *r = rows;
        while (r->key != nullptr && !vemStrEqualNoCase(r->key, word))
            r++;
        // An unknown or repeated keyword rejects the header; positions assigned so far remain, so
        // they mean nothing after a 0.
        if (r->key == nullptr || r->position != -1)
            return 0;
        r->position = column++;
    }
    if (allRequired) {
        for (confKeyRow *r = rows; r->key != nullptr; r++) {
            if (r->position == -1)
                return 0;
        }
    }
    return 1;
}

int confReadKeyValues(confKeyRow *rows, char *line)
{
    if (rows == nullptr)
        return -1;
    // Old values go first, so a failed call leaves every value null.
    freeRowValues(rows);
    if (line == nullptr)
        return -1;
    int positioned = 0;
    for (confKeyRow *r = rows; r->key != nullptr; r++) {
        if (r->position >= 0)
            positioned++;
    }
    confCursor cursor{line};
    int column = 0;
    char *value;
    while ((value = confNextParenValue(&cursor)) != nullptr) {
        confKeyRow *r = rows;
        while (r->key != nullptr && r->position != column)
            r++;
        if (r->key == nullptr) {
            freeRowValues(rows);
            return -1;
        }
        // "-" stands for an empty value, which keeps it distinct from the null of an absent
        // column. The copy is needed because the next read reuses the buffer.
        r->value = vemStrdup_(strcmp(value, "-") == 0 ? "" : value);
        if (r->value == nullptr) {
            vemerrno = VEME_NO_MEM;
            freeRowValues(rows);
            return -1;
        }
        column++;
    }
    // Too few values. Too many were refused in the loop, where no row has that column.
    if (column != positioned) {
        freeRowValues(rows);
        return -1;
    }
    return 0;
}
}
