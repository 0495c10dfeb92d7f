/* Conversions between Java and native values, and the QZMException the native methods
 * throw. */
#ifndef QZ_BRIDGE_JAVACONV_H
#define QZ_BRIDGE_JAVACONV_H

#include <stdint.h>

#include <jni.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Makes QZMException pending with text (in the platform encoding), or with the batch error text
 * when text is NULL; an error already pending gives way to it. 0 when it is pending, else
 * negative (another Java error may be pending then). */
jint throwQZMException(JNIEnv *env, const char *text);

/* A heap copy of the string in the platform encoding, which the caller frees; NULL for a null
 * string or when no faithful copy can be had (then no Java error is left pending). */
char *jstringDup(JNIEnv *env, jstring str);

/* A Java string of a native text in the platform encoding; a null string for a NULL text. NULL
 * with a Java error pending when the string cannot be made. */
jstring newStringOrNull(JNIEnv *env, const char *text);

/* A new JobId holding a 64-bit job id, stored in job's jobId field. When it cannot be made the
 * field is set to null and QZMException is pending with the batch error text: -1; else 0. */
int setJobIdField(JNIEnv *env, jobject job, int64_t jobId);

/* The 64-bit job id a JobId object holds (a negative jobArrayId gives a negative id). */
int64_t getJobIdValue(JNIEnv *env, jobject jobId);

/* A java/util/Date of the seconds, or null for 0, stored in obj's field. -1 with the Java
 * error pending when the Date cannot be made (the field is left alone); else 0. */
int setDateField(JNIEnv *env, jobject obj, int64_t seconds, jfieldID field);

/* A new java/lang/Float; NULL with a Java error pending. */
jobject newFloat(JNIEnv *env, float value);

/* A new object of cls made with its constructor "()V"; NULL with a Java error pending. */
jobject newEmptyObject(JNIEnv *env, jclass cls, jmethodID init);

/* map.put(key as a Java string, value), dropping what the call gives back. -1 with the Java
 * error pending when it failed; else 0. */
int mapPutText(JNIEnv *env, jobject map, jmethodID put, const char *key, jobject value);

QZ_END_DECLS

#ifdef __cplusplus
#include <cstdlib>
#include <initializer_list>

#include "bridge/platformtext.h"

/* A heap copy of a Java text argument in the platform encoding, freed on every path. */
class JavaText
{
  public:
    JavaText(JNIEnv *env, jstring s) : text_(platformBytes(env, s, &failure_)) {}
    ~JavaText() { free(text_); }
    JavaText(const JavaText &) = delete;
    JavaText &operator=(const JavaText &) = delete;
    const char *get() const { return text_; }
    /* Why a text that was given could not be copied, or NULL. A query without it would be
     * wider than asked: the call fails instead. */
    const char *failure() const { return failure_; }

  private:
    const char *failure_ = nullptr; // before text_: set while text_ is made
    char *text_;
};

/* QZMException with the first failure among the texts: true when the call must end. */
bool refuseLostTexts(JNIEnv *env, std::initializer_list<const JavaText *> texts);

/* A local reference dropped when it goes out of scope (allowed with a Java error pending). */
class LocalRef
{
  public:
    LocalRef(JNIEnv *env, jobject ref) : env_(env), ref_(ref) {}
    ~LocalRef()
    {
        if (ref_ != nullptr)
            env_->DeleteLocalRef(ref_);
    }
    LocalRef(const LocalRef &) = delete;
    LocalRef &operator=(const LocalRef &) = delete;
    jobject get() const { return ref_; }

  private:
    JNIEnv *env_;
    jobject ref_;
};
#endif

#endif
