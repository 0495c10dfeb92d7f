// Line readers: logical lines from a stream, a text or the shared block buffer.
#include "base/runtime/lines.h"

#include <cstdlib>
#include <cstring>

#include "base/runtime/errors.h"
#include "base/runtime/words.h"

namespace
{

constexpr size_t kLineStart = 4352;
// Buffers up to this size are kept from one line to the next; a larger one (a single very long
// line) goes back to the heap when the next line starts.
constexpr size_t kLineKeep = 65536;
constexpr size_t kBlockBytes = 32768;

// The line and, for the stream reader, its raw copy: same length, grown together.
struct LineBuffers {
    char *line = nullptr;
    char *raw = nullptr;
    size_t cap = 0;
    size_t len = 0;
    bool wantRaw = false;

    void release()
    {
        free(line);
        free(raw);
        line = raw = nullptr;
        cap = len = 0;
    }
    bool start(bool withRaw)
    {
        if (line != nullptr && cap <= kLineKeep && (raw != nullptr) == withRaw) {
            len = 0;
            line[0] = '\0';
            if (raw != nullptr)
                raw[0] = '\0';
            return true;
        }
        release();
        wantRaw = withRaw;
        line = static_cast<char *>(calloc(kLineStart, 1));
        raw = withRaw ? static_cast<char *>(calloc(kLineStart, 1)) : nullptr;
        if (line == nullptr || (withRaw && raw == nullptr)) {
            release();
            qzerrno = QZE_NO_MEM;
            return false;
        }
        cap = kLineStart;
        return true;
    }
    static bool grow(char *&buf, size_t size)
    {
        auto *nb = static_cast<char *>(realloc(buf, size));
        if (nb == nullptr)
            return false;
        buf = nb;
        return true;
    }
    // False when the buffers are full and cannot grow: the line then ends there.
    bool store(int c)
    {
        if (len >= cap - 1) {
            // Doubling keeps a long line linear to read.
            const size_t next = cap * 2;
            if (!grow(line, next) || (wantRaw && !grow(raw, next)))
                return false;
            cap = next;
        }
        if (wantRaw)
            raw[len] = static_cast<char>(c);
        line[len] = isBlankChar_(c) ? ' ' : static_cast<char>(c);
        len++;
        return true;
    }
};

void countLine(int *lineNum)
{
    if (lineNum != nullptr)
        ++*lineNum;
}

// One logical line from next() (a byte 0..255, or -1 at the end of the input) into b.
// Returns the line, or NULL at the end of the input (b then released).
template <class Next> char *readLogical(Next next, int *lineNum, int confFormat, LineBuffers &b)
{
    bool inQuotes = false;
    bool atEnd = false;
    size_t stored = 0;
    for (;;) {
        int c = next();
        if (c < 0) {
            atEnd = true;
            break;
        }
        if (c == '\n') {
            countLine(lineNum);
            break;
        }
        if (c == '"') {
            inQuotes = !inQuotes;
        } else if (confFormat && c == '#' && !inQuotes) {
            // The comment runs to the end of the physical line.
            do {
                c = next();
            } while (c >= 0 && c != '\n');
            if (c < 0)
                atEnd = true;
            else
                countLine(lineNum);
            break;
        } else if (confFormat && c == '\\') {
            int n = next();
            if (n < 0) {
                atEnd = true;
                break;
            }
            if (n == '\n') {
                countLine(lineNum);
            } else if (!isBlankChar_(n)) {
                if (!b.store('\\'))
                    break;
                stored++;
            }
            c = n;
        }
        if (!b.store(c))
            break;
        stored++;
    }

    // Trailing spaces go; a line of spaces only keeps its first.
    size_t len = b.len;
    while (len > 1 && b.line[len - 1] == ' ')
        len--;
    if (atEnd && stored != 1 && len < 2) {
        b.release();
        return nullptr;
    }
    b.line[len] = '\0';
    if (b.wantRaw)
        b.raw[b.len] = '\0';
    return b.line;
}

bool hasNonSpace(const char *line)
{
    return line[strspn(line, " ")] != '\0';
}

// The shared block buffer of readBufferedByte_ and getNextLineBuffered_.
unsigned char gBlock[kBlockBytes];
size_t gBlockFill = 0;
size_t gBlockIndex = 0;

LineBuffers gExLine, gStrLine, gBufferedLine;

} // namespace

