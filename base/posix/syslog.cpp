// The system-log writer on Linux. It keeps the system log's rules of the Windows event log:
// only errors, warnings and information, up to the level QZM_LOG_MASK_WIN allows (errors when
// unset); a log file's debug lines stay in the file.
#include <syslog.h>

#include <atomic>

#include "base/env/confenv.h"
#include "base/posix/systemlog.h"
#include "base/runtime/lent.h"
#include "base/runtime/log.h"

namespace
{

std::atomic<qzSystemLogFn> writer{nullptr};

void writeSystemLog(int level, const char *text)
{
    if (level != LOG_ERR && level != LOG_WARNING && level != LOG_INFO)
        return;
    if (level > logLevelFromName(baseConfParams[QZM_LOG_MASK_WIN].value))
        return;
    if (qzSystemLogFn w = writer)
        w(level, text);
    else
        syslog(level, "%s", text);
}

const int lentToRuntime = [] {
    qzLendSystemLog_(writeSystemLog);
    return 0;
}();

} // namespace

extern "C" void posixSetSystemLogWriter_(qzSystemLogFn fn)
{
    writer = fn;
}
