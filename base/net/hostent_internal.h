// Shared by the units of the host-entry cache (entry table, hosts file and resolver).
#ifndef QZ_COMM_HOSTENT_INTERNAL_H
#define QZ_COMM_HOSTENT_INTERNAL_H

#include <time.h>

#include "base/net/hostent.h"
#include "base/net/hostent_seam.h"
#include "base/runtime/log.h"

// Messages of the cache are trace messages unless a caller logs whatever the classes.
#define HOSTENT_TRACE(level, ...)                                                                  \
    do {                                                                                           \
        if (nsent::traceOn())                                                                      \
            qz_logMsg(level, __VA_ARGS__);                                                         \
    } while (0)

namespace nsent
{

// qzerrno of an unknown host: "Bad host name".
constexpr int kBadHostName = 46;

inline bool traceOn()
{
    return (LogClassBits[0] & LC_TRACE) != 0;
}
inline bool commOn()
{
    return (LogClassBits[0] & LC_COMM) != 0;
}
inline const char *orNull(const char *text)
{
    return text != nullptr ? text : "NULL";
}

time_t now();

// Dotted text of a 4-byte address (network order).
struct Dotted {
    char text[16];
};
Dotted dotted(const void *addr4);

// NULL-terminated arrays of heap blocks: texts, or 4-byte addresses.
size_t arrayCount(char *const *array);
void freeArray(char **array);
// Copies; an absent source gives an empty array. NULL when memory runs out.
char **dupTextArray(char *const *src);
char **dupAddrArray(char *const *src);
// Appends item (taken over only on success) at the end; false when memory runs out.
bool appendItem(char ***array, char *item);

// Orders a resolver record by the preferred-address filter of AVU_PREFERRED_IP_MASK.
void orderByPreferredMasks(struct hostent *rec);
// Forgets the hosts-file hash cache, so that the next look-up builds it again.
void resetHostsFile();

} // namespace nsent

#endif
