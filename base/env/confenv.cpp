// The configuration environment's start-up: initenv_ and the load of qzm.conf, avu.conf,
// the registry and the master into the parameter tables, with the process-wide switches.
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/env/confenv.h"
#include "base/env/confstate.h"
#include "base/env/confnet.h"
#include "base/env/confsvc.h"
#include "base/port/port_process.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/strtime.h"
#include "base/runtime/units.h"
#include "base/runtime/util.h"
#include "base/port/port.h"
#include "base/runtime/pathjoin.h"

extern "C" {

int virtualClusterMode = 0;
char virtualHostName[VIRTUAL_HOST_NAME_SIZE] = "";
int masterAvuEnabled = 1;
}

namespace
{

constexpr size_t kPathMax = 255;

int avuDaemonMode = 0;
int initialised = 0;
int startFailed = 0;
int searchFlag = 0;
int probeFlag = 0;
int errorLine = 0;
int clusterIdFlag = 0;
int getConfAllowed = 1;
int getConfTries = 6;
int confEnvOption = 0;
struct netFilterList *netFilter = nullptr;
confNetHooks netHooks = {};
confMasterHooks masterHooks = {};
char *stripDomains = nullptr;

// Many entries start the environment themselves, so threads reach the start together: one
// runs it, and those that came while it ran take its result rather than run it again (a
// broken file read by every waiting thread in turn). Recursive: a start may come back here.
std::recursive_mutex startLock;
std::atomic<bool> starting{false};
std::atomic<unsigned> startsRun{0};
int lastStartError = 0;

ConfParamRow *findIn(ConfParamRow *table, const char *name)
{
    if (table == nullptr)
        return nullptr;
    for (; table->name != nullptr; table++)
        if (strcmp(table->name, name) == 0)
            return table;
    return nullptr;
}

const char *valueOf(const char *name, ConfParamRow *tableA, ConfParamRow *tableB)
{
    ConfParamRow *row = confFindRow_(name, tableA, tableB);
    return row != nullptr ? row->value : nullptr;
}

bool isSet(const char *value)
{
    return value != nullptr;
}

bool isSetNonEmpty(const char *value)
{
    return value != nullptr && *value != '\0';
}

bool equalsIgnoringCase(const char *text, const char *word)
{
    if (text == nullptr)
        return false;
    for (; *text != '\0' && *word != '\0'; text++, word++)
        if (tolower(static_cast<unsigned char>(*text)) !=
            tolower(static_cast<unsigned char>(*word)))
            return false;
    return *text == '\0' && *word == '\0';
}

// Copies the preferred row's value to the other one when set, else the other way round.
void syncRows(ConfParamRow *preferred, ConfParamRow *other)
{
    if (preferred == nullptr || other == nullptr)
        return;
    if (preferred->value != nullptr)
        syncStrValue_(&other->value, &preferred->value);
    else if (other->value != nullptr)
        syncStrValue_(&preferred->value, &other->value);
}

// Orchestrator settings come from avu.conf, not from qzm.conf, except the always-kept ones.
void dropAvuRows(ConfParamRow *table)
{
    if (table == nullptr)
        return;
    for (; table->name != nullptr; table++) {
        if (strncmp(table->name, "AVU_", 4) != 0 || isAVUAlwaysParam_(table->name))
            continue;
        free(table->value);
        table->value = nullptr;
    }
}

// With the orchestrator enabled the AVU cluster id wins and the directory switches fill in.
void takeAvuIdentity(ConfParamRow *tableA, ConfParamRow *tableB)
{
    ConfParamRow *avuId = confFindRow_("AVU_CLUSTER_ID", tableA, tableB);
    ConfParamRow *qzmId = confFindRow_("QZM_CLUSTER_ID", tableA, tableB);
    if (avuId != nullptr && avuId->value != nullptr) {
        if (qzmId != nullptr)
            syncStrValue_(&qzmId->value, &avuId->value);
        clusterIdFlag = 1;
    } else if (qzmId != nullptr && qzmId->value != nullptr && avuId != nullptr) {
        syncStrValue_(&avuId->value, &qzmId->value);
    }
    static const char *const switches[][2] = {
        {"AVU_LOGDIR_USE_WIN_REG", "QZM_LOGDIR_USE_WIN_REG"},
        {"AVU_TMPDIR_USE_WIN_REG", "QZM_TMPDIR_USE_WIN_REG"},
    };
    for (const auto &pair : switches) {
        ConfParamRow *avu = confFindRow_(pair[0], tableA, tableB);
        ConfParamRow *qzm = confFindRow_(pair[1], tableA, tableB);
        if (avu != nullptr && qzm != nullptr && avu->value == nullptr && qzm->value != nullptr)
            syncStrValue_(&avu->value, &qzm->value);
    }
}

// With the orchestrator disabled the QZM side of these pairs wins.
void takeQzmIdentity(ConfParamRow *tableA, ConfParamRow *tableB)
{
    static const char *const pairs[][2] = {
        {"AVU_CLUSTER_ID", "QZM_CLUSTER_ID"},
        {"AVU_LOGDIR_USE_WIN_REG", "QZM_LOGDIR_USE_WIN_REG"},
        {"AVU_TMPDIR_USE_WIN_REG", "QZM_TMPDIR_USE_WIN_REG"},
    };
    for (const auto &pair : pairs) {
        ConfParamRow *avu = confFindRow_(pair[0], tableA, tableB);
        ConfParamRow *qzm = confFindRow_(pair[1], tableA, tableB);
        if (avu != nullptr && qzm != nullptr)
            syncStrValue_(&avu->value, &qzm->value);
    }
}

int avuConfError(int err)
{
    switch (err) {
    case QZE_NO_CONF_FILE:
        return QZE_NO_AVU_CONF_FILE;
    case QZE_BAD_ENV:
        return QZE_BAD_AVU_ENV;
    case QZE_CONF_SYNTAX:
        return QZE_AVU_CONF_SYNTAX;
    default:
        return err;
    }
}

// The qzm.conf to read: along the search order, or in the given directory.
int qzmConfPath(const char *path, bool search, std::string *file)
{
    if (search || path == nullptr) {
        char *found = nullptr;
        if (findQZMConf_(path, &found) != 0)
            return -1;
        *file = found;
        return 0;
    }
    if (!qzJoinPath_(path, "qzm.conf", file) || file->size() > kPathMax) {
        qzerrno = QZE_NO_CONF_FILE;
        return -1;
    }
    return 0;
}

int avuConfPath(const char *path, bool search, std::string *file)
{
    if (path != nullptr && !search && avuDaemonMode) {
        if (!qzJoinPath_(path, "avu.conf", file) || file->size() > kPathMax) {
            qzerrno = QZE_NO_CONF_FILE;
            return -1;
        }
        return 0;
    }
    char *found = nullptr;
    if (findAVUConf_(path, &found) != 0)
        return -1;
    *file = found;
    return 0;
}

// The last step of a load: the master's configuration when QZM_GET_CONF says "lim".
int fetchFromMasterIfAsked(ConfParamRow *tableA, ConfParamRow *tableB, const char *path)
{
    ConfParamRow *avu = confFindRow_("AVU_GET_CONF", tableA, tableB);
    ConfParamRow *qzm = confFindRow_("QZM_GET_CONF", tableA, tableB);
    if ((avu == nullptr || avu->value == nullptr) && (qzm == nullptr || qzm->value == nullptr))
        return 0;
    if (avuEnabled)
        syncRows(avu, qzm);
    else
        syncRows(qzm, avu);
    ConfParamRow *winner = avuEnabled ? (avu != nullptr ? avu : qzm) : (qzm != nullptr ? qzm : avu);
    if (winner == nullptr || !equalsIgnoringCase(winner->value, "lim") || !getConfAllowed ||
        !isSet(valueOf("QZM_SERVER_HOSTS", tableA, tableB)))
        return 0;
    if (masterHooks.read == nullptr)
        return 0;
    if (masterHooks.openLog != nullptr)
        masterHooks.openLog();
    return masterHooks.read(tableA, tableB, path);
}

void blankQuotes(char *value)
{
    for (; value != nullptr && *value != '\0'; value++)
        if (*value == '"')
            *value = ' ';
}

// The host-name cache's directory: the orchestrator's when it has a hosts file.
const char *hostsDir()
{
    const char *qzmDir = baseConfParams[QZM_CONFDIR].value;
    if (!avuEnabled)
        return qzmDir;
    const char *avuDir = baseConfParams[AVU_CONFDIR].value;
    if (isSetNonEmpty(avuDir)) {
        std::string hosts;
        portFileInfo info;
        if (qzJoinPath_(avuDir, "hosts", &hosts) && portFileInfo_(hosts.c_str(), &info) == 0)
            return avuDir;
    }
    qz_logMsg(LOG_NOTICE,
              "initenv_: could not find a hosts file in AVU_CONFDIR, using QZM_CONFDIR.");
    return qzmDir;
}

void configureHostCache()
{
    nsCacheConfig config;
    config.hostsDir = hostsDir();
    config.hostCachePttl = baseConfParams[AVU_HOST_CACHE_PTTL].value;
    config.hostCacheNttl = baseConfParams[AVU_HOST_CACHE_NTTL].value;
    config.hostCacheDisable = baseConfParams[AVU_HOST_CACHE_DISABLE].value;
    config.dhcpEnv = baseConfParams[AVU_DHCP_ENV].value;
    config.stripDomains = baseConfParams[AVU_STRIP_DOMAIN].value;
    config.preferDualStack =
        isIPv6Enabled_() ? baseConfParams[AVU_DUALSTACK_PREFER_IPV6].value : nullptr;
    config.preferredIpMask = baseConfParams[AVU_PREFERRED_IP_MASK].value;
    config.logFn = nsCacheLogCallback_;
    config.logClassMask = LogClassBits[0];
    if (netHooks.initHostCache != nullptr)
        netHooks.initHostCache(&config);

    free(stripDomains);
    stripDomains = netHooks.stripDomains != nullptr ? netHooks.stripDomains() : nullptr;
}

int checkRequiredDirs()
{
    if (avuEnabled && avuDaemonMode) {
        if (!isSet(baseConfParams[AVU_CONFDIR].value) ||
            !isSet(baseConfParams[AVU_SERVERDIR].value)) {
            qzerrno = QZE_BAD_AVU_ENV;
            return -1;
        }
        return 0;
    }
    if (!isSet(baseConfParams[QZM_CONFDIR].value) || !isSet(baseConfParams[QZM_SERVERDIR].value)) {
        qzerrno = clusterIdFlag ? QZE_BAD_AVU_ENV : QZE_BAD_ENV;
        return -1;
    }
    return 0;
}

// The privileged table, from qzm.sudoers in QZM_SECUREDIR. A path too long to name that
// file is not read at all: cut, it would name another file and skip the owner test.
void loadSudoers()
{
    const char *secureDir = baseConfParams[QZM_SECUREDIR].value;
    if (!isSet(secureDir))
        return;
    std::string path;
    if (!qzJoinPath_(secureDir, "qzm.sudoers", &path) || path.size() > kPathMax)
        return;
    loadConfFiles_(sudoersParams, nullptr, path.c_str());
}

void freeTable(ConfParamRow *table)
{
    for (; table->name != nullptr; table++) {
        free(table->value);
        table->value = nullptr;
    }
}

// Values a failed start published, set aside when the start is tried again: a caller that
// read one before (a job pack between its jobs) still holds it. A new value equal to one set
// aside gives that one back, so a file that stays broken or comes back the same sets aside
// nothing more; the rest stay until the environment is reset.
struct Retired {
    ConfParamRow *table;
    size_t row;
    char *value;
};
// Never destroyed: values set aside stay reachable until the environment is reset, also while
// the process exits.
std::vector<Retired> &retiredValues()
{
    static auto *retired = new std::vector<Retired>;
    return *retired;
}

void retireTable(ConfParamRow *table)
{
    for (size_t k = 0; table[k].name != nullptr; k++) {
        if (table[k].value != nullptr)
            retiredValues().push_back({table, k, table[k].value});
        table[k].value = nullptr;
    }
}

void reclaimRetired(ConfParamRow *table)
{
    for (size_t k = 0; table[k].name != nullptr; k++) {
        char *now = table[k].value;
        if (now == nullptr)
            continue;
        std::vector<Retired> &retired = retiredValues();
        for (auto it = retired.begin(); it != retired.end(); ++it) {
            if (it->table == table && it->row == k && strcmp(it->value, now) == 0) {
                table[k].value = it->value;
                free(now);
                retired.erase(it);
                break;
            }
        }
    }
}

// The preferred-address filter goes with the start that built it when that start fails, and
// with the environment when it is reset.
void dropNetFilter()
{
    if (netFilter != nullptr && netHooks.freeNetFilter != nullptr)
        netHooks.freeNetFilter(netFilter);
    netFilter = nullptr;
}

void freeRetired()
{
    for (const Retired &r : retiredValues())
        free(r.value);
    retiredValues().clear();
}

} // namespace

