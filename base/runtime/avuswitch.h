/* The process-wide orchestrator switch: which of a pair of QZM_ and AVU_ settings wins and which
 * file and key names messages quote. The configuration environment sets it; the logger reads it. */
#ifndef QZ_RUNTIME_AVUSWITCH_H
#define QZ_RUNTIME_AVUSWITCH_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* On unless QZM_ENABLE_AVU is "n" in any letter case. */
extern int avuEnabled;

QZ_END_DECLS

#endif
