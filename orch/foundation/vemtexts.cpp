// Texts of limits, states and reasons, ports from address texts, and same-host comparison.
#include "orch/foundation/vemtexts.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "orch/foundation/vemhash.h"

namespace
{

// Turns record numbers into texts by two routes. Consecutive numbers index a plain table through
// pick, which gives a fallback text when the number lies outside it; the host reason mask is
// instead tested row by row and its texts are joined in a per-thread buffer. Limit names also go
// the other way, by a search through rows. The port function stands apart: it parses the digits
// after a colon and clamps the result to int.
const char *const limitNames[] = {
    "VEM_RLIMIT_CPU",  "VEM_RLIMIT_FSIZE", "VEM_RLIMIT_DATA",   "VEM_RLIMIT_STACK",
    "VEM_RLIMIT_CORE", "VEM_RLIMIT_RSS",   "VEM_RLIMIT_NOFILE", "VEM_RLIMIT_AS",
};

struct LimitRow {
    const char *name;
    int32_t index;
};

// Kept in step with limitNames: index must be the name's position there, so that a number from
// vem_limitbyname gives the same name back through vem_strlimit.
const LimitRow limitRows[] = {
    {"VEM_RLIMIT_CPU", 0},    {"VEM_RLIMIT_FSIZE", 1}, {"VEM_RLIMIT_DATA", 2},
    {"VEM_RLIMIT_STACK", 3},  {"VEM_RLIMIT_CORE", 4},  {"VEM_RLIMIT_RSS", 5},
    {"VEM_RLIMIT_NOFILE", 6}, {"VEM_RLIMIT_AS", 7},
};

// The position is the state number, so 0 gives the text "NULL", not a null pointer.
const char *const containerStates[] = {"NULL",   "START",   "RUN",   "SUSPEND",
                                       "FINISH", "UNKNOWN", "ZOMBIE"};

const char *const hostStates[] = {"OK", "UNAVAIL", "CLOSED", "REMOVED", "INACTIVE"};

struct ReasonRow {
    uint32_t bit;
    const char *text;
};

// Joined in this order, not in bit order.
const ReasonRow hostReasons[] = {
    {0x1, "Lim is unavailable"},
    {0x2, "Pem is unavailable"},
    {0x4, "Pem hangs or cannot start"},
    {0x10, "Host is locked by cluster administrator"},
    {0x20, "Host is locked by time window"},
    {0x40, "Host is locked by master"},
    {0x80, "Host is locked due to no cpu"},
    {0x100, "Host is busy due to load and workload was not reclaimed "},
    {0x200, "Cluster administrator closed the host but workload was not reclaimed"},
    {0x400, "Host removed from cluster"},
    {0x800, "Cluster administrator closed the host and the workload was reclaimed"},
    {0x1000, "Harvesting agent closed the host and the host was reclaimed"},
    {0x80000000, "Host is being removed from the cluster"},
    {0x40000000, "Host is being restarted"},
    {0x2000, "Closed by harvesting agent due to CPU utilization above threshold"},
    {0x4000, "Closed by harvesting agent due to close process running"},
};

// The position is the reason number. Entries 2 and 6 are each two literals that the compiler
// joins; a comma between the halves would shift every later reason by one.
const char *const exitReasons[] = {
    "None",
    "No memory on pem",
    "Failed to create container process on the execution host. Resource is unavailable or "
    "privilege is not granted",
    "Failed to change container process group id",
    "Failed to set up container environment variables",
    "Failed to set container resource limits",
    "Execution username or password is incorrect. Either wrong information is provided or the "
    "execution host is not set up properly",
    "Failed to change activity execution directory",
    "Terminated by SIGKILL",
    "Unknown",
    "Failed to reach pem",
    "Pem doesn't synchronize with vemkd",
    "Execution host is not a vem host",
    "Allocation doesn't exist",
    "Execution host is not allocated",
    "Client doesn't exist",
    "Pem failed to start container",
    "Execution command does not exist",
    "Command cannot be executed",
    "Terminated by job controller",
    "Terminated by SIGKILL, job controller does not exist or failed",
    "Failed to set container priority",
};

// The cast lets one comparison reject both ends: -1 becomes 4294967295, which is not below N,
// while the last index, N - 1, passes.
template <size_t N> const char *pick(const char *const (&table)[N], int index, const char *other)
{
    return static_cast<unsigned>(index) < N ? table[index] : other;
}

} // namespace

extern "C" {

const char *vem_strlimit(int limit)
{
    return pick(limitNames, limit, "unknown limit");
}

// The match is exact, case included. A null or unknown name gives -1, since 0 is a valid index.
int vem_limitbyname(const char *name)
{
    if (name == nullptr)
        return -1;
    for (const LimitRow &row : limitRows) {
        if (strcmp(row.name, name) == 0)
            return row.index;
    }
    return -1;
}

const char *vem_strcontainerstate(int state)
{
    return pick(containerStates, state, "unknown state");
}

const char *vem_strhoststate(int state)
{
    return pick(hostStates, state, "UNKNOWN");
}

const char *vem_strhostreasons(uint32_t mask)
{
    // Every text of the table with its separators fits. One buffer per thread: the library's
    // callers come from many threads at once.
    thread_local char joined[1024];
    joined[0] = '\0';
    size_t used = 0;
    for (const ReasonRow &row : hostReasons) {
        // Bits without a row, such as 0x8, add nothing, so a mask of only such bits ends as
        // "None".
        if ((mask & row.bit) == 0)
            continue;
        const char *sep = used > 0 ? "; " : "";
        size_t need = strlen(sep) + strlen(row.text);
        // used leaves out the terminator, hence >=, which keeps a byte for it. Mask 0x3 takes 18
        // characters, then 2 + 18 more, 38 in all.
        if (used + need >= sizeof joined)
            break;
        memcpy(joined + used, sep, strlen(sep));
        memcpy(joined + used + strlen(sep), row.text, strlen(row.text) + 1);
        used += need;
    }
    return used > 0 ? joined : "None";
}

const char *vem_strexitreason(int reason)
{
    return pick(exitReasons, reason, "UNKNOWN REASON");
}

int vem_portbykind(const char *address, int kind, int defaultPort)
{
    long long port = defaultPort;
    const char *colon = address != nullptr ? strchr(address, ':') : nullptr;
    if (colon != nullptr) {
        char digits[64];
        strncpy(digits, colon + 1, sizeof digits - 1);
        // strncpy writes no terminator when 63 or more characters follow the colon.
        digits[sizeof digits - 1] = '\0';
        // As the runtime's text-to-int reads it, without its overflow.
        errno = 0;
        long v = strtol(digits, nullptr, 10);
        // Text without leading digits reads as 0, so "host:" gives port 0 and not the default.
        port = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : v;
    }
    if (kind == 0)
        return static_cast<int>(port);
    // port is wider than int, so the sum cannot overflow before the clamp: "host:7869" gives 7872,
    // and INT_MAX stays INT_MAX.
    if (kind == 1)
        return port + 3 > INT_MAX ? INT_MAX : static_cast<int>(port + 3);
    return -1;
}

int isSameHost(const char *a, const char *b)
{
    return hostNameMatch(a, b);
}
}
