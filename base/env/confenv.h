/* The configuration environment: parameter tables filled once per process from qzm.conf,
 * avu.conf, the registry, the master and the environment, read by position everywhere. */
#ifndef QZ_CONF_CONFENV_H
#define QZ_CONF_CONFENV_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* One setting. The value is a heap text owned by the table, NULL when unset (an empty text
 * counts as set). A table ends with a row whose name is NULL. */
typedef struct ConfParamRow {
    const char *name;
    char *value;
} ConfParamRow;

/* Positions of baseConfParams: readers write baseConfParams[QZM_IO_TIMEOUT].value. */
enum baseConfParamPos {
    QZM_CONFDIR = 0,
    QZM_SERVERDIR = 1,
    QZM_LIM_DEBUG = 2,
    QZM_RES_DEBUG = 3,
    QZM_STRIP_DOMAIN = 4,
    QZM_LIM_PORT = 5,
    QZM_RES_PORT = 6,
    QZM_LOG_MASK = 7,
    QZM_SERVER_HOSTS = 8,
    QZM_AFS_CELLNAME = 9,
    QZM_KRB_SERVICE = 10,
    QZM_KRB_SRVTAB_FILE = 11,
    QZM_AUTH = 12,
    QZM_USE_HOSTEQUIV = 13,
    QZM_ID_PORT = 14,
    QZM_DCE_KEYFILE = 15,
    QZM_DCE_PRINCIPAL = 16,
    QZM_RES_TIMEOUT = 17,
    QZM_API_CONNTIMEOUT = 18,
    QZM_API_RECVTIMEOUT = 19,
    QZM_AM_OPTIONS = 20,
    QZM_TMPDIR = 21,
    QZM_LOGDIR = 22,
    QZM_CLUSTER_ID = 23,
    QZM_DB_HOST = 24,
    QZM_EVENT_RECEIVER = 25,
    QZM_EVENT_PROGRAM = 26,
    QZM_SECUREDIR = 27,
    QZM_DHCP_ENV = 28,
    QZM_SYMBOLIC_LINK = 29,
    QZM_MASTER_LIST = 30,
    QZM_MLS_LOG = 31,
    QZM_ULDB_DOMAIN = 32,
    QZM_ENABLE_CSA = 33,
    QZM_INTERACTIVE_STDERR = 34,
    QZM_USER_DOMAIN = 35,
    QZM_LOG_MASK_WIN = 36,
    QZM_USE_PWM = 37,
    QZM_BX_NON_PRIVILEGED_PORTS = 38,
    QZM_GET_CONF = 39,
    QZM_GETCONF_MAX = 40,
    QZM_SECURE_COMM = 41,
    QZM_DEBUG_LIM = 42,
    QZM_TIME_LIM = 43,
    QZM_RSH = 44,
    QZM_STRICT_CHECKING = 45,
    QZM_BX_ALLOW_ADDRESS_MAPPING = 46,
    QZM_HOST_NET_FILTER = 47,
    QZM_DT_CLUSTER_WINDOW = 48,
    QZM_DT_CLUSTER_EVALUATE_INTERVAL = 49,
    QZM_NON_PRIVILEGED_PORTS = 50,
    QZM_USE_PWD_WIN = 51,
    QZM_LOGDIR_USE_WIN_REG = 52,
    QZM_SLURM_TMPDIR = 53,
    QZM_HOST_CACHE_DISABLE = 54,
    QZM_SHIFT_JIS_INPUT = 55,
    AVU_CONFDIR = 56,
    AVU_SERVERDIR = 57,
    AVU_LIM_DEBUG = 58,
    AVU_STRIP_DOMAIN = 59,
    AVU_LIM_PORT = 60,
    AVU_LOG_MASK = 61,
    AVU_MASTER_LIST = 62,
    AVU_LIM_CONNTIMEOUT = 63,
    AVU_LIM_RECVTIMEOUT = 64,
    AVU_TMPDIR = 65,
    AVU_LOGDIR = 66,
    AVU_CLUSTER_ID = 67,
    AVU_GET_CONF = 68,
    AVU_GETCONF_MAX = 69,
    AVU_DEBUG_LIM = 70,
    AVU_TIME_LIM = 71,
    AVU_PREFERRED_IP_MASK = 72,
    AVU_QZM_CONFDIR = 73,
    AVU_QZM_ENVDIR = 74,
    AVU_HOST_CACHE_DISABLE = 75,
    AVU_RSH = 76,
    QZM_DUALSTACK_PREFER_IPV6 = 77,
    QZM_HOST_CACHE_PTTL = 78,
    QZM_HOST_CACHE_NTTL = 79,
    AVU_DUALSTACK_PREFER_IPV6 = 80,
    AVU_HOST_CACHE_PTTL = 81,
    AVU_HOST_CACHE_NTTL = 82,
    QZM_LINUX_LEGACY_ACCT = 83,
    AVU_DHCP_ENV = 84,
    AVU_ENABLE_SUPPORT_IPV6 = 85,
    QZM_ENABLE_SUPPORT_IPV6 = 86,
    QZM_DT_CLUSTER_DISPATCH_WINDOW_ENH = 87,
    QZM_AVU_ENVDIR = 88,
    QZM_UNIT_FOR_LIMITS = 89,
    SIMU_LARGE_MEMINFO_FILE = 90,
    SIMU_LARGE_PIMINFO_MULTIPLIED_BY = 91,
    QZM_GETPASSWD_RETRY_COUNT = 92,
    AVU_LOGDIR_USE_WIN_REG = 93,
    QZM_LOAD_USER_PROFILE = 94,
    QZM_IO_TIMEOUT = 95,
    QZM_LIM_API_NTRIES = 96,
    AVU_SIMPLIFIED_WEM = 97,
    QZM_RARU_PORT_RANGE = 98,
    AVU_PREDEFINED_RESOURCES = 99,
    QZM_ENABLE_AVU = 100,
    QZM_STRICT_RESREQ = 101,
    AVU_EXEC_PASSWORD_CIPHER = 102,
    QZM_EXEC_PASSWORD_CIPHER = 103,
    AVU_ENABLE_AUTO_DAEMON_SHUTDOWN = 104,
    DAEMON_SHUTDOWN_DELAY = 105,
    QZM_CRAY_PS_CLIENT = 106,
    AVU_LOGFILE_OWNER = 107,
    QZM_LOGFILE_OWNER = 108,
    AVU_TMPDIR_USE_WIN_REG = 109,
    QZM_TMPDIR_USE_WIN_REG = 110,
    QZM_SIMULATION = 111,
    QZM_JOB_PROC_CHKINTERVAL = 112,
    QZM_SIMU_DISABLE_AUTODNS = 113,
    QZB_UPPERCASE_DOMAIN_NAME = 114,
    QZM_SAVE_OLD_FORMAT_PASSWD = 115,
    QZM_PASSWD_DIR = 116,
    QZM_REMOTE_COPY_CMD = 117,
    QZM_PIM_LINUX_ENHANCE = 118,
    QZM_WINDOWS_HOST_TYPES = 119,
    QZM_PIM_REDHAT_LINUX_ENHANCE = 120,
    QZM_FORWARD_USER_TGT = 121,
    BASE_CONF_PARAM_COUNT = 122
};

