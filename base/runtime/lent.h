/* What the layers above lend the runtime when they start: the local host's name, the temporary
 * directory, a listener for the log classes and the uppercase-domain setting. The runtime
 * calls none of those layers itself; until one lends its function, a plain answer stands. */
#ifndef QZ_RUNTIME_LENT_H
#define QZ_RUNTIME_LENT_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

typedef const char *(*qzTextFn)(void);
typedef void (*qzLogClassFn)(int classMask);
typedef void (*qzSystemLogFn)(int level, const char *text);

/* The name service lends the local host's official name. */
void qzLendLocalHostName_(qzTextFn fn);
/* The configuration services lend the temporary directory. */
void qzLendTempDir_(qzTextFn fn);
/* The host-name cache listens to word 0 of the log classes; it hears the current value at once. */
void qzLendLogClassListener_(qzLogClassFn fn);
/* The parameter tables lend QZB_UPPERCASE_DOMAIN_NAME. */
void qzLendUppercaseDomainParam_(qzTextFn fn);
/* The port layer lends its system-log writer, which keeps the system log's own rules; until
 * then the logger writes with syslog. */
void qzLendSystemLog_(qzSystemLogFn fn);

/* The answers: the lent function's, else NULL (host name), the system's temporary directory,
 * nothing, or the environment's value. */
const char *qzLocalHostName_(void);
const char *qzTempDir_(void);
void qzTellLogClasses_(int classMask);
const char *qzUppercaseDomainParam_(void);
/* The lent system-log writer, or NULL. */
qzSystemLogFn qzSystemLog_(void);

QZ_END_DECLS

#ifdef __cplusplus
/* Lends a function at load time: one static object per lending module. */
struct QzLend {
    template <typename F, typename A> QzLend(F lend, A fn) { lend(fn); }
};
#endif

#endif
