/* Status texts of a host: the host list's (load-manager and batch status names) and the
 * web-services model's (base, batch and closed-reason texts). Each returns a constant text. */
#ifndef QZ_BRIDGE_HOSTSTATUS_H
#define QZ_BRIDGE_HOSTSTATUS_H

#include <stdint.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* From a load record's status words (NULL when the record has none): "OK" or "Unavailable". */
const char *limStatusName(const int32_t *status);
/* From batch status bits (-1 for a host without a batch record). */
const char *batchHostStatusName(int status);

/* The web-services model's texts. */
const char *hostBaseStatusText(const int32_t *status);
const char *hostBatchStatusText(int status);
const char *hostClosedReasonText(int status);

/* The batch status bits that count a host as closed. */
#define WS_HOST_CLOSED_BITS 0x4171F

QZ_END_DECLS

#endif
