// A JNI environment for the probes that forwards each call to the JVM's own and counts: the
// local references made and not yet deleted (and their peak), and the calls made while a Java
// error was pending, which JNI forbids but for a few clean-up calls. It serves the functions
// the bridge's methods use, also for texts beyond ASCII; any other is missing from its table.
// Global references are counted apart: those made and not yet deleted.
#ifndef QZ_JAVA_PROBE_COUNTINGJNI_H
#define QZ_JAVA_PROBE_COUNTINGJNI_H

#include <jni.h>

class CountingJni
{
  public:
    // Counts for the calling thread until it goes out of scope; one at a time per thread.
    explicit CountingJni(JNIEnv *real);
    ~CountingJni();
    CountingJni(const CountingJni &) = delete;
    CountingJni &operator=(const CountingJni &) = delete;

    JNIEnv *env() { return &env_; }
    long live() const { return live_; }
    long peak() const { return peak_; }
    long callsWhilePending() const { return callsWhilePending_; }
    long globals() const { return globals_; }

    // For the forwarding functions.
    static CountingJni &current();
    JNIEnv *real() { return real_; }
    void enter(bool allowedWhilePending);
    template <typename Ref> Ref made(Ref ref)
    {
        if (ref != nullptr && ++live_ > peak_)
            peak_ = live_;
        return ref;
    }
    void deleted(jobject ref)
    {
        if (ref != nullptr)
            live_--;
    }
    jobject madeGlobal(jobject ref)
    {
        if (ref != nullptr)
            globals_++;
        return ref;
    }
    void deletedGlobal(jobject ref)
    {
        if (ref != nullptr)
            globals_--;
    }

  private:
    JNIEnv *real_;
    JNIEnv env_;
    CountingJni *outer_;
    long live_ = 0;
    long peak_ = 0;
    long callsWhilePending_ = 0;
    long globals_ = 0;
};

#endif
