/* The message accumulator that the readers share with live reconfiguration: problems put into
 * a caller's error buffer instead of (or as well as) the log. */
#ifndef QZ_BATCH_CONF_LIVECONFMSG_H
#define QZ_BATCH_CONF_LIVECONFMSG_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Room of an error buffer; the text kept in it is at most LIC_ERRBUF_SIZE - 1 characters. */
#define LIC_ERRBUF_SIZE 4096

/* Formats one message (at most 4096 characters); logs "caller: text" when level is below 7,
 * and puts the text into the empty buffer, or appends "; " and the text. Nothing without a
 * buffer. */
void LiC_appendErrMsg(int level, const char *caller, char *errBuf, const char *fmt, ...)
    QZ_PRINTF(4, 5);

QZ_END_DECLS

#endif
