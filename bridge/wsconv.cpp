// Number-to-text rules and small conversions of the web-services model objects.
#include "bridge/wsconv.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bridge/javaconv.h"
#include "bridge/platformtext.h"

namespace
{

// Moves values between native code and the Java model objects. The number rules write into a
// caller's buffer of WS_TEXT_SIZE, and the std::string forms wrap them. The string setters stop at
// a pending Java error, while getStringArray clears the errors it meets and reports them through
// its failure argument.
constexpr float kBound = 2147483648.0f;

// Values the portal cannot show as a 32-bit number all read as 2^31.
double clampToBound(float value)
{
    // The sign is lost: -3e9 and 3e9 both print as 2147483648.000000 through floatToText. A NaN
    // fails both comparisons and passes through unchanged.
    return (value <= -kBound || value >= kBound) ? static_cast<double>(kBound) : value;
}

} // namespace

extern "C" {

void intToText(char *buffer, int value)
{
    if (value == INT32_MIN)
        value = -2147483647;
    snprintf(buffer, WS_TEXT_SIZE, "%d", value);
}

void floatToText(char *buffer, float value)
{
    snprintf(buffer, WS_TEXT_SIZE, "%f", clampToBound(value));
}

void thresholdText(char *buffer, float value)
{
    snprintf(buffer, WS_TEXT_SIZE, "%10.2f", clampToBound(value));
}

void limitText(char *buffer, int value)
{
    if (value >= INT32_MAX)
        snprintf(buffer, WS_TEXT_SIZE, "-1");
    else
        intToText(buffer, value);
}

jstring newStringChecked(JNIEnv *env, const char *text)
{
    return env->ExceptionCheck() ? nullptr : newStringOrNull(env, text);
}

void setStringField(JNIEnv *env, jobject obj, jfieldID field, const char *text)
{
    // Converting can itself raise a Java error, so the check comes after it and a failed
    // conversion leaves the field as it was.
    LocalRef value(env, newStringChecked(env, text));
    if (!env->ExceptionCheck())
        env->SetObjectField(obj, field, value.get());
}

char **getStringArray(JNIEnv *env, jobjectArray array, int *count, const char **failure)
{
    *count = 0;
    *failure = nullptr;
    if (array == nullptr)
        return nullptr;
    const jsize length = env->GetArrayLength(array);
    if (length <= 0)
        return nullptr;
    // Zeroed, so that after a failure part way freeStringArray can run over the full length: the
    // slots not reached are null, which free ignores.
    auto **copies = static_cast<char **>(calloc(static_cast<size_t>(length), sizeof(char *)));
    if (copies == nullptr) {
        *failure = TEXT_NO_MEMORY;
        return nullptr;
    }
    for (jsize i = 0; i < length && *failure == nullptr; i++) {
        LocalRef element(env, env->GetObjectArrayElement(array, i));
        if (env->ExceptionCheck()) {
            // Cleared because the caller learns of the failure from *failure alone.
            env->ExceptionClear();
            *failure = TEXT_NO_MEMORY;
        } else if (element.get() == nullptr) {
            *failure = TEXT_NULL_NAME;
        } else {
            copies[i] = platformBytes(env, static_cast<jstring>(element.get()), failure);
        }
    }
    if (*failure != nullptr) {
        freeStringArray(copies, length);
        return nullptr;
    }
    *count = length;
    return copies;
}

void freeStringArray(char **array, int count)
{
    if (array == nullptr)
        return;
    for (int i = 0; i < count; i++)
        free(array[i]);
    free(array);
}

int findNameRow(const char *name, const stringPair *table, int rows)
{
    if (name == nullptr || table == nullptr)
        return -1;
    for (int i = 0; i < rows; i++) {
        // The end marker is tested before the name, so an empty name gives -1 and rows behind the
        // marker are not reached.
        if (table[i].first == nullptr || table[i].first[0] == '\0')
            return -1;
        if (strcmp(table[i].first, name) == 0)
            return i;
    }
    return -1;
}

void translateName(char *buffer, const char *name, int size, const stringPair *table, int rows)
{
    if (buffer == nullptr || name == nullptr || size <= 0)
        return;
    const int row = findNameRow(name, table, rows);
    const char *text = row >= 0 && table[row].second != nullptr ? table[row].second : name;
    // Cuts a long text to fit and still terminates it: with size 4, "abcdef" becomes "abc".
    snprintf(buffer, static_cast<size_t>(size), "%s", text);
}

void lowerCaseText(char *text)
{
    if (text == nullptr)
        return;
    // tolower is undefined for negative values other than EOF, which a plain char above 127 can
    // be; hence the unsigned cast.
    for (; *text != '\0'; text++)
        *text = static_cast<char>(tolower(static_cast<unsigned char>(*text)));
}

} // extern "C"

std::string intText(int value)
{
    char buf[WS_TEXT_SIZE];
    intToText(buf, value);
    return buf;
}

std::string floatText(float value)
{
    // Ample room: the largest float below the bound prints as 2147483520.000000, 17 characters.
    char buf[WS_TEXT_SIZE];
    floatToText(buf, value);
    return buf;
}

CachedString cachedStringChecked(JNIEnv *env, TextCache &texts, const char *text)
{
    return env->ExceptionCheck() ? CachedString(env, nullptr, false) : texts.string(text);
}

void setStringField(JNIEnv *env, TextCache &texts, jobject obj, jfieldID field, const char *text)
{
    const CachedString value = cachedStringChecked(env, texts, text);
    if (!env->ExceptionCheck())
        env->SetObjectField(obj, field, value.get());
}
