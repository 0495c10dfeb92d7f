// Event type table, version tests and the reading state shared by every event-line reader.
#include "batch/events/evframe.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "batch/api/qzberr.h"

namespace
{

// Maps event type codes to names and job flags, and holds the process-wide state that event-line
// readers share. The table is indexed directly by code, so a nameless code still needs its row to
// keep later ones aligned. Code lookups read the table, while name lookups go through a hash map
// built from it. readEventHeaderAt_ sets the version, error text and current line, and the version
// tests and FieldReader then rely on them, so a line's header must be read before its fields.
struct EventType {
    const char *name; /* NULL: the code has no name */
    bool jobEvent;
};

// Indexed by code; row 0 is unused.
constexpr EventType kTypes[EVENT_TYPE_MAX + 1] = {
    {nullptr, false},
    {"JOB_NEW", true},
    {"JOB_START", true},
    {"JOB_STATUS", true},
    {"JOB_SWITCH", true},
    {"JOB_MOVE", true},
    {"QUEUE_CTRL", false},
    {"HOST_CTRL", false},
    {"MBD_DIE", false},
    {"UNFULFILL", false},
    {"JOB_FINISH", true},
    {"LOAD_INDEX", false},
    {"CHKPNT", true},
    {"MIG", true},
    {"PRE_EXEC_START", true},
    {"MBD_START", false},
    {"JOB_ROUTE", true},
    {"JOB_MODIFY", true},
    {"JOB_SIGNAL", true},
    {"CAL_NEW", false},
    {"CAL_MODIFY", false},
    {"CAL_DELETE", false},
    {"JOB_FORWARD", true},
    {"JOB_ACCEPT", true},
    {"JOB_STAT_ACK", true},
    {"JOB_EXECUTE", true},
    {"JOB_MSG", true},
    {"JOB_MSG_ACK", true},
    {"JOB_REQUEUE", true},
    {"JOB_OCCUPY_REQ", true},
    {"JOB_VACATED", true},
    {nullptr, false},
    {"JOB_SIGACT", true},
    {nullptr, false},
    {"SBD_JOB_STATUS", true},
    {"JOB_START_ACCEPT", true},
    {"CAL_UNDELETE", false},
    {"JOB_CLEAN", true},
    {"JOB_EXCEPTION", true},
    {"GRP_ADD", false},
    {"GRP_MOD", false},
    {"GRP_CTRL", false},
    {"JOB_FORCE", true},
    {"LOG_SWITCH", false},
    {"JOB_MODIFY2", true},
    {"GRP_STATUS", false},
    {"JOB_ATTR_SET", true},
    {"JOB_EXT_MSG", true},
    {"JOB_ATTA_DATA", true},
    {"JOB_CHUNK", false},
    {"SBD_UNREPORTED_STATUS", false},
    {"EVENT_ADRSV_FINISH", false},
    {"EVENT_HGHOST_CTRL", false},
    {"CPUPROFILE_STATUS", false},
    {"DATA_LOGGING", false},
    {"JOB_RUN_RUSAGE", false},
    {nullptr, false},
    {nullptr, false},
    {"METRIC_LOG", false},
    {"TASK_FINISH", true},
    {"JOB_RESIZE_NOTIFY_START", true},
    {"JOB_RESIZE_NOTIFY_ACCEPT", true},
    {"JOB_RESIZE_NOTIFY_DONE", true},
    {"JOB_RESIZE_RELEASE", true},
    {"JOB_RESIZE_CANCEL", true},
    {"JOB_RESIZE", true},
    {nullptr, false},
    {nullptr, false},
    {"JOB_FINISH2", true},
    {"JOB_STARTLIMIT", true},
    {"JOB_STATUS2", true},
    {"JOB_PENDING_REASONS", true},
};

} // namespace

extern "C" {

// Assigned only after a header's version text proves positive, so a header that fails earlier
// leaves the previous line's value here.
float eventVersion;
char eventErrText[EVENT_ERRTEXT_SIZE];
// Borrowed pointer into the caller's line; it is meaningful only while that buffer lives.
const char *eventCurLine;
int eventOptions;

void setEventOptions(int options)
{
    if (options >= 0)
        eventOptions = options;
}

void setEventLogFlags(int flags)
{
    setEventOptions(flags);
}

int isJobEventType(int code)
{
    // The range test must come first, as it keeps the index inside the table.
    return code > 0 && code <= EVENT_TYPE_MAX && kTypes[code].jobEvent ? 1 : 0;
}

const char *eventTypeName_(int code)
{
    return code > 0 && code <= EVENT_TYPE_MAX ? kTypes[code].name : nullptr;
}

int getEventTypeByName(const char *name, int *isJobEvent)
{
    // Built once, on the first call; the keys are views of the table's string literals, so they
    // never dangle.
    static const std::unordered_map<std::string_view, int> byName = [] {
        std::unordered_map<std::string_view, int> m;
        for (int code = 1; code <= EVENT_TYPE_MAX; code++)
            if (kTypes[code].name != nullptr)
                m.emplace(kTypes[code].name, code);
        return m;
    }();
    if (name != nullptr)
        if (auto it = byName.find(name); it != byName.end()) {
            if (isJobEvent != nullptr)
                *isJobEvent = kTypes[it->second].jobEvent ? 1 : 0;
            return it->second;
        }
    if (isJobEvent != nullptr)
        *isJobEvent = 0;
    // Set only on failure; a successful lookup leaves qzberrno as it was.
    qzberrno = QZBE_UNKNOWN_EVENT;
    return -1;
}

int getLeadingInt(const char *text, int *value, int *consumed)
{
    if (text == nullptr || value == nullptr || consumed == nullptr)
        return -1;
    const char *p = text;
    while (*p == ' ')
        p++;
    if (*p == '\0')
        return -1;
    // atoi of the text, but a value beyond int is clamped rather than undefined; the digits
    // are summed as they are passed, a text without them (a sign first) read by strtoll.
    const char *digits = p;
    long long v = 0;
    // Adding stops once v passes INT_MAX, so long digit runs cannot overflow v while p still steps
    // over them: 99999999999 stops at 9999999999 and is clamped to 2147483647.
    for (; *p >= '0' && *p <= '9'; p++)
        if (v <= INT_MAX)
            v = v * 10 + (*p - '0');
    // Digits must be followed by something: "42" fails, while "  42 7" gives 42 with 4 characters
    // consumed.
    if (*p == '\0')
        return -1;
    // No digit at p: "-5 x" yields -5 with 0 consumed, as p stays on the sign, and "abc" yields 0,
    // also with success.
    if (p == digits)
        v = strtoll(text, nullptr, 10);
    *value = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
    *consumed = static_cast<int>(p - text);
    return 0;
}

} // extern "C"
