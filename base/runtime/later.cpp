// Stand-ins for services of modules above the runtime; see later.h.
#include "base/runtime/later.h"

#include "base/runtime/errors.h"

extern "C" {

int limMasterDown_ = 0;

// The temporary directory belongs to the configuration services; a program built from the
// runtime alone has none.
const char *confTempDir_(void) __attribute__((weak));
const char *getTempDir_(void)
{
    return confTempDir_ != nullptr ? confTempDir_() : nullptr;
}

char *qz_getmastername(void)
{
    qzerrno = QZE_MASTR_UNKNW;
    return nullptr;
}

char *qz_gethosttype(char *)
{
    qzerrno = QZE_MASTR_UNKNW;
    return nullptr;
}
}
