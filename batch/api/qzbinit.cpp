// Batch library start-up: fills the batch parameter table once per process, derives the
// settings of the request road, opens the command log and classifies the calling program.
#include "batch/api/qzbinit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/env/confsvc.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/units.h"
#include "base/runtime/util.h"
#include "base/port/port.h"
#include "base/conf/startup.h"
#include "batch/api/qzberr.h"
#include "batch/api/qzbplat.h"
#include "batch/api/qzbutil.h"
#include "batch/api/except.h"

extern "C" {

// Loads the batch parameters into one process-wide table and turns them into plain int settings.
// qzb_init runs startUp until it has succeeded once: startUp empties the table, has initenv_ fill
// it, derives the settings, opens the command log, registers an exception handler and classifies
// the caller by name. Rows are read by BP_ index, so their order must match those constants, and
// the row with a null name ends the walk in clearTable. initBatchEnv_ fills the table alone,
// deriving no settings, and qzbInitReset_ takes table, settings and flag back to the start.
ConfParamRow batchConfParams[BATCH_CONF_PARAM_COUNT + 1] = {
    {"QZB_DEBUG", nullptr},
    {"QZB_SHAREDIR", nullptr},
    {"QZB_SBD_PORT", nullptr},
    {"QZB_MBD_PORT", nullptr},
    {"QZB_DEBUG_CMD", nullptr},
    {"QZB_TIME_CMD", nullptr},
    {"QZB_CMD_LOGDIR", nullptr},
    {"QZB_CMD_LOG_MASK", nullptr},
    {"QZM_LOG_MASK", nullptr},
    {"QZB_API_CONNTIMEOUT", nullptr},
    {"QZB_API_RECVTIMEOUT", nullptr},
    {"QZM_SERVERDIR", nullptr},
    {"QZB_MODE", nullptr},
    {"QZB_SHORT_HOSTLIST", nullptr},
    {"QZB_QUERY_PORT", nullptr},
    {"QZM_INTERACTIVE_STDERR", nullptr},
    {"QZB_LONG_MSGLIST", nullptr},
    {"QZB_32_PAREN_ESC", nullptr},
    {"QZB_SHORT_PROCINFO", nullptr},
    {"QZB_API_QUOTE_CMD", nullptr},
    {"QZM_HPC_EXTENSIONS", nullptr},
    {"QZB_MBD_BUSY_MSG", nullptr},
    {"QZB_MBD_DOWN_MSG", nullptr},
    {"QZB_MBD_CONNECT_FAIL_MSG", nullptr},
    {"QZB_ENABLE_SUB_HANDSHAKE", nullptr},
    {"QZB_DISABLE_DEFAULT_SPOOL_DIR", nullptr},
    {"QZM_UNIT_FOR_LIMITS", nullptr},
    {"QZB_API_QUOTE_CMD_INVALID_CHARS", nullptr},
    {"QZB_COMM_INTEGRITY_CHECK", nullptr},
    {"QZB_JOBID_DISP_LENGTH", nullptr},
    {"QZB_API_VERBOSE", nullptr},
    {"QZM_RARU_PORT_RANGE", nullptr},
    {"QZB_BJOBS_CONSISTENT_EXIT_CODE", nullptr},
    {"QZB_JOBBROKER_PORT", nullptr},
    {"QZM_LIBDIR", nullptr},
    {"QZB_MAX_ASKED_HOSTS_NUMBER", nullptr},
    {"QZB_JOBBROKER_HOST", nullptr},
    {"QZB_DOZO_ERR_RETRY", nullptr},
    {"QZM_CACHE_MASTER_NAME", nullptr},
    {"QZB_DOZO_REJECT_COMMA", nullptr},
    {"QZB_DISPLAY_YEAR", nullptr},
    {"QZB_BJOBS_DISPLAY_ENH", nullptr},
    {"QZM_MASTER_LIST", nullptr},
    {"QZB_PACK_ZAVOZ", nullptr},
    {"QZB_MAX_PACK_JOBS", nullptr},
    {"QZB_PACK_SKIP_ERROR", nullptr},
    {nullptr, nullptr},
};

// These starting values are repeated in defaultSettings, which restores them before each start-up
// attempt; change both together.
int qzbConnTimeout = 10;
int qzbRecvTimeout = 0;
int qzbMaxAskedHosts = 512;
int qzbMode = 1;
int qzbPackZavoz = 1;
int qzbPackSkipError = 0;
int qzbMaxPackJobs = 0;
int qzbCommIntegrityCheck = 0;
int qzbDisplayYear = 0;
int qzbHpcExtensions = 0;
int qzbPrivilegedCmd = 0;
int qzbMarivellCaller = 0;

} // extern "C"

