/* The buffer a submission request needs. */
#ifndef QZ_BATCH_SUBMIT_SUBMITSIZE_H
#define QZ_BATCH_SUBMIT_SUBMITSIZE_H

#include <stdint.h>

#include "base/port/api.h"
#include "batch/api/submitrec.h"

QZ_BEGIN_DECLS

/* Bytes to allocate behind the request header to encode req: an allowance, not the exact
 * encoded length. Reads nothing but req. */
uint32_t xdrsize_submitReq(const submitReq *req);

QZ_END_DECLS

#endif
