/* The client side of the security plug-in: loading by full path, the operation table the
 * plug-in fills, the services the client offers it, the context wrappers, and logon and logoff
 * of a client handle through it. */
#ifndef QZ_ORCH_CLIENT_VEMSEC_H
#define QZ_ORCH_CLIENT_VEMSEC_H

#include <stdint.h>

#include "base/port/api.h"
#include "orch/client/vemclient.h"

QZ_BEGIN_DECLS

/* Statuses of the plug-in and the wrappers. */
enum {
    SEC_OK = 0,
    SEC_NO_NAME = 1,
    SEC_NOT_LOADED = 2,
    SEC_CANNOT_LOAD = 3,
    SEC_UNSUPPORTED = 4,
    SEC_NO_MEM = 7,
    SEC_BAD_ARG = 8,
    SEC_COMPLETE = 9,
    SEC_AUTH_FAILED = 10,
    SEC_AUTH_FAILED2 = 11,
    SEC_NO_ENTRY = 13,
    SEC_INIT_FAILED = 14,
    SEC_CRED_EXPIRED = 18
};

/* Items handed to the plug-in. */
enum { SEC_ITEM_END = 0, SEC_ITEM_USER = 1, SEC_ITEM_PASSWORD = 3, SEC_ITEM_LIFETIME = 4 };

typedef int (*secItemAccessor)(void *unused, const char *value, char **copy, int *length);

typedef struct secItem {
    int32_t type;
    secItemAccessor get;
    const char *value;
} secItem;

#define SEC_OP_SLOTS 25

typedef struct secPluginOps {
    void *slots[SEC_OP_SLOTS];
    int loaded;
} secPluginOps;

typedef struct secContext {
    void *priv;
    secItem *items;
    secPluginOps *ops;
} secContext;

/* What the plug-in works on besides a context: a credential, or the extra object of slot 24.
 * Allocated and freed by the client. */
typedef struct secObject {
    void *priv;
    void *value;
    secPluginOps *ops;
} secObject;

typedef struct secOptionRow {
    int32_t id;
    int (*callback)(int id, void *userData, void *arg1, void *arg2);
    void *userData;
} secOptionRow;

typedef struct secHostServices {
    void *(*calloc_)(size_t, size_t);
    void *(*malloc_)(size_t);
    void (*free_)(void *);
    void *(*realloc_)(void *, size_t);
    char *(*strdup_)(const char *);
    int (*dispatchOption)(const secOptionRow *table, int id, void *arg1, void *arg2);
    int (*copyPointer)(void *const *source, void **destination);
    int (*secondWord)(void *const *object, void **destination);
    int (*setPointer)(void **destination, void *value);
} secHostServices;

/* The plug-in's slots this client calls. */
typedef int (*secContextInitFn)(secContext *ctx);
typedef int (*secInitiateFn)(secContext *ctx, int *word, vemToken *out);
typedef int (*secContinueFn)(secContext *ctx, const char *in, int inLength, int *word,
                             vemToken *out);
typedef int (*secReleaseFn)(secContext *ctx);
typedef int (*secExportFn)(secContext *ctx, char **text, int *length);
typedef int (*secImportFn)(secContext *ctx, const char *text, int length);
typedef int (*secFailReasonFn)(secContext *ctx, int *reason);
typedef void (*secTerminateFn)(void);
typedef int (*secPluginInitFn)(const secHostServices *host, const char *param, secPluginOps *ops);

int sec_loadPlugin(const char *path, const char *param);
int sec_unloadPlugin(void);
int sec_createContext(secContext **ctx, const secItem *items);
int sec_initContext(secContext *ctx, int *word, vemToken *out);
int sec_continueContext(secContext *ctx, const char *in, int inLength, int *word, vemToken *out);
int sec_destroyContext(secContext **ctx);
int sec_exportCred(secContext *ctx, char **text, int *length);
int sec_importCred(secContext *ctx, const char *text, int length);
int sec_getFailReason(secContext *ctx, int *reason);
void sec_freeBuffer(char **text);
/* Credentials: created around value (slot 6), worked on (7, 8: every argument but a1 given),
 * released and freed on success (9). */
int sec_createCred(secObject **cred, void *value);
int sec_credOp1(secObject *cred, void *a1, void *a2, void *a3, void *a4);
int sec_credOp2(secObject *cred, void *a1, void *a2, void *a3, void *a4);
int sec_destroyCred(secObject **cred, void *a1, void *a2, void *a3);
/* Slot 10 on a context, and the object operations of slots 11 and 23. */
int sec_controlContext(secContext *ctx, int code, void *a1, void *a2);
int sec_objectOp11(void *object, void *a1, void *a2, void *a3);
int sec_objectOp23(void *object, void *a1, void *a2, void *a3, void *a4);
/* The optional pairs (12 and 13, 14 and 15): 0 when both are there, else 4, which each of the
 * pair's calls then gives too. */
int sec_hasOptPair1(void);
int sec_optOp12(void *object, void *a1, void *a2, void *a3, void *a4);
int sec_optOp13(void *object, void *a1, void *a2, void *a3, void *a4);
int sec_hasOptPair2(void);
int sec_optOp14(void *object, void *a1, void *a2, void *a3, void *a4);
int sec_optOp15(void *object, void *a1, void *a2, void *a3, void *a4);
/* The single-argument queries of slots 18 to 21. */
int sec_query18(void *object);
int sec_query19(void *object);
int sec_query20(void *object);
int sec_query21(void *object);
/* The object of slot 24: made around value when the slot is there (freed with free), and the
 * slot's operation on it. */
int sec_createExtraObject(secObject **object, void *value);
int sec_extraObjectOp(secObject *object, void *arg);
/* Slot 10 on the handle's context: 0, or -1 with vemerrno 45 (not logged on), 2, 1 or 43. */
int vemSecControl(vemHandle *h, int code, void *a1, void *a2);

QZ_API int vem_logon(vemHandle *h, const char *user, const char *password, char **credential);
QZ_API int vem_logon2(vemHandle *h, const char *user, const char *password, char **credential,
                      int lifetime);
QZ_API int vem_logoff(vemHandle *h);
/* A new credential through a fresh exchange (108/109); the caller frees the text. */
QZ_API int vem_renewcred(vemHandle *h, char **credential);
/* The token exchange for a fresh context: flag 0 logs on (92/93), 1 renews (108/109). On
 * success the credential text is replaced by the new one. */
int secTokenExchange(vemHandle *h, secContext **ctx, const char *user, const char *password,
                     char **credential, int flag);
/* Logs on again during recovery from the kept user, password and credential: 0, -1 (may be
 * retried) or -2 (refused); on success the handle's context is the new one. */
int relogon(vemHandle *h);

/* The longest credential lifetime a logon asks for (seconds). */
#define VEM_MAX_CRED_LIFETIME 5270400

QZ_END_DECLS

#endif
