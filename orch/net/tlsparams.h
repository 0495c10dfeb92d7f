/* The TLS parameter text "SSL[KEY=value,...]" of the orchestrator's configuration and the
 * SERVER_AUTH rule that says how a client checks the server it reached. */
#ifndef QZ_ORCH_NET_TLSPARAMS_H
#define QZ_ORCH_NET_TLSPARAMS_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* A parameter text's prefix and its known keys. */
typedef struct tsParamSpec {
    const char *prefix;
    const char *const *keys;
    int count;
} tsParamSpec;

/* "SSL" with CERTIFICATE, PRIVATE_KEY, SERVER_AUTH, CAFILE, CAPATH, FILETYPE, CIPHER. */
extern const tsParamSpec tsSslParams;

#define TS_CN_MAX 1024

enum { TS_AUTH_NONE = 0, TS_AUTH_HOST = 1, TS_AUTH_CN = 2 };

typedef struct tsServerAuth {
    int kind;
    char cn[TS_CN_MAX];
} tsServerAuth;

/* The value of key (empty when absent) in buf; 0, or -1 for a malformed text, an unknown key
 * before the wanted one, no buffer, or a value that does not fit. A null text has no keys. */
int tsGetParam(const char *text, const tsParamSpec *spec, const char *key, char *buf, int size);
/* "NONE", "HOST", or [{cn}]name{cn}...: the rule for the named peer. With a null peer and
 * result, checks the syntax only. 0 or -1. */
int tsParseServerAuth(const char *value, const char *peerName, tsServerAuth *result);

QZ_END_DECLS

#endif
