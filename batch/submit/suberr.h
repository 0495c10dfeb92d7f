/* The batch error numbers and request codes that submission sets or sends beyond those the
 * batch client API names. */
#ifndef QZ_BATCH_SUBMIT_SUBERR_H
#define QZ_BATCH_SUBMIT_SUBERR_H

#include "batch/api/qzberr.h"

enum {
    QZBE_PARAM_WARNING = 16,
    QZBE_TERM_BEFORE_START = 37,
    QZBE_EMPTY_JOB = 40,
    QZBE_BAD_SIGNAL = 41,
    QZBE_BAD_JOB_NAME = 42,
    QZBE_BAD_JOB_GROUP = 129,
    QZBE_SPOOL_NO_SOURCE = 150,
    QZBE_SPOOL_COPY = 152,
    QZBE_SPOOL_REMOVE = 158,
    QZBE_BAD_WARNING_TIME = 187,
    QZBE_BAD_WARNING_ACTION = 224,
    QZBE_BAD_EXTSCHED = 225,
    QZBE_PEND_THRESHOLD = 229,
    QZBE_SPOOL_DISABLED = 265,
    QZBE_INTEGRITY = 285,
    QZBE_CWD_TOO_LONG = 291,
    QZBE_NOTIFY_CMD_LONG = 356,
    QZBE_JOB_DESC_LONG = 410
};

/* Request codes of submission. */
enum { QZBR_PARAM_INFO = 20, QZBR_PACK_SUBMIT = 134 };

#endif
