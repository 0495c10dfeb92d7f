/* Stand-ins for configuration parameter rows that the runtime reads before the configuration
 * environment exists; see later_confparams.cpp. */
#ifndef QZ_RUNTIME_LATER_CONFPARAMS_H
#define QZ_RUNTIME_LATER_CONFPARAMS_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Value of QZB_UPPERCASE_DOMAIN_NAME, NULL when unset. */
const char *uppercaseDomainNameParam_(void);

QZ_END_DECLS

#endif
