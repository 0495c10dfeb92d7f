// The monitor and the process-wide lock around the native methods' library calls.
#include "bridge/libcall.h"

#include <mutex>

namespace
{

std::mutex libraryLock;

} // namespace

LibraryCall::LibraryCall(JNIEnv *env, jobject self) : env_(env), self_(self)
{
    if (env_->MonitorEnter(self_) != JNI_OK)
        return;
    try {
        libraryLock.lock();
    } catch (...) {
        env_->MonitorExit(self_);
        return;
    }
    entered_ = true;
}

void LibraryCall::leave()
{
    if (!entered_)
        return;
    entered_ = false;
    libraryLock.unlock();
    // Allowed with a Java error pending.
    env_->MonitorExit(self_);
}
