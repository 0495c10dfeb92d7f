// Texts between native code and Java in the JVM's platform encoding: the charset is looked up
// once, on the first text that is not all ASCII, and kept for the life of the process.
#include "bridge/platformtext.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "bridge/javaconv.h"

namespace
{

// The platform charset and the members the conversions call. The classes are system classes,
// never unloaded: their method IDs stay valid.
struct PlatformCharset {
    // Set last by lookUpMembers, so a non-null charset means that the members below are filled as
    // well.
    jobject charset = nullptr; // global references, kept for the process
    jclass string = nullptr;
    jclass charBuffer = nullptr;
    jclass codingError = nullptr;
    jmethodID stringInit = nullptr; // String(byte[], Charset)
    jmethodID newEncoder = nullptr; // Charset.newEncoder(): reports what it cannot encode
    jmethodID wrap = nullptr;       // CharBuffer.wrap(CharSequence)
    jmethodID encode = nullptr;     // CharsetEncoder.encode(CharBuffer)
    jmethodID remaining = nullptr;  // ByteBuffer.remaining()
    jmethodID get = nullptr;        // ByteBuffer.get(byte[])

    // Releases the references that a failed look-up had already made, skipping the null ones, and
    // clears the method IDs. It may run with a Java error pending, because DeleteGlobalRef is one
    // of the few JNI calls allowed then.
    void drop(JNIEnv *env)
    {
        for (jobject ref : {charset, static_cast<jobject>(string), static_cast<jobject>(charBuffer),
                            static_cast<jobject>(codingError)})
            if (ref != nullptr)
                env->DeleteGlobalRef(ref);
        *this = PlatformCharset();
    }
};

// Held during the look-up, so that one thread fills platform while the others wait for its result.
std::mutex lookUpLock;
PlatformCharset platform;
// Set once platform is complete. A thread that loads true with acquire order sees all of
// platform's members without taking the lock.
std::atomic<bool> platformReady{false};

// True, with the error cleared, when the last call left one pending.
bool failed(JNIEnv *env)
{
    if (!env->ExceptionCheck())
        return false;
    env->ExceptionClear();
    return true;
}

// A global reference outlives the native method that made it and may be used from other threads,
// unlike the local one from FindClass. When the class is not found, NULL comes back with
// FindClass's error still pending.
jclass globalClass(JNIEnv *env, const char *name)
{
    LocalRef local(env, env->FindClass(name));
    if (local.get() == nullptr)
        return nullptr;
    return static_cast<jclass>(env->NewGlobalRef(local.get()));
}

// The charset a system property names; NULL (nothing pending) when it is unset or unknown.
jobject charsetOfProperty(JNIEnv *env, jclass system, jmethodID getProperty, jclass charsetClass,
                          jmethodID forName, const char *property)
{
    LocalRef key(env, env->NewStringUTF(property));
    if (failed(env) || key.get() == nullptr)
        return nullptr;
    jvalue arg;
    arg.l = key.get();
    LocalRef name(env, env->CallStaticObjectMethodA(system, getProperty, &arg));
    // An unset property gives a null name, on which Charset.forName would throw.
    if (failed(env) || name.get() == nullptr)
        return nullptr;
    arg.l = name.get();
    jobject charset = env->CallStaticObjectMethodA(charsetClass, forName, &arg);
    // forName throws for an unknown or malformed name; with that error cleared, lookUpCharset can
    // go on to the next property.
    return failed(env) ? nullptr : charset;
}

// The charset of file names ("sun.jnu.encoding"), else the JVM's native one, else its default.
jobject lookUpCharset(JNIEnv *env)
{
    LocalRef system(env, env->FindClass("java/lang/System"));
    if (system.get() == nullptr)
        return nullptr;
    const auto systemClass = static_cast<jclass>(system.get());
    const jmethodID getProperty = env->GetStaticMethodID(systemClass, "getProperty",
                                                         "(Ljava/lang/String;)Ljava/lang/String;");
    if (getProperty == nullptr)
        return nullptr;
    LocalRef charsetRef(env, env->FindClass("java/nio/charset/Charset"));
    if (charsetRef.get() == nullptr)
        return nullptr;
    const auto charsetClass = static_cast<jclass>(charsetRef.get());
    const jmethodID forName = env->GetStaticMethodID(
        charsetClass, "forName", "(Ljava/lang/String;)Ljava/nio/charset/Charset;");
    // Looked up only when forName was found, since GetStaticMethodID must not be called with an
    // error pending. The single null test below therefore covers both IDs.
    const jmethodID defaultCharset =
        forName != nullptr
            ? env->GetStaticMethodID(charsetClass, "defaultCharset", "()Ljava/nio/charset/Charset;")
            : nullptr;
    if (defaultCharset == nullptr)
        return nullptr;
    // The first property that yields a charset wins: with sun.jnu.encoding unset and
    // native.encoding naming UTF-8, the first round gives NULL and the second returns the UTF-8
    // charset.
    for (const char *property : {"sun.jnu.encoding", "native.encoding"}) {
        jobject charset =
            charsetOfProperty(env, systemClass, getProperty, charsetClass, forName, property);
        if (charset != nullptr)
            return charset;
    }
    return env->CallStaticObjectMethodA(charsetClass, defaultCharset, nullptr);
}

// Each look-up runs only after the one before it succeeded, because most JNI calls are not allowed
// with an error pending. On false, p may already hold global references, which the caller must
// release with drop.
bool lookUpMembers(JNIEnv *env, PlatformCharset &p)
{
    LocalRef charset(env, lookUpCharset(env));
    if (charset.get() == nullptr || env->ExceptionCheck())
        return false;
    // The ID comes from the concrete class of this charset, and encodeText uses it on this same
    // object only.
    LocalRef charsetClass(env, env->GetObjectClass(charset.get()));
    if (charsetClass.get() == nullptr)
        return false;
    p.newEncoder = env->GetMethodID(static_cast<jclass>(charsetClass.get()), "newEncoder",
                                    "()Ljava/nio/charset/CharsetEncoder;");
    if (p.newEncoder == nullptr)
        return false;
    LocalRef encoder(env, env->FindClass("java/nio/charset/CharsetEncoder"));
    if (encoder.get() == nullptr)
        return false;
    p.encode = env->GetMethodID(static_cast<jclass>(encoder.get()), "encode",
                                "(Ljava/nio/CharBuffer;)Ljava/nio/ByteBuffer;");
    if (p.encode == nullptr)
        return false;
    LocalRef byteBuffer(env, env->FindClass("java/nio/ByteBuffer"));
    if (byteBuffer.get() == nullptr)
        return false;
    p.remaining = env->GetMethodID(static_cast<jclass>(byteBuffer.get()), "remaining", "()I");
    if (p.remaining == nullptr)
        return false;
    p.get =
        env->GetMethodID(static_cast<jclass>(byteBuffer.get()), "get", "([B)Ljava/nio/ByteBuffer;");
    if (p.get == nullptr || (p.string = globalClass(env, "java/lang/String")) == nullptr)
        return false;
    p.stringInit = env->GetMethodID(p.string, "<init>", "([BLjava/nio/charset/Charset;)V");
    if (p.stringInit == nullptr ||
        (p.charBuffer = globalClass(env, "java/nio/CharBuffer")) == nullptr)
        return false;
    p.wrap = env->GetStaticMethodID(p.charBuffer, "wrap",
                                    "(Ljava/lang/CharSequence;)Ljava/nio/CharBuffer;");
    if (p.wrap == nullptr ||
        (p.codingError = globalClass(env, "java/nio/charset/CharacterCodingException")) == nullptr)
        return false;
    // The local reference ends when the native method returns, so the one kept for later calls
    // must be global.
    p.charset = env->NewGlobalRef(charset.get());
    return p.charset != nullptr;
}

// The platform charset, looked up by the first caller; NULL with a Java error pending when it
// cannot be had (a later call tries again).
const PlatformCharset *platformCharset(JNIEnv *env)
{
    if (platformReady.load(std::memory_order_acquire))
        return &platform;
    try {
        std::lock_guard<std::mutex> guard(lookUpLock);
        // Another thread may have finished the look-up while this one waited. The lock already
        // orders the memory, so a relaxed load is enough.
        if (!platformReady.load(std::memory_order_relaxed)) {
            // Filled as a local first, so a failed look-up leaves platform untouched and the next
            // call starts afresh.
            PlatformCharset p;
            if (!lookUpMembers(env, p)) {
                p.drop(env);
                return nullptr;
            }
            platform = p;
            // Must follow the copy above: with the flag stored first, another thread could use
            // half-filled members.
            platformReady.store(true, std::memory_order_release);
        }
    } catch (...) {
        // A C++ exception, for instance from locking the mutex, is turned into a Java error,
        // because callers expect one pending when they get NULL.
        LocalRef oom(env, env->FindClass("java/lang/OutOfMemoryError"));
        if (oom.get() != nullptr)
            env->ThrowNew(static_cast<jclass>(oom.get()), "platform encoding");
        return nullptr;
    }
    return &platform;
}

// The charset's encoding of a string that is not all ASCII.
char *encodeText(JNIEnv *env, jstring str, const char **failure)
{
    *failure = TEXT_NO_MEMORY;
    // The failure text is preset to the memory one, so the plain returns below leave it as it is;
    // the other causes replace it and success clears it.
    const PlatformCharset *p = platformCharset(env);
    if (p == nullptr) {
        env->ExceptionClear();
        return nullptr;
    }
    // A new encoder for each text, since an encoder keeps state between calls and must not be
    // shared by threads.
    LocalRef encoder(env, env->CallObjectMethodA(p->charset, p->newEncoder, nullptr));
    if (failed(env) || encoder.get() == nullptr)
        return nullptr;
    jvalue arg;
    arg.l = str;
    LocalRef chars(env, env->CallStaticObjectMethodA(p->charBuffer, p->wrap, &arg));
    if (failed(env) || chars.get() == nullptr)
        return nullptr;
    arg.l = chars.get();
    // This form of encode throws CharacterCodingException for a character that the charset lacks,
    // instead of writing a replacement, so a name is never altered silently.
    LocalRef bytes(env, env->CallObjectMethodA(encoder.get(), p->encode, &arg));
    if (jthrowable error = env->ExceptionOccurred()) {
        // Cleared before IsInstanceOf, which must not run with an error pending; the local
        // reference keeps the exception object for the test.
        env->ExceptionClear();
        if (env->IsInstanceOf(error, p->codingError))
            *failure = TEXT_UNENCODABLE;
        env->DeleteLocalRef(error);
        return nullptr;
    }
    // remaining() counts the encoded bytes, which can be fewer than the buffer's capacity. The -1
    // for a missing buffer falls under the check below.
    const jint length =
        bytes.get() != nullptr ? env->CallIntMethodA(bytes.get(), p->remaining, nullptr) : -1;
    if (failed(env) || length < 0)
        return nullptr;
    LocalRef array(env, env->NewByteArray(length));
    if (failed(env) || array.get() == nullptr)
        return nullptr;
    arg.l = array.get();
    LocalRef same(env, env->CallObjectMethodA(bytes.get(), p->get, &arg));
    if (failed(env))
        return nullptr;
    // One byte more for the terminator: 5 encoded bytes take 6, and copy[5] ends the text.
    auto *copy = static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
    if (copy == nullptr)
        return nullptr;
    env->GetByteArrayRegion(static_cast<jbyteArray>(array.get()), 0, length,
                            reinterpret_cast<jbyte *>(copy));
    // The search below covers only the first length bytes, so it does not take this terminator for
    // a null character of the text.
    copy[length] = '\0';
    // A null character would end the name early, making it another (shorter) name.
    if (memchr(copy, '\0', static_cast<size_t>(length)) != nullptr) {
        free(copy);
        *failure = TEXT_HOLDS_NUL;
        return nullptr;
    }
    *failure = nullptr;
    return copy;
}

} // namespace

