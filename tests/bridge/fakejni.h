// A stand-in Java virtual machine for the bridge's native tests: the few JNI functions the
// load, the library-call guard and the Java logger use, with missing classes and members and
// failing steps on request, a record of the lookups, and a count of the JNI calls made while a
// Java error was pending (which JNI forbids, except for a few clean-up calls).
#ifndef QZ_TESTS_BRIDGE_FAKEJNI_H
#define QZ_TESTS_BRIDGE_FAKEJNI_H

#include <jni.h>

#include <atomic>
#include <cstdarg>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace fakejni
{

// Every jobject of the fake points at one of these: a class, an instance or a string.
struct Obj {
    std::string cls;  // class name, or the class an instance belongs to
    std::string text; // a string's or a thrown error's text
    bool isClass = false;
    bool weak = false;
};

class FakeJvm;
inline FakeJvm *current = nullptr;

class FakeJvm
{
  public:
    FakeJvm();
    ~FakeJvm() { current = nullptr; }
    FakeJvm(const FakeJvm &) = delete;
    FakeJvm &operator=(const FakeJvm &) = delete;

    JNIEnv *env() { return &env_; }
    JavaVM *vm() { return &vm_; }

    // An instance of a class (the fake's own; lives with the fake).
    jobject object(const std::string &cls)
    {
        Obj *o = make(cls);
        return reinterpret_cast<jobject>(o);
    }
    static const Obj *of(const void *ref) { return static_cast<const Obj *>(ref); }
    // "class.name signature" of a method or field ID.
    static std::string member(const void *id) { return *static_cast<const std::string *>(id); }

    // Set-up.
    jint maxVersion = JNI_VERSION_1_8;
    std::set<std::string> missingClasses;
    std::string weakRefFailsFor;
    std::set<std::string> missingMembers; // "class.name"
    jint monitorEnterResult = JNI_OK;
    // Classes with a static logger field, and the logger it holds (NULL: not set).
    std::map<std::string, jobject> loggers;
    // The logger step that fails: "GetObjectClass", "LoggerClass", "GetMethodID", "Call".
    std::string failingStep;

    // Record.
    std::vector<std::string> foundClasses;
    std::vector<std::string> members;
    std::vector<std::pair<std::string, std::string>> logged; // method, text ("<null>")
    std::atomic<int> callsWhilePending{0};
    std::atomic<int> monitorEnters{0};
    std::atomic<int> monitorExits{0};
    Obj *pending = nullptr;

    // JNI functions.
    jint getEnv(void **penv, jint version)
    {
        if (version > maxVersion)
            return JNI_EVERSION;
        *penv = &env_;
        return JNI_OK;
    }
    jclass findClass(const char *name)
    {
        enter();
        foundClasses.push_back(name);
        if (missingClasses.count(name) != 0) {
            raise("java/lang/NoClassDefFoundError", name);
            return nullptr;
        }
        Obj *c = make(name);
        c->isClass = true;
        return reinterpret_cast<jclass>(c);
    }
    jweak newWeakGlobalRef(jobject ref)
    {
        enter();
        if (of(ref)->cls == weakRefFailsFor)
            return nullptr;
        Obj *w = make(of(ref)->cls);
        w->isClass = of(ref)->isClass;
        w->weak = true;
        return reinterpret_cast<jweak>(w);
    }
    void *memberId(jclass cls, const char *name, const char *sig, bool method)
    {
        enter();
        const std::string key = of(cls)->cls + "." + name;
        members.push_back(key + " " + sig);
        if (missingMembers.count(key) != 0 || (method && failingStep == "GetMethodID")) {
            raise(method ? "java/lang/NoSuchMethodError" : "java/lang/NoSuchFieldError", name);
            return nullptr;
        }
        ids_.push_back(key + " " + sig);
        return &ids_.back();
    }
    jclass getObjectClass(jobject obj)
    {
        enter();
        const bool isLogger = of(obj)->cls == "org/apache/log4j/Logger";
        if (failingStep == (isLogger ? "LoggerClass" : "GetObjectClass")) {
            raise("java/lang/OutOfMemoryError", "class");
            return nullptr;
        }
        Obj *c = make(of(obj)->cls);
        c->isClass = true;
        return reinterpret_cast<jclass>(c);
    }
    jfieldID getStaticFieldId(jclass cls, const char *name, const char *sig)
    {
        enter();
        if (loggers.count(of(cls)->cls) == 0 || std::string(name) != "logger" ||
            std::string(sig) != "Lorg/apache/log4j/Logger;") {
            raise("java/lang/NoSuchFieldError", name);
            return nullptr;
        }
        ids_.push_back(of(cls)->cls + ".logger");
        return reinterpret_cast<jfieldID>(&ids_.back());
    }
    jobject getStaticObjectField(jclass cls)
    {
        enter();
        return loggers[of(cls)->cls];
    }
    jstring newStringUtf(const char *text)
    {
        enter();
        Obj *s = make("java/lang/String");
        s->text = text;
        return reinterpret_cast<jstring>(s);
    }
    void callVoidMethod(jobject obj, jmethodID method, va_list args)
    {
        enter();
        jobject arg = va_arg(args, jobject);
        const std::string id = member(method);
        logged.emplace_back(id.substr(id.find('.') + 1, id.find(' ') - id.find('.') - 1),
                            arg != nullptr ? of(arg)->text : "<null>");
        (void)obj;
        if (failingStep == "Call")
            raise("java/lang/IllegalStateException", "appender");
    }
    jint monitorEnter()
    {
        enter();
        monitorEnters++;
        return monitorEnterResult;
    }

    void raise(const std::string &cls, const std::string &text)
    {
        Obj *e = make(cls);
        e->text = text;
        pending = e;
    }
    // A JNI call that must not run while an error is pending.
    void enter()
    {
        if (pending != nullptr)
            callsWhilePending++;
    }

  private:
    Obj *make(const std::string &cls)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        objs_.push_back(Obj{cls, "", false, false});
        return &objs_.back();
    }

    JNINativeInterface_ fns_{};
    JNIInvokeInterface_ vmFns_{};
    JNIEnv env_{};
    JavaVM vm_{};
    std::mutex mutex_;
    std::deque<Obj> objs_;
    std::deque<std::string> ids_;
};

