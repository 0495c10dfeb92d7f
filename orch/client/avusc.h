/* The service controller's client: services are added, modified, started, stopped, removed and
 * queried, instances restarted or moved, and notices subscribed to, each operation over its own
 * connection to the controller, whose address the kernel daemon gives. */
#ifndef QZ_ORCH_CLIENT_AVUSC_H
#define QZ_ORCH_CLIENT_AVUSC_H

#include "base/port/api.h"
#include "orch/client/avuscrec.h"

QZ_BEGIN_DECLS

/* The calling thread's error number: the bridge calls from several threads at once. */
QZ_API int *avusc_errnoLocation(void);
#define avuscerrno (*avusc_errnoLocation())

enum {
    AVUSCE_OK = 0,
    AVUSCE_BAD_ARGS = 1,
    AVUSCE_NO_MEM = 2,
    AVUSCE_XDR = 3,
    AVUSCE_NO_SERVICE = 6,
    AVUSCE_NO_RESPONSE = 8,
    AVUSCE_SOCKET = 10,
    AVUSCE_TIMEOUT = 11,
    AVUSCE_NO_MASTER = 12,
    AVUSCE_AUTH = 13,
    AVUSCE_SEC_LIB = 16,
    AVUSCE_CRED_EXPIRED = 17,
    AVUSCE_BAD_MSG = 18,
    AVUSCE_CLOCK_SKEW = 20,
    AVUSCE_UNKNOWN_USER = 21,
    AVUSCE_THREAD = 26,
    AVUSCE_FLAG_CONFLICT = 28,
    AVUSCE_SSL_AUTH = 32,
    AVUSCE_SSL_CONF = 33,
    AVUSCE_SSL_API = 34,
    AVUSCE_NERR = 60
};

typedef struct avuscConn avuscConn;

QZ_API int avusc_addservice(const char *xml, avuscCredential *cred);
QZ_API int avusc_modifyservice(const char *xml, avuscCredential *cred);
QZ_API int avusc_startservice(const char *name, avuscCredential *cred);
QZ_API int avusc_stopservice(const char *name, avuscCredential *cred);
QZ_API int avusc_removeservice(const char *name, avuscCredential *cred);
QZ_API int avusc_restartinstance(avuscInstanceCtl *ctl, avuscCredential *cred);
/* name NULL: every service. The list is the caller's: avusc_freeservicelist. */
QZ_API int avusc_queryservice(const char *name, avuscServiceList *list);
/* The open subscription, or NULL; the callbacks run on its reader thread. */
QZ_API avuscConn *avusc_subscribe(const avuscSubscribeOps *ops);
QZ_API void avusc_unsubscribe(avuscConn *handle);
/* -1 once the reader has stopped, else 0. */
QZ_API int avusc_subscriptionended(avuscConn *handle);
QZ_API const char *avusc_strerror(int err);
QZ_API void avusc_perror(const char *prefix);

QZ_END_DECLS

#endif
