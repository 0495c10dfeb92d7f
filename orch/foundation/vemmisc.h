/* Small utilities of the orchestrator client: a rename that retries, an environment setter
 * that keeps its strings and reader of the process environment, and an address lookup by numeric
 * port. */
#ifndef QZ_ORCH_VEMMISC_H
#define QZ_ORCH_VEMMISC_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

struct addrinfo;

/* Replaces newPath, retrying for about five seconds while the system refuses; 0 or -1. */
int saferename(const char *oldPath, const char *newPath);
/* 0; -1 when out of memory; the runtime's non-zero result when it refuses. */
int setenvKept(const char *name, const char *value);
/* Heap copy of a variable of the process environment block (on Windows it can differ from the
 * runtime's copy), any length; NULL when unset or out of memory. */
char *envBlockCopy(const char *name);
/* A negative port gives no service; the lookup's result code. */
int getaddrinfoByPort(const char *host, int port, int flags, int family, int sockType,
                      struct addrinfo **result, const char *masks, int option);
int miscNoop(void);

/* Tests: the pause between rename attempts in milliseconds. */
void saferenameSetPause_(unsigned milliseconds);

QZ_END_DECLS

#endif