extern "C" {

ConfParamRow *confFindRow_(const char *name, ConfParamRow *tableA, ConfParamRow *tableB)
{
    if (name == nullptr)
        return nullptr;
    ConfParamRow *row = findIn(tableA, name);
    if (row == nullptr)
        row = findIn(tableB, name);
    if (row == nullptr)
        row = findIn(baseConfParams, name);
    return row;
}

int confSetInTables_(const char *name, const char *value, ConfParamRow *tableA,
                     ConfParamRow *tableB)
{
    if (tableA != nullptr && !confParamSet_(name, value, tableA))
        return -1;
    if (tableB != nullptr && tableB != tableA && !confParamSet_(name, value, tableB))
        return -1;
    return 0;
}

const char *confLastComponent_(const char *path)
{
    const char *last = path;
    for (const char *p = path; *p != '\0'; p++)
        if (*p == '/' || *p == '\\')
            last = p + 1;
    return last;
}

int confAnyValueSet_(const ConfParamRow *table)
{
    if (table == nullptr)
        return 0;
    for (; table->name != nullptr; table++)
        if (table->value != nullptr)
            return 1;
    return 0;
}

int confIsLetter_(const char *text, char letter)
{
    return text != nullptr && tolower(static_cast<unsigned char>(text[0])) == letter &&
           text[1] == '\0';
}

void confSetClusterIdFlag_(int on)
{
    clusterIdFlag = on;
}

int loadConfFiles_(ConfParamRow *tableA, ConfParamRow *tableB, const char *path)
{
    const bool search = searchFlag != 0;
    searchFlag = 0;
    if (confAnyValueSet_(tableA) || confAnyValueSet_(tableB)) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }

    const bool privileged = path != nullptr && strcmp(confLastComponent_(path), "qzm.sudoers") == 0;
    if (privileged) {
        if (strlen(path) <= kPathMax)
            readfileconfenv(tableA, tableB, path, "AVU_");
    } else {
        std::string file;
        int result = qzmConfPath(path, search, &file);
        if (result == 0)
            result = readfileconfenv(tableA, tableB, file.c_str(), nullptr);
        const int fileError = qzerrno;

        const ConfParamRow *enable =
            probeFlag ? findIn(tableA, "QZM_ENABLE_AVU") : &baseConfParams[QZM_ENABLE_AVU];
        if (enable != nullptr && confIsLetter_(enable->value, 'n'))
            avuEnabled = 0;
        dropAvuRows(tableA);
        dropAvuRows(tableB);

        if (result != 0 && !(avuEnabled && avuDaemonMode && fileError == QZE_NO_CONF_FILE)) {
            qzerrno = fileError;
            return -1;
        }
        if (avuEnabled) {
            if (avuConfPath(path, search, &file) != 0 ||
                readfileconfenv(tableA, tableB, file.c_str(), "QZM_") != 0) {
                qzerrno = avuConfError(qzerrno);
                return -1;
            }
        }
    }

    if (avuEnabled) {
        takeAvuIdentity(tableA, tableB);
        confReadRegistryKey_(tableA, tableB, 1);
    } else {
        takeQzmIdentity(tableA, tableB);
    }
    confReadRegistryKey_(tableA, tableB, 0);

    if (privileged)
        return 0;
    return fetchFromMasterIfAsked(tableA, tableB, path);
}

