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

#include "base/net/hostcache.h"
#include "base/net/hostrev.h"
#include "base/comm/later_sock.h"
#include "base/net/sockaddr.h"
#include "base/env/confenv.h"
#include "base/runtime/errors.h"
#include "base/runtime/later.h"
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
char **masterNames = nullptr;
int masterCount = 0;
int masterCandidate = 0;
int nonPrivAnswer = -1;
// Rejected host-network filter components; nothing reports any yet.
char **badFilters = nullptr;
int badFilterCount = 0;

bool isLetterY(const char *v)
{
    return v != nullptr && (v[0] == 'y' || v[0] == 'Y') && v[1] == '\0';
}

bool beginsWithY(const char *v)
{
    return v != nullptr && (v[0] == 'y' || v[0] == 'Y');
}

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

// The blank-separated words of a text, each whole: none is cut into another.
std::vector<std::string> wordsOf(const char *text)
{
    std::vector<std::string> words;
    for (const char *p = text; p != nullptr && *p != '\0';) {
        while (*p != '\0' && isBlankChar_(static_cast<unsigned char>(*p)))
            p++;
        const char *start = p;
        while (*p != '\0' && !isBlankChar_(static_cast<unsigned char>(*p)))
            p++;
        if (p > start)
            words.emplace_back(start, static_cast<size_t>(p - start));
    }
    return words;
}

// The master list of the side that is in charge, with its double quotes made blanks.
char *masterListText()
{
    char *text = baseConfParams[avuEnabled ? AVU_MASTER_LIST : QZM_MASTER_LIST].value;
    for (char *q = text; q != nullptr && (q = strchr(q, '"')) != nullptr; q++)
        *q = ' ';
    return text;
}

void freeMasterNames(char **names, int count)
{
    for (int i = 0; names != nullptr && i < count; i++)
        free(names[i]);
    free(names);
}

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
    size_t m = portTempPath_(big, n);
    if (m == 0 || m >= n) {
        free(big);
        return nullptr;
    }
    return big;
}

} // namespace

extern "C" {

const char *getTempDir_(void)
{
    if (tempDir != nullptr)
        return tempDir;
    const char *configured = baseConfParams[QZM_TMPDIR].value;
    if (isDirectory(configured))
        tempDir = putstr_(configured);
    if (tempDir == nullptr)
        tempDir = systemTempPath();
    return tempDir != nullptr ? tempDir : "c:\\";
}

int nonPrivilegedPorts(void)
{
    if (nonPrivAnswer >= 0)
        return nonPrivAnswer;
    const char *msg = "nonPrivilegedPorts: QZM will not use privileged ports to communicate";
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

int buildMasterList_(void)
{
    if (masterNames != nullptr)
        return 0;
    const char *text = masterListText();
    if (text == nullptr) {
        masterCandidate = 1;
        return 0;
    }
    std::vector<std::string> words = wordsOf(text);
    if (words.empty()) {
        qzerrno = QZE_NO_HOST;
        return -1;
    }
    auto **names = static_cast<char **>(calloc(words.size(), sizeof(char *)));
    if (names == nullptr) {
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    int kept = 0;
    for (const std::string &word : words) {
        if (hostNameEqNoDomain_(word.c_str(), "localhost")) {
            qzerrno = QZE_LIM_IGNORE;
            continue;
        }
        struct addrinfo *ai = ns_getAddrinfoByName_(word.c_str());
        if (ai == nullptr) {
            qzerrno = QZE_LIM_IGNORE;
            continue;
        }
        const char *official = ai->ai_canonname != nullptr ? ai->ai_canonname : word.c_str();
        bool seen = false;
        for (int i = 0; i < kept && !seen; i++)
            seen = strcmp(names[i], official) == 0;
        char *copy = seen ? nullptr : putstr_(official);
        freeAddrList(ai);
        if (seen) {
            qzerrno = QZE_LIM_IGNORE;
            continue;
        }
        if (copy == nullptr) {
            freeMasterNames(names, kept);
            qzerrno = QZE_NO_MEM;
            return -1;
        }
        names[kept++] = copy;
    }
    const char *local = kept > 0 ? qz_getmyhostname2() : nullptr;
    if (local == nullptr) {
        freeMasterNames(names, kept);
        qzerrno = QZE_NO_HOST;
        return -1;
    }
    masterNames = names;
    masterCount = kept;
    masterCandidate = masterListIndex_(local) >= 0 ? 1 : 0;
    return 0;
}

int masterListCount_(void)
{
    return masterCount;
}

const char *masterListEntry_(int i)
{
    return i >= 0 && i < masterCount ? masterNames[i] : nullptr;
}

int masterListIndex_(const char *host)
{
    for (int i = 0; host != nullptr && i < masterCount; i++)
        if (masterNames[i] != nullptr && hostNameEqNoDomain_(host, masterNames[i]))
            return i;
    return -1;
}

void masterListFreeEntry_(int i)
{
    if (i < 0 || i >= masterCount)
        return;
    free(masterNames[i]);
    masterNames[i] = nullptr;
}

int isMasterCandidate_(void)
{
    return masterCandidate;
}

int isFirstMasterCandidate_(const char *host)
{
    std::vector<std::string> words = wordsOf(masterListText());
    return host != nullptr && !words.empty() && hostNameEqNoDomain_(words[0].c_str(), host) ? 1 : 0;
}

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
    for (const std::string &word : wordsOf(words))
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

char *qzUserDomain_(const char *text)
{
    char **value = &baseConfParams[QZM_USER_DOMAIN].value;
    if (text == nullptr)
        return *value;
    char *copy = putstr_(text);
    if (copy == nullptr) {
        qzerrno = QZE_NO_MEM;
        return nullptr;
    }
    free(*value);
    *value = copy;
    return copy;
}

unsigned short getLimPortNetOrder_(void)
{
    char **avu = &baseConfParams[AVU_LIM_PORT].value;
    char **qzm = &baseConfParams[QZM_LIM_PORT].value;
    if (avuEnabled)
        syncStrValue_(qzm, avu);
    else
        syncStrValue_(avu, qzm);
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

int isIPv6Enabled_(void)
{
    return ipv6Switch;
}

void setIPv6FromText_(const char *text)
{
    ipv6Switch = beginsWithY(text) ? 1 : 0;
    setIPv6Enabled_(ipv6Switch);
}

void confSvcReset_(void)
{
    free(tempDir);
    tempDir = nullptr;
    limPort = 0;
    freeMasterNames(masterNames, masterCount);
    masterNames = nullptr;
    masterCount = 0;
    masterCandidate = 0;
    nonPrivAnswer = -1;
}
}
