// The parameter tables and the operations on their rows: setting by name, environment
// overrides and the reconciliation of the paired QZM_* and AVU_* settings.
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "base/env/confenv.h"
#include "base/env/confstate.h"
#include "base/runtime/errors.h"
#include "base/runtime/lent.h"
#include "base/runtime/util.h"

// Holds the parameter tables and the code that changes their rows after they are defined. Names
// are found by a linear, case-sensitive search, while the reconciliation functions reach the
// paired rows by enum position, so both views must agree. Values are heap texts that a row owns,
// and a new value is copied before the old one is freed. The environment overlay depends on
// avuEnabled, which must be settled before it runs. The two copy functions work on whatever the
// tables hold when called, so they belong after the values are loaded. Nothing here takes a lock.
#define ROW(name)                                                                                  \
    {                                                                                              \
#name, nullptr                                                                             \
    }

extern "C" {

// Rows must stand in the order of enum baseConfParamPos: setters find a row by name, readers by
// position, so a misplaced row would hand one setting's value to readers of another. The array
// size doesn't catch an omission, since a missing row only leaves one more zeroed row at the end
// and shifts those after the gap. Add a setting to the enum and here at the same place.
ConfParamRow baseConfParams[BASE_CONF_PARAM_COUNT + 1] = {
    ROW(QZM_CONFDIR),
    ROW(QZM_SERVERDIR),
    ROW(QZM_LIM_DEBUG),
    ROW(QZM_RES_DEBUG),
    ROW(QZM_STRIP_DOMAIN),
    ROW(QZM_LIM_PORT),
    ROW(QZM_RES_PORT),
    ROW(QZM_LOG_MASK),
    ROW(QZM_SERVER_HOSTS),
    ROW(QZM_AFS_CELLNAME),
    ROW(QZM_KRB_SERVICE),
    ROW(QZM_KRB_SRVTAB_FILE),
    ROW(QZM_AUTH),
    ROW(QZM_USE_HOSTEQUIV),
    ROW(QZM_ID_PORT),
    ROW(QZM_DCE_KEYFILE),
    ROW(QZM_DCE_PRINCIPAL),
    ROW(QZM_RES_TIMEOUT),
    ROW(QZM_API_CONNTIMEOUT),
    ROW(QZM_API_RECVTIMEOUT),
    ROW(QZM_AM_OPTIONS),
    ROW(QZM_TMPDIR),
    ROW(QZM_LOGDIR),
    ROW(QZM_CLUSTER_ID),
    ROW(QZM_DB_HOST),
    ROW(QZM_EVENT_RECEIVER),
    ROW(QZM_EVENT_PROGRAM),
    ROW(QZM_SECUREDIR),
    ROW(QZM_DHCP_ENV),
    ROW(QZM_SYMBOLIC_LINK),
    ROW(QZM_MASTER_LIST),
    ROW(QZM_MLS_LOG),
    ROW(QZM_ULDB_DOMAIN),
    ROW(QZM_ENABLE_CSA),
    ROW(QZM_INTERACTIVE_STDERR),
    ROW(QZM_USER_DOMAIN),
    ROW(QZM_LOG_MASK_WIN),
    ROW(QZM_USE_PWM),
    ROW(QZM_BX_NON_PRIVILEGED_PORTS),
    ROW(QZM_GET_CONF),
    ROW(QZM_GETCONF_MAX),
    ROW(QZM_SECURE_COMM),
    ROW(QZM_DEBUG_LIM),
    ROW(QZM_TIME_LIM),
    ROW(QZM_RSH),
    ROW(QZM_STRICT_CHECKING),
    ROW(QZM_BX_ALLOW_ADDRESS_MAPPING),
    ROW(QZM_HOST_NET_FILTER),
    ROW(QZM_DT_CLUSTER_WINDOW),
    ROW(QZM_DT_CLUSTER_EVALUATE_INTERVAL),
    ROW(QZM_NON_PRIVILEGED_PORTS),
    ROW(QZM_USE_PWD_WIN),
    ROW(QZM_LOGDIR_USE_WIN_REG),
    ROW(QZM_SLURM_TMPDIR),
    ROW(QZM_HOST_CACHE_DISABLE),
    ROW(QZM_SHIFT_JIS_INPUT),
    ROW(AVU_CONFDIR),
    ROW(AVU_SERVERDIR),
    ROW(AVU_LIM_DEBUG),
    ROW(AVU_STRIP_DOMAIN),
    ROW(AVU_LIM_PORT),
    ROW(AVU_LOG_MASK),
    ROW(AVU_MASTER_LIST),
    ROW(AVU_LIM_CONNTIMEOUT),
    ROW(AVU_LIM_RECVTIMEOUT),
    ROW(AVU_TMPDIR),
    ROW(AVU_LOGDIR),
    ROW(AVU_CLUSTER_ID),
    ROW(AVU_GET_CONF),
    ROW(AVU_GETCONF_MAX),
    ROW(AVU_DEBUG_LIM),
    ROW(AVU_TIME_LIM),
    ROW(AVU_PREFERRED_IP_MASK),
    ROW(AVU_QZM_CONFDIR),
    ROW(AVU_QZM_ENVDIR),
    ROW(AVU_HOST_CACHE_DISABLE),
    ROW(AVU_RSH),
    ROW(QZM_DUALSTACK_PREFER_IPV6),
    ROW(QZM_HOST_CACHE_PTTL),
    ROW(QZM_HOST_CACHE_NTTL),
    ROW(AVU_DUALSTACK_PREFER_IPV6),
    ROW(AVU_HOST_CACHE_PTTL),
    ROW(AVU_HOST_CACHE_NTTL),
    ROW(QZM_LINUX_LEGACY_ACCT),
    ROW(AVU_DHCP_ENV),
    ROW(AVU_ENABLE_SUPPORT_IPV6),
    ROW(QZM_ENABLE_SUPPORT_IPV6),
    ROW(QZM_DT_CLUSTER_DISPATCH_WINDOW_ENH),
    ROW(QZM_AVU_ENVDIR),
    ROW(QZM_UNIT_FOR_LIMITS),
    ROW(SIMU_LARGE_MEMINFO_FILE),
    ROW(SIMU_LARGE_PIMINFO_MULTIPLIED_BY),
    ROW(QZM_GETPASSWD_RETRY_COUNT),
    ROW(AVU_LOGDIR_USE_WIN_REG),
    ROW(QZM_LOAD_USER_PROFILE),
    ROW(QZM_IO_TIMEOUT),
    ROW(QZM_LIM_API_NTRIES),
    ROW(AVU_SIMPLIFIED_WEM),
    ROW(QZM_RARU_PORT_RANGE),
    ROW(AVU_PREDEFINED_RESOURCES),
    ROW(QZM_ENABLE_AVU),
    ROW(QZM_STRICT_RESREQ),
    ROW(AVU_EXEC_PASSWORD_CIPHER),
    ROW(QZM_EXEC_PASSWORD_CIPHER),
    ROW(AVU_ENABLE_AUTO_DAEMON_SHUTDOWN),
    ROW(DAEMON_SHUTDOWN_DELAY),
    ROW(QZM_CRAY_PS_CLIENT),
    ROW(AVU_LOGFILE_OWNER),
    ROW(QZM_LOGFILE_OWNER),
    ROW(AVU_TMPDIR_USE_WIN_REG),
    ROW(QZM_TMPDIR_USE_WIN_REG),
    ROW(QZM_SIMULATION),
    ROW(QZM_JOB_PROC_CHKINTERVAL),
    ROW(QZM_SIMU_DISABLE_AUTODNS),
    ROW(QZB_UPPERCASE_DOMAIN_NAME),
    ROW(QZM_SAVE_OLD_FORMAT_PASSWD),
    ROW(QZM_PASSWD_DIR),
    ROW(QZM_REMOTE_COPY_CMD),
    ROW(QZM_PIM_LINUX_ENHANCE),
    ROW(QZM_WINDOWS_HOST_TYPES),
    ROW(QZM_PIM_REDHAT_LINUX_ENHANCE),
    ROW(QZM_FORWARD_USER_TGT),
    {nullptr, nullptr},
};

// The order runs left to right, then down, and must match enum sudoersParamPos: QZM_ZADAZ_KEY is
// the sixth entry, position 5.
ConfParamRow sudoersParams[SUDOERS_PARAM_COUNT + 1] = {
    ROW(QZM_STARTUP_USERS),  ROW(QZM_STARTUP_PATH),        ROW(QZB_PRE_POST_EXEC_USER),
    ROW(QZM_EEXEC_USER),     ROW(QZM_ZADAZ_USER),          ROW(QZM_ZADAZ_KEY),
    ROW(QZM_LOAD_PLUGINS),   ROW(QZB_PRE_POST_EXEC_LABEL), ROW(AVU_STARTUP_USERS),
    ROW(AVU_STARTUP_PATH),   ROW(QZM_AUDIT_ENABLE),        ROW(QZM_AUDIT_DIR),
    ROW(QZM_AVU_ADMIN_USER), ROW(QZM_AVU_ADMIN_PASSWD),    ROW(AVU_STARTUP_ALTERNATE_PATHS),
    {nullptr, nullptr},
};

// No size is declared, so the null row is what ends a walk over the names; new names go before it.
// Some of them, such as QZM_BINDIR, have no row in baseConfParams.
ConfParamRow registryParams[] = {
    {"QZM_SERVERDIR", nullptr},
    {"QZM_BINDIR", nullptr},
    {"QZM_LIBDIR", nullptr},
    {"QZM_GLOBAL_ADMIN_GROUP", nullptr},
    {"QZM_LOCAL_ADMIN_GROUP", nullptr},
    {"QZM_TMPDIR", nullptr},
    {"QZM_USE_PWM", nullptr},
    {"QZM_CONFDIR", nullptr},
    {"QZM_LOGDIR", nullptr},
    {"AVU_SERVERDIR", nullptr},
    {"AVU_BINDIR", nullptr},
    {"AVU_LIBDIR", nullptr},
    {"AVU_TMPDIR", nullptr},
    {"AVU_LOGDIR", nullptr},
    {nullptr, nullptr},
};

} // extern "C"

