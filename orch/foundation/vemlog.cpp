// The orchestrator client's log entry: forwards each line to the installed writer, if any.
#include "orch/foundation/vemlog.h"

#include <atomic>

namespace
{

// Wrapped: the va_list in the writer's type carries attributes a template argument drops.
struct WriterSlot {
    vemLogWriter fn;
};
std::atomic<WriterSlot> currentWriter{WriterSlot{nullptr}};

} // namespace

extern "C" {

void vem_vlog(int level, const char *format, va_list args)
{
    vemLogWriter writer = currentWriter.load(std::memory_order_acquire).fn;
    if (writer != nullptr && format != nullptr)
        writer(level, format, args);
}

void vem_log(int level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vem_vlog(level, format, args);
    va_end(args);
}

vemLogWriter vemLogSetWriter_(vemLogWriter writer)
{
    return currentWriter.exchange(WriterSlot{writer}, std::memory_order_acq_rel).fn;
}
}
