// The header of an event line: reading it into the record and the reading state.
#include "batch/events/eventrec.h"

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/runtime/words.h"
#include "batch/api/qzberr.h"

namespace
{

// A time as the header carries it: white space, a sign and digits, 64 bits wide.
bool scanTime(const char *&p, int64_t &value)
{
    char *stop = nullptr;
    errno = 0;
    const long long v = strtoll(p, &stop, 10);
    if (stop == p || errno == ERANGE)
        return false;
    value = v;
    p = stop;
    return true;
}

const char *gFormedText = "";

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
    // getQuotedField_ needs room for the rest of the line; readers run one at a time.
    static std::string text;
    static std::string name;
    text.resize(strlen(line) + 1);
    const int nameEnd = getQuotedField_(line, text.data());
    if (nameEnd < 0 || strlen(text.data()) > EVENT_TYPE_NAME_MAX)
        return QZBE_EVENT_FORMAT;
    name.assign(text.data());
    const char *p = line + nameEnd;
    at = HEADER_VERSION;
    const int versionEnd = getQuotedField_(p, text.data());
    if (versionEnd < 0 || strlen(text.data()) >= EVENT_VERSION_SIZE)
        return QZBE_EVENT_FORMAT;
    p += versionEnd;
    at = HEADER_TIME;
    int64_t when = 0;
    if (!scanTime(p, when))
        return QZBE_EVENT_FORMAT;
    // "<type name> <time>", formed without a formatted print: it is done for every line. It
    // becomes the error text only once the version is known good.
    static std::string formed;
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, when);
    (void)ec;
    formed.assign(name);
    formed += ' ';
    formed.append(digits, static_cast<size_t>(end - digits));
    gFormedText = formed.c_str();
    at = HEADER_VERSION_VALUE;
    const double version = atof(text.data());
    if (!(version > 0))
        return QZBE_EVENT_FORMAT;
    memcpy(eventErrText, formed.c_str(), formed.size() + 1);
    eventVersion = static_cast<float>(version);
    memcpy(rec->version, text.data(), strlen(text.data()) + 1);
    rec->eventTime = when;
    at = HEADER_TYPE;
    const int type = getEventTypeByName(name.c_str(), nullptr);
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
