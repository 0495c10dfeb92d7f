/* Building an event-log line in memory and appending it to a file in one write, and reading
 * the fields of a line with the error texts that say where it went wrong. */
#ifndef QZ_BATCH_EVENTS_EVLINE_INTERNAL_H
#define QZ_BATCH_EVENTS_EVLINE_INTERNAL_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <span>
#include <new>
#include <string>

#include "base/port/api.h"

struct valuePairList;

namespace evline
{

/* One line as it is built; every add puts the separating blank first. A text holding a
 * carriage return or line feed would split the record, so it is refused and marks the line
 * bad; the writer then writes nothing. */
class EventLine
{
  public:
    void addInt(int value);
    void addInt64(int64_t value);
    /* A time or period that the line carries as 32 bits: its low 32 bits, signed (after 2038
     * a negative number). */
    void addLow32(int64_t value) { addInt(static_cast<int>(static_cast<uint32_t>(value))); }
    void addFormat(const char *fmt, ...) QZ_PRINTF(2, 3);
    void addQuoted(const char *text);
    /* The text without its line breaks, for the fields that are written flattened. */
    void addQuotedFlat(const char *text);
    void addPairs(const valuePairList *list);
    /* An unquoted word: refused when empty or holding a blank. */
    void addWord(const char *word);
    void addRaw(const char *text) { text_ += text; }
    void end() { text_ += '\n'; }
    /* Marks the line as one that must not be written. */
    void refuse() { bad_ = true; }
    bool bad() const { return bad_; }
    const std::string &text() const { return text_; }

  private:
    std::string text_;
    bool bad_ = false;
};

/* Appends the line to the file in one write and flushes it: 0, or 54 when it fails, the file
 * then cut back to where it ended before. */
int writeLine(FILE *file, const std::string &line);

/* Thrown by a builder whose list does not match its count. */
struct OccupyMismatch {
};

/* Runs a field writer body that builds into line and writes it: 0, 35 for a field that would
 * break the line, 50 for a list that does not match its count, 54 for a failed write, 55 when
 * memory runs out. Nothing is written unless the whole line is. */
template <typename Build> int buildAndWrite(FILE *file, Build build)
{
    try {
        EventLine line;
        build(line);
        if (line.bad())
            return 35;
        return writeLine(file, line.text());
    } catch (const std::bad_alloc &) {
        return 55;
    } catch (const OccupyMismatch &) {
        return 50;
    }
}

/* A host list: the count and the names, grouped as compressHostList groups them. */
void addHostList(EventLine &l, int count, char **names);

/* A field writer over a builder: 35 for a missing part, else as buildAndWrite. */
template <typename Part, typename Build> int writePart(FILE *file, const Part *p, Build build)
{
    if (p == nullptr)
        return 35;
    return buildAndWrite(file, [&](EventLine &l) { build(l, p); });
}

/* A target of a group: int, 64-bit, float, double, or a word (a run of non-blanks of at most
 * kWordMax characters, as host names are written unquoted, or of at most max by wordUpTo).
 * Numbers read as "%d", "%ld" and "%f" read them, with two differences kept on purpose: a value
 * out of an int's (or 64-bit) range refuses the line (46) where the C library would wrap it
 * (undefined there); a float is rounded once from its text, as strtof does. */
constexpr size_t kWordMax = 63;
struct Num {
    enum Kind { Int, Int64, Float, Double, Word } kind;
    void *to;
    size_t max = kWordMax;
    Num(int *p) : kind(Int), to(p) {}
    Num(int64_t *p) : kind(Int64), to(p) {}
    Num(float *p) : kind(Float), to(p) {}
    Num(double *p) : kind(Double), to(p) {}
    Num(std::string *p) : kind(Word), to(p) {}
};
/* A word of at most max characters; a longer one does not convert. */
inline Num wordUpTo(std::string *p, size_t max)
{
    Num n(p);
    n.max = max;
    return n;
}

/* The read point in the fields of a line. Every read returns 0 or a batch error number; a
 * failed read appends to eventErrText. Columns count from eventCurLine. */
class FieldReader
{
  public:
    explicit FieldReader(const char *fields);
    ~FieldReader();
    FieldReader(const FieldReader &) = delete;
    FieldReader &operator=(const FieldReader &) = delete;

