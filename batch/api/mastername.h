/* The master batch host: the cached name, the site's master-name plug-in, else the load
 * information manager with its waiting message; and the CPU-factor questions that wait for the
 * LIM the same way. */
#ifndef QZ_BATCH_API_MASTERNAME_H
#define QZ_BATCH_API_MASTERNAME_H

#include "base/lim/limrec.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* The master batch host, or NULL with qzberrno. Not the caller's to free. */
char *getMasterName(void);
/* Turns caching on and returns getMasterName(). */
char *cacheMasterName(void);
/* Drops the cached name (caching stays as it was). */
void uncacheMasterName(void);

/* kind 1: the CPU factor of a host; any other kind: of a host model. Waits while the LIM does
 * not answer; NULL with qzberrno 53 on another failure. */
float *getCpuFactorWait_(const char *name, int kind);

/* The LIM questions the road asks. Tests aim them elsewhere; NULL restores the base
 * library's. */
typedef struct roadLimFns {
    char *(*getmastername)(void);
    char *(*getclustername)(void);
    qzClusterInfo *(*clusterinfo)(const char *resReq, int *numClusters, char **clusterList,
                                  int listSize, int options);
    float *(*hostcpufactor)(const char *host);
    float *(*modelcpufactor)(const char *model);
} roadLimFns;
void setRoadLimFns_(const roadLimFns *fns);
const roadLimFns *roadLimFns_(void);

/* Forgets the cached name, the caching flag and the plug-in, as in a new process (tests). */
void masterNameReset_(void);

QZ_END_DECLS

#endif
