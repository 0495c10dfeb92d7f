// Stand-ins for services of later modules; see later_cluster.h. Each goes when the real
// service lands.
#include "base/conf/later_cluster.h"

#include <cstdlib>

#include "base/winport/port.h"

extern "C" {

// Stand-in: SYSTEMROOT, else the platform's system directory.
const char *getSysRootDir(void)
{
    const char *root = getenv("SYSTEMROOT");
    return root != nullptr && *root != '\0' ? root : portSystemDir_();
}

// Stand-in until the resource table exports its built-in rows: the built-in load indices,
// which are all that the load-index columns need of it.
const resItemInfo *builtInResTable_(int *count)
{
    static const resItemInfo indices[] = {
        {"r15s", "", RES_NUMERIC, ORDER_INCREASING, 0x47, 15},
        {"r1m", "", RES_NUMERIC, ORDER_INCREASING, 0x47, 15},
        {"r15m", "", RES_NUMERIC, ORDER_INCREASING, 0x47, 15},
        {"ut", "", RES_NUMERIC, ORDER_INCREASING, 0x7, 15},
        {"pg", "", RES_NUMERIC, ORDER_INCREASING, 0x7, 15},
        {"io", "", RES_NUMERIC, ORDER_INCREASING, 0x7, 15},
        {"ls", "", RES_NUMERIC, ORDER_INCREASING, 0x7, 30},
        {"it", "", RES_NUMERIC, ORDER_DECREASING, 0x7, 30},
        {"tmp", "", RES_NUMERIC, ORDER_DECREASING, 0x7, 120},
        {"swp", "", RES_NUMERIC, ORDER_DECREASING, 0x7, 15},
        {"mem", "", RES_NUMERIC, ORDER_DECREASING, 0x7, 15},
    };
    if (count != nullptr)
        *count = static_cast<int>(sizeof indices / sizeof indices[0]);
    return indices;
}
}
