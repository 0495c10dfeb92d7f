/* Export and linkage markers shared by every module of the library. */
#ifndef QZ_RUNTIME_API_H
#define QZ_RUNTIME_API_H

#if defined(_WIN32)
#define QZ_API __declspec(dllexport)
#else
#define QZ_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define QZ_BEGIN_DECLS extern "C" {
#define QZ_END_DECLS }
#else
#define QZ_BEGIN_DECLS
#define QZ_END_DECLS
#endif

#if defined(__GNUC__)
#define QZ_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define QZ_PRINTF(f, a)
#endif

#endif