inline FakeJvm &cur()
{
    return *current;
}

inline FakeJvm::FakeJvm()
{
    current = this;
    vmFns_.GetEnv = [](JavaVM *, void **penv, jint v) { return cur().getEnv(penv, v); };
    fns_.FindClass = [](JNIEnv *, const char *n) { return cur().findClass(n); };
    fns_.NewWeakGlobalRef = [](JNIEnv *, jobject o) { return cur().newWeakGlobalRef(o); };
    fns_.DeleteLocalRef = [](JNIEnv *, jobject) {};
    fns_.GetMethodID = [](JNIEnv *, jclass c, const char *n, const char *s) {
        return static_cast<jmethodID>(cur().memberId(c, n, s, true));
    };
    fns_.GetFieldID = [](JNIEnv *, jclass c, const char *n, const char *s) {
        return static_cast<jfieldID>(cur().memberId(c, n, s, false));
    };
    fns_.ExceptionCheck = [](JNIEnv *) -> jboolean {
        return cur().pending != nullptr ? JNI_TRUE : JNI_FALSE;
    };
    fns_.ExceptionOccurred = [](JNIEnv *) { return reinterpret_cast<jthrowable>(cur().pending); };
    fns_.ExceptionClear = [](JNIEnv *) { cur().pending = nullptr; };
    fns_.Throw = [](JNIEnv *, jthrowable t) -> jint {
        cur().enter();
        cur().pending = const_cast<Obj *>(FakeJvm::of(t));
        return 0;
    };
    fns_.MonitorEnter = [](JNIEnv *, jobject) { return cur().monitorEnter(); };
    fns_.MonitorExit = [](JNIEnv *, jobject) -> jint {
        cur().monitorExits++;
        return JNI_OK;
    };
    fns_.GetObjectClass = [](JNIEnv *, jobject o) { return cur().getObjectClass(o); };
    fns_.GetStaticFieldID = [](JNIEnv *, jclass c, const char *n, const char *s) {
        return cur().getStaticFieldId(c, n, s);
    };
    fns_.GetStaticObjectField = [](JNIEnv *, jclass c, jfieldID) {
        return cur().getStaticObjectField(c);
    };
    fns_.NewStringUTF = [](JNIEnv *, const char *t) { return cur().newStringUtf(t); };
    fns_.CallVoidMethodV = [](JNIEnv *, jobject o, jmethodID m, va_list a) {
        cur().callVoidMethod(o, m, a);
    };
    env_.functions = &fns_;
    vm_.functions = &vmFns_;
}

} // namespace fakejni

#endif
