// Services computed from the configuration tables and kept for the rest of the process:
// temporary directory, privileged ports, master candidates, LIM port, IPv6 switch, HPC
// extensions and the user domain.
#include "base/env/confsvc.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/env/confenv.h"
#include "base/port/sockcompat.h"
#include "base/runtime/errors.h"
#include "base/runtime/lent.h"
#include "base/runtime/avuswitch.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/runtime/words.h"
#include "base/port/port.h"

namespace
{

// Process-wide, unlocked: callers serialise.
char *tempDir = nullptr;
unsigned short limPort = 0;
int ipv6Switch = 0;
// -1 means not yet decided; 0 and 1 are kept answers.
int nonPrivAnswer = -1;
// Rejected host-network filter components; nothing reports any yet.
char **badFilters = nullptr;
int badFilterCount = 0;

// Exactly one letter: "y" and "Y" pass, "yes" does not. Compare beginsWithY, which takes "yes"
// too.
bool isLetterY(const char *v)
{
    return v != nullptr && (v[0] == 'y' || v[0] == 'Y') && v[1] == '\0';
}

bool beginsWithY(const char *v)
{
    return v != nullptr && (v[0] == 'y' || v[0] == 'Y');
}

// Folds only ASCII a to z, so the result does not depend on the locale. The length check comes
// first and keeps both indexes in range.
bool equalsNoCase(const std::string &a, const char *b)
{
    size_t n = strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; i++) {
        char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
        char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 'a' + 'A') : b[i];
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

// The words are copies, so they outlive the text. NULL and a text of blanks both give an empty
// list.
std::vector<std::string> confBlankWords_(const char *text)
{
    std::vector<std::string> words;
    for (const char *p = text; p != nullptr && *p != '\0';) {
        while (*p != '\0' && isBlankChar_(static_cast<unsigned char>(*p)))
            p++;
        const char *start = p;
        while (*p != '\0' && !isBlankChar_(static_cast<unsigned char>(*p)))
            p++;
        // Trailing blanks leave p at start; without this test they would add an empty word.
        if (p > start)
            words.emplace_back(start, static_cast<size_t>(p - start));
    }
    return words;
}

namespace
{

bool isDirectory(const char *path)
{
    std::error_code ec;
    return path != nullptr && *path != '\0' && std::filesystem::is_directory(path, ec);
}

// The system's temporary path, on the heap; NULL when the system has none.
char *systemTempPath()
{
    char buf[1024];
    size_t n = portTempPath_(buf, sizeof buf);
    if (n == 0)
        return nullptr;
    if (n < sizeof buf)
        return putstr_(buf);
    // Longer than the buffer: n is the size it needs.
    auto *big = static_cast<char *>(malloc(n));
    if (big == nullptr)
        return nullptr;
    // The path can change between the two calls. An answer of n or more means it no longer fits,
    // and the buffer is dropped rather than returned.
    size_t m = portTempPath_(big, n);
    if (m == 0 || m >= n) {
        free(big);
        return nullptr;
    }
    return big;
}

} // namespace

extern "C" {

// The first directory found is kept, so later changes to QZM_TMPDIR have no effect until
// confSvcReset_. The caller must not free the result.
const char *getTempDir_(void)
{
    if (tempDir != nullptr)
        return tempDir;
    const char *configured = baseConfParams[QZM_TMPDIR].value;
    // A configured path that is no existing directory is passed over for the system's path, as is
    // one whose copy fails.
    if (isDirectory(configured))
        tempDir = putstr_(configured);
    if (tempDir == nullptr)
        tempDir = systemTempPath();
    // The literal is not stored in tempDir, so the next call searches again and confSvcReset_
    // never frees it.
    return tempDir != nullptr ? tempDir : "c:\\";
}

// The first call settles the answer, so the tables must be loaded before it. Since later calls
// return early, the debug message is logged at most once per reset.
int nonPrivilegedPorts(void)
{
    if (nonPrivAnswer >= 0)
        return nonPrivAnswer;
    const char *msg = "nonPrivilegedPorts: QZM will not use privileged ports to communicate";
    // Either setting alone gives 1; they differ only in the log class that lets the message out.
    if (isLetterY(baseConfParams[AVU_SIMPLIFIED_WEM].value)) {
        if ((LogClassBits[0] & LC_TRACE) != 0)
            qz_logMsg(LOG_DEBUG, "%s", msg);
        nonPrivAnswer = 1;
    } else if (isLetterY(baseConfParams[QZM_NON_PRIVILEGED_PORTS].value)) {
        if ((LogClassBits[0] & LC_COMM) != 0)
            qz_logMsg(LOG_DEBUG, "%s", msg);
        nonPrivAnswer = 1;
    } else {
        nonPrivAnswer = 0;
    }
    return nonPrivAnswer;
}


// Matches whole words without regard to case and ignores unknown ones. For example, "short_pidlist
// HOST_RUSAGE" gives 0x1 | 0x8000 = 0x8001, and NULL gives 0. A repeated word changes nothing,
// because flags are combined with OR.
int parseHpcExtensions_(const char *words)
{
    static const struct {
        const char *name;
        int flag;
    } table[] = {
        {"SHORT_PIDLIST", HPC_SHORT_PIDLIST},
        {"SHORT_EVENTFILE", HPC_SHORT_EVENTFILE},
        {"TV_SGIPAM", HPC_TV_SGIPAM},
        {"CUMULATIVE_RUSAGE", HPC_CUMULATIVE_RUSAGE},
        {"DISP_RES_USAGE_LIMITS", HPC_DISP_RES_USAGE_LIMITS},
        {"RESERVE_BY_STARTTIME", HPC_RESERVE_BY_STARTTIME},
        {"BRUN_WITH_TOPOLOGY", HPC_BRUN_WITH_TOPOLOGY},
        {"QZB_POE_AUTHENTICATION", HPC_QZB_POE_AUTHENTICATION},
        {"QZB_POE_ALLOCATION", HPC_QZB_POE_ALLOCATION},
        {"TASK_SWAPLIMIT", HPC_TASK_SWAPLIMIT},
        {"TASK_MEMLIMIT", HPC_TASK_MEMLIMIT},
        {"SCH_SERIAL_JOB_SAME", HPC_SCH_SERIAL_JOB_SAME},
        {"QZB_HCLOSE_BY_RES", HPC_QZB_HCLOSE_BY_RES},
        {"PAM_REQUEUE_SELECT_TIMEOUT", HPC_PAM_REQUEUE_SELECT_TIMEOUT},
        {"PAM_RES_PING_ENH", HPC_PAM_RES_PING_ENH},
        {"HOST_RUSAGE", HPC_HOST_RUSAGE},
    };
    int flags = 0;
    for (const std::string &word : confBlankWords_(words))
        for (const auto &row : table)
            if (equalsNoCase(word, row.name))
                flags |= row.flag;
    return flags;
}

void logBadQzmHostNetFIlters(const char *caller, const char *text)
{
    if (badFilterCount == 0)
        return;
    if (caller == nullptr)
        caller = "logBadQzmHostNetFIlters";
    if (text != nullptr)
        qz_logMsg(LOG_WARNING, "%s: %s", caller, text);
    for (int i = 0; i < badFilterCount; i++)
        qz_logMsg(LOG_WARNING,
                  "%s: a component of QZM_HOST_NET_FILTER has an incorrect format, <%s>", caller,
                  badFilters[i] != nullptr ? badFilters[i] : "NULL");
}

// NULL reads the current value; other text replaces it. The result is the table row's own pointer,
// valid until the row is next replaced, and the caller must not free it.
char *qzUserDomain_(const char *text)
{
    char **value = &baseConfParams[QZM_USER_DOMAIN].value;
    if (text == nullptr)
        return *value;
    // Copied before the old value is freed, so text may be the row's current value, and running
    // out of memory leaves that value in place.
    char *copy = putstr_(text);
    if (copy == nullptr) {
        qzerrno = QZE_NO_MEM;
        return nullptr;
    }
    free(*value);
    *value = copy;
    return copy;
}

// Returns the port in network byte order, or 0 when none is configured. The two port rows are
// synchronised on each call, even when the port is already kept.
unsigned short getLimPortNetOrder_(void)
{
    char **avu = &baseConfParams[AVU_LIM_PORT].value;
    char **qzm = &baseConfParams[QZM_LIM_PORT].value;
    if (avuEnabled)
        syncStrValue_(qzm, avu);
    else
        syncStrValue_(avu, qzm);
    // Only a nonzero port is kept; after 0, the next call reads the row again.
    if (limPort != 0 || *qzm == nullptr)
        return limPort;
    // A port is a whole decimal number from 1 to 65535; anything else configures none.
    if (isAllDigits_(*qzm) && strlen(*qzm) <= 5) {
        long port = strtol(*qzm, nullptr, 10);
        if (port > 0 && port <= 65535)
            limPort = htons(static_cast<unsigned short>(port));
    }
    return limPort;
}

// NULL clears the row. Call this before getLimPortNetOrder_ has found a port, since a port already
// kept is not read again.
void setAVULimPort_(const char *text)
{
    char *copy = text != nullptr ? putstr_(text) : nullptr;
    if (text != nullptr && copy == nullptr) {
        qzerrno = QZE_NO_MEM;
        return;
    }
    free(baseConfParams[AVU_LIM_PORT].value);
    baseConfParams[AVU_LIM_PORT].value = copy;
}

void setStrictChecking_(const char *text)
{
    // Unlike setAVULimPort_, NULL here leaves the row unchanged.
    if (text == nullptr)
        return;
    char *copy = putstr_(text);
    if (copy == nullptr) {
        qzerrno = QZE_NO_MEM;
        return;
    }
    free(baseConfParams[QZM_STRICT_CHECKING].value);
    baseConfParams[QZM_STRICT_CHECKING].value = copy;
}

void setIPv6Switch_(int on)
{
    ipv6Switch = on ? 1 : 0;
}

int isIPv6Enabled_(void)
{
    return ipv6Switch;
}

// Only the first letter counts, so "yes" turns the switch on; NULL and other text turn it off.
void setIPv6FromText_(const char *text)
{
    ipv6Switch = beginsWithY(text) ? 1 : 0;
}

void confSvcReset_(void)
{
    free(tempDir);
    // Must follow the free, or getTempDir_ would hand out freed memory. Pointers it returned
    // earlier are invalid from here on.
    tempDir = nullptr;
    limPort = 0;
    nonPrivAnswer = -1;
}
}

namespace
{

// The logger's fallback directory.
const int lentToRuntime = [] {
    // Runs during static initialisation, before the tables can be relied on. It passes the
    // function itself, not a result, so no directory is fixed this early.
    qzLendTempDir_(getTempDir_);
    return 0;
}();

} // namespace
