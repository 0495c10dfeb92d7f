// Event-line building and writing, and the field reader with its error texts.
#include "batch/events/evline_internal.h"

#include <cctype>
#include <charconv>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>

#include "base/runtime/util.h"
#include "base/runtime/words.h"
#include "batch/api/qzberr.h"
#include "batch/api/qzbutil.h"
#include "batch/events/evframe.h"
#include "batch/events/evplat.h"
#include "base/runtime/pathjoin.h"

namespace evline
{

namespace
{

// The white space "%d" skips, without a call per character.
inline bool blank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool breaksLine(const char *text)
{
    return strpbrk(text, "\r\n") != nullptr;
}

void appendErr(const char *fmt, ...) QZ_PRINTF(1, 2);
void appendErr(const char *fmt, ...)
{
    const size_t len = strnlen(eventErrText, sizeof eventErrText - 1);
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(eventErrText + len, sizeof eventErrText - len, fmt, ap);
    va_end(ap);
}

void vappendErr(const char *fmt, va_list ap)
{
    const size_t len = strnlen(eventErrText, sizeof eventErrText - 1);
    vsnprintf(eventErrText + len, sizeof eventErrText - len, fmt, ap);
}

// A digit's value; above 9 for any other character.
inline unsigned digitValue(char c)
{
    return static_cast<unsigned>(static_cast<unsigned char>(c)) - '0';
}

// Steps over a minus sign at t: whether there was one. A test the processor can guess, where
// an add of its outcome would make each field wait for the bytes before it.
inline bool takeMinus(const char *&t)
{
    if (*t == '-') [[unlikely]] {
        t++;
        return true;
    }
    return false;
}

// The digits at t added to v, t moved past them. The character at a text's end is never a
// digit (its NUL or its line end), so the digits need no bound of their own.
inline uint64_t addDigits(const char *&t, uint64_t v)
{
    for (unsigned d; (d = digitValue(*t)) <= 9; t++)
        v = v * 10 + d;
    return v;
}

// A decimal integer as "%d" takes it: white space, a sign, at least one digit; false when there
// is none or it does not fit in [lo, hi]. This reads any form the fast path below does not take:
// a plus sign, or more digits than it adds up. A value out of the field's range refuses its line
// (46) where "%d" would wrap it: the C library's wrap is undefined, a refusal is sound.
bool scanIntegerSlow(const char *&q, const char *end, int64_t lo, int64_t hi, int64_t &value)
{
    const char *s = q;
    while (s < end && blank(*s))
        s++;
    // from_chars takes a minus sign but no plus sign.
    if (s < end && *s == '+' && s + 1 < end && s[1] >= '0' && s[1] <= '9')
        s++;
    int64_t v = 0;
    const auto [stop, ec] = std::from_chars(s, end, v);
    if (ec != std::errc() || v < lo || v > hi)
        return false;
    value = v;
    q = stop;
    return true;
}

// Most fields are a few digits after one blank, perhaps with a minus sign: read in place. The
// character at end is never a digit (the text's NUL or its line end), so the digits need no
// bound of their own. Up to digits10 digits always fit T: no range to test.
template <typename T> inline bool scanInteger(const char *&q, const char *end, T &value)
{
    // One blank, the usual separator, is stepped over without a bound: the character at end is
    // no blank of it. A test, as for the sign.
    const char *t = q;
    if (*t == ' ') [[likely]]
        t++;
    const bool negative = takeMinus(t);
    const char *first = t;
    const uint64_t v = addDigits(t, 0);
    if (static_cast<size_t>(t - first) - 1 >= std::numeric_limits<T>::digits10) {
        int64_t wide = 0;
        if (!scanIntegerSlow(q, end, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                             wide))
            return false;
        value = static_cast<T>(wide);
        return true;
    }
    value = negative ? -static_cast<T>(v) : static_cast<T>(v);
    q = t;
    return true;
}

bool scanWord(const char *&q, const char *end, size_t max, std::string &value)
{
    const char *s = q;
    while (s < end && blank(*s))
        s++;
    const char *w = s;
    while (s < end && !blank(*s))
        s++;
    if (s == w || static_cast<size_t>(s - w) > max)
        return false;
    value.assign(w, static_cast<size_t>(s - w));
    q = s;
    return true;
}

// The C library's reading of a number in T's precision.
inline double libraryNumber(const char *s, char **stop, double *)
{
    return strtod(s, stop);
}
inline float libraryNumber(const char *s, char **stop, float *)
{
    return strtof(s, stop);
}

// Any form the fast paths below do not take, the way "%f" takes it into a T: rounded once.
template <typename T> bool scanRealSlow(const char *&q, const char *s, const char *end, T &value)
{
    while (s < end && blank(*s))
        s++;
    if (s >= end)
        return false;
    // The plain decimal form without a library call per character; a sign or any other form
    // goes to the C library.
    if (*s != '+') {
        const auto [stop, ec] = std::from_chars(s, end, value, std::chars_format::general);
        if (ec == std::errc() && stop != s && (stop >= end || (*stop != 'x' && *stop != 'X'))) {
            q = stop;
            return true;
        }
    }
    char *stop = nullptr;
    const T v = libraryNumber(s, &stop, static_cast<T *>(nullptr));
    if (stop == s || stop > end)
        return false;
    value = v;
    q = stop;
    return true;
}

// Powers of ten that T holds exactly, and the largest integer below which T holds every one.
template <typename T> struct ExactIn;
template <> struct ExactIn<double> {
    static constexpr double kTens[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    static constexpr uint64_t kMantissaMax = uint64_t{1} << 53;
};
template <> struct ExactIn<float> {
    static constexpr float kTens[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                      1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
    static constexpr uint64_t kMantissaMax = uint64_t{1} << 24;
};

// The fixed formats the writers use ("%4.4f" and the like): the digits make an integer that T
// holds exactly, and one division by a power of ten that T holds exactly rounds correctly. A
// float field is read as a float, never as a double narrowed: that would round twice and can
// land one step off. As for integers, the character at end stops the digits.
template <typename T> inline bool scanReal(const char *&q, const char *end, T &value)
{
    constexpr ptrdiff_t kMaxDecimals = std::size(ExactIn<T>::kTens) - 1;
    // Blanks as "%f" skips them: "%6.2f" pads with more than one.
    const char *s = q;
    while (*s == ' ')
        s++;
    const char *t = s;
    const bool negative = takeMinus(t);
    const char *first = t;
    uint64_t mantissa = addDigits(t, 0);
    ptrdiff_t digits = t - first;
    ptrdiff_t decimals = 0;
    if (*t == '.') {
        const char *f = ++t;
        mantissa = addDigits(t, mantissa);
        decimals = t - f;
        digits += decimals;
    }
    if (digits == 0 || digits > 15 || decimals > kMaxDecimals ||
        mantissa > ExactIn<T>::kMantissaMax || *t == '.' || *t == 'e' || *t == 'E' || *t == 'x' ||
        *t == 'X')
        return scanRealSlow(q, s, end, value);
    const T v = static_cast<T>(mantissa) / ExactIn<T>::kTens[decimals];
    value = negative ? -v : v;
    q = t;
    return true;
}

const char kEmpty[] = "";

// n bytes (between sizeof(Word) and twice that) as two copies of a Word that overlap in the
// middle.
template <typename Word> inline void copyOverlapping(char *to, const char *from, size_t n)
{
    Word head{};
    Word tail{};
    memcpy(&head, from, sizeof head);
    memcpy(&tail, from + n - sizeof tail, sizeof tail);
    memcpy(to, &head, sizeof head);
    memcpy(to + n - sizeof tail, &tail, sizeof tail);
}

// memcpy for the short texts of a record, without a call.
inline void copyBytes(char *to, const char *from, size_t n)
{
    if (n >= 8 && n <= 16) {
        copyOverlapping<uint64_t>(to, from, n);
    } else if (n >= 4 && n < 8) {
        copyOverlapping<uint32_t>(to, from, n);
    } else if (n > 0 && n < 4) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    } else if (n > 16) {
        memcpy(to, from, n);
    }
}

// The first double quote in [p, end), or end: texts are short, a loop beats a library call.
inline const char *quoteAt(const char *p, const char *end)
{
    while (p < end && *p != '"')
        p++;
    return p;
}

} // namespace

char *TextArena::copyInPlace(const char *s, size_t n)
{
    if (static_cast<size_t>(limit_ - next_) <= n)
        return nullptr;
    char *out = next_;
    copyBytes(out, s, n);
    out[n] = '\0';
    next_ += n + 1;
    return out;
}

void EventLine::addInt(int value)
{
    addFormat(" %d", value);
}

void EventLine::addInt64(int64_t value)
{
    addFormat(" %" PRId64, value);
}

void EventLine::addFormat(const char *fmt, ...)
{
    char buf[128];
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= sizeof buf)
        bad_ = true;
    else
        text_.append(buf, static_cast<size_t>(n));
}

void EventLine::addQuoted(const char *text)
{
    if (text == nullptr)
        text = kEmpty;
    if (breaksLine(text))
        bad_ = true;
    text_ += " \"";
    for (const char *p = text; *p != '\0'; p++) {
        if (*p == '"')
            text_ += '"';
        text_ += *p;
    }
    text_ += '"';
}

void EventLine::addQuotedFlat(const char *text)
{
    std::string flat = text != nullptr ? text : "";
    std::erase_if(flat, [](char c) { return c == '\n' || c == '\r'; });
    addQuoted(flat.c_str());
}

void EventLine::addWord(const char *word)
{
    if (word == nullptr || word[0] == '\0' || strpbrk(word, " \t\r\n\v\f") != nullptr)
        bad_ = true;
    text_ += ' ';
    text_ += word != nullptr ? word : "";
}

void EventLine::addPairs(const valuePairList *list)
{
    const int count = list != nullptr && list->count > 0 ? list->count : 0;
    addInt(count);
    for (int i = 0; i < count; i++) {
        addInt(list->ids[i]);
        addQuoted(list->values[i]);
    }
}

int writeLine(FILE *file, const std::string &line)
{
    if (file == nullptr)
        return 54;
    // What the stream held before is out first, so that a failure below is this line's.
    if (fflush(file) != 0) {
        clearerr(file);
        return 54;
    }
    const int64_t before = streamFileSize(file);
    if (fwrite(line.data(), 1, line.size(), file) == line.size() && fflush(file) == 0)
        return 0;
    clearerr(file);
    if (before >= 0)
        streamCutBack(file, before);
    clearerr(file);
    return 54;
}

namespace
{

const char *knownStart;
const char *knownEnd;

} // namespace

KnownLineScope::KnownLineScope(const char *start, size_t len)
{
    knownStart = start;
    knownEnd = start + len;
}

KnownLineScope::~KnownLineScope()
{
    knownStart = knownEnd = nullptr;
}

FieldReader::FieldReader(const char *fields)
{
    // Columns count from the line being read; a text given on its own counts from itself.
    const char *line = eventCurLine;
    if (fields == nullptr) {
        base_ = p_ = end_ = nullptr;
        return;
    }
    const auto lineAt = reinterpret_cast<uintptr_t>(line);
    const auto fieldsAt = reinterpret_cast<uintptr_t>(fields);
    base_ = line != nullptr && lineAt <= fieldsAt && fieldsAt - lineAt < (1u << 30) ? line : fields;
    p_ = fields;
    const auto knownAt = reinterpret_cast<uintptr_t>(knownStart);
    end_ = knownStart != nullptr && knownAt <= fieldsAt &&
                   fieldsAt <= reinterpret_cast<uintptr_t>(knownEnd)
               ? knownEnd
               : fields + strlen(fields);
    // A line of a CRLF file ends before its carriage return.
    while (end_ > p_ && (end_[-1] == '\r' || end_[-1] == '\n'))
        end_--;
}

FieldReader::~FieldReader() = default;

void FieldReader::stepSeparator()
{
    if (p_ < end_)
        p_++;
}

void FieldReader::failNums(int pos, const char *tailFmt, va_list ap)
{
    appendErr(" offset[%d:%d]", p_ != nullptr ? column() : 1, pos);
    vappendErr(tailFmt, ap);
}

// Converts the targets in turn from the read point: the number converted, and the read point
// moved past them (with its separator) only when all did. Built into each reader of a group, as
// a call of its own costs as much as the usual short number.
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline int
FieldReader::scanInline(std::initializer_list<Num> targets, int *converted)
{
    const char *q = p_;
    if (q == nullptr) {
        *converted = 0;
        return QZBE_EVENT_FORMAT;
    }
    for (const Num &t : targets) {
        bool ok = false;
        // Most targets are ints: they are tried before the others.
        if (t.kind == Num::Int) {
            ok = scanInteger(q, end_, *static_cast<int *>(t.to));
        } else if (t.kind == Num::Double) {
            ok = scanReal(q, end_, *static_cast<double *>(t.to));
        } else if (t.kind == Num::Int64) {
            ok = scanInteger(q, end_, *static_cast<int64_t *>(t.to));
        } else if (t.kind == Num::Float) {
            ok = scanReal(q, end_, *static_cast<float *>(t.to));
        } else {
            ok = scanWord(q, end_, t.max, *static_cast<std::string *>(t.to));
        }
        if (!ok) {
            *converted = static_cast<int>(&t - targets.begin());
            return QZBE_EVENT_FORMAT;
        }
    }
    *converted = static_cast<int>(targets.size());
    p_ = q;
    stepSeparator();
    return 0;
}

int FieldReader::scan(std::initializer_list<Num> targets, int *converted)
{
    return scanInline(targets, converted);
}

int FieldReader::group(std::initializer_list<Num> targets, int *converted)
{
    // A lone int, the most usual group, is read before anything else is set up.
    if (const Num &first = *targets.begin();
        targets.size() == 1 && first.kind == Num::Int && p_ != nullptr) {
        const char *q = p_;
        if (scanInteger(q, end_, *static_cast<int *>(first.to))) {
            p_ = q < end_ ? q + 1 : q;
            *converted = 1;
            return 0;
        }
    }
    return scan(targets, converted);
}

int FieldReader::failGroup(int pos, const char *tailFmt, ...)
{
    va_list ap;
    va_start(ap, tailFmt);
    failNums(pos, tailFmt, ap);
    va_end(ap);
    return QZBE_EVENT_FORMAT;
}

#if !defined(__GNUC__) || defined(__clang__)
int FieldReader::nums(std::initializer_list<Num> targets, const char *tailFmt, ...)
{
    int converted = 0;
    if (group(targets, &converted) == 0)
        return 0;
    va_list ap;
    va_start(ap, tailFmt);
    failNums(converted + 1, tailFmt, ap);
    va_end(ap);
    return QZBE_EVENT_FORMAT;
}
#endif

bool FieldReader::numsQuiet(std::initializer_list<Num> targets)
{
    int converted = 0;
    return scanInline(targets, &converted) == 0;
}

int FieldReader::leadingInt(int *out, const char *tailFmt, ...)
{
    int consumed = 0;
    if (p_ == nullptr || p_ >= end_ || getLeadingInt(p_, out, &consumed) != 0 ||
        p_ + consumed >= end_) {
        va_list ap;
        va_start(ap, tailFmt);
        failNums(1, tailFmt, ap);
        va_end(ap);
        return QZBE_EVENT_FORMAT;
    }
    p_ += consumed;
    stepSeparator();
    return 0;
}

int FieldReader::failHere(const char *tailFmt, ...)
{
    va_list ap;
    va_start(ap, tailFmt);
    failNums(1, tailFmt, ap);
    va_end(ap);
    return QZBE_EVENT_FORMAT;
}

bool FieldReader::fits(int count, size_t minItem) const
{
    // A short list is read item by item, so that a missing one is reported as itself.
    if (count <= kSmallCount)
        return true;
    return static_cast<uint64_t>(count) * minItem <= static_cast<uint64_t>(left()) + 1;
}

int FieldReader::quoted(const char **value, size_t *len, const char *name, int index,
                        const char **after, bool endTest)
{
    // The field's label is only formed for a complaint.
    auto label = [&]() {
        std::string l = name;
        if (index >= 0) {
            l += '[';
            l += std::to_string(index);
            l += ']';
        }
        return l;
    };
    if (p_ == nullptr) {
        appendErr(": %s", label().c_str());
        return QZBE_EVENT_FORMAT;
    }
    if (atEnd() && endTest) {
        appendErr(" offset[%d:1]: %s", static_cast<int>(p_ - base_), label().c_str());
        return QZBE_EVENT_FORMAT;
    }
    // The first quoted text from the read point, a doubled quote read as one, as
    // getQuotedField_ reads it; a text without doubled quotes is taken where it stands.
    const char *s = quoteAt(p_, end_);
    s = s < end_ ? s + 1 : end_;
    const char *close = quoteAt(s, end_);
    if (close == end_) {
        appendErr(" offset[%d:1]: %s", column(), label().c_str());
        return QZBE_EVENT_FORMAT;
    }
    if (close + 1 >= end_ || close[1] != '"') {
        *value = s;
        *len = static_cast<size_t>(close - s);
        *after = close + 1;
        return 0;
    }
    // One work buffer serves every reader in turn; readers run one at a time.
    static std::string work;
    work.clear();
    for (;;) {
        work.append(s, static_cast<size_t>(close - s));
        if (close + 1 >= end_ || close[1] != '"')
            break;
        work += '"';
        s = close + 2;
        close = quoteAt(s, end_);
        if (close == end_) {
            appendErr(" offset[%d:1]: %s", column(), label().c_str());
            return QZBE_EVENT_FORMAT;
        }
    }
    *value = work.data();
    *len = work.size();
    *after = close + 1;
    return 0;
}

// The usual text, quoted without a doubled quote inside, where it stands: false for any other
// (quoted then reads it or says what is wrong).
inline bool FieldReader::plainQuoted(const char **value, size_t *len, const char **after) const
{
    if (p_ == nullptr || p_ >= end_)
        return false;
    const char *s = quoteAt(p_, end_);
    if (s == end_)
        return false;
    const char *close = quoteAt(++s, end_);
    if (close == end_ || (close + 1 < end_ && close[1] == '"'))
        return false;
    *value = s;
    *len = static_cast<size_t>(close - s);
    *after = close + 1;
    return true;
}

// The text [value, value + len) into *out, the read point moved past its closing quote.
int FieldReader::storeText(char **out, const char *value, size_t len, const char *after)
{
    char *copy = newText(value, len);
    if (copy == nullptr)
        return 55;
    releaseText(*out);
    *out = copy;
    p_ = after;
    stepSeparator();
    return 0;
}

// Any text but the usual one, apart so that the usual one needs no frame of its own.
int FieldReader::textQuoted(char **out, const char *name, int index, bool endTest)
{
    const char *value = nullptr;
    size_t len = 0;
    const char *after = nullptr;
    if (int rc = quoted(&value, &len, name, index, &after, endTest); rc != 0)
        return rc;
    return storeText(out, value, len, after);
}

int FieldReader::textAt(char **out, const char *name, int index, bool endTest)
{
    // The usual text, with the read point at its opening quote and no doubled quote inside,
    // goes straight into the active arena; any other, and every complaint, is textQuoted's.
    const char *s = p_;
    if (s != nullptr && s < end_ && *s == '"') {
        const char *close = quoteAt(++s, end_);
        if (close < end_ && (close + 1 == end_ || close[1] != '"')) {
            const size_t len = static_cast<size_t>(close - s);
            char *copy = activeArena != nullptr ? activeArena->copyInPlace(s, len) : nullptr;
            if (copy == nullptr && (copy = newText(s, len)) == nullptr)
                return 55;
            if (*out != nullptr)
                releaseText(*out);
            *out = copy;
            p_ = close + 1 < end_ ? close + 2 : close + 1;
            return 0;
        }
    }
    const char *value = nullptr;
    size_t len = 0;
    const char *after = nullptr;
    if (!plainQuoted(&value, &len, &after))
        return textQuoted(out, name, index, endTest);
    return storeText(out, value, len, after);
}

int FieldReader::fixed(char *out, size_t size, size_t minLen, const char *name)
{
    const char *value = nullptr;
    size_t len = 0;
    const char *after = nullptr;
    if (!plainQuoted(&value, &len, &after)) {
        if (int rc = quoted(&value, &len, name, -1, &after); rc != 0)
            return rc;
    }
    if (len >= size || len < minLen) {
        appendErr(" offset[%d:1]: %s", static_cast<int>(after - base_) + 2, name);
        return QZBE_EVENT_FORMAT;
    }
    copyBytes(out, value, len);
    out[len] = '\0';
    p_ = after;
    stepSeparator();
    return 0;
}

int readIdx(FieldReader &r, int *idx)
{
    return versionAbove(3.0) ? r.nums({idx}, ": idx") : 0;
}

namespace
{

// One raw line of fp with its newline, by its true length, into line: true, or false at the end
// of the input (line then holds what there was of an unfinished last line).
#if defined(_WIN32)
bool rawLine(FILE *fp, LineBuffer &line)
{
    // fgets gives no length: the buffer is filled with a non-zero byte first, so that the last
    // NUL in it is the one fgets put after the text, whatever NULs the text holds.
    char chunk[4096];
    line.len = 0;
    for (;;) {
        memset(chunk, 1, sizeof chunk);
        if (fgets(chunk, sizeof chunk, fp) == nullptr)
            return false;
        size_t n = sizeof chunk - 1;
        while (n > 0 && chunk[n] != '\0')
            n--;
        if (line.len + n + 1 > line.cap) {
            const size_t cap = (line.len + n + 1) * 2;
            auto *grown = static_cast<char *>(realloc(line.data, cap));
            if (grown == nullptr)
                throw std::bad_alloc();
            line.data = grown;
            line.cap = cap;
        }
        memcpy(line.data + line.len, chunk, n);
        line.len += n;
        line.data[line.len] = '\0';
        if (n > 0 && chunk[n - 1] == '\n')
            return true;
    }
}
#else
bool rawLine(FILE *fp, LineBuffer &line)
{
    // The buffer is kept between calls: most lines then cost no allocation.
    errno = 0;
    const ssize_t n = getline(&line.data, &line.cap, fp);
    if (n < 0) {
        line.len = 0;
        if (errno == ENOMEM)
            throw std::bad_alloc();
        return false;
    }
    line.len = static_cast<size_t>(n);
    return true;
}
#endif

} // namespace

LineBuffer::~LineBuffer()
{
    free(data);
}

int readEventLine(FILE *fp, LineBuffer &line)
{
    try {
        for (;;) {
            rawLine(fp, line);
            if (line.len == 0 || line.data[line.len - 1] != '\n') {
                // An unfinished last line is left for when its writer has ended it, and the
                // stream's end is forgotten, so that what is appended later is read.
                // A seek (by nothing at the end) also drops what the stream knew of the end:
                // clearing the flag alone is not enough for every C library.
                if (streamSeekBy(fp, -static_cast<int64_t>(line.len)) == 0 || line.len == 0) {
                    clearerr(fp);
                    line.len = 0;
                    return LINE_END;
                }
                // A pipe: its end is final, and the line is taken as it stands.
            }
            if (memchr(line.data, '\0', line.len) != nullptr)
                return LINE_BAD;
            size_t len = line.len;
            while (len > 0 && (line.data[len - 1] == '\n' || line.data[len - 1] == '\r' ||
                               line.data[len - 1] == ' ' || line.data[len - 1] == '\t'))
                len--;
            line.len = len;
            line.data[len] = '\0';
            if (len > 0)
                return LINE_READ;
        }
    } catch (const std::bad_alloc &) {
        return LINE_NO_MEMORY;
    }
}

int readEventLine(FILE *fp, std::string &line)
{
    static LineBuffer buf;
    const int got = readEventLine(fp, buf);
    try {
        // A bad line is kept too: its readers say where its NUL stands.
        line.assign(buf.c_str(), got == LINE_READ || got == LINE_BAD ? buf.len : 0);
    } catch (const std::bad_alloc &) {
        return LINE_NO_MEMORY;
    }
    return got;
}

int lineError(int got)
{
    if (got == LINE_BAD) {
        memset(eventErrText, 0, sizeof eventErrText);
        return QZBE_EVENT_FORMAT;
    }
    return got == LINE_NO_MEMORY ? QZBE_NO_MEM : QZBE_EOF;
}

std::string eventDirOf(const char *path)
{
    // The folder the log's name was joined to, before the separator the join put there.
    const std::string p = path;
    for (size_t at = p.rfind("qzb.events"); at != std::string::npos && at > 0;
         at = p.rfind("qzb.events", at - 1))
        if (p[at - 1] == '/' || p[at - 1] == QZ_PATH_SEP[0])
            return p.substr(0, at - 1);
    return ".";
}

namespace
{

// Every arena, so that a text can be told apart from a heap one. Slots are few and fixed.
constexpr int kMaxArenas = 16;
TextArena *gArenas[kMaxArenas];
int gArenaCount;

constexpr size_t kBlockSize = 64 * 1024;

} // namespace

TextArena::TextArena()
{
    if (gArenaCount < kMaxArenas)
        gArenas[gArenaCount++] = this;
}

TextArena::~TextArena()
{
    for (int i = 0; i < gArenaCount; i++)
        if (gArenas[i] == this) {
            gArenas[i] = gArenas[--gArenaCount];
            break;
        }
    if (activeArena == this)
        activeArena = nullptr;
    if (lastTextOwner == this)
        lastTextOwner = nullptr;
    for (int i = 0; i < count_; i++)
        free(blocks_[i].data);
}

char *TextArena::copy(const char *s, size_t n)
{
    if (static_cast<size_t>(limit_ - next_) <= n && !grow(n))
        return nullptr;
    return copyInPlace(s, n);
}

bool TextArena::grow(size_t n)
{
    // A text that does not fit the arena's blocks comes from the heap, as any other.
    if (count_ == kMaxBlocks)
        return false;
    const size_t size = n + 1 > kBlockSize ? n + 1 : kBlockSize;
    auto *data = static_cast<char *>(malloc(size));
    if (data == nullptr)
        return false;
    blocks_[count_++] = {data, size};
    next_ = data;
    limit_ = data + size;
    return true;
}

void *TextArena::zeroed(size_t n)
{
    constexpr uintptr_t kAlign = alignof(std::max_align_t);
    const auto alignedNext = [this] {
        return reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(next_) + kAlign - 1) &
                                        ~(kAlign - 1));
    };
    char *at = next_ != nullptr ? alignedNext() : nullptr;
    if (at == nullptr || at > limit_ || static_cast<size_t>(limit_ - at) < n) {
        // A new block starts aligned (it comes from malloc).
        if (n > SIZE_MAX - kAlign || !grow(n + kAlign))
            return nullptr;
        at = alignedNext();
    }
    memset(at, 0, n);
    next_ = at + n;
    return at;
}

