// What the job record codecs share between their source files.
#ifndef QZ_BATCH_API_JOBREC_INTERNAL_H
#define QZ_BATCH_API_JOBREC_INTERNAL_H

#include "batch/api/jobrec.h"

namespace jobrec
{

void freeHostBuffers(int count, char **&hosts);
// count zeroed buffers of JOBINFO_HOST_SIZE bytes; false (none kept) when out of memory.
bool allocHostBuffers(int count, char **&hosts);
// count host names of at most 64 characters; decoding gives each a new buffer.
bool codeHostNames(XDR *x, int count, char **&hosts);
// The job's user name in the record's own buffer.
bool codeUser(XDR *x, jobInfoReply *reply);

} // namespace jobrec

#endif
