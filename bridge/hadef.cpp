// Deciding which controller services are high-availability applications and filling their
// definition records, with bounded copies into the record's fixed fields.
#include "bridge/hadef.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "bridge/hatext.h"

namespace
{

// Turns a service as the controller describes it into the flat ha_service_record. A caller starts
// with ha_def_init, sets the borrowed name itself, calls ha_def_from_service and ends with
// ha_def_free. ha_def_from_service reads kind and mode from the activity's environment entries,
// copies the fields and, for the HRZ kind, has ha_check_allocation parse the hosts out of the
// resource requirement. ha_join_instances adds what the container list knows about each instance.
// After a result of 0 the record may be partly filled and should not be used.
constexpr const char kConsumer[] = "/ManagementServices/QZMManagementServices";
constexpr const char kVersionKey[] = "AVU_SERVICE_VER=";

std::string doubled(const char *text)
{
    // Doubles each backslash, so that C:\bin becomes C:\\bin; a null text becomes an empty one.
    return text != nullptr ? replace_all(text, "\\", "\\\\") : std::string();
}

} // namespace

void ha_def_init(ha_service_record *rec)
{
    // Zeroing leaves each pointer null, which ha_def_free relies on. The wait period and failover
    // interval set below stay unless the service gives a positive value, and errorMigrate stays
    // "off" unless an environment entry enables it.
    memset(rec, 0, sizeof *rec);
    copy_field(rec->controlWaitPeriod, sizeof rec->controlWaitPeriod, "30");
    rec->maxRestarts = 10;
    copy_field(rec->failoverInterval, sizeof rec->failoverInterval, "45");
    copy_field(rec->errorMigrate, sizeof rec->errorMigrate, "off");
    rec->maxInstances = 1;
}

void ha_def_free(ha_service_record *rec)
{
    if (rec == nullptr)
        return;
    // Only the array is freed, as the texts in its entries are borrowed. Resetting pointer and
    // count makes a second call harmless.
    free(rec->instances);
    rec->instances = nullptr;
    rec->instanceCount = 0;
}

int ha_def_from_service(avuscServiceInfo *svc, ha_service_record *rec, int hrzOnly)
{
    // Exactly one activity is required. The allocation must be present for both kinds, although it
    // is parsed for the HRZ kind alone.
    if (svc == nullptr || rec == nullptr || svc->def.activityCount != 1 ||
        svc->def.activities == nullptr || svc->def.activities[0] == nullptr ||
        svc->def.activities[0]->spec == nullptr || svc->def.alloc == nullptr)
        return 0;
    const vemActivitySpec *spec = svc->def.activities[0]->spec;
    bool hrz = false;
    bool custom = false;
    bool mode1 = false;
    bool mode2 = false;
    // The flags are judged after the loop, so the order of the entries does not matter. Kind and
    // mode entries must match whole, in upper or lower case; the version key is searched for in
    // its exact case.
    for (int i = 0; i < spec->envCount && spec->env != nullptr; i++) {
        const char *e = spec->env[i];
        if (e == nullptr)
            continue;
        if (strcasecmp(e, "AVU_APP_TYPE=HRZ_HA") == 0)
            hrz = true;
        else if (strcasecmp(e, "AVU_APP_TYPE=CUSTOM_HA") == 0)
            custom = true;
        else if (strcasecmp(e, "AVU_APP_ERROR_MIGRATE=ENABLED") == 0)
            copy_field(rec->errorMigrate, sizeof rec->errorMigrate, "on");
        else if (strcasecmp(e, "AVU_APP_HA_MODE=2") == 0)
            mode2 = true;
        else if (strcasecmp(e, "AVU_APP_HA_MODE=1") == 0)
            mode1 = true;
        if (strstr(e, kVersionKey) != nullptr) {
            // AVU_SERVICE_VER=12 leaves "12". A rest that is no number, or has 32 characters or
            // more and would not fit with its terminator, is ignored and not cut.
            const std::string rest = replace_first(e, kVersionKey, "");
            if (rest.size() < sizeof rec->version && is_number(rest.c_str()))
                copy_field(rec->version, sizeof rec->version, rest.c_str());
        }
    }
    if (!hrz && !custom)
        return 0;
    if (custom)
        hrz = false; // both kinds: custom
    if (custom && hrzOnly)
        return 0;

    // The description stays a pointer into svc, so the record must not outlive the service list it
    // was filled from.
    rec->description = unquote(svc->def.description);
    rec->state = svc->state;
    rec->startType = svc->policy.startType;
    rec->maxInstances = svc->def.maxInstances;
    rec->maxRestarts = svc->policy.maxRestarts;
    copy_field(rec->startCommand, sizeof rec->startCommand, doubled(spec->command).c_str());
    // Without a stop command the service's own wait period is not read and the record keeps its
    // 30.
    if (spec->jobController != nullptr) {
        copy_field(rec->stopCommand, sizeof rec->stopCommand, doubled(spec->jobController).c_str());
        if (spec->controlWaitPeriod > 0)
            snprintf(rec->controlWaitPeriod, sizeof rec->controlWaitPeriod, "%d",
                     spec->controlWaitPeriod);
    }
    copy_field(rec->executionUser, sizeof rec->executionUser, doubled(spec->executionUser).c_str());
    const avuscDependHolder *deps = svc->policy.dependencies;
    if (deps != nullptr && deps->list != nullptr && deps->list->count > 0 &&
        deps->list->names != nullptr) {
        // Null names are skipped without leaving a stray comma: "a", null, "b" gives "a,b".
        std::string joined;
        for (int i = 0; i < deps->list->count; i++) {
            if (deps->list->names[i] == nullptr)
                continue;
            if (!joined.empty())
                joined += ",";
            joined += deps->list->names[i];
        }
        copy_field(rec->dependency, sizeof rec->dependency, joined.c_str());
    }
    if (svc->policy.failoverInterval > 0)
        snprintf(rec->failoverInterval, sizeof rec->failoverInterval, "%d",
                 svc->policy.failoverInterval);

    // A custom application is accepted here without a look at its allocation, and its haMode is
    // left as ha_def_init set it.
    if (!hrz)
        return 1;
    // An HRZ service naming both modes is refused. One naming neither counts as failover, which
    // allows no more than one instance.
    if (mode1 && mode2)
        return 0;
    if (mode2) {
        rec->haMode = HA_MODE_POOL;
    } else {
        if (rec->maxInstances > 1)
            return 0;
        rec->haMode = HA_MODE_FAILOVER;
    }
    return ha_check_allocation(svc, rec);
}

