// The probes' counting JNI environment: a table of forwarding functions, each of which notes
// a call made while an error is pending and the local references it makes or deletes.
#include "countingjni.h"

#include <cstdarg>

namespace
{

// Forwards JNI calls made through a counter's environment to the JVM's own one, keeping count on
// the way. Each entry of the shared function table finds the calling thread's counter through the
// pointer below, lets it check for a pending error, and then calls the real environment. Results
// that are local or global references pass through the counter before they go back to the caller.
// A CountingJni must therefore be alive on the thread whenever the table is used.
thread_local CountingJni *active = nullptr;

CountingJni &c()
{
    return CountingJni::current();
}

// Calls JNI allows while an error is pending.
constexpr bool kCleanUp = true;

// Notes the call before it is forwarded, because the check must see the error state as it was
// before the JVM function ran. A disallowed call is only counted, not stopped.
JNIEnv *call(bool allowedWhilePending = false)
{
    c().enter(allowedWhilePending);
    return c().real();
}

// The environment argument is ignored here and in the other forwarders: it is the counting one,
// and calling through it would come straight back. A null result is not counted. With 2 live and a
// peak of 2, a class found makes both 3.
jclass JNICALL findClass(JNIEnv *, const char *name)
{
    return c().made(call()->FindClass(name));
}

jclass JNICALL getObjectClass(JNIEnv *, jobject obj)
{
    return c().made(call()->GetObjectClass(obj));
}

// Method and field IDs are not references, so they bypass the live count.
jmethodID JNICALL getMethodID(JNIEnv *, jclass cls, const char *name, const char *sig)
{
    return call()->GetMethodID(cls, name, sig);
}

jfieldID JNICALL getFieldID(JNIEnv *, jclass cls, const char *name, const char *sig)
{
    return call()->GetFieldID(cls, name, sig);
}

jfieldID JNICALL getStaticFieldID(JNIEnv *, jclass cls, const char *name, const char *sig)
{
    return call()->GetStaticFieldID(cls, name, sig);
}

jobject JNICALL getStaticObjectField(JNIEnv *, jclass cls, jfieldID field)
{
    return c().made(call()->GetStaticObjectField(cls, field));
}

// The C++ wrapper env->NewObject in jni.h lands here rather than in the variadic entry below.
jobject JNICALL newObjectV(JNIEnv *, jclass cls, jmethodID init, va_list args)
{
    return c().made(call()->NewObjectV(cls, init, args));
}

// Goes through newObjectV so that the object and the pending check are counted once. Using call()
// here as well would count a disallowed call twice.
jobject JNICALL newObject(JNIEnv *env, jclass cls, jmethodID init, ...)
{
    va_list args;
    va_start(args, init);
    jobject obj = newObjectV(env, cls, init, args);
    va_end(args);
    return obj;
}

jobject JNICALL newObjectA(JNIEnv *, jclass cls, jmethodID init, const jvalue *args)
{
    return c().made(call()->NewObjectA(cls, init, args));
}

jstring JNICALL newStringUTF(JNIEnv *, const char *text)
{
    return c().made(call()->NewStringUTF(text));
}

// The characters are a buffer, not a reference, so forgetting to release them does not show in any
// count.
const char *JNICALL getStringUTFChars(JNIEnv *, jstring s, jboolean *isCopy)
{
    return call()->GetStringUTFChars(s, isCopy);
}

void JNICALL releaseStringUTFChars(JNIEnv *, jstring s, const char *chars)
{
    call(kCleanUp)->ReleaseStringUTFChars(s, chars);
}

jbyteArray JNICALL newByteArray(JNIEnv *, jsize n)
{
    return c().made(call()->NewByteArray(n));
}

void JNICALL setByteArrayRegion(JNIEnv *, jbyteArray a, jsize start, jsize n, const jbyte *v)
{
    call()->SetByteArrayRegion(a, start, n, v);
}

void JNICALL getByteArrayRegion(JNIEnv *, jbyteArray a, jsize start, jsize n, jbyte *v)
{
    call()->GetByteArrayRegion(a, start, n, v);
}

jmethodID JNICALL getStaticMethodID(JNIEnv *, jclass cls, const char *name, const char *sig)
{
    return call()->GetStaticMethodID(cls, name, sig);
}

jobject JNICALL callStaticObjectMethodA(JNIEnv *, jclass cls, jmethodID m, const jvalue *args)
{
    return c().made(call()->CallStaticObjectMethodA(cls, m, args));
}

jint JNICALL callIntMethodA(JNIEnv *, jobject obj, jmethodID m, const jvalue *args)
{
    return call()->CallIntMethodA(obj, m, args);
}

jboolean JNICALL isInstanceOf(JNIEnv *, jobject obj, jclass cls)
{
    return call()->IsInstanceOf(obj, cls);
}

// Counted apart from local references: the live count and its peak stay as they are.
jobject JNICALL newGlobalRef(JNIEnv *, jobject ref)
{
    return c().madeGlobal(call()->NewGlobalRef(ref));
}

void JNICALL deleteGlobalRef(JNIEnv *, jobject ref)
{
    c().deletedGlobal(ref);
    call(kCleanUp)->DeleteGlobalRef(ref);
}

jobjectArray JNICALL newObjectArray(JNIEnv *, jsize n, jclass cls, jobject init)
{
    return c().made(call()->NewObjectArray(n, cls, init));
}

void JNICALL setObjectArrayElement(JNIEnv *, jobjectArray a, jsize i, jobject v)
{
    call()->SetObjectArrayElement(a, i, v);
}

jintArray JNICALL newIntArray(JNIEnv *, jsize n)
{
    return c().made(call()->NewIntArray(n));
}

void JNICALL setIntArrayRegion(JNIEnv *, jintArray a, jsize start, jsize n, const jint *v)
{
    call()->SetIntArrayRegion(a, start, n, v);
}

void JNICALL setObjectField(JNIEnv *, jobject obj, jfieldID f, jobject v)
{
    call()->SetObjectField(obj, f, v);
}

void JNICALL setIntField(JNIEnv *, jobject obj, jfieldID f, jint v)
{
    call()->SetIntField(obj, f, v);
}

void JNICALL setLongField(JNIEnv *, jobject obj, jfieldID f, jlong v)
{
    call()->SetLongField(obj, f, v);
}

void JNICALL setFloatField(JNIEnv *, jobject obj, jfieldID f, jfloat v)
{
    call()->SetFloatField(obj, f, v);
}

jint JNICALL getIntField(JNIEnv *, jobject obj, jfieldID f)
{
    return call()->GetIntField(obj, f);
}

jboolean JNICALL callBooleanMethodA(JNIEnv *, jobject obj, jmethodID m, const jvalue *args)
{
    return call()->CallBooleanMethodA(obj, m, args);
}

jobject JNICALL callObjectMethodA(JNIEnv *, jobject obj, jmethodID m, const jvalue *args)
{
    return c().made(call()->CallObjectMethodA(obj, m, args));
}

void JNICALL callVoidMethodV(JNIEnv *, jobject obj, jmethodID m, va_list args)
{
    call()->CallVoidMethodV(obj, m, args);
}

void JNICALL callVoidMethod(JNIEnv *env, jobject obj, jmethodID m, ...)
{
    va_list args;
    va_start(args, m);
    callVoidMethodV(env, obj, m, args);
    va_end(args);
}

void JNICALL callVoidMethodA(JNIEnv *, jobject obj, jmethodID m, const jvalue *args)
{
    call()->CallVoidMethodA(obj, m, args);
}

jboolean JNICALL exceptionCheck(JNIEnv *)
{
    return call(kCleanUp)->ExceptionCheck();
}

void JNICALL exceptionClear(JNIEnv *)
{
    call(kCleanUp)->ExceptionClear();
}

// A pending error comes back as a new local reference, so it counts as live until the caller
// deletes it.
jthrowable JNICALL exceptionOccurred(JNIEnv *)
{
    return c().made(call(kCleanUp)->ExceptionOccurred());
}

jint JNICALL throwIt(JNIEnv *, jthrowable t)
{
    return call()->Throw(t);
}

// Throwing over an error that is still pending counts as a disallowed call; clearing the old one
// first avoids that.
jint JNICALL throwNew(JNIEnv *, jclass cls, const char *text)
{
    return call()->ThrowNew(cls, text);
}

// The live count falls only here. References the JVM frees by itself when a native method returns
// stay counted. Null changes nothing.
void JNICALL deleteLocalRef(JNIEnv *, jobject ref)
{
    c().deleted(ref);
    call(kCleanUp)->DeleteLocalRef(ref);
}

jint JNICALL monitorEnter(JNIEnv *, jobject obj)
{
    return call()->MonitorEnter(obj);
}

jint JNICALL monitorExit(JNIEnv *, jobject obj)
{
    return call(kCleanUp)->MonitorExit(obj);
}

// Entries not assigned here stay null, and calling one jumps through a null pointer. A JNI
// function newly used under a counter needs both a forwarder and a line here.
JNINativeInterface_ makeTable()
{
    JNINativeInterface_ t{};
    t.FindClass = findClass;
    t.GetObjectClass = getObjectClass;
    t.GetMethodID = getMethodID;
    t.GetFieldID = getFieldID;
    t.GetStaticFieldID = getStaticFieldID;
    t.GetStaticObjectField = getStaticObjectField;
    t.NewObject = newObject;
    t.NewObjectV = newObjectV;
    t.NewObjectA = newObjectA;
    t.NewStringUTF = newStringUTF;
    t.GetStringUTFChars = getStringUTFChars;
    t.ReleaseStringUTFChars = releaseStringUTFChars;
    t.NewObjectArray = newObjectArray;
    t.NewByteArray = newByteArray;
    t.SetByteArrayRegion = setByteArrayRegion;
    t.GetByteArrayRegion = getByteArrayRegion;
    t.GetStaticMethodID = getStaticMethodID;
    t.CallStaticObjectMethodA = callStaticObjectMethodA;
    t.CallIntMethodA = callIntMethodA;
    t.IsInstanceOf = isInstanceOf;
    t.NewGlobalRef = newGlobalRef;
    t.DeleteGlobalRef = deleteGlobalRef;
    t.SetObjectArrayElement = setObjectArrayElement;
    t.NewIntArray = newIntArray;
    t.SetIntArrayRegion = setIntArrayRegion;
    t.SetObjectField = setObjectField;
    t.SetIntField = setIntField;
    t.SetLongField = setLongField;
    t.SetFloatField = setFloatField;
    t.GetIntField = getIntField;
    t.CallBooleanMethodA = callBooleanMethodA;
    t.CallObjectMethodA = callObjectMethodA;
    t.CallVoidMethod = callVoidMethod;
    t.CallVoidMethodV = callVoidMethodV;
    t.CallVoidMethodA = callVoidMethodA;
    t.ExceptionCheck = exceptionCheck;
    t.ExceptionClear = exceptionClear;
    t.ExceptionOccurred = exceptionOccurred;
    t.Throw = throwIt;
    t.ThrowNew = throwNew;
    t.DeleteLocalRef = deleteLocalRef;
    t.MonitorEnter = monitorEnter;
    t.MonitorExit = monitorExit;
    return t;
}

// One table can serve all counters and threads because it holds no state of its own.
const JNINativeInterface_ table = makeTable();

} // namespace

// The real environment must not be another counter's: the table always asks the innermost counter,
// so its functions would call themselves without end.
CountingJni::CountingJni(JNIEnv *real) : real_(real), outer_(active)
{
    env_.functions = &table;
    active = this;
}

// Puts back the counter that was active before, so nested counters must end in reverse order, on
// the thread that made them.
CountingJni::~CountingJni()
{
    active = outer_;
}

// Dereferences null when the thread has no counter.
CountingJni &CountingJni::current()
{
    return *active;
}

void CountingJni::enter(bool allowedWhilePending)
{
    // Asks the real environment directly, so the check itself is not counted. With an error
    // pending, FindClass followed by DeleteLocalRef adds 1, not 2.
    if (!allowedWhilePending && real_->ExceptionCheck())
        callsWhilePending_++;
}