namespace
{

// Full names, matched exactly. Only AVU_PREDEFINED_RESOURCES and AVU_ENABLE_AUTO_DAEMON_SHUTDOWN
// also have rows in baseConfParams. There is no null end entry because the one reader loops over
// the array's own bounds.
const char *const avuAlwaysParams[] = {
    "AVU_PREDEFINED_RESOURCES",
    "AVU_WORKDIR",
    "AVU_DAEMONS_CPUS",
    "AVU_DEFINE_NCPUS",
    "AVU_SLAVE_CTRL_REMOTE_HOST",
    "AVU_PIM_SWAP_REPORT",
    "AVU_DISABLE_UNRESOLVABLE_HOST",
    "AVU_ESLIM_TIMEOUT",
    "AVU_ENABLE_AUTO_DAEMON_SHUTDOWN",
};

// Replaces a row's value by a heap copy; false when the copy fails (old value kept).
bool setRowValue(ConfParamRow *row, const char *value)
{
    // A null value is stored as an empty text, so the row counts as set afterwards.
    char *copy = putstr_(value != nullptr ? value : "");
    if (copy == nullptr) {
        qzerrno = QZE_NO_MEM;
        return false;
    }
    // Freed only once the copy exists, so value may point at this row's own text. Pointers read
    // from the row earlier are invalid from here on.
    free(row->value);
    row->value = copy;
    return true;
}

// The pairs reconciled with the orchestrator enabled: the AVU value wins.
const int avuWinsPairs[][2] = {
    {AVU_LIM_DEBUG, QZM_LIM_DEBUG},
    {AVU_STRIP_DOMAIN, QZM_STRIP_DOMAIN},
    {AVU_LIM_PORT, QZM_LIM_PORT},
    {AVU_MASTER_LIST, QZM_MASTER_LIST},
    {AVU_LIM_CONNTIMEOUT, QZM_API_CONNTIMEOUT},
    {AVU_LIM_RECVTIMEOUT, QZM_API_RECVTIMEOUT},
    {AVU_CLUSTER_ID, QZM_CLUSTER_ID},
    {AVU_GET_CONF, QZM_GET_CONF},
    {AVU_GETCONF_MAX, QZM_GETCONF_MAX},
    {AVU_DEBUG_LIM, QZM_DEBUG_LIM},
    {AVU_TIME_LIM, QZM_TIME_LIM},
    {AVU_HOST_CACHE_DISABLE, QZM_HOST_CACHE_DISABLE},
    {AVU_RSH, QZM_RSH},
    {AVU_DUALSTACK_PREFER_IPV6, QZM_DUALSTACK_PREFER_IPV6},
    {AVU_HOST_CACHE_PTTL, QZM_HOST_CACHE_PTTL},
    {AVU_HOST_CACHE_NTTL, QZM_HOST_CACHE_NTTL},
    {AVU_DHCP_ENV, QZM_DHCP_ENV},
    {AVU_PREFERRED_IP_MASK, QZM_HOST_NET_FILTER},
    {AVU_ENABLE_SUPPORT_IPV6, QZM_ENABLE_SUPPORT_IPV6},
};

// With the orchestrator enabled these keep a non-empty AVU value and otherwise take the QZM one.
const int qzmFillsPairs[][2] = {
    {AVU_LOGDIR, QZM_LOGDIR},
    {AVU_LOG_MASK, QZM_LOG_MASK},
    {AVU_TMPDIR, QZM_TMPDIR},
};

// The pairs reconciled with the orchestrator disabled, in order: the QZM value wins.
const int qzmWinsPairs[][2] = {
    {AVU_CLUSTER_ID, QZM_CLUSTER_ID},
    {AVU_DEBUG_LIM, QZM_DEBUG_LIM},
    {AVU_DHCP_ENV, QZM_DHCP_ENV},
    {AVU_DUALSTACK_PREFER_IPV6, QZM_DUALSTACK_PREFER_IPV6},
    {AVU_GETCONF_MAX, QZM_GETCONF_MAX},
    {AVU_GET_CONF, QZM_GET_CONF},
    {AVU_HOST_CACHE_DISABLE, QZM_HOST_CACHE_DISABLE},
    {AVU_HOST_CACHE_NTTL, QZM_HOST_CACHE_NTTL},
    {AVU_HOST_CACHE_PTTL, QZM_HOST_CACHE_PTTL},
    {AVU_LIM_CONNTIMEOUT, QZM_API_CONNTIMEOUT},
    {AVU_LIM_RECVTIMEOUT, QZM_API_RECVTIMEOUT},
    {AVU_MASTER_LIST, QZM_MASTER_LIST},
    {AVU_PREFERRED_IP_MASK, QZM_HOST_NET_FILTER},
    {AVU_RSH, QZM_RSH},
    {AVU_TIME_LIM, QZM_TIME_LIM},
    {AVU_LIM_DEBUG, QZM_LIM_DEBUG},
    {AVU_LIM_PORT, QZM_LIM_PORT},
    {AVU_STRIP_DOMAIN, QZM_STRIP_DOMAIN},
    {AVU_CONFDIR, QZM_AVU_ENVDIR},
    {AVU_LOG_MASK, QZM_LOG_MASK},
    {AVU_LOGDIR, QZM_LOGDIR},
    {AVU_SERVERDIR, QZM_SERVERDIR},
    {AVU_TMPDIR, QZM_TMPDIR},
    {AVU_QZM_CONFDIR, QZM_CONFDIR},
    {AVU_ENABLE_SUPPORT_IPV6, QZM_ENABLE_SUPPORT_IPV6},
    {AVU_LOGDIR_USE_WIN_REG, QZM_LOGDIR_USE_WIN_REG},
    {AVU_TMPDIR_USE_WIN_REG, QZM_TMPDIR_USE_WIN_REG},
};

// The set side of a pair is copied to the other, the preferred side first.
void syncPreferring(ConfParamRow *preferred, ConfParamRow *other)
{
    // The test is for null, not for empty: a preferred value of "" still replaces "6000" on the
    // other side. When both are null, both stay unset.
    if (preferred->value != nullptr)
        setRowValue(other, preferred->value);
    else if (other->value != nullptr)
        setRowValue(preferred, other->value);
}

bool startsWith(const char *text, const char *prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

} // namespace

extern "C" {

int isAVUAlwaysParam_(const char *name)
{
    if (name == nullptr)
        return 0;
    for (const char *always : avuAlwaysParams)
        if (strcmp(name, always) == 0)
            return 1;
    return 0;
}

// Tells whether the table has such a row, whether or not its value is set. A null name or table
// gives 0.
int confParamNameInTable_(const char *name, const ConfParamRow *table)
{
    if (name == nullptr || table == nullptr)
        return 0;
    for (; table->name != nullptr; table++)
        if (strcmp(table->name, name) == 0)
            return 1;
    return 0;
}

// Returns 0 only when the copy fails. An unknown name, a null argument and a value that was kept
// all return 1, so the result doesn't tell whether anything was stored.
int confParamSetIfUnset_(const char *name, const char *value, ConfParamRow *table, int force)
{
    if (name == nullptr || table == nullptr)
        return 1;
    for (; table->name != nullptr; table++) {
        if (strcmp(table->name, name) != 0)
            continue;
        // An empty text counts as set and is kept too unless force is given.
        if (table->value != nullptr && !force)
            break;
        if (!setRowValue(table, value))
            return 0;
    }
    return 1;
}

int confParamSet_(const char *name, const char *value, ConfParamRow *table)
{
    return confParamSetIfUnset_(name, value, table, 1);
}

// Here a null table means baseConfParams, whereas confParamSet_ given a null table stores nothing
// and returns 1.
int baseConfParamSet_(const char *name, const char *value, ConfParamRow *table)
{
    return confParamSet_(name, value, table != nullptr ? table : baseConfParams);
}

// Src wins when it is set, otherwise dst fills it: with src "a" and dst "b" both end as "a", with
// src null both end as "b". Both slots must own heap texts, because the overwritten one is freed.
int syncStrValue_(char **dst, char **src)
{
    if (dst == nullptr || src == nullptr)
        return -1;
    char **from = *src != nullptr ? src : dst;
    char **to = *src != nullptr ? dst : src;
    // Nothing to copy when both are unset, or when both arguments are the same slot.
    if (*from == nullptr || from == to)
        return 0;
    char *copy = putstr_(*from);
    if (copy == nullptr) {
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    free(*to);
    *to = copy;
    return 0;
}

// A null table is accepted and returns 0. On a failed copy it stops with -1, and rows already
// handled keep their environment values.
int envOverrideParams_(ConfParamRow *table)
{
    if (table == nullptr)
        return 0;
    const char *noPack = getenv("QZB_INTERNAL_DISABLE_PACK_ENV");
    // Any non-empty text turns the skip on, even "0" or "n". It matters only for a table that
    // carries the three names below; the tables in this file don't.
    const bool skipPack = noPack != nullptr && *noPack != '\0';
    for (ConfParamRow *row = table; row->name != nullptr; row++) {
        if (!avuEnabled && startsWith(row->name, "AVU_"))
            continue;
        if (skipPack && (strcmp(row->name, "QZB_PACK_ZAVOZ") == 0 ||
                         strcmp(row->name, "QZB_MAX_PACK_JOBS") == 0 ||
                         strcmp(row->name, "QZB_PACK_SKIP_ERROR") == 0))
            continue;
        const char *value = getenv(row->name);
        // A variable that exists but is empty still overrides, leaving an empty text; an absent
        // one leaves the row as loaded.
        if (value != nullptr && !setRowValue(row, value))
            return -1;
    }
    return 0;
}

// Values move both ways, since an unset AVU row is filled from its QZM partner. Run it once per
// load: another run would join the QZM startup users to the AVU list again.
void copyAVUToQZMParams_(void)
{
    ConfParamRow *avuUsers = &sudoersParams[AVU_STARTUP_USERS];
    ConfParamRow *qzmUsers = &sudoersParams[QZM_STARTUP_USERS];
    if (avuUsers->value != nullptr && qzmUsers->value != nullptr) {
        // The 2 covers the space and the terminator: "u1 u2" and "u3" need 5 + 2 + 2 = 9 bytes for
        // "u1 u2 u3". Only the AVU row receives the joined list, and it keeps its old text if
        // malloc fails.
        size_t size = strlen(avuUsers->value) + strlen(qzmUsers->value) + 2;
        char *joined = static_cast<char *>(malloc(size));
        if (joined != nullptr) {
            snprintf(joined, size, "%s %s", avuUsers->value, qzmUsers->value);
            free(avuUsers->value);
            avuUsers->value = joined;
        }
    } else if (qzmUsers->value != nullptr) {
        setRowValue(avuUsers, qzmUsers->value);
    }

    for (const auto &pair : avuWinsPairs)
        syncPreferring(&baseConfParams[pair[0]], &baseConfParams[pair[1]]);

    for (const auto &pair : qzmFillsPairs) {
        ConfParamRow *avu = &baseConfParams[pair[0]];
        ConfParamRow *qzm = &baseConfParams[pair[1]];
        // Unlike syncPreferring, an empty AVU value gives way here, and a non-empty one isn't
        // copied over: AVU_LOGDIR "/a" and QZM_LOGDIR "/b" both stay. An empty AVU text reaches
        // the QZM row only when that row is unset.
        if (avu->value != nullptr && *avu->value != '\0')
            continue;
        if (qzm->value != nullptr)
            setRowValue(avu, qzm->value);
        else if (avu->value != nullptr)
            setRowValue(qzm, avu->value);
    }
}

void copyQZMToAVUParams_(void)
{
    // Pairs are stored AVU first, so the indexes are swapped to make the QZM row preferred; an
    // unset QZM row still takes the AVU value. The privileged table isn't touched.
    for (const auto &pair : qzmWinsPairs)
        syncPreferring(&baseConfParams[pair[1]], &baseConfParams[pair[0]]);
}

} // extern "C"

namespace
{

// The table's QZB_UPPERCASE_DOMAIN_NAME; the environment's while no file has been read.
const int lentToRuntime = [] {
    // Runs during static initialisation; the constant exists only to trigger it. The lent function
    // looks the row up at each call, so it sees values loaded later. An empty text in the row
    // counts as set and stops the fallback to the environment.
    qzLendUppercaseDomainParam_([]() -> const char * {
        const char *value = baseConfParams[QZB_UPPERCASE_DOMAIN_NAME].value;
        return value != nullptr ? value : getenv("QZB_UPPERCASE_DOMAIN_NAME");
    });
    return 0;
}();

} // namespace