int ha_check_allocation(const avuscServiceInfo *svc, ha_service_record *rec)
{
    // Either shape counts only for the consumer path in kConsumer, compared without regard to
    // case.
    const vemAllocSpec *alloc = svc != nullptr ? svc->def.alloc : nullptr;
    if (alloc == nullptr || rec == nullptr || alloc->consumerId == nullptr ||
        strcasecmp(alloc->consumerId, kConsumer) != 0 || alloc->resourceRequirement == nullptr)
        return 0;
    if (rec->haMode == HA_MODE_FAILOVER)
        return ha_parse_failover_hosts(alloc->resourceRequirement, rec->primaryHost,
                                       rec->failoverHost);
    if (rec->haMode == HA_MODE_POOL)
        return ha_parse_host_pool(alloc->resourceRequirement, rec->hostPool);
    return 0;
}

int ha_parse_failover_hosts(const char *req, char *primary, char *failover)
{
    if (req == nullptr || primary == nullptr || failover == nullptr)
        return 0;
    char first[256];
    char second[256];
    char third[256];
    // A count of 3 means that all three hosts were read, each of at most 255 characters. The order
    // host must repeat the second select host, so select('a' || 'b') order('a') is refused.
    if (sscanf(req, "select('%255[^']' || '%255[^']') order('%255[^']')", first, second, third) !=
            3 ||
        strcasecmp(second, third) != 0)
        return 0;
    copy_field(primary, 256, first);
    copy_field(failover, 256, second);
    return 1;
}

int ha_parse_host_pool(const char *req, char *pool)
{
    if (pool != nullptr)
        pool[0] = '\0';
    if (req == nullptr || pool == nullptr)
        return 0;
    char inside[4096];
    // Reads up to the first closing bracket. The text 'h1' || 'h2' then becomes 'h1'||'h2', next
    // 'h1','h2' and at last h1,h2.
    if (sscanf(req, "select(%4095[^)]", inside) != 1)
        return 0;
    std::string hosts = replace_all(inside, " ", "");
    hosts = replace_all(hosts, "||", ",");
    hosts = replace_all(hosts, "'", "");
    copy_field(pool, 4096, hosts.c_str());
    return 1;
}

int ha_join_instances(const avuscServiceInfo *svc, const vemContainerList *containers,
                      ha_service_record *rec)
{
    if (svc == nullptr || containers == nullptr || rec == nullptr)
        return 0;
    // A service without instances is a success and leaves the record's instance fields untouched.
    if (svc->instanceCount <= 0 || svc->instances == nullptr)
        return 1;
    auto *entries = static_cast<ha_instance_entry *>(
        calloc(static_cast<size_t>(svc->instanceCount), sizeof(ha_instance_entry)));
    if (entries == nullptr)
        return 0;
    int running = 0;
    for (int i = 0; i < svc->instanceCount; i++) {
        const avuscInstanceInfo &inst = svc->instances[i];
        ha_instance_entry &e = entries[i];
        e.containerId = inst.containerId;
        e.host = inst.host;
        e.state = inst.state;
        // A container with the same id overrides host and state and adds pid and start time. An
        // instance without one keeps the controller's values, has pid 0 and is not counted as
        // running, whatever its state says.
        for (int k = 0; k < containers->count && containers->items != nullptr; k++) {
            const vemContainerInfo &c = containers->items[k];
            if (c.id == nullptr || e.containerId == nullptr || strcmp(c.id, e.containerId) != 0)
                continue;
            e.pid = c.pid;
            e.host = c.host;
            e.state = c.state;
            e.startTime = c.startTime;
            if (c.state == 2)
                running++;
            break;
        }
    }
    // The old array goes only when the new one is complete, so a failed allocation leaves the
    // record intact and a repeated join does not leak.
    free(rec->instances);
    rec->instances = entries;
    rec->instanceCount = svc->instanceCount;
    rec->runningCount = running;
    return 1;
}

const char *ha_app_status(int serviceState)
{
    static const char *const texts[] = {"INACTIVE", "STARTING", "STARTING",
                                        "ACTIVE",   "STOPPING", "ERROR"};
    // States 1 and 2 share one text, so 3 gives "ACTIVE"; -1 and 6 both give "UNKNOWN".
    return serviceState >= 0 && serviceState < 6 ? texts[serviceState] : "UNKNOWN";
}

const char *ha_instance_status(int instanceState)
{
    static const char *const texts[] = {"NULL",    "STARTING", "RUNNING", "SUSPENDED", "FINISHED",
                                        "UNKNOWN", "HANG",     "ERROR",   "HOLD"};
    return instanceState >= 0 && instanceState < 9 ? texts[instanceState] : "UNKNOWN";
}
