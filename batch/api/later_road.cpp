// Stand-ins for the LIM's cluster questions and the named user's authentication until the
// base library has them.
#include "batch/api/later_road.h"

#include "base/runtime/errors.h"
#include "base/winport/port.h"

extern "C" {

char *qz_getclustername(void)
{
    qzerrno = QZE_MASTR_UNKNW;
    return nullptr;
}

qzClusterInfo *qz_clusterinfo(const char *, int *numClusters, char **, int, int)
{
    if (numClusters != nullptr)
        *numClusters = 0;
    qzerrno = QZE_MASTR_UNKNW;
    return nullptr;
}

// Unknown host and model: no caller waits on a stand-in.
float *qz_hostcpufactor(const char *)
{
    qzerrno = QZE_UNKWN_HOST;
    return nullptr;
}

float *qz_modelcpufactor(const char *)
{
    qzerrno = QZE_UNKWN_MODEL;
    return nullptr;
}

int getAuthUser_(authRecord *auth, const char *)
{
    if (auth == nullptr) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    auth->uid = static_cast<int32_t>(getuid());
    auth->gid = static_cast<int32_t>(getgid());
    auth->kind = AUTH_NONE;
    auth->data.value = 0;
    auth->options = 1;
    return 0;
}
}
