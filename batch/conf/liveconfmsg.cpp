// The error-buffer form of reader messages.
#include "batch/conf/liveconfmsg.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/runtime/log.h"

extern "C" void LiC_appendErrMsg(int level, const char *caller, char *errBuf, const char *fmt, ...)
{
    if (errBuf == nullptr || fmt == nullptr)
        return;
    char text[LIC_ERRBUF_SIZE];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    // Below debug level, or with the debug class LIVECONF (position 55) named.
    if (level < LOG_DEBUG || LogClassArray[55] == '1')
        qz_logMsg(level, "%s: %s", caller != nullptr ? caller : "", text);
    // At most LIC_ERRBUF_SIZE - 1 characters; a later text always follows "; ", or is dropped.
    const size_t limit = LIC_ERRBUF_SIZE - 1;
    size_t have = strnlen(errBuf, limit);
    if (have > 0) {
        if (have + 2 >= limit || text[0] == '\0')
            return;
        memcpy(errBuf + have, "; ", 2);
        have += 2;
    }
    const size_t n = strnlen(text, limit - have);
    memcpy(errBuf + have, text, n);
    errBuf[have + n] = '\0';
}
