/* Batch library start-up: the batch parameter table and the settings derived from it. */
#ifndef QZ_BATCH_API_QZBINIT_H
#define QZ_BATCH_API_QZBINIT_H

#include <stddef.h>

#include "base/env/confenv.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Rows of batchConfParams: batchConfParams[BP_QZB_SHAREDIR].value. The prefix keeps the names
 * clear of the base table's positions (QZM_SERVERDIR and others are rows of both). */
enum batchConfParamPos {
    BP_QZB_DEBUG = 0,
    BP_QZB_SHAREDIR = 1,
    BP_QZB_SBD_PORT = 2,
    BP_QZB_MBD_PORT = 3,
    BP_QZB_DEBUG_CMD = 4,
    BP_QZB_TIME_CMD = 5,
    BP_QZB_CMD_LOGDIR = 6,
    BP_QZB_CMD_LOG_MASK = 7,
    BP_QZM_LOG_MASK = 8,
    BP_QZB_API_CONNTIMEOUT = 9,
    BP_QZB_API_RECVTIMEOUT = 10,
    BP_QZM_SERVERDIR = 11,
    BP_QZB_MODE = 12,
    BP_QZB_SHORT_HOSTLIST = 13,
    BP_QZB_QUERY_PORT = 14,
    BP_QZM_INTERACTIVE_STDERR = 15,
    BP_QZB_LONG_MSGLIST = 16,
    BP_QZB_32_PAREN_ESC = 17,
    BP_QZB_SHORT_PROCINFO = 18,
    BP_QZB_API_QUOTE_CMD = 19,
    BP_QZM_HPC_EXTENSIONS = 20,
    BP_QZB_MBD_BUSY_MSG = 21,
    BP_QZB_MBD_DOWN_MSG = 22,
    BP_QZB_MBD_CONNECT_FAIL_MSG = 23,
    BP_QZB_ENABLE_SUB_HANDSHAKE = 24,
    BP_QZB_DISABLE_DEFAULT_SPOOL_DIR = 25,
    BP_QZM_UNIT_FOR_LIMITS = 26,
    BP_QZB_API_QUOTE_CMD_INVALID_CHARS = 27,
    BP_QZB_COMM_INTEGRITY_CHECK = 28,
    BP_QZB_JOBID_DISP_LENGTH = 29,
    BP_QZB_API_VERBOSE = 30,
    BP_QZM_RARU_PORT_RANGE = 31,
    BP_QZB_BJOBS_CONSISTENT_EXIT_CODE = 32,
    BP_QZB_JOBBROKER_PORT = 33,
    BP_QZM_LIBDIR = 34,
    BP_QZB_MAX_ASKED_HOSTS_NUMBER = 35,
    BP_QZB_JOBBROKER_HOST = 36,
    BP_QZB_DOZO_ERR_RETRY = 37,
    BP_QZM_CACHE_MASTER_NAME = 38,
    BP_QZB_DOZO_REJECT_COMMA = 39,
    BP_QZB_DISPLAY_YEAR = 40,
    BP_QZB_BJOBS_DISPLAY_ENH = 41,
    BP_QZM_MASTER_LIST = 42,
    BP_QZB_PACK_ZAVOZ = 43,
    BP_QZB_MAX_PACK_JOBS = 44,
    BP_QZB_PACK_SKIP_ERROR = 45,
    BATCH_CONF_PARAM_COUNT = 46
};

/* The batch table (46 rows and the end row), filled by qzb_init or initBatchEnv_. */
extern ConfParamRow batchConfParams[BATCH_CONF_PARAM_COUNT + 1];

/* Settings derived by qzb_init; the initialisers are the values before it runs. */
extern int qzbConnTimeout;        /* 10: connect time-out (s), also the pause after a down answer */
extern int qzbRecvTimeout;        /* 0: receive time-out (s), 0 no limit */
extern int qzbMaxAskedHosts;      /* 512: most host names a host list may expand to */
extern int qzbMode;               /* 1: bit 0x1 batch, bit 0x2 job scheduler */
extern int qzbPackZavoz;          /* 1 */
extern int qzbPackSkipError;      /* 0 */
extern int qzbMaxPackJobs;        /* 0 */
extern int qzbCommIntegrityCheck; /* 0 */
extern int qzbDisplayYear;        /* 0 */
extern int qzbHpcExtensions;      /* 0 */
extern int qzbPrivilegedCmd;      /* 0: 1 binds a reserved local port */
extern int qzbMarivellCaller;     /* 0: 1 switches the reserved port off again */

/* Starts the batch library once per process: 0, or -1 with qzberrno. */
QZ_API int qzb_init(const char *appName);
/* Fills batchConfParams only (unless already filled): 0, or -1 with qzerrno. */
int initBatchEnv_(void);
/* 1 once qzb_init has succeeded in this process. */
int qzbInitialised_(void);

/* The master-name plug-in: its full path under QZM_LIBDIR into path (size bytes, the text
 * logged by the caller) and the loaded library, or NULL when QZM_LIBDIR is unset or not an
 * absolute directory, the path does not fit, or the library does not load. */
void *openMasterNamePlugin_(char *path, size_t size);

/* Forgets the table and every setting, as in a new process (tests). */
void qzbInitReset_(void);

QZ_END_DECLS

#endif
