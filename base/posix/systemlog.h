/* The Linux system-log writer's own writer, replaceable by tests so that they need not read
 * the system journal. */
#ifndef QZ_POSIX_SYSTEMLOG_H
#define QZ_POSIX_SYSTEMLOG_H

#include "base/runtime/lent.h"

QZ_BEGIN_DECLS

/* NULL: syslog again. */
void posixSetSystemLogWriter_(qzSystemLogFn fn);

QZ_END_DECLS

#endif
