// The monitor and the process-wide lock around the native methods' library calls.
#include "bridge/libcall.h"

#include <mutex>

#include "base/runtime/errors.h"
#include "batch/api/qzberr.h"
#include "bridge/javaconv.h"

namespace
{

// Not recursive, unlike the Java monitor: a thread inside one LibraryCall must not construct
// another.
std::mutex libraryLock;

} // namespace

LibraryCall::LibraryCall(JNIEnv *env, jobject self) : env_(env), self_(self)
{
    if (env_->MonitorEnter(self_) != JNI_OK)
        return;
    // lock() may throw; the monitor is released here because leave() does nothing while entered_
    // is false.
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
    // Cleared so that the destructor, running after an early leave(), does not unlock a second
    // time.
    entered_ = false;
    libraryLock.unlock();
    // Allowed with a Java error pending.
    env_->MonitorExit(self_);
}

LibraryError LibraryCall::batchError() const
{
    return {qzberrno, qzb_sysmsg()};
}

LibraryError LibraryCall::baseError() const
{
    return {qzerrno, qz_sysmsg()};
}

namespace
{

std::nullptr_t leaveWith(JNIEnv *env, LibraryCall &call, const LibraryError &error)
{
    // The error is already a copy, so its text outlives the lock.
    call.leave();
    throwQZMException(env, error.text.c_str());
    return nullptr;
}

} // namespace

std::nullptr_t leaveWithBaseError(JNIEnv *env, LibraryCall &call)
{
    // baseError() is evaluated as an argument, before leaveWith releases the lock.
    return leaveWith(env, call, call.baseError());
}

std::nullptr_t leaveWithBatchError(JNIEnv *env, LibraryCall &call)
{
    return leaveWith(env, call, call.batchError());
}