void TextArena::reset()
{
    // One block as large as the last record needed serves the next, up to kKeptMax: a rare
    // record of long (expanded) lists leaves no more than that in the slot for good.
    if (count_ > 1 || (count_ == 1 && blocks_[0].size > kKeptMax)) {
        size_t total = 0;
        for (int i = 0; i < count_; i++) {
            total += blocks_[i].size;
            free(blocks_[i].data);
        }
        count_ = 0;
        total = total < kKeptMax ? total : kKeptMax;
        if (auto *data = static_cast<char *>(malloc(total)); data != nullptr)
            blocks_[count_++] = {data, total};
    }
    next_ = count_ > 0 ? blocks_[0].data : nullptr;
    limit_ = count_ > 0 ? blocks_[0].data + blocks_[0].size : nullptr;
}

ArenaScope::ArenaScope(TextArena &arena) : saved_(activeArena)
{
    activeArena = &arena;
}

ArenaScope::~ArenaScope()
{
    activeArena = saved_;
}

TextArena *activeArena;

char *newText(const char *s, size_t n)
{
    if (activeArena != nullptr) {
        if (char *t = activeArena->copy(s, n); t != nullptr)
            return t;
    }
    auto *t = static_cast<char *>(malloc(n + 1));
    if (t != nullptr) {
        memcpy(t, s, n);
        t[n] = '\0';
    }
    return t;
}

void *newBlock(size_t n)
{
    if (n == 0)
        n = 1;
    if (activeArena != nullptr) {
        if (void *p = activeArena->zeroed(n); p != nullptr)
            return p;
    }
    return calloc(1, n);
}

TextArena *lastTextOwner;

void releaseOtherText(char *p)
{
    for (int i = 0; i < gArenaCount; i++)
        if (gArenas[i]->owns(p)) {
            lastTextOwner = gArenas[i];
            return;
        }
    free(p);
}

int setText(char **to, const char *text)
{
    if (text == nullptr)
        text = "";
    char *copy = newText(text, strlen(text));
    if (copy == nullptr)
        return 55;
    releaseText(*to);
    *to = copy;
    return 0;
}

int defaultEmpty(std::span<char **const> texts)
{
    for (char **t : texts)
        if (*t == nullptr && (*t = newText("", 0)) == nullptr)
            return 55;
    return 0;
}

} // namespace evline
