// Registry values of the configuration environment: the orchestrator's and the workload
// manager's keys, and the enumeration of a whole key.
#include <cctype>
#include <cstring>
#include <string>

#include "base/env/confenv.h"
#include "base/env/confstate.h"
#include "base/runtime/errors.h"
#include "base/port/port.h"

namespace
{

constexpr size_t kValueMax = 512;
// The eleventh failure ends the enumeration in readRegistryParams_, which also bounds the loop
// when no index can be read.
constexpr int kMaxEnumFailures = 11;

// One way to open a key. Row order is priority: confReadRegistryKey_ stops at the first way that
// opens, and values from two keys are not merged.
struct KeyWay {
    int root;
    int access;
};

const KeyWay avuWays[] = {
    {PORT_REG_CURRENT_USER, PORT_REG_QUERY},
    {PORT_REG_CURRENT_USER, PORT_REG_READ32},
    {PORT_REG_LOCAL_MACHINE, PORT_REG_QUERY},
    {PORT_REG_LOCAL_MACHINE, PORT_REG_READ32},
};

const KeyWay qzmWays[] = {
    {PORT_REG_LOCAL_MACHINE, PORT_REG_QUERY},
    {PORT_REG_LOCAL_MACHINE, PORT_REG_READ32},
};

bool sameNameIgnoringCase(const char *a, const std::string &b)
{
    size_t i = 0;
    for (; a[i] != '\0' && i < b.size(); i++)
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
            return false;
    // Both texts must end together, so LOGDIR does not match LOGDIR_USE_WIN_REG.
    return a[i] == '\0' && i == b.size();
}

// The directory rows are skipped when their *_USE_WIN_REG switch says "N".
bool skipped(const char *name, const char *prefix, ConfParamRow *tableA, ConfParamRow *tableB)
{
    static const char *const dirs[][2] = {{"LOGDIR", "LOGDIR_USE_WIN_REG"},
                                          {"TMPDIR", "TMPDIR_USE_WIN_REG"}};
    for (const auto &dir : dirs) {
        if (!sameNameIgnoringCase(name, std::string(prefix) + dir[0]))
            continue;
        ConfParamRow *useReg = confFindRow_((std::string(prefix) + dir[1]).c_str(), tableA, tableB);
        // With prefix "QZM_", the row QZM_LOGDIR is governed by QZM_LOGDIR_USE_WIN_REG. A missing
        // switch row lets the directory be read.
        return useReg != nullptr && confIsLetter_(useReg->value, 'n');
    }
    return false;
}

} // namespace

extern "C" {

void confReadRegistryKey_(ConfParamRow *tableA, ConfParamRow *tableB, int avuKey)
{
    std::string subKey = avuKey ? "SOFTWARE\\Kelvatro\\AVU" : "SOFTWARE\\Kelvatro\\QZM";
    // A cluster id of c1 makes the subkey end in \c1, and the parent key is not tried when that
    // one fails to open. The id must therefore be in the rows before this call.
    ConfParamRow *cluster = confFindRow_("AVU_CLUSTER_ID", tableA, tableB);
    if (cluster != nullptr && cluster->value != nullptr)
        subKey += std::string("\\") + cluster->value;

    const KeyWay *ways = avuKey ? avuWays : qzmWays;
    size_t nWays = avuKey ? sizeof avuWays / sizeof avuWays[0] : sizeof qzmWays / sizeof qzmWays[0];
    portRegKey *key = nullptr;
    for (size_t i = 0; i < nWays && key == nullptr; i++)
        key = portRegOpen_(ways[i].root, subKey.c_str(), ways[i].access);
    if (key == nullptr)
        return;
    // Done only once a key is open, so a failed open leaves the flag as it was.
    if (!avuKey)
        confSetClusterIdFlag_(0);

    const char *prefix = avuKey ? "AVU_" : "QZM_";
    for (const ConfParamRow *row = registryParams; row->name != nullptr; row++) {
        if (skipped(row->name, prefix, tableA, tableB))
            continue;
        char value[kValueMax];
        // A row keeps its earlier value unless the query returns more than 1.
        if (portRegQueryText_(key, row->name, value, sizeof value) > 1)
            confSetInTables_(row->name, value, tableA, tableB);
    }
    portRegClose_(key);
}

int readRegistryParams_(ConfParamRow *tableA, ConfParamRow *tableB, const char *subKey)
{
    // Both tables must start without values; one set row refuses the call before the registry is
    // opened.
    if (confAnyValueSet_(tableA) || confAnyValueSet_(tableB)) {
        qzerrno = QZE_BAD_ARGS;
        return -1;
    }
    portRegKey *key = portRegOpen_(PORT_REG_LOCAL_MACHINE, subKey, PORT_REG_READ);
    if (key == nullptr) {
        qzerrno = QZE_REGISTRY_SYS;
        return -1;
    }
    int failures = 0;
    for (unsigned index = 0; failures < kMaxEnumFailures; index++) {
        char name[kValueMax];
        char data[kValueMax];
        int isText = 0;
        int rc = portRegEnumValue_(key, index, name, sizeof name, data, sizeof data, &isText);
        if (rc == 0)
            break;
        // An unreadable or non-text entry is counted and passed over, so later entries still load.
        if (rc < 0 || !isText) {
            failures++;
            continue;
        }
        confSetInTables_(name, data, tableA, tableB);
    }
    portRegClose_(key);
    // One failure is enough for -1, yet the values read so far stay in the tables.
    if (failures > 0) {
        qzerrno = QZE_REGISTRY_SYS;
        return -1;
    }
    return 0;
}

} // extern "C"
