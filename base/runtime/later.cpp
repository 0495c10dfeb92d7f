// Stand-ins for services of modules above the runtime; see later.h.
#include "base/runtime/later.h"

#include <cstdlib>

#include "base/runtime/errors.h"
#include "base/winport/port.h"

extern "C" {

int limMasterDown_ = 0;

// The temporary directory belongs to the configuration services; a program built from the
// runtime alone has none.
const char *confTempDir_(void) __attribute__((weak));
const char *getTempDir_(void)
{
    return confTempDir_ != nullptr ? confTempDir_() : nullptr;
}

char *qz_getmyhostname2(void)
{
    // VIRTUAL_HOSTNAME overrides the system's name, as the real resolver will.
    static char name[256];
    const char *virt = getenv("VIRTUAL_HOSTNAME");
    if (virt != nullptr && *virt != '\0') {
        int i = 0;
        for (; virt[i] != '\0' && i < static_cast<int>(sizeof name) - 1; i++)
            name[i] = virt[i];
        name[i] = '\0';
        return name;
    }
    return portHostName_(name, sizeof name) == 0 ? name : nullptr;
}

void ns_setLogMask_(int) {}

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
