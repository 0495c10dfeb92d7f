// Stand-in: the versioned log open belongs to the base library's daemon and command start-up
// services; it moves there (and this file goes) when they are built.
#include "batch/api/later_log.h"

#include "base/runtime/log.h"

extern "C" void qz_logOpenVersioned(const char *program, const char *logDir, int toStderr,
                                    const char *maskName)
{
    setLogVersionText_("8.3");
    qz_logOpen(program, logDir, toStderr, maskName);
}
