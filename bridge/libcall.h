/* Serialises the native methods' calls into the batch and base libraries: the monitor of the
 * QZMService object the method was called on, and with it one lock for the whole process,
 * because the libraries' state (error numbers, the open job query, reply records) is
 * process-wide while each QZMService object has a monitor of its own. */
#ifndef QZ_BRIDGE_LIBCALL_H
#define QZ_BRIDGE_LIBCALL_H

#include <jni.h>

#include <cstddef>
#include <string>

/* An error of the batch or base library, copied while the lock is held: the numbers and texts
 * are process-wide, and the next call on another thread replaces them. */
struct LibraryError {
    int number = 0;
    std::string text;
};

/* Enters the object's monitor and then the process-wide lock; leaves both, in the reverse
 * order, when it goes out of scope. When the monitor cannot be entered nothing is held and
 * entered() is false (a Java error may then be pending). */
class LibraryCall
{
  public:
    LibraryCall(JNIEnv *env, jobject self);
    ~LibraryCall() { leave(); }
    LibraryCall(const LibraryCall &) = delete;
    LibraryCall &operator=(const LibraryCall &) = delete;

    bool entered() const { return entered_; }
    /* Leaves early, where a method builds its Java objects after the library calls. */
    void leave();

    /* qzberrno and its text, or qzerrno and its text, read now: call them before leaving. */
    LibraryError batchError() const;
    LibraryError baseError() const;

  private:
    JNIEnv *env_;
    jobject self_;
    bool entered_ = false;
};

/* Copies the base (or batch) library's error text, leaves the call and makes QZMException
 * pending with that text: nullptr, for the native method to return. */
std::nullptr_t leaveWithBaseError(JNIEnv *env, LibraryCall &call);
std::nullptr_t leaveWithBatchError(JNIEnv *env, LibraryCall &call);

#endif
