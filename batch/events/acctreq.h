/* Asking the master batch daemon to archive its accounting log, and the texts of the reasons
 * the batch system gives for ending a job. */
#ifndef QZ_BATCH_EVENTS_ACCTREQ_H
#define QZ_BATCH_EVENTS_ACCTREQ_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Request code of the accounting archive. */
#define QZBR_ARCHIVE_ACCT 50

/* 0 when the daemon took the request; -1 with qzberrno 55, 61, the request road's number or
 * the daemon's reply code. */
QZ_API int qzb_archiveAcct(void);
/* "TERM_<NAME>: <text>" of an exit reason code, in a buffer the next call overwrites. */
QZ_API const char *qzb_exitReasonText(int reason);

QZ_END_DECLS

#endif
