// The process-wide load-index name table of the reason texts, from the cluster configuration
// and the first job's further load-index names.
#include "bridge/loadindex.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "base/lim/limquery.h"

namespace
{

// When the cluster configuration cannot be read.
const char *const builtinLoadIndexNames[] = {"r15s", "r1m", "r15m", "ut",  "pg", "io",
                                             "ls",   "it",  "swp",  "mem", "tmp"};

loadIndexLog table = {0, nullptr};
bool filled = false;

void freeNames(char **names, int count)
{
    for (int i = 0; i < count; i++)
        free(names[i]);
    free(names);
}

// Copies of the configuration's item names and then the extra names; NULL when memory runs
// out. The copies outlive the records the names come from.
char **copyNames(const qzInfo *conf, int count, char *const *extraNames)
{
    char **names = static_cast<char **>(calloc(static_cast<size_t>(count), sizeof(char *)));
    if (names == nullptr)
        return nullptr;
    for (int i = 0; i < count; i++) {
        const char *name = i < conf->nRes          ? conf->resTable[i].name
                           : extraNames != nullptr ? extraNames[i - conf->nRes]
                                                   : nullptr;
        if (name != nullptr && (names[i] = strdup(name)) == nullptr) {
            freeNames(names, count);
            return nullptr;
        }
    }
    return names;
}

} // namespace

extern "C" {

loadIndexLog *initLoadIndex(int numExtraNames, char *const *extraNames)
{
    if (filled)
        return &table;
    const qzInfo *conf = qz_clusterconf();
    if (conf == nullptr) {
        table.nIdx = static_cast<int>(std::size(builtinLoadIndexNames));
        table.name = const_cast<char **>(builtinLoadIndexNames);
        filled = true;
        return &table;
    }
    // A negative count names nothing.
    if (numExtraNames >= 0) {
        const int count = conf->nRes + numExtraNames;
        if (count > 0) {
            char **names = copyNames(conf, count, extraNames);
            if (names == nullptr) {
                printf("initLoadIndex");
                return nullptr;
            }
            table.name = names;
        }
        table.nIdx = count;
    }
    filled = true;
    return &table;
}

void loadIndexReset_(void)
{
    if (table.name != const_cast<char **>(builtinLoadIndexNames))
        freeNames(table.name, table.nIdx);
    table = {0, nullptr};
    filled = false;
}

} // extern "C"
