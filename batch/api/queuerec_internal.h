/* Releases shared by the queue record codec and the queue reply's storage. */
#ifndef QZ_BATCH_API_QUEUEREC_INTERNAL_H
#define QZ_BATCH_API_QUEUEREC_INTERNAL_H

#include "batch/api/queuerec.h"

namespace qzbrec
{

/* Each release frees what it names, clears the pointers and zeroes the counts, so that a second
 * release (entry free, then reply free) finds nothing left. */
void releaseShareAccts(int32_t *count, shareAcctEnt **accts);
void releaseQueueFactors(queueInfoEnt *qp);
/* What the queue record codec's free direction releases. */
void releaseQueueEntryParts(queueInfoEnt *qp);
/* Every text, array and share account of the record; not its two name buffers. */
void releaseQueueTexts(queueInfoEnt *qp);
/* The xdrsize_string sizes of every text of the record. */
int queueTextsSize(const queueInfoEnt *qp);

} // namespace qzbrec

#endif