int readEnableAVUParam_(ConfParamRow *callerTable, const char *confDir)
{
    ConfParamRow probe[2] = {{"QZM_ENABLE_AVU", nullptr}, {nullptr, nullptr}};
    probeFlag = 1;
    int result = loadConfFiles_(probe, callerTable, confDir);
    probeFlag = 0;
    free(probe[0].value);
    return result;
}

// The first start: loads the base table and the caller's, then everything derived from them.
static int firstStart(ConfParamRow *callerTable, const char *confDir)
{
    searchFlag = 1;
    if (loadConfFiles_(baseConfParams, callerTable, confDir) != 0 ||
        envOverrideParams_(baseConfParams) != 0)
        return -1;
    initialised = 1;
    const int callerResult = envOverrideParams_(callerTable);

    if (checkRequiredDirs() != 0)
        return -1;
    loadSudoers();

    if (avuEnabled)
        copyAVUToQZMParams_();
    else
        copyQZMToAVUParams_();

    if (!isSet(baseConfParams[QZM_KRB_SERVICE].value))
        confParamSet_("QZM_KRB_SERVICE", "qzmd", baseConfParams);
    if (!isSet(baseConfParams[QZM_KRB_SRVTAB_FILE].value))
        confParamSet_("QZM_KRB_SRVTAB_FILE", "/etc/krb-srvtab", baseConfParams);
    blankQuotes(baseConfParams[QZM_SERVER_HOSTS].value);
    blankQuotes(baseConfParams[QZM_MASTER_LIST].value);

    if (netHooks.parseNetFilter != nullptr &&
        netHooks.parseNetFilter(baseConfParams[AVU_PREFERRED_IP_MASK].value, &netFilter) != 0) {
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    // The logger takes the temporary directory (getTempDir_) as its fallback by itself.
    if (confIsLetter_(baseConfParams[QZM_SHIFT_JIS_INPUT].value, 'y'))
        setMultiByteMode_(1);
    setIPv6FromText_(baseConfParams[AVU_ENABLE_SUPPORT_IPV6].value);
    configureHostCache();
    parseUnitForLimits_(baseConfParams[QZM_UNIT_FOR_LIMITS].value);

    if (callerResult != 0)
        return -1;
    qzerrno = 0;
    return 0;
}

int initenv_(ConfParamRow *callerTable, const char *confDir)
{
    if (initWinLib() != 0)
        return -1;

    const bool cameWhileStarting = starting.load();
    const unsigned runBefore = startsRun.load();
    std::lock_guard<std::recursive_mutex> guard(startLock);
    if (!initialised && cameWhileStarting && startsRun.load() != runBefore) {
        qzerrno = lastStartError;
        return -1;
    }
    if (initialised) {
        if (callerTable == nullptr)
            return 0;
        searchFlag = 1;
        if (loadConfFiles_(nullptr, callerTable, confDir) != 0 ||
            envOverrideParams_(callerTable) != 0)
            return -1;
        return 0;
    }

    // A failed start leaves the process not started: once the administrator has fixed the
    // file, the next call reads everything again. What the failed one took stays readable
    // until then; the caller's rows it filled go at once, or the next call would find them set.
    // Its values are set aside, not freed: a running caller may hold them.
    const bool retry = startFailed != 0;
    if (retry) {
        retireTable(baseConfParams);
        retireTable(sudoersParams);
        confForgetPaths_();
        startFailed = 0;
    }
    std::vector<char> wasEmpty;
    for (ConfParamRow *row = callerTable; row != nullptr && row->name != nullptr; row++)
        wasEmpty.push_back(row->value == nullptr ? 1 : 0);
    starting = true;
    const int rc = firstStart(callerTable, confDir);
    lastStartError = qzerrno;
    startsRun++;
    starting = false;
    if (retry) {
        reclaimRetired(baseConfParams);
        reclaimRetired(sudoersParams);
    }
    if (rc == 0)
        return 0;
    dropNetFilter();
    for (size_t k = 0; k < wasEmpty.size(); k++) {
        if (wasEmpty[k] != 0) {
            free(callerTable[k].value);
            callerTable[k].value = nullptr;
        }
    }
    initialised = 0;
    startFailed = 1;
    return -1;
}

void nsCacheLogCallback_(int level, const char *fmt, ...)
{
    if (fmt == nullptr)
        return;
    char text[4096];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    qz_logMsg(level, "%s", text);
}

void setGetConfAllowed_(int on)
{
    getConfAllowed = on;
}

int isGetConfFromLim_(void)
{
    ConfParamRow *avu = &baseConfParams[AVU_GET_CONF];
    ConfParamRow *qzm = &baseConfParams[QZM_GET_CONF];
    if (avu->value == nullptr && qzm->value == nullptr)
        return 0;
    if (avuEnabled)
        syncRows(avu, qzm);
    else
        syncRows(qzm, avu);
    const char *value = avuEnabled ? avu->value : qzm->value;
    return equalsIgnoringCase(value, "lim") && getConfAllowed ? 1 : 0;
}

int isAVUDaemonMode_(void)
{
    return avuEnabled ? avuDaemonMode : 0;
}
void setAVUDaemonMode_(void)
{
    avuDaemonMode = 1;
}
void clearAVUDaemonMode_(void)
{
    avuDaemonMode = 0;
}
int getConfSearchFlag_(void)
{
    return searchFlag;
}
void setConfSearchFlag_(int v)
{
    searchFlag = v;
}
int getEnableAVUProbe_(void)
{
    return probeFlag;
}
void setEnableAVUProbe_(int v)
{
    probeFlag = v;
}
int getConfEnvOption_(void)
{
    return confEnvOption;
}
void setConfEnvOption_(int v)
{
    confEnvOption = v;
}
int getConfErrorLine_(void)
{
    return errorLine;
}
void setConfErrorLine_(int line)
{
    errorLine = line;
}
int getConfGetTries_(void)
{
    return getConfTries;
}
void setConfGetTries_(int tries)
{
    getConfTries = tries;
}
int getConfClusterIdFlag_(void)
{
    return clusterIdFlag;
}
void *getConfNetFilter_(void)
{
    return netFilter;
}
const char *getConfStripDomains_(void)
{
    return stripDomains;
}

void confLendNetHooks_(const confNetHooks *hooks)
{
    netHooks = *hooks;
}

void confLendMasterHooks_(const confMasterHooks *hooks)
{
    masterHooks = *hooks;
}

void confEnvReset_(void)
{
    std::lock_guard<std::recursive_mutex> guard(startLock);
    freeTable(baseConfParams);
    freeTable(sudoersParams);
    freeRetired();
    confForgetPaths_();
    avuEnabled = 1;
    masterAvuEnabled = 1;
    avuDaemonMode = 0;
    initialised = 0;
    startFailed = 0;
    searchFlag = 0;
    probeFlag = 0;
    errorLine = 0;
    clusterIdFlag = 0;
    getConfAllowed = 1;
    getConfTries = 6;
    confEnvOption = 0;
    free(stripDomains);
    stripDomains = nullptr;
    dropNetFilter();
}

} // extern "C"
