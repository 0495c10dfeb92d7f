/* Why a job pends or is suspended, as its full Job shows it. */
#ifndef QZ_BRIDGE_JOBREASON_H
#define QZ_BRIDGE_JOBREASON_H

#include "base/port/api.h"
#include "batch/api/jobrec.h"

QZ_BEGIN_DECLS

/* The record's own reason text when it has one; else, by its status, the batch library's
 * pending text (bit 0x2, then 0x1) or suspending text (0x8 or 0x10), naming load indexes by
 * the numNames names; NULL when none applies. The text lives in the record or in the batch
 * library until the next read or reason call. */
const char *jobReasonText(const jobInfoEnt *rec, int numNames, char **names);

QZ_END_DECLS

#endif
