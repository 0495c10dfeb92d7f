// Stand-ins for services of modules above the runtime; see later.h.
#include "base/runtime/later.h"

#include "base/runtime/errors.h"

extern "C" {

int limMasterDown_ = 0;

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
