// What the submission codecs share between their source files.
#ifndef QZ_BATCH_API_SUBMITREC_INTERNAL_H
#define QZ_BATCH_API_SUBMITREC_INTERNAL_H

#include "batch/api/submitrec.h"

// The asked hosts of req become req's own: the next decode or free pass of a submission
// no longer releases them.
void submitReqDetachAskedHosts_(const submitReq *req);

// Zeroes the record but keeps its eleven fixed buffers.
void submitReqZeroKeepFixed_(submitReq *req);

// Pieces of the submission's wire form that the compact form shares: the limit count and
// limits, the file transfers behind their count (their long names go to tab), their release,
// and an overflow entry 8 or 9 ("index name") onto the transfer it names.
bool submitReqCodeLimits_(XDR *x, submitReq *req);
bool submitReqCodeTransfers_(XDR *x, submitReq *req, QZMHeader *hdr, idValueTab *tab);
void submitReqFreeTransfers_(submitReq *req);
bool submitReqApplyTransferName_(submitReq *req, int id, const char *text);
// A var string or int from gate on; a decoder facing an older peer stores the empty text or
// older.
bool submitReqCodeGatedText_(XDR *x, char **sp, const QZMHeader *hdr, int gate);
bool submitReqCodeGatedInt_(XDR *x, int *v, const QZMHeader *hdr, int gate, int older);
// Sent as an overflow string of at most maximum characters, read as a var string.
bool submitReqCodeLongText_(XDR *x, char **sp, idValueTab *tab, int id, int maximum);
// The asked-host count and names; a decode allocates them.
bool submitReqCodeAskedHosts_(XDR *x, submitReq *req);
// Encoding: jobDescription and every extension pair join the overflow table.
bool submitReqAddExtensions_(submitReq *req, idValueTab *tab);

#endif
