/* Small helpers shared by the port layer's wait, job and select units (Windows only). */
#ifndef QZ_WINPORT_WAITCOMMON_H
#define QZ_WINPORT_WAITCOMMON_H

#if !defined(_WIN32)
#error "base/winport/waitcommon.h is Windows only"
#endif

#include <winsock2.h>
#include <windows.h>

#include "base/port/api.h"
#include "base/runtime/log.h"

QZ_BEGIN_DECLS

/* A precondition of a port-layer call: true when it holds; otherwise the broken condition is
 * logged and the call reports failure instead of stopping the process. */
int portRequire_(int ok, const char *fn, const char *condition);
/* A memory size in bytes in the unit for limits when one is set, else in kilobytes. */
long long portMemoryUnits_(unsigned long long bytes);

QZ_END_DECLS

#ifdef __cplusplus
namespace winport
{

inline bool tracing()
{
    return (LogClassBits[0] & LC_TRACE) != 0;
}

// Closes a handle when the scope ends.
class HandleGuard
{
  public:
    explicit HandleGuard(HANDLE handle = nullptr) : h(handle) {}
    ~HandleGuard()
    {
        if (h != nullptr && h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    HandleGuard(const HandleGuard &) = delete;
    HandleGuard &operator=(const HandleGuard &) = delete;
    HANDLE get() const { return h; }

  private:
    HANDLE h;
};

} // namespace winport
#endif

#endif