extern "C" {

void skipByteOrderMark_(FILE *stream)
{
    if (stream == nullptr || ftell(stream) != 0)
        return;
    unsigned char mark[3];
    if (fread(mark, 1, sizeof mark, stream) == sizeof mark && mark[0] == 0xEF && mark[1] == 0xBB &&
        mark[2] == 0xBF)
        return;
    clearerr(stream);
    fseek(stream, 0, SEEK_SET);
}

char *getNextLineEx_(FILE *stream, int *lineNum, int confFormat, char **rawLine, int wantRaw)
{
    qzerrno = 0;
    bool giveRaw = wantRaw != 0 && rawLine != nullptr;
    if (giveRaw)
        *rawLine = nullptr;
    if (stream == nullptr) {
        gExLine.release();
        return nullptr;
    }
    if (!gExLine.start(true))
        return nullptr;
    if (lineNum == nullptr || *lineNum <= 0)
        skipByteOrderMark_(stream);
    char *line = readLogical([stream] { return getc(stream); }, lineNum, confFormat, gExLine);
    if (line != nullptr && giveRaw)
        *rawLine = gExLine.raw;
    return line;
}

char *getNextLogicalLine_(FILE *stream, int *lineNum, int confFormat)
{
    return getNextLineEx_(stream, lineNum, confFormat, nullptr, 0);
}

char *getNextLineNumbered_(FILE *stream, int *lineNum, int confFormat)
{
    char *line;
    while ((line = getNextLogicalLine_(stream, lineNum, confFormat)) != nullptr)
        if (hasNonSpace(line))
            return line;
    return nullptr;
}

char *getNextLine_(FILE *stream, int confFormat)
{
    static int lineNum;
    return getNextLineNumbered_(stream, &lineNum, confFormat);
}

char *getNextLineFromStr_(char **cursor, int *lineNum, int confFormat)
{
    qzerrno = 0;
    if (cursor == nullptr || *cursor == nullptr) {
        gStrLine.release();
        return nullptr;
    }
    if (!gStrLine.start(false))
        return nullptr;
    auto next = [cursor]() -> int {
        auto c = static_cast<unsigned char>(**cursor);
        if (c == '\0')
            return -1;
        ++*cursor;
        return c == 0xFF ? -1 : c;
    };
    return readLogical(next, lineNum, confFormat, gStrLine);
}

char *getNextNonBlankLineFromStr_(char **cursor, int *lineNum, int confFormat)
{
    char *line;
    while ((line = getNextLineFromStr_(cursor, lineNum, confFormat)) != nullptr)
        if (hasNonSpace(line))
            return line;
    return nullptr;
}

int readBufferedByte_(FILE *stream)
{
    if (stream == nullptr)
        return -1;
    if (gBlockIndex >= gBlockFill) {
        // A stream that hit its end may have grown since: read again rather than trust the flag.
        clearerr(stream);
        gBlockFill = fread(gBlock, 1, sizeof gBlock, stream);
        gBlockIndex = 0;
        if (gBlockFill == 0)
            return -1;
    }
    return gBlock[gBlockIndex++];
}

char *getNextLineBuffered_(FILE *stream, int *lineNum, int confFormat)
{
    qzerrno = 0;
    if (stream == nullptr) {
        gBufferedLine.release();
        return nullptr;
    }
    if (!gBufferedLine.start(false))
        return nullptr;
    return readLogical([stream] { return readBufferedByte_(stream); }, lineNum, confFormat,
                       gBufferedLine);
}

} // extern "C"
