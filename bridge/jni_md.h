/* The machine-dependent half of jni.h for 64-bit Windows: the JNI integer types and the
 * linkage markers of exported entries. */
#ifndef QZ_BRIDGE_JNI_MD_H
#define QZ_BRIDGE_JNI_MD_H

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
/* The x64 calling convention is the only one; the marker is kept for 32-bit builds. */
#define JNICALL __stdcall

typedef int jint; /* 32 bits, as long is on Windows */
typedef long long jlong;
typedef signed char jbyte;

#endif
