/* The high-availability definition record, filled from a service of the controller: which
 * services are HA applications, their two resource-requirement shapes (a primary and failover
 * host, or a host pool), their instances joined with the kernel daemon's containers, and the
 * status texts shown to Java. */
#ifndef QZ_BRIDGE_HADEF_H
#define QZ_BRIDGE_HADEF_H

#include <stdint.h>

#include "orch/client/avuscrec.h"
#include "orch/client/vemrec.h"

/* One instance of a service; the texts are borrowed from the lists it was made from. */
typedef struct ha_instance_entry {
    const char *containerId;
    int32_t state; /* container state: 0 NULL .. 7 ERROR */
    const char *host;
    int32_t pid;
    int64_t startTime; /* seconds since the epoch */
} ha_instance_entry;

enum { HA_MODE_NONE = 0, HA_MODE_FAILOVER = 1, HA_MODE_POOL = 2 };

typedef struct ha_service_record {
    const char *name; /* borrowed */
    char version[32];
    const char *description; /* points into the service list */
    int32_t state;
    char startCommand[1024];
    char stopCommand[1024];
    char controlWaitPeriod[32];
    int32_t maxRestarts;
    char executionUser[64];
    char dependency[256];
    int32_t startType;
    int32_t instanceCount;
    int32_t runningCount;
    ha_instance_entry *instances; /* owned: ha_def_free */
    int32_t haMode;
    char primaryHost[256];
    char failoverHost[256];
    char failoverInterval[32];
    char errorMigrate[32];
    char hostPool[4096];
    int32_t maxInstances;
} ha_service_record;

void ha_def_init(ha_service_record *rec);
void ha_def_free(ha_service_record *rec);
/* 1 when the service is an HA application (hrzOnly: of the HRZ kind) and rec was filled. The
 * service's description is unquoted in place. */
int ha_def_from_service(avuscServiceInfo *svc, ha_service_record *rec, int hrzOnly);
int ha_check_allocation(const avuscServiceInfo *svc, ha_service_record *rec);
/* select('a' || 'b') order('b'): 1 with primary a and failover b (buffers of 256). */
int ha_parse_failover_hosts(const char *req, char *primary, char *failover);
/* select('h1' || 'h2'): 1 with the pool "h1,h2" (a buffer of 4096). */
int ha_parse_host_pool(const char *req, char *pool);
/* 1, or 0 when an argument is missing. */
int ha_join_instances(const avuscServiceInfo *svc, const vemContainerList *containers,
                      ha_service_record *rec);

/* The status texts handed to Java; "UNKNOWN" outside the tables. */
const char *ha_app_status(int serviceState);
const char *ha_instance_status(int instanceState);

#endif
