/* The authentication record sent ahead of a request body, and its codec. */
#ifndef QZ_COMM_XDRAUTH_H
#define QZ_COMM_XDRAUTH_H

#include <stdint.h>

#include "base/wire/header.h"
#include "base/wire/xdr.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Kinds of credential. */
enum { AUTH_NONE = 0, AUTH_IDENT = 1, AUTH_COUNTED = 2, AUTH_ZADAZ = 3, AUTH_TOKEN = 4 };

#define AUTH_USERNAME_SIZE 40

typedef struct authRecord {
    int32_t uid;
    int32_t gid;
    char userName[AUTH_USERNAME_SIZE]; /* at most 39 characters and the terminator */
    int32_t kind;
    union {
        struct {
            int32_t len;
            char *bytes; /* owned by the record; decoding terminates it after len bytes */
        } authBase;      /* kinds 2, 3 and 4 */
        int32_t value;   /* the other kinds */
    } data;
    int32_t options; /* 1 when sent; -1 from a peer older than version 6 */
} authRecord;

int xdr_authRecord(XDR *xdrs, authRecord *auth, QZMHeader *hdr);
/* Bound on the encoded size; 0 for no record. */
int xdrsize_authRecord(const authRecord *auth);

QZ_END_DECLS

#endif
