/* Conversions shared by the web-services model objects: number-to-text rules, the Java
 * String-array reader, and the name-table look-ups of the queue attributes. */
#ifndef QZ_BRIDGE_WSCONV_H
#define QZ_BRIDGE_WSCONV_H

#include <jni.h>

#include "base/port/api.h"
#include "batch/api/qzbcodec_small.h"

QZ_BEGIN_DECLS

/* Size of every number-to-text buffer. */
#define WS_TEXT_SIZE 200

/* "%d", except that -2147483648 is written as "-2147483647". */
void intToText(char *buffer, int value);
/* "%f", except that values at or beyond +-2147483648.0 are written as 2147483648.0. */
void floatToText(char *buffer, float value);
/* "%10.2f" with the same replacement as floatToText. */
void thresholdText(char *buffer, float value);
/* A job or slot limit: "-1" when unlimited (2147483647 or more), else intToText. */
void limitText(char *buffer, int value);

/* A Java string of text (null for NULL), or nothing while a Java error is pending: strings made
 * in a row need one check after the last. */
jstring newStringChecked(JNIEnv *env, const char *text);

/* Sets a String field from a native text (null for NULL); nothing while a Java error is
 * pending, so that no JNI call follows an unchecked error. */
void setStringField(JNIEnv *env, jobject obj, jfieldID field, const char *text);

/* Why a name list was refused. */
#define TEXT_NULL_NAME "The name list holds a null name"

/* Heap copies of a Java String[]'s elements in the platform encoding, in an array the caller
 * frees with freeStringArray. A null or empty array gives NULL and *count 0. A null element or
 * one that cannot be copied refuses the whole list (a query without that name would answer
 * more than was asked): NULL, *count 0 and *failure the reason, no Java error pending. */
char **getStringArray(JNIEnv *env, jobjectArray array, int *count, const char **failure);
void freeStringArray(char **array, int count);

/* Tables of {name, text} rows (first, second) end at the first row whose name is NULL or
 * empty, and after at most rows rows. */
/* The position of name in table, or -1 (also for a NULL name or table). */
int findNameRow(const char *name, const stringPair *table, int rows);
/* The text of name's row into buffer (at most size - 1 characters), or name itself when no row
 * has it. Nothing for a NULL buffer or name or a size of 0. */
void translateName(char *buffer, const char *name, int size, const stringPair *table, int rows);
/* Lower-cases text in place (nothing for NULL). */
void lowerCaseText(char *text);

QZ_END_DECLS

#ifdef __cplusplus
#include <string>

#include "bridge/textcache.h"

/* newStringChecked and setStringField through a call's cache of repeated texts. */
CachedString cachedStringChecked(JNIEnv *env, TextCache &texts, const char *text);
void setStringField(JNIEnv *env, TextCache &texts, jobject obj, jfieldID field, const char *text);

/* A name-list argument copied with getStringArray, freed on every path. */
class JavaNames
{
  public:
    JavaNames(JNIEnv *env, jobjectArray array)
        : names_(getStringArray(env, array, &count_, &failure_))
    {
    }
    ~JavaNames() { freeStringArray(names_, count_); }
    JavaNames(const JavaNames &) = delete;
    JavaNames &operator=(const JavaNames &) = delete;
    /* The names, or NULL for none. */
    char **get() const { return count_ > 0 ? names_ : nullptr; }
    int count() const { return count_; }
    /* Why the list was refused, or NULL. */
    const char *failure() const { return failure_; }

  private:
    int count_ = 0; // before names_: both are set while names_ is made
    const char *failure_ = nullptr;
    char **names_;
};

/* intToText and floatToText as strings. */
std::string intText(int value);
std::string floatText(float value);
#endif

#endif
