/* The MD5 message digest (RFC 1321), as the submission integrity digest uses it. */
#ifndef QZ_BATCH_SUBMIT_MD5_H
#define QZ_BATCH_SUBMIT_MD5_H

#include <stddef.h>
#include <stdint.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* 88 bytes: four state words, two count words, a 64-byte block. */
typedef struct qzMd5Ctx {
    uint32_t state[4];
    uint32_t count[2];
    unsigned char buffer[64];
} qzMd5Ctx;

void qzMd5Init(qzMd5Ctx *ctx);
void qzMd5Update(qzMd5Ctx *ctx, const unsigned char *input, size_t length);
/* Writes the 16-byte digest and clears the context. */
void qzMd5Final(unsigned char digest[16], qzMd5Ctx *ctx);

QZ_END_DECLS

#endif
