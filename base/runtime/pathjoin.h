/* The one join of a configured folder (log, configuration, work, server, plug-in folders) and
 * a name in it. */
#ifndef QZ_RUNTIME_PATHJOIN_H
#define QZ_RUNTIME_PATHJOIN_H

#include <stddef.h>

#include "base/port/api.h"

#if defined(_WIN32)
#define QZ_PATH_SEP "\\"
#else
#define QZ_PATH_SEP "/"
#endif

QZ_BEGIN_DECLS

/* dir, the platform's own separator and name into buf (size bytes). No separator is added
 * where dir ends with one; in a double-byte code page a 0x5C that is a character's second byte
 * is none. On Windows a "\\?\" folder takes only '\': a '/' that ends one is written as '\'.
 * 0; -1 with errno ENAMETOOLONG (buf empty) when the path does not fit, or EILSEQ when dir ends
 * in the first byte of a character alone, which the separator would complete into another
 * name: buf then holds the path as it reads, to name in the line that says so, never to open
 * (the refusal is noted). */
int qzJoinPath_(char *buf, size_t size, const char *dir, const char *name)
#if defined(__GNUC__)
    __attribute__((warn_unused_result))
#endif
    ;

QZ_END_DECLS

#ifdef __cplusplus
#include <string>
/* The same into a string, of any length: false with errno EILSEQ as above. */
[[nodiscard]] bool qzJoinPath_(const char *dir, const char *name, std::string *out);
#endif

#endif
