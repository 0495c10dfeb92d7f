// Stand-ins for the user mapping and the external authentication until their modules land.
#include "base/comm/later_limrec.h"

#include <cstring>

#include "base/comm/xdrauth.h"
#include "base/runtime/errors.h"
#include "base/runtime/util.h"

extern "C" {

// Stand-in: a record without credential; the calling user is not known yet.
int getAuth(authRecord *auth, const char *)
{
    if (auth == nullptr)
        return -1;
    memset(auth, 0, sizeof *auth);
    auth->kind = AUTH_NONE;
    auth->options = 1;
    return 0;
}

void setZadazClient_(const char *value)
{
    setEnvVar_("QZM_ZADAZ_CLIENT", value != nullptr ? value : "");
}

void setZadazServer_(const char *value)
{
    setEnvVar_("QZM_ZADAZ_SERVER", value != nullptr ? value : "");
}
}