namespace
{

constexpr int kDefaultConnTimeout = 10;
constexpr int kDefaultRecvTimeout = 0;
constexpr int kDefaultMaxAskedHosts = 512;

// Set only when a start-up has succeeded: a failed one is tried again by the next call.
int initialised = 0;

// Commands that bind a reserved local port when they talk to the master.
const char *const privilegedCmds[] = {
    "dozo",  "ravuv",  "rodi",  "bstop", "brun",    "bresume", "zivara", "bcadd",   "bcmod",
    "bcdel", "bdel",   "bpeek", "bbot",  "btop",    "bchkpnt", "bmig",   "bswitch", "bgadd",
    "bgmod", "bghold", "bgrel", "bgdel", "balarms", "bcundel", "bchist",
};

// Returns a pointer into the table, null when the parameter is unset. It stays valid only until
// clearTable frees the row, and the index is not checked.
const char *param(int row)
{
    return batchConfParams[row].value;
}

// A time-out setting: its value when it is an integer and not negative, else the default.
int timeoutSetting(const char *text, int fallback)
{
    // Zero is accepted as a setting; "-5" and text that isIntString_ refuses both give the
    // fallback.
    if (text == nullptr || !isIntString_(text))
        return fallback;
    const int v = atoi(text);
    return v < 0 ? fallback : v;
}

// Settings are mostly touched only when their parameter is present or matches, so defaultSettings
// must have run first. startUp calls this before it checks QZB_SHAREDIR, so a failed attempt can
// leave changed values behind until the next one resets them.
void deriveSettings()
{
    if (strEqualNoCase_(param(BP_QZB_PACK_ZAVOZ), "N"))
        qzbPackZavoz = 0;
    if (strEqualNoCase_(param(BP_QZB_PACK_SKIP_ERROR), "Y"))
        qzbPackSkipError = 1;
    if (const char *v = param(BP_QZB_MAX_PACK_JOBS); v != nullptr) {
        // Text that is no integer, or a negative number, ends as 0: "20" gives 20, "-3" gives 0.
        qzbMaxPackJobs = isIntString_(v) ? atoi(v) : 0;
        if (qzbMaxPackJobs < 0)
            qzbMaxPackJobs = 0;
    }
    if (param(BP_QZB_API_CONNTIMEOUT) != nullptr)
        qzbConnTimeout = timeoutSetting(param(BP_QZB_API_CONNTIMEOUT), kDefaultConnTimeout);
    if (param(BP_QZB_API_RECVTIMEOUT) != nullptr)
        qzbRecvTimeout = timeoutSetting(param(BP_QZB_API_RECVTIMEOUT), kDefaultRecvTimeout);
}

void deriveModes()
{
    // Any other value, or none, leaves the mode at 1 from defaultSettings.
    if (strEqualNoCase_(param(BP_QZB_MODE), "js"))
        qzbMode = 2;
    else if (strEqualNoCase_(param(BP_QZB_MODE), "batch_js"))
        qzbMode = 3;
    const char *integrity = param(BP_QZB_COMM_INTEGRITY_CHECK);
    if (strEqualNoCase_(integrity, "y") || strEqualNoCase_(integrity, "yes"))
        qzbCommIntegrityCheck = 1;
    qzbDisplayYear = strEqualNoCase_(param(BP_QZB_DISPLAY_YEAR), "y") ? 1 : 0;
    // Unlike the time-outs, zero is refused here: "0" gives 512, and text that is no integer
    // leaves the default in place.
    if (const char *v = param(BP_QZB_MAX_ASKED_HOSTS_NUMBER); v != nullptr && isIntString_(v)) {
        qzbMaxAskedHosts = atoi(v);
        if (qzbMaxAskedHosts <= 0)
            qzbMaxAskedHosts = kDefaultMaxAskedHosts;
    }
}

// Some callers get no command log from here. "tsint" is matched in any letter case, the three
// names below only exactly; a null name logs as "bcmd".
void openCommandLog(const char *appName)
{
    if (appName != nullptr && strEqualNoCase_(appName, "tsint"))
        return;
    const char *identity = appName != nullptr ? appName : "bcmd";
    if (strcmp(identity, "pam") == 0 || strcmp(identity, "TaskStarter") == 0 ||
        strcmp(identity, "JobRes") == 0)
        return;
    const char *logDir = param(BP_QZB_CMD_LOGDIR);
    // The command log's own mask wins; the general one serves only when it is unset.
    const char *mask =
        param(BP_QZB_CMD_LOG_MASK) != nullptr ? param(BP_QZB_CMD_LOG_MASK) : param(BP_QZM_LOG_MASK);
    qz_logOpenVersioned(identity, logDir, logDir == nullptr ? 1 : 0, mask);
}

// The program's own name: after the last backslash, without a trailing ".exe". Works on a
// copy; the caller's text may be a literal.
bool isPrivilegedProgram(const char *appName)
{
    // The name must not be null; startUp returns before this call when it is. For example,
    // "C:\bin\BSTOP.EXE" becomes "BSTOP", which matches "bstop". A forward slash is not taken as a
    // separator.
    const char *base = strrchr(appName, '\\');
    std::string name = base != nullptr ? base + 1 : appName;
    // Asking for five characters keeps a name that is only ".exe" from being cut down to nothing.
    if (name.size() >= 5 && strEqualNoCase_(name.c_str() + name.size() - 4, ".exe"))
        name.resize(name.size() - 4);
    for (const char *cmd : privilegedCmds)
        if (strEqualNoCase_(name.c_str(), cmd))
            return true;
    return false;
}

// Back to the table and settings of a process that has not started the library.
void clearTable()
{
    // Values are released with free, so whatever fills the table must store heap strings. Nulling
    // each one makes a repeated call harmless and marks the table as empty.
    for (ConfParamRow *row = batchConfParams; row->name != nullptr; ++row) {
        free(row->value);
        row->value = nullptr;
    }
}

void defaultSettings()
{
    qzbConnTimeout = kDefaultConnTimeout;
    qzbRecvTimeout = kDefaultRecvTimeout;
    qzbMaxAskedHosts = kDefaultMaxAskedHosts;
    qzbMode = 1;
    qzbPackZavoz = 1;
    qzbPackSkipError = 0;
    qzbMaxPackJobs = 0;
    qzbCommIntegrityCheck = 0;
    qzbDisplayYear = 0;
    qzbHpcExtensions = 0;
    qzbPrivilegedCmd = 0;
    qzbMarivellCaller = 0;
}

// A start-up after a failed one begins afresh: the configuration environment fills only an
// empty table.
int startUp(const char *appName)
{
    clearTable();
    defaultSettings();
    // The variable is "Y" only while initenv_ runs. It is set back before rc is tested, so a
    // failed load does not leave it switched on.
    setEnvVar_("QZB_INTERNAL_DISABLE_PACK_ENV", "Y");
    const int rc = initenv_(batchConfParams, nullptr);
    setEnvVar_("QZB_INTERNAL_DISABLE_PACK_ENV", "");
    if (rc < 0) {
        qzberrno = QZBE_QZMLIB;
        return -1;
    }
    deriveSettings();
    // A missing QZB_SHAREDIR fails the start-up even though the load itself succeeded.
    if (param(BP_QZB_SHAREDIR) == nullptr) {
        qzberrno = QZBE_NO_ENV;
        return -1;
    }
    deriveModes();

    openCommandLog(appName);
    parseLogClasses_(param(BP_QZB_DEBUG_CMD), param(BP_QZB_TIME_CMD));
    qzbHpcExtensions = 0;
    if (param(BP_QZM_HPC_EXTENSIONS) != nullptr)
        qzbHpcExtensions = parseHpcExtensions_(param(BP_QZM_HPC_EXTENSIONS));

    if (initExceptTab_() != 0) {
        qzberrno = QZBE_QZBLIB;
        return -1;
    }
    if (qzb_catch("QZB_BAD_BSUBARGS", badSubArgsHandler) != 0)
        return -1;

    // Nothing below can fail, so the flag is set here. With a null name, or with QZM_AUTH
    // configured, the early return skips both the classification and the clearing of the error
    // numbers.
    initialised = 1;
    if (appName == nullptr || baseConfParams[QZM_AUTH].value != nullptr)
        return 0;
    if (isPrivilegedProgram(appName))
        qzbPrivilegedCmd = 1;
    // This tests the text as passed, in exact case, and not the trimmed name used above, so a
    // leading directory prevents a match.
    if (strncmp(appName, "MARIVELL_", 9) == 0)
        qzbMarivellCaller = 1;
    if (LogClassBits[0] & LC_TRACE)
        qz_logMsg(LOG_DEBUG, "%s: QZM_UNIT_FOR_LIMITS=<%d>", "qzb_init()", unitForLimits_);
    qzberrno = 0;
    qzerrno = 0;
    return 0;
}

} // namespace

