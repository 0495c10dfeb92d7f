/* Stand-in for the job-information head until the job-information records land: the fields
 * the reason texts read, in the record's order. */
#ifndef QZ_BATCH_API_LATER_REASONS_H
#define QZ_BATCH_API_LATER_REASONS_H

#include <stdint.h>

#include "base/runtime/api.h"

QZ_BEGIN_DECLS

typedef struct jobInfoHead {
    int numJobs;
    int64_t *jobIds; /* jobId64 */
    int numHosts;
    char **hostNames;
    int numClusters;
    char **clusterNames;
    int *numClusterHosts;
    char ***clusterHosts;
} jobInfoHead;

QZ_END_DECLS

#endif
