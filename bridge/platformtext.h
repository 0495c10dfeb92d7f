/* Texts between native code and Java in the JVM's platform encoding, the one it uses for file
 * names: user, host, queue and job names are bytes in that encoding (UTF-8 on Linux clusters,
 * the ANSI code page on Windows), not the modified UTF-8 of NewStringUTF. All-ASCII texts take
 * a fast path through the modified UTF-8 calls. */
#ifndef QZ_BRIDGE_PLATFORMTEXT_H
#define QZ_BRIDGE_PLATFORMTEXT_H

#include <jni.h>

/* Why a Java text could not be copied. */
#define TEXT_NO_MEMORY "Cannot allocate memory"
#define TEXT_UNENCODABLE "A text argument cannot be encoded in the platform encoding"
#define TEXT_HOLDS_NUL "A text argument holds a null character"

/* A Java string of text's bytes, decoded in the platform encoding (a byte sequence that is not
 * valid there becomes the replacement character); a null string for NULL. NULL with a Java
 * error pending when the string cannot be made. */
jstring platformString(JNIEnv *env, const char *text);

/* A heap copy of str encoded in the platform encoding, which the caller frees; NULL for a null
 * string. NULL with *failure set to one of the texts above when no faithful copy can be had:
 * a character the encoding lacks or a null character would make another name of it. No Java
 * error is left pending. */
char *platformBytes(JNIEnv *env, jstring str, const char **failure);

/* True when text holds only ASCII characters (so both encodings agree on it). */
bool isAsciiText(const char *text);

#endif