    bool atEnd() const { return p_ >= end_; }
    /* A group of numbers; on failure "%s offset[col:pos]" and the tail (printf form). */
#if defined(__GNUC__) && !defined(__clang__)
    /* Built into the caller, which then makes a plain call for the group and a formatted one
     * only for a complaint: readers read a group for every few fields. */
    __attribute__((always_inline)) int nums(std::initializer_list<Num> targets,
                                            const char *tailFmt, ...) QZ_PRINTF(3, 4)
    {
        int converted = 0;
        if (group(targets, &converted) == 0)
            return 0;
        return failGroup(converted + 1, tailFmt, __builtin_va_arg_pack());
    }
#else
    int nums(std::initializer_list<Num> targets, const char *tailFmt, ...) QZ_PRINTF(3, 4);
#endif
    /* The same without a complaint: true when every target converted. */
    bool numsQuiet(std::initializer_list<Num> targets);
    /* The targets in turn: 0 when all converted (the read point then moves past them), else
     * 46 with *converted telling how many did; nothing is appended. */
    int scan(std::initializer_list<Num> targets, int *converted);
    /* A quoted text into a heap copy that replaces *out (the old one freed). */
    int text(char **out, const char *name) { return textAt(out, name, -1); }
    /* The same, the field named "name[index]". Without endTest a field missing at the end of
     * the line is reported as one without its quotes, at the read point's column. */
    int textAt(char **out, const char *name, int index, bool endTest = true);
    /* A quoted text into a fixed array of size bytes, at least minLen characters long. */
    int fixed(char *out, size_t size, size_t minLen, const char *name);
    /* A number by getLeadingInt; on failure the tail as for nums. */
    int leadingInt(int *out, const char *tailFmt, ...) QZ_PRINTF(3, 4);
    /* Characters left on the line from the read point. */
    size_t left() const { return static_cast<size_t>(end_ - p_); }
    /* A count of items that each take at least minItem characters: false when the rest of the
     * line cannot hold them; counts up to kSmallCount always fit. */
    static constexpr int kSmallCount = 256;
    bool fits(int count, size_t minItem) const;
    /* 46 with " offset[col:1]" and the tail appended for the read point. */
    int failHere(const char *tailFmt, ...) QZ_PRINTF(2, 3);

  private:
    int column() const { return static_cast<int>(p_ - base_) + 1; }
    /* The targets in turn, as scan does. */
    int group(std::initializer_list<Num> targets, int *converted);
    /* 46 with " offset[col:pos]" and the tail appended. */
    int failGroup(int pos, const char *tailFmt, ...) QZ_PRINTF(3, 4);
    void stepSeparator();
    int scanInline(std::initializer_list<Num> targets, int *converted);
    /* The text is not NUL-terminated: *len gives its length. */
    int quoted(const char **value, size_t *len, const char *name, int index, const char **after,
               bool endTest = true);
    bool plainQuoted(const char **value, size_t *len, const char **after) const;
    int storeText(char **out, const char *value, size_t len, const char *after);
    int textQuoted(char **out, const char *name, int index, bool endTest);
    void failNums(int pos, const char *tailFmt, va_list ap);

