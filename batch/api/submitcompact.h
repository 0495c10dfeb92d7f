/* The compact codec of a submission: the submission record's wire order up to version 11, then
 * a form of its own (no job group or service class, execution commands in fixed buffers with
 * overflow ids, late fields that travel only when an options3 bit says they are set). */
#ifndef QZ_BATCH_API_SUBMITCOMPACT_H
#define QZ_BATCH_API_SUBMITCOMPACT_H

#include "base/wire/header.h"
#include "base/wire/xdr.h"
#include "base/wire/xdrtext.h"
#include "base/port/api.h"
#include "batch/api/submitrec.h"

QZ_BEGIN_DECLS

/* Besides the eleven fixed buffers of the submission record, preExecCmd and postExecCmd are
 * holder-owned buffers here, of QZB_EXECCMD_SIZE bytes (a longer text from the overflow table
 * replaces the buffer by a heap text, which the holder then frees in its place). */
#define QZB_EXECCMD_MAX 512
#define QZB_EXECCMD_SIZE (QZB_EXECCMD_MAX + 1)

/* Overflow ids of this form besides those of the submission record. */
enum { SUBREQ_ID_POSTEXEC = 15, SUBREQ_ID_PREEXEC = 16 };

/* options3 bits that say a late field travels. */
#define SUB3_APP 0x1
#define SUB3_POST_EXEC 0x10
#define SUB3_RUNTIME_EST 0x80
#define SUB3_MIG_THRESHOLD 0x800

/* Head and tail with one shared overflow table on the stack. */
int xdr_submitReqCompact(XDR *xdrs, submitReq *req, QZMHeader *hdr);
/* The fields through version 11; empties tab first. */
int xdr_submitReqCompactHead(XDR *xdrs, submitReq *req, QZMHeader *hdr, idValueTab *tab);
/* The fields from version 13 on and both overflow tables. */
int xdr_submitReqCompactTail(XDR *xdrs, submitReq *req, QZMHeader *hdr, idValueTab *tab);

QZ_END_DECLS

#endif