extern "C" {

int qzb_init(const char *appName)
{
    // After the first success later names are ignored: the first caller fixes the log identity and
    // the classification.
    if (initialised)
        return 0;
    return startUp(appName);
}

int initBatchEnv_(void)
{
    // A filled QZB_SHAREDIR row stands for a loaded table. The initialised flag is left alone, so
    // a later qzb_init still clears the table and loads it again.
    if (batchConfParams[BP_QZB_SHAREDIR].value != nullptr)
        return 0;
    clearTable();
    return initenv_(batchConfParams, nullptr);
}

int qzbInitialised_(void)
{
    return initialised;
}

// Needs a loaded table, since the directory comes from it. The path buffer may hold the full name
// even when null is returned, as with a relative directory.
void *openMasterNamePlugin_(char *path, size_t size)
{
    if (path == nullptr || size == 0)
        return nullptr;
    path[0] = '\0';
    const char *dir = param(BP_QZM_LIBDIR);
    if (dir == nullptr || *dir == '\0')
        return nullptr;
    const int n = snprintf(path, size, "%s%c%s", dir, masterNamePluginSep_, masterNamePluginFile_);
    // snprintf returns the length without the terminator, so n equal to size is already cut short:
    // 8 characters need a 9-byte buffer. A truncated path is wiped and never opened.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        path[0] = '\0';
        return nullptr;
    }
    // A relative directory would hand the name to the loader's search.
    if (!isAbsolutePath_(dir))
        return nullptr;
    return libOpen_(path);
}

// Strings taken from the table earlier are freed here and must not be used afterwards. The next
// qzb_init runs the full start-up again.
void qzbInitReset_(void)
{
    clearTable();
    defaultSettings();
    initialised = 0;
}

} // extern "C"
