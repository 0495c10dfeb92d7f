// Facts about the cluster: does the master run the other operating-system family.
#include "base/lim/limquery.h"
#include "base/lim/limquery_internal.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"

namespace
{

// -1 until both host types have been read.
int crossSystem = -1;

bool isNtType(const char *type)
{
    return (type[0] == 'N' || type[0] == 'n') && (type[1] == 'T' || type[1] == 't');
}

// "%M" is the logger's text of qzerrno.
int queryFailed(const char *query)
{
    qz_logMsg(LOG_ERR, "%s: %s() failed. %M.", "isMasterCrossSystem()", query);
    return 0;
}

} // namespace

void limquery::resetCrossSystem()
{
    crossSystem = -1;
}

extern "C" {

int isMasterCrossSystem(void)
{
    if (crossSystem != -1)
        return crossSystem;
    char *master = qz_getmastername();
    if (master == nullptr)
        return queryFailed("qz_getmastername");
    const char *type = qz_gethosttype(master);
    if (type == nullptr)
        return queryFailed("qz_gethosttype");
    // The next query reuses the result storage.
    const bool masterNt = isNtType(type);
    type = qz_gethosttype(nullptr);
    if (type == nullptr)
        return queryFailed("qz_gethosttype");
    crossSystem = masterNt != isNtType(type) ? 1 : 0;
    return crossSystem;
}
}
