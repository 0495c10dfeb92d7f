/* Internal to the LIM queries: helpers their units share and the resets of their storage. */
#ifndef QZ_COMM_LIMQUERY_INTERNAL_H
#define QZ_COMM_LIMQUERY_INTERNAL_H

#include <cstddef>

namespace limquery
{

/* qzerrno of a host name that does not resolve ("Bad host name"). */
constexpr int kErrBadHost = 46;

/* Copies at most size - 1 bytes of src (NULL: the empty text) and terminates dst. */
void copyBounded(char *dst, size_t size, const char *src);

/* "%s: Entering this routine..." at level when the debug class LC_TRACE is on. */
void traceEntry(const char *name, int level);

/* The official name of host into buf (QZ_HOSTNAME_MAX + 1 bytes): true when it has one. */
bool officialName(const char *host, char *buf);

void resetClusterQueries();
void resetCrossSystem();
void resetHostQueries();
void resetLoadQueries();
void resetSharedQueries();

} // namespace limquery

#endif