/* Positions of sudoersParams. */
enum sudoersParamPos {
    QZM_STARTUP_USERS = 0,
    QZM_STARTUP_PATH = 1,
    QZB_PRE_POST_EXEC_USER = 2,
    QZM_EEXEC_USER = 3,
    QZM_ZADAZ_USER = 4,
    QZM_ZADAZ_KEY = 5,
    QZM_LOAD_PLUGINS = 6,
    QZB_PRE_POST_EXEC_LABEL = 7,
    AVU_STARTUP_USERS = 8,
    AVU_STARTUP_PATH = 9,
    QZM_AUDIT_ENABLE = 10,
    QZM_AUDIT_DIR = 11,
    QZM_AVU_ADMIN_USER = 12,
    QZM_AVU_ADMIN_PASSWD = 13,
    AVU_STARTUP_ALTERNATE_PATHS = 14,
    SUDOERS_PARAM_COUNT = 15
};

/* The base library's table (122 rows and the end row). */
extern ConfParamRow baseConfParams[BASE_CONF_PARAM_COUNT + 1];
/* The privileged table, filled only from qzm.sudoers. Its values (a key, an administrator
 * password) are never listed, logged or printed. */
extern ConfParamRow sudoersParams[SUDOERS_PARAM_COUNT + 1];
/* Names of the registry values copied into the tables; its values stay unset. */
extern ConfParamRow registryParams[];

