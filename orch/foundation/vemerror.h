/* The orchestrator client's per-thread error number and its texts. */
#ifndef QZ_ORCH_VEMERROR_H
#define QZ_ORCH_VEMERROR_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* The calling thread's error number; vemerrno reads and writes it like a variable. */
QZ_API int *vem_errnoLocation(void);
#define vemerrno (*vem_errnoLocation())

/* Numbers the client sets itself; the rest come from the daemon's replies. */
enum {
    VEME_NO_ERR = 0,
    VEME_BAD_ARGS = 1,
    VEME_NO_MEM = 2,
    VEME_XDR = 3,
    VEME_BAD_MSG = 13,
    VEME_UNREG_CLIENT = 19,
    VEME_NO_MASTER = 25,
    VEME_SOCKET = 26,
    VEME_TIMEOUT = 27,
    VEME_THREAD = 28,
    VEME_SYSTEM = 31,
    VEME_BAD_RANGE = 39,
    VEME_BAD_CONF_LINE = 41,
    VEME_BAD_CONF = 42,
    VEME_AUTH = 43,
    VEME_NOT_LOGGED_ON = 45,
    VEME_NO_PARAM = 48,
    VEME_SEC_LIB = 49,
    VEME_ALREADY_AUTH = 50,
    VEME_RECOVERING = 64,
    VEME_CRED_EXPIRED = 66,
    VEME_CLOCK_SKEW = 67,
    VEME_SSL_AUTH = 84,
    VEME_SSL_CONF = 85,
    VEME_SSL_API = 86,
    VEME_SSL_NOT_IMPL = 89,
    VEME_TLS_SLOT = 117,
    VEME_IN_CHUNK = 118,
    VEME_NO_CHUNK = 119,
    VEME_NERR = 144
};

/* The text of a number; static, never freed. */
QZ_API const char *vem_strerror(int err);
/* "prefix: text" of the calling thread's number on the standard error stream. */
QZ_API void vem_perror(const char *prefix);

QZ_END_DECLS

#endif
