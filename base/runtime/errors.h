/* The base library's error number qzerrno and its texts. */
#ifndef QZ_RUNTIME_ERRORS_H
#define QZ_RUNTIME_ERRORS_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Process-wide, not per thread: callers serialise and read it right after the failing call. */
QZ_API extern int qzerrno;
/* Set by the LIM client when the master is known to be down; the texts of error 5 read it. */
extern int limMasterDown_;

/* Error numbers used across the library by name. */
enum {
    QZE_NO_ERR = 0,
    QZE_XDR = 1,
    QZE_MSG_SYS = 2,
    QZE_BAD_ARGS = 3,
    QZE_MASTR_UNKNW = 4,
    QZE_LIM_DOWN = 5,
    QZE_PROTOC_LIM = 6,
    QZE_SOCK_SYS = 7,
    QZE_ACCEPT_SYS = 8,
    QZE_BAD_TASKF = 9,
    QZE_NO_HOST = 10,
    QZE_NO_ELHOST = 11,
    QZE_TIME_OUT = 12,
    QZE_NIOS_DOWN = 13,
    QZE_LIM_DENIED = 14,
    QZE_LIM_IGNORE = 15,
    QZE_UNKWN_HOST = 16,
    QZE_HOST_LOCKED = 17,
    QZE_HOST_UNLOCKED = 18,
    QZE_UNKWN_MODEL = 19,
    QZE_SIG_SYS = 20,
    QZE_BAD_XDR_RESREQ = 21,
    QZE_NO_CHILD = 22,
    QZE_NO_MEM = 23,
    QZE_NO_CONF_FILE = 24,
    QZE_BAD_ENV = 25,
    QZE_LIM_NREG = 26,
    QZE_RES_NREG = 27,
    QZE_RES_NOMORECONN = 28,
    QZE_BADUSER = 29,
    QZE_ROOTUSER = 30,
    QZE_DENIED = 31,
    QZE_BAD_OPCODE = 32,
    QZE_PROTOC_RES = 33,
    QZE_WAIT_SYS = 48,
    QZE_EXECV_SYS = 53,
    QZE_BAD_CLUSTER = 51,
    QZE_UNKNWN_RESNAME = 58,
    QZE_UNKNWN_RESVALUE = 59,
    QZE_BAD_INDEX_LIST = 64,
    QZE_LIM_NOMEM = 66,
    QZE_CONF_SYNTAX = 68,
    QZE_FILE_SYS = 69,
    QZE_CONN_SYS = 70,
    QZE_SELECT_SYS = 71,
    QZE_EOF = 72,
    QZE_BAD_TIME = 74,
    QZE_FORK = 75,
    QZE_PIPE = 76,
    QZE_ESUB = 77,
    QZE_EAUTH = 79,
    QZE_NO_FILE = 80,
    QZE_NO_CHAN = 81,
    QZE_BAD_CHAN = 82,
    QZE_INTERNAL = 83,
    QZE_PROTOCOL = 84,
    QZE_THREAD_SYS = 85,
    QZE_MISC_SYS = 86,
    QZE_LOGON_FAIL = 87,
    QZE_RES_RUSAGE = 88,
    QZE_NO_RESOURCE = 89,
    QZE_BAD_RESOURCE = 90,
    QZE_NO_PASSWD = 92,
    QZE_SUDOERS_CONF = 93,
    QZE_SUDOERS_ROOT = 94,
    QZE_BAD_ENV_MEM = 98,
    QZE_REGISTRY_SYS = 99,
    QZE_NULL_FILE = 100,
    QZE_MASTER_LIM_DOWN = 102,
    QZE_NO_AVU_CONF_FILE = 113,
    QZE_BAD_AVU_ENV = 114,
    QZE_AVU_CONF_SYNTAX = 115,
    QZE_NAMESERVER = 117,
};

/* Text of the current qzerrno; static storage, valid until the next call. Numbers that carry a
 * system text show the system error kept with the failure (qzFailSys_), not whatever a later
 * call left behind. */
QZ_API char *qz_sysmsg(void);
/* A failure: qzerrno n with sysErr, the system error that caused it, kept as the last error and
 * errno so that the message names it however late it is built; 0 where no system error caused
 * it, and the message then quotes none. What is kept goes with this failure until the next one
 * reported here, whatever its number. Always -1. */
int qzFailSys_(int n, int sysErr);
/* A failure that follows from the current one (a caller's, after its callee's): qzerrno n with
 * the system error the current failure met, or none where it met none. Always -1. */
int qzFailFrom_(int n);
/* Writes "prefix: " (when prefix is set) and the qz_sysmsg text to stderr. */
QZ_API void qz_perror(const char *prefix);
/* Text of a Windows or Windows-socket error code; static storage or a constant. */
const char *qzSysErrText_(unsigned code);

QZ_END_DECLS

#endif