/* The orchestrator switch: on unless QZM_ENABLE_AVU is "n" in any letter case. */
extern int avuEnabled;
/* What the master's configuration says of the orchestrator. */
extern int masterAvuEnabled;

/* Loading. Each returns 0, or -1 with qzerrno set. */
int initenv_(ConfParamRow *callerTable, const char *confDir);
int readEnableAVUParam_(ConfParamRow *callerTable, const char *confDir);
int loadConfFiles_(ConfParamRow *tableA, ConfParamRow *tableB, const char *path);
int readfileconfenv(ConfParamRow *tableA, ConfParamRow *tableB, const char *path,
                    const char *skipPrefix);
int readRegistryParams_(ConfParamRow *tableA, ConfParamRow *tableB, const char *subKey);
int envOverrideParams_(ConfParamRow *table);

/* Reconciliation of the paired QZM_* and AVU_* rows (base and privileged tables). */
void copyAVUToQZMParams_(void);
void copyQZMToAVUParams_(void);
int syncStrValue_(char **dst, char **src);

/* Configuration file paths, found once and kept for the process; 0, or -1 with qzerrno 23. */
int findQZMConf_(const char *dir, char **path);
int findAVUConf_(const char *dir, char **path);

/* Log function handed to the host-name cache. */
void nsCacheLogCallback_(int level, const char *fmt, ...) QZ_PRINTF(2, 3);

/* Row helpers. */
int isAVUAlwaysParam_(const char *name);
int splitKeyValueLine_(const char *line, char **key, char **value);
int confParamNameInTable_(const char *name, const ConfParamRow *table);
int confParamSetIfUnset_(const char *name, const char *value, ConfParamRow *table, int force);
int confParamSet_(const char *name, const char *value, ConfParamRow *table);
int baseConfParamSet_(const char *name, const char *value, ConfParamRow *table);

/* Process-wide switches. */
void setGetConfAllowed_(int on);
int isGetConfFromLim_(void);
int isAVUDaemonMode_(void);
void setAVUDaemonMode_(void);
void clearAVUDaemonMode_(void);
int getConfSearchFlag_(void);
void setConfSearchFlag_(int v);
int getEnableAVUProbe_(void);
void setEnableAVUProbe_(int v);
int getConfEnvOption_(void);
void setConfEnvOption_(int v);

/* State shared with the master fetch: the first bad line of the text being read (0: none),
 * the number of retries of the fetch, and the cluster-id flag. */
int getConfErrorLine_(void);
void setConfErrorLine_(int line);
int getConfGetTries_(void);
void setConfGetTries_(int tries);
int getConfClusterIdFlag_(void);

/* The preferred-address filter parsed from AVU_PREFERRED_IP_MASK (a netFilterList *, NULL
 * when none), and the host cache's strip-domain list as kept at start-up. */
void *getConfNetFilter_(void);
const char *getConfStripDomains_(void);

/* Virtual cluster mode: the daemon instance's own host name stands for the local host. */
#define VIRTUAL_HOST_NAME_SIZE 1100
extern int virtualClusterMode;
extern char virtualHostName[VIRTUAL_HOST_NAME_SIZE];

QZ_END_DECLS

#endif
