/* ALLOW_EVENT_TYPE lists, the ENV_VARS value of an application profile, and the cluster's
 * administrator ids. */
#ifndef QZ_BATCH_CONF_ENVLISTS_H
#define QZ_BATCH_CONF_ENVLISTS_H

#include "base/conf/clusterfile.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* The event-log library registers its type look-up (a code from 1 up, negative when unknown);
 * until then every name is unknown. */
typedef int (*eventTypeByNameFn)(const char *name);
void setEventTypeByNameHook(eventTypeByNameFn fn);

/* NULL when every name is an event type; else the first unknown name (the checker's own
 * copy, valid until the next call). Duplicates are reported here. */
char *checkEventTypes(const char *value, const char *fileName, int lineNo);
extern int *clusterAdmIds;
int setClusterAdmIds(const ClusterInfo *cluster);
/* 0 accepted (*out the cleaned value, or NULL when ignored as empty), -1 refused. */
int checkEnvVars(char *value, const char *profile, char **out);
/* 0 accepted, -1 refused, -2 a name the jobs' environment reserves. */
int checkEnvPair(const char *pair, const char *profile);

QZ_END_DECLS

#endif