// The text must not be NULL; an empty one counts as ASCII. The cast matters where char is signed:
// the byte 0xC3 would be -61 there and pass for ASCII.
bool isAsciiText(const char *text)
{
    for (; *text != '\0'; text++)
        if (static_cast<unsigned char>(*text) >= 0x80)
            return false;
    return true;
}

jstring platformString(JNIEnv *env, const char *text)
{
    if (text == nullptr)
        return nullptr;
    if (isAsciiText(text))
        return env->NewStringUTF(text);
    const size_t length = strlen(text);
    const PlatformCharset *p = platformCharset(env);
    if (p == nullptr)
        return nullptr;
    // jsize is a signed 32-bit count, so a longer text is cut to INT32_MAX bytes instead of giving
    // a negative length.
    const auto size = static_cast<jsize>(length > INT32_MAX ? INT32_MAX : length);
    LocalRef bytes(env, env->NewByteArray(size));
    if (bytes.get() == nullptr)
        return nullptr;
    env->SetByteArrayRegion(static_cast<jbyteArray>(bytes.get()), 0, size,
                            reinterpret_cast<const jbyte *>(text));
    jvalue args[2];
    args[0].l = bytes.get();
    args[1].l = p->charset;
    return static_cast<jstring>(env->NewObjectA(p->string, p->stringInit, args));
}

// Callers tell the two NULL results apart by *failure: it stays NULL for a null string and holds a
// text when the copy failed.
char *platformBytes(JNIEnv *env, jstring str, const char **failure)
{
    *failure = nullptr;
    if (str == nullptr)
        return nullptr;
    const char *chars = env->GetStringUTFChars(str, nullptr);
    if (chars == nullptr) {
        env->ExceptionClear();
        *failure = TEXT_NO_MEMORY;
        return nullptr;
    }
    // Modified UTF-8 and the platform encoding agree on ASCII.
    if (isAsciiText(chars)) {
        // Copied before the release, after which chars is no longer valid.
        char *copy = strdup(chars);
        env->ReleaseStringUTFChars(str, chars);
        if (copy == nullptr)
            *failure = TEXT_NO_MEMORY;
        return copy;
    }
    // A null character in the string also leads here: modified UTF-8 writes it as the bytes C0 80,
    // which are not ASCII, and encodeText then refuses it.
    env->ReleaseStringUTFChars(str, chars);
    return encodeText(env, str, failure);
}
