/* The batch library's error number qzberrno and its texts. */
#ifndef QZ_BATCH_API_QZBERR_H
#define QZ_BATCH_API_QZBERR_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Process-wide, not per thread; every batch routine goes through the accessor. */
QZ_API int *qzb_errnoAddr(void);
#define qzberrno (*qzb_errnoAddr())

/* Error numbers used across the batch library by name. */
enum {
    QZBE_NO_ERROR = 0,
    QZBE_NO_JOB = 1,
    QZBE_NOT_STARTED = 2,
    QZBE_JOB_STARTED = 3,
    QZBE_JOB_FINISH = 4,
    QZBE_BAD_QUEUE = 18,
    QZBE_BAD_HOST = 23,
    QZBE_NON_QZM_HOST = 34,
    QZBE_BAD_ARG = 35,
    QZBE_EOF = 47,
    QZBE_MBATCHD = 50,
    QZBE_SBATCHD = 51,
    QZBE_QZBLIB = 52,
    QZBE_QZMLIB = 53,
    QZBE_SYS_CALL = 54,
    QZBE_NO_MEM = 55,
    QZBE_SERVICE = 56,
    QZBE_NO_ENV = 57,
    QZBE_PROTOCOL = 60,
    QZBE_XDR = 61,
    QZBE_PORT = 62,
    QZBE_TIME_OUT = 63,
    QZBE_CONN_TIMEOUT = 64,
    QZBE_CONN_REFUSED = 65,
    QZBE_CONN_EXIST = 66,
    QZBE_CONN_NONEXIST = 67,
    QZBE_SBD_UNREACH = 68,
    QZBE_OP_RETRY = 69,
    QZBE_BAD_RESREQ = 95,
    QZBE_BAD_JOBID = 140,
    QZBE_NO_HGROUP = 147,
    QZBE_NO_UGROUP = 148,
    QZBE_QUERY_LIMIT = 230,
    QZBE_HGROUP_NO_MEMBER = 251,
    QZBE_MAX_ASKED_HOSTS = 375,
    QZBE_JB = 378,
    QZBE_JB_MBD = 381,
    QZBE_NERR = 438 /* numbers 0 to QZBE_NERR - 1 have a text */
};

/* Text of the current qzberrno: a table row, or a text composed in a static buffer that the
 * next composing call overwrites. Never NULL; qzberrno is left alone. */
QZ_API const char *qzb_sysmsg(void);
/* "msg: " (when msg is set), the text and a newline on stderr. */
QZ_API void qzb_perror(const char *msg);
/* The same without the newline. */
QZ_API void qzb_perrorNoNewline(const char *msg);
/* "msg: " (when msg is set) and the text in a heap buffer the caller frees; NULL with
 * qzerrno 23 when it cannot be allocated. */
QZ_API char *qzb_errorTextAlloc(const char *msg);
/* "msg: " (when msg is set) and text (when set) with a newline on stderr; the int is unused. */
QZ_API void qzb_printErrorText(const char *msg, const char *text, int unused);

QZ_END_DECLS

#endif
