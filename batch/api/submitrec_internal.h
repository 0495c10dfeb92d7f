// What the submission codecs share between their source files.
#ifndef QZ_BATCH_API_SUBMITREC_INTERNAL_H
#define QZ_BATCH_API_SUBMITREC_INTERNAL_H

#include "batch/api/submitrec.h"

// The asked hosts of req become req's own: the next decode or free pass of a submission
// no longer releases them.
void submitReqDetachAskedHosts_(const submitReq *req);

// Zeroes the record but keeps its eleven fixed buffers.
void submitReqZeroKeepFixed_(submitReq *req);

#endif