    const char *base_;
    const char *p_;
    const char *end_;
};

/* The array index of lines above 3.0; older lines have none (0). */
int readIdx(FieldReader &r, int *idx);

/* What readEventLine gives. */
enum { LINE_NO_MEMORY = -1, LINE_END = 0, LINE_READ = 1, LINE_BAD = 2 };
/* The next line of fp that is not blank, without its line end and trailing blanks, read by
 * its true length: LINE_READ; LINE_BAD for a line holding a NUL (the next call reads the line
 * after it); LINE_END at the end of the file, where a last line without its newline is left
 * unread until it is complete and the end is forgotten, so that a later call sees what was
 * appended; LINE_NO_MEMORY. */
int readEventLine(FILE *fp, std::string &line);
/* A line read into a buffer that serves again for the next: no copy of each line. */
struct LineBuffer {
    char *data = nullptr;
    size_t cap = 0;
    size_t len = 0;
    LineBuffer() = default;
    ~LineBuffer();
    LineBuffer(const LineBuffer &) = delete;
    LineBuffer &operator=(const LineBuffer &) = delete;
    const char *c_str() const { return data != nullptr ? data : ""; }
    size_t size() const { return len; }
};
/* The same into line; its text is NUL-terminated after a LINE_READ. */
int readEventLine(FILE *fp, LineBuffer &line);
/* The batch error number of what readEventLine gave instead of a line: 46 for a bad line (a
 * crash leaves NULs; eventErrText is cleared), 55, or 47 at the end. */
int lineError(int got);
/* The event directory of a log file's path: the text before "/qzb.events". */
std::string eventDirOf(const char *path);

/* The texts of a record that a reader keeps in its own slot, in one block per slot rather than
 * an allocation each; the block serves again for the slot's next record. */
class TextArena
{
  public:
    TextArena();
    ~TextArena();
    TextArena(const TextArena &) = delete;
    TextArena &operator=(const TextArena &) = delete;
    /* A copy of the n characters at s, NUL-terminated: NULL when memory runs out. */
    char *copy(const char *s, size_t n);
    /* The same while the last block has room, else NULL. */
    inline char *copyInPlace(const char *s, size_t n);
    /* n zeroed bytes aligned for any array of a record: NULL when memory runs out. */
    void *zeroed(size_t n);
    /* The arena's first block, the one that holds every text of a usual record: [*lo, *hi),
     * empty when there is none. */
    void firstBlock(const char **lo, const char **hi) const
    {
        *lo = count_ > 0 ? blocks_[0].data : nullptr;
        *hi = count_ > 0 ? blocks_[0].data + blocks_[0].size : nullptr;
    }
    bool owns(const void *p) const
    {
        const auto *c = static_cast<const char *>(p);
        for (int i = 0; i < count_; i++)
            if (c >= blocks_[i].data && c < blocks_[i].data + blocks_[i].size)
                return true;
        return false;
    }
    /* Forgets every text: the record that held them is gone. */
    void reset();
    /* Most bytes reset keeps for the next record. */
    static constexpr size_t kKeptMax = size_t{1} << 20;

  private:
    struct Block {
        char *data;
        size_t size;
    };
    static constexpr int kMaxBlocks = 32;
    /* A new block for a text of n characters: false when there can be none. */
    bool grow(size_t n);
    Block blocks_[kMaxBlocks] = {};
    int count_ = 0;
    char *next_ = nullptr; /* the free part of the last block */
    char *limit_ = nullptr;
};
/* While it lives, the texts that readers store go to arena. */
class ArenaScope
{
  public:
    explicit ArenaScope(TextArena &arena);
    ~ArenaScope();
    ArenaScope(const ArenaScope &) = delete;
    ArenaScope &operator=(const ArenaScope &) = delete;

  private:
    TextArena *saved_;
};
/* While it lives, a reader of fields that lie in the line [start, start + len) takes the line's
 * end from it rather than measuring the text: the line reader knows where its line ends. */
class KnownLineScope
{
  public:
    KnownLineScope(const char *start, size_t len);
    ~KnownLineScope();
    KnownLineScope(const KnownLineScope &) = delete;
    KnownLineScope &operator=(const KnownLineScope &) = delete;
};

/* The arena that readers store texts in while an ArenaScope lives, or NULL. */
extern TextArena *activeArena;
/* A new text of the n characters at s: from the active arena, else from the heap. */
char *newText(const char *s, size_t n);
/* The arena that owned the text released last: a record's texts come from one arena. */
extern TextArena *lastTextOwner;
/* releaseText for a text that lastTextOwner does not own. */
void releaseOtherText(char *p);
/* Releases a text that a reader stored: heap texts are freed, an arena's are left to it. */
inline void releaseText(char *p)
{
    if (p != nullptr && (lastTextOwner == nullptr || !lastTextOwner->owns(p)))
        releaseOtherText(p);
}

/* n zeroed bytes for an array of a record: from the active arena, else from the heap. */
void *newBlock(size_t n);
/* Releases what newBlock gave: a heap block is freed, an arena's is left to it. */
inline void releaseBlock(void *p)
{
    releaseText(static_cast<char *>(p));
}

/* A heap copy of text (empty for NULL) into *to, the old value freed: 0 or 55. */
int setText(char **to, const char *text);
/* Fills every still-NULL text of the list with an empty heap text: 0 or 55. */
int defaultEmpty(std::span<char **const> texts);

} // namespace evline

#endif
