// Stand-in: until the base parameter table exists, QZB_UPPERCASE_DOMAIN_NAME is taken from the
// environment, which overrides that row anyway. Moves to the configuration environment with it.
#include "base/runtime/later_confparams.h"

#include <cstdlib>

extern "C" {

const char *uppercaseDomainNameParam_(void)
{
    return getenv("QZB_UPPERCASE_DOMAIN_NAME");
}
}
