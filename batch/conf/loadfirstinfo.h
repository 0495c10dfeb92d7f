// The shared information as the host and queue file readers see it: load indices first in its
// resource table, on a private copy.
#ifndef QZ_BATCH_CONF_LOADFIRSTINFO_H
#define QZ_BATCH_CONF_LOADFIRSTINFO_H

#include <cstdlib>

#include "base/lim/limrec.h"
#include "base/runtime/log.h"

struct LoadFirstInfo {
    qzInfo info{};
    LoadFirstInfo() = default;
    LoadFirstInfo(const LoadFirstInfo &) = delete;
    LoadFirstInfo &operator=(const LoadFirstInfo &) = delete;
    ~LoadFirstInfo() { free(info.resTable); }
    // False, with a message naming the routine, when memory runs out.
    bool make(const qzInfo *from, const char *routine)
    {
        info = *from;
        info.resTable = nullptr;
        const int n = from->nRes > 0 && from->resTable != nullptr ? from->nRes : 0;
        const size_t bytes = static_cast<size_t>(n > 0 ? n : 1) * sizeof(resItemInfo);
        info.resTable = static_cast<resItemInfo *>(malloc(bytes));
        if (info.resTable == nullptr) {
            qz_logMsg(LOG_ERR, "%s: %s(%d) failed, %m.", routine, "malloc",
                      static_cast<int>(bytes));
            return false;
        }
        int k = 0;
        for (int pass = 0; pass < 2; pass++)
            for (int i = 0; i < n; i++)
                if (((from->resTable[i].flags & 0x2) != 0) == (pass == 0))
                    info.resTable[k++] = from->resTable[i];
        info.nRes = n;
        return true;
    }
};

#endif
