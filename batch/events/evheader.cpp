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

const char *gFormedText = "";

// The first double quote at or after p, or nullptr: the texts are short, a loop beats a call.
const char *quoteFrom(const char *p)
{
    while (*p != '"' && *p != '\0')
        p++;
    return *p == '"' ? p : nullptr;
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
    if (close[1] != '"') {
        out = std::string_view(p, static_cast<size_t>(close - p));
        return close + 1;
    }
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

// The type of a name, the few names a log holds remembered: a look-up by name hashes it.
int typeByName(std::string_view name)
{
    struct Known {
        std::string name;
        int type = -1;
    };
    static Known known[64];
    if (name.empty())
        return getEventTypeByName("", nullptr);
    const auto at = [&](size_t i) { return static_cast<unsigned char>(name[i]); };
    Known &k = known[(name.size() * 7 + at(name.size() - 1) + at(name.size() / 2) * 3) % 64];
    if (k.type >= 0 && k.name == name)
        return k.type;
    const int type = getEventTypeByName(std::string(name).c_str(), nullptr);
    if (type >= 0) {
        k.name = name;
        k.type = type;
    }
    return type;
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
    // "<type name> <time>", formed without a formatted print: it is done for every line. It
    // becomes the error text only once the version is known good.
    static std::string formed;
    formed.assign(name);
    formed += ' ';
    // The time as the line has it, when that is how it prints.
    while (*timeText == ' ' || (*timeText >= '\t' && *timeText <= '\r'))
        timeText++;
    const char *d = timeText + (*timeText == '-' ? 1 : 0);
    bool asRead = d < p && (*d != '0' || (p - d == 1 && d == timeText));
    for (const char *c = d; asRead && c < p; c++)
        asRead = *c >= '0' && *c <= '9';
    if (asRead) {
        formed.append(timeText, static_cast<size_t>(p - timeText));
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
        formed.append(first, static_cast<size_t>(digits + sizeof digits - first));
    }
    gFormedText = formed.c_str();
    at = HEADER_VERSION_VALUE;
    // A log holds lines of a few versions: their values are kept, the newest first.
    struct Known {
        std::string text;
        double value = 0;
    };
    static Known known[4];
    int k = 0;
    while (k < 4 && (known[k].value == 0 || known[k].text != text))
        k++;
    if (k == 4) {
        k = 3;
        known[k].text = text;
        known[k].value = atof(known[k].text.c_str());
    }
    const double version = known[k].value;
    if (k > 0)
        std::swap(known[0], known[k]);
    if (!(version > 0))
        return QZBE_EVENT_FORMAT;
    memcpy(eventErrText, formed.c_str(), formed.size() + 1);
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
