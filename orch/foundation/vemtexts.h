/* Texts of the orchestrator client's record numbers: resource limits, container and host
 * states, host status reasons, container exit reasons; ports from address texts and the
 * host-name comparison that ignores the domain. Texts are constants: never free them. */
#ifndef QZ_ORCH_VEMTEXTS_H
#define QZ_ORCH_VEMTEXTS_H

#include <stdint.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

QZ_API const char *vem_strlimit(int limit);
QZ_API int vem_limitbyname(const char *name);
QZ_API const char *vem_strcontainerstate(int state);
QZ_API const char *vem_strhoststate(int state);
/* The texts of the set bits joined by "; ", or "None". The text lives until this thread's
 * next call. */
QZ_API const char *vem_strhostreasons(uint32_t mask);
QZ_API const char *vem_strexitreason(int reason);
/* Kind 0: the port after the first ':' (else the default); kind 1: that port + 3; else -1. */
QZ_API int vem_portbykind(const char *address, int kind, int defaultPort);
QZ_API int isSameHost(const char *a, const char *b);

QZ_END_DECLS

#endif
