// The header of an event line: reading it into the record and the reading state.
#include "batch/events/eventrec.h"

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/runtime/words.h"
#include "batch/api/qzberr.h"

namespace
{

// A time as the header carries it: white space, a sign and digits, 64 bits wide.
bool scanTime(const char *&p, int64_t &value)
{
    const char *s = p;
    while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
        s++;
    // The usual time, a few digits, is read in place.
    {
        const char *t = s + (*s == '-' ? 1 : 0);
        const char *first = t;
        uint64_t v = 0;
        while (*t >= '0' && *t <= '9')
            v = v * 10 + static_cast<unsigned>(*t++ - '0');
        if (t > first && t - first <= 18) {
            value = *s == '-' ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
            p = t;
            return true;
        }
    }
    if (*s == '+' && s[1] >= '0' && s[1] <= '9')
        s++;
    const auto [stop, ec] = std::from_chars(s, s + strnlen(s, 64), value);
    if (ec != std::errc())
        return false;
    p = stop;
    return true;
}

// "<type name> <time>" of the last header read as far as its time: a name, a blank and a
// 64-bit time with its sign.
char gFormed[EVENT_TYPE_NAME_MAX + 1 + 24];
const char *gFormedText = "";

// The first double quote at or after p, or nullptr: the texts are short, a loop beats a call.
const char *quoteFrom(const char *p)
{
    while (*p != '"' && *p != '\0')
        p++;
    return *p == '"' ? p : nullptr;
}

// A text with a doubled quote, from its opening quote's next character, into work: the position
// past its closing quote, or nullptr. Apart from quotedAt, which then stays small.
[[gnu::noinline]] const char *doubledAt(const char *p, std::string &work, std::string_view &out)
{
    work.clear();
    for (;;) {
        const char *q = quoteFrom(p);
        if (q == nullptr)
            return nullptr;
        work.append(p, static_cast<size_t>(q - p));
        if (q[1] != '"') {
            out = work;
            return q + 1;
        }
        work += '"';
        p = q + 2;
    }
}

// The first quoted text at or after p into out, a doubled quote read as one (as
// getQuotedField_ reads it, into work): the position past its closing quote, or nullptr.
const char *quotedAt(const char *p, std::string &work, std::string_view &out)
{
    p = quoteFrom(p);
    if (p == nullptr)
        return nullptr;
    // The usual text has no doubled quote: it is taken where it stands.
    const char *close = quoteFrom(++p);
    if (close == nullptr)
        return nullptr;
    if (close[1] == '"')
        return doubledAt(p, work, out);
    out = std::string_view(p, static_cast<size_t>(close - p));
    return close + 1;
}

// A few texts remembered with what they stand for, so that the next line of the same kind
// costs a comparison: type names and version texts.
template <size_t N, typename V> struct Remembered {
    char text[N];
    unsigned char len = 0;
    V value{};
    bool is(std::string_view t) const
    {
        if (t.size() != len)
            return false;
        for (size_t i = 0; i < len; i++)
            if (text[i] != t[i])
                return false;
        return true;
    }
    void set(std::string_view t, V v)
    {
        memcpy(text, t.data(), t.size());
        len = static_cast<unsigned char>(t.size());
        value = v;
    }
};

// The type of a name, the few names a log holds remembered: a look-up by name hashes it.
int typeByName(std::string_view name)
{
    static Remembered<EVENT_TYPE_NAME_MAX, int> known[64];
    if (name.empty())
        return getEventTypeByName("", nullptr);
    const auto at = [&](size_t i) { return static_cast<unsigned char>(name[i]); };
    auto &k = known[(name.size() * 7 + at(name.size() - 1) + at(name.size() / 2) * 3) % 64];
    if (k.len > 0 && k.is(name))
        return k.value;
    const int type = getEventTypeByName(std::string(name).c_str(), nullptr);
    if (type >= 0)
        k.set(name, type);
    return type;
}

// The value of a version text, the few a log holds remembered newest first: 0 when it is none.
double versionValue(std::string_view text)
{
    static Remembered<EVENT_VERSION_SIZE, double> known[4];
    int k = 0;
    while (k < 4 && (known[k].value == 0 || !known[k].is(text)))
        k++;
    if (k == 4) {
        k = 3;
        char copy[EVENT_VERSION_SIZE];
        memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
        known[k].set(text, atof(copy));
    }
    const double value = known[k].value;
    if (k > 0)
        std::swap(known[0], known[k]);
    return value;
}

// "<name> <time>" into gFormed, the time as the line has it when that is how it prints: the
// text's length.
size_t formHeaderText(std::string_view name, const char *timeText, const char *timeEnd,
                      int64_t when)
{
    char *out = gFormed;
    memcpy(out, name.data(), name.size());
    out += name.size();
    *out++ = ' ';
    while (*timeText == ' ' || (*timeText >= '\t' && *timeText <= '\r'))
        timeText++;
    const char *d = timeText + (*timeText == '-' ? 1 : 0);
    bool asRead = d < timeEnd && (*d != '0' || (timeEnd - d == 1 && d == timeText));
    for (const char *c = d; asRead && c < timeEnd; c++)
        asRead = *c >= '0' && *c <= '9';
    if (asRead) {
        memcpy(out, timeText, static_cast<size_t>(timeEnd - timeText));
        out += timeEnd - timeText;
    } else {
        char digits[24];
        char *first = digits + sizeof digits;
        uint64_t magnitude =
            when < 0 ? 0 - static_cast<uint64_t>(when) : static_cast<uint64_t>(when);
        do {
            *--first = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (when < 0)
            *--first = '-';
        memcpy(out, first, static_cast<size_t>(digits + sizeof digits - first));
        out += digits + sizeof digits - first;
    }
    *out = '\0';
    return static_cast<size_t>(out - gFormed);
}

} // namespace

extern "C" const char *eventHeaderText_(void)
{
    return gFormedText;
}

extern "C" int readEventHeaderAt_(const char *line, logRec *rec, const char **fields, int *stage)
{
    int ignored = 0;
    int &at = stage != nullptr ? *stage : ignored;
    at = HEADER_NAME;
    eventErrText[0] = '\0';
    gFormedText = "";
    eventCurLine = line;
    if (line == nullptr || rec == nullptr || fields == nullptr || line[0] == '\0')
        return QZBE_EVENT_FORMAT;
    // Readers run one at a time: the work buffers of texts with a doubled quote serve again.
    static std::string nameWork;
    static std::string textWork;
    std::string_view name;
    std::string_view text;
    const char *p = quotedAt(line, nameWork, name);
    if (p == nullptr || name.size() > EVENT_TYPE_NAME_MAX)
        return QZBE_EVENT_FORMAT;
    at = HEADER_VERSION;
    p = quotedAt(p, textWork, text);
    if (p == nullptr || text.size() >= EVENT_VERSION_SIZE || text.find('\0') != text.npos)
        return QZBE_EVENT_FORMAT;
    at = HEADER_TIME;
    int64_t when = 0;
    const char *timeText = p;
    if (!scanTime(p, when))
        return QZBE_EVENT_FORMAT;
    // Formed without a formatted print, as it is done for every line; it becomes the error
    // text only once the version is known good.
    const size_t formedLen = formHeaderText(name, timeText, p, when);
    gFormedText = gFormed;
    at = HEADER_VERSION_VALUE;
    const double version = versionValue(text);
    if (!(version > 0))
        return QZBE_EVENT_FORMAT;
    memcpy(eventErrText, gFormed, formedLen + 1);
    eventVersion = static_cast<float>(version);
    memcpy(rec->version, text.data(), text.size());
    rec->version[text.size()] = '\0';
    rec->eventTime = when;
    at = HEADER_TYPE;
    const int type = typeByName(name);
    if (type < 0)
        return QZBE_UNKNOWN_EVENT;
    rec->type = type;
    *fields = *p == ' ' ? p + 1 : p;
    at = HEADER_DONE;
    return 0;
}

extern "C" int readEventHeader_(const char *line, logRec *rec, const char **fields)
{
    return readEventHeaderAt_(line, rec, fields, nullptr);
}
