/* Services of the base library that the request road calls but that are not built yet: the
 * LIM's cluster questions and the named user's external authentication. Each stand-in answers
 * "not available" and goes when the real one lands. */
#ifndef QZ_BATCH_API_LATER_ROAD_H
#define QZ_BATCH_API_LATER_ROAD_H

#include "base/comm/limrec.h"
#include "base/comm/xdrauth.h"
#include "base/runtime/api.h"

QZ_BEGIN_DECLS

/* LIM queries: NULL with qzerrno while no LIM query client exists. */
QZ_API char *qz_getclustername(void);
QZ_API qzClusterInfo *qz_clusterinfo(const char *resReq, int *numClusters, char **clusterList,
                                     int listSize, int options);
QZ_API float *qz_hostcpufactor(const char *host);
QZ_API float *qz_modelcpufactor(const char *model);

/* External authentication for the user already named in auth: 0, or -1 with qzerrno. */
int getAuthUser_(authRecord *auth, const char *host);

QZ_END_DECLS

#endif
