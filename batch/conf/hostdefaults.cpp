// The stores of host type, host model and default rows of the host section.
#include "batch/conf/hostdefaults.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/api/qzbutil.h"
#include "batch/api/qzberr.h"
#include "batch/conf/confutil.h"
#include "batch/conf/hostrecord.h"

namespace
{

// The tables grow as rows come: rows repeated over several sections or reads are not bounded
// by the number of known types and models.
std::vector<predefinedPtile> &ptileTypes()
{
    // The vector is built on first use and is not destroyed, so the table stays valid until the
    // process ends; only its rows are freed, by clearPtiles.
    static auto *t = new std::vector<predefinedPtile>;
    return *t;
}

std::vector<predefinedPtile> &ptileModels()
{
    static auto *t = new std::vector<predefinedPtile>;
    return *t;
}

std::vector<predefinedThreshold> &thresholds()
{
    static auto *t = new std::vector<predefinedThreshold>;
    return *t;
}

hostConfEnt *defaultHostEntry = nullptr;

void clearPtiles(std::vector<predefinedPtile> &table)
{
    for (predefinedPtile &e : table)
        free(e.name);
    table.clear();
}

int countOf(int selector)
{
    return static_cast<int>(selector & PTILE_MODEL ? ptileModels().size() : ptileTypes().size());
}

// A heap copy of a host record; NULL with the message and qzberrno 55.
hostConfEnt *copyRecord(const hostConfEnt *src)
{
    auto *copy = static_cast<hostConfEnt *>(malloc(sizeof(hostConfEnt)));
    if (copy == nullptr) {
        bconf::noMemory("predefinedThresholdTypeModel", "malloc", sizeof(hostConfEnt));
        return nullptr;
    }
    initHostEntry(copy);
    if (copyBatchHostInfo(copy, src) != 0) {
        free(copy);
        bconf::noMemory("predefinedThresholdTypeModel", "malloc", sizeof(hostConfEnt));
        return nullptr;
    }
    return copy;
}

// Appends without looking for a row of the same name. The table owns both the name and the record
// copy, while entry stays the caller's. Returns 0, or -1 with nothing added.
int addThreshold(const predefinedThreshold *entry)
{
    char *name = putstr_(entry->name);
    hostConfEnt *copy = name != nullptr ? copyRecord(entry->record) : nullptr;
    if (copy == nullptr) {
        // copyRecord logs its own failure, so only a failed copy of the name is reported here.
        if (name == nullptr)
            bconf::noMemory("predefinedThresholdTypeModel", "malloc", strlen(entry->name) + 1);
        free(name);
        return -1;
    }
    try {
        thresholds().push_back({name, copy});
    } catch (const std::bad_alloc &) {
        freeHostEntry(copy);
        free(copy);
        free(name);
        bconf::noMemory("predefinedThresholdTypeModel", "malloc", sizeof(predefinedThreshold));
        return -1;
    }
    return 0;
}

// In these records -2 marks a value that was not given, in the integer limits as well.
bool given(float v)
{
    return !floatEqual(v, -2.0f);
}

// A later row changes only the values it gives: a stored mxj 4 and jlPerUser 2 merged with mxj 8
// and jlPerUser -2 become 8 and 2. When no row has the name, the entry is completed with defaults
// and added.
int merge(predefinedThreshold *entry)
{
    hostConfEnt *in = entry->record;
    for (predefinedThreshold &row : thresholds()) {
        if (strcmp(row.name, entry->name) != 0)
            continue;
        hostConfEnt *to = row.record;
        if (in->mxj != -2)
            to->mxj = in->mxj;
        if (in->jlPerUser != -2)
            to->jlPerUser = in->jlPerUser;
        if (given(in->exitRate))
            to->exitRate = in->exitRate;
        // The two records may hold different numbers of load indices; with 11 and 14 only the
        // first 11 are merged, so neither record is read or written past its end.
        const int n =
            in->numLoadIndices < to->numLoadIndices ? in->numLoadIndices : to->numLoadIndices;
        for (int i = 0; i < n && in->loadSched != nullptr && to->loadSched != nullptr; i++) {
            // A -3 also leaves the stored threshold untouched here, although in a new row it
            // becomes -NO_THRESHOLD.
            if (given(in->loadSched[i]) && !floatEqual(in->loadSched[i], -3.0f))
                to->loadSched[i] = in->loadSched[i];
            if (given(in->loadStop[i]) && !floatEqual(in->loadStop[i], -3.0f))
                to->loadStop[i] = in->loadStop[i];
        }
        return 0;
    }
    // No row has this name yet, so the markers must be turned into real limits before the copy is
    // made. This happens in the caller's own record, which stays changed after the call.
    if (in->mxj == -2)
        in->mxj = INT_MAX;
    if (in->jlPerUser == -2)
        in->jlPerUser = INT_MAX;
    if (!given(in->exitRate))
        in->exitRate = NO_THRESHOLD;
    for (int i = 0; i < in->numLoadIndices && in->loadSched != nullptr; i++) {
        for (float *v : {&in->loadSched[i], &in->loadStop[i]}) {
            if (floatEqual(*v, -2.0f))
                *v = NO_THRESHOLD;
            else if (floatEqual(*v, -3.0f))
                *v = -NO_THRESHOLD;
        }
    }
    addThreshold(entry);
    return 0;
}

void dropDefault()
{
    if (defaultHostEntry == nullptr)
        return;
    freeHostEntry(defaultHostEntry);
    free(defaultHostEntry);
    // The null pointer makes the next store allocate a new record and makes queries answer -1.
    defaultHostEntry = nullptr;
}

} // namespace

extern "C" {

// PTILE_ADD appends even when the name is present; PTILE_UPDATE changes the first row of that name
// and appends when there is none. A null entry or a lack of memory leaves the table as it was and
// the count is still returned, so the result alone does not show a failure.
int handlePredefinedPtile(predefinedPtile *entry, int action, int selector)
{
    std::vector<predefinedPtile> &table = selector & PTILE_TYPE ? ptileTypes() : ptileModels();
    switch (action) {
    case PTILE_ADD:
    case PTILE_UPDATE:
        if (entry == nullptr || entry->name == nullptr)
            break;
        if (action == PTILE_UPDATE) {
            for (predefinedPtile &e : table)
                if (strcmp(e.name, entry->name) == 0) {
                    e.value = entry->value;
                    return countOf(selector);
                }
        }
        if (char *name = putstr_(entry->name)) {
            try {
                table.push_back({name, entry->value});
            } catch (const std::bad_alloc &) {
                // The table did not take the name over, so it has to be freed here.
                free(name);
                bconf::noMemory("handlePredefinedPtile", "malloc", sizeof(predefinedPtile));
            }
        } else {
            bconf::noMemory("handlePredefinedPtile", "malloc", strlen(entry->name) + 1);
        }
        break;
    case PTILE_GET: {
        if (entry == nullptr || !(selector & (PTILE_TYPE | PTILE_MODEL)) || table.empty())
            return 0;
        auto *copies =
            static_cast<predefinedPtile *>(calloc(table.size(), sizeof(predefinedPtile)));
        if (copies == nullptr) {
            bconf::noMemory("handlePredefinedPtile", "calloc",
                            table.size() * sizeof(predefinedPtile));
            return 0;
        }
        for (size_t i = 0; i < table.size(); i++) {
            copies[i].name = putstr_(table[i].name);
            copies[i].value = table[i].value;
        }
        // The array travels in a char * field, so the caller casts it back and takes the returned
        // count as its length. The old value of entry->name is overwritten, not freed.
        entry->name = reinterpret_cast<char *>(copies);
        break;
    }
    case PTILE_CLEAR:
        // The two tests are separate, so a selector with both bits clears both tables.
        if (selector & PTILE_TYPE)
            clearPtiles(ptileTypes());
        if (selector & PTILE_MODEL)
            clearPtiles(ptileModels());
        break;
    default:
        qz_logMsg(LOG_DEBUG, "%s:Bad action(%d), ignored.", "handlePredefinedPtile", action);
        return 0;
    }
    return countOf(selector);
}

// The action codes differ from those of handlePredefinedPtile: 4 clears there but merges here,
// where clearing is 3.
int predefinedThresholdTypeModel(predefinedThreshold *entry, int action, const char *typeName,
                                 const char *modelName)
{
    std::vector<predefinedThreshold> &table = thresholds();
    switch (action) {
    case TM_ADD:
        if (entry == nullptr || entry->name == nullptr || entry->record == nullptr)
            return 0;
        return addThreshold(entry);
    case TM_GET:
        if (entry == nullptr || table.empty() || (typeName == nullptr && modelName == nullptr))
            return -1;
        // Runs from the newest row back, so of several matching rows the last added wins, whether
        // it matched the type or the model name. With three rows i takes 2, 1 and 0; testing
        // before the decrement keeps the loop body from seeing a wrapped unsigned index.
        for (size_t i = table.size(); i-- > 0;) {
            const char *name = table[i].name;
            if ((typeName == nullptr || strcmp(name, typeName) != 0) &&
                (modelName == nullptr || strcmp(name, modelName) != 0))
                continue;
            entry->name = putstr_(name);
            entry->record = entry->name != nullptr ? copyRecord(table[i].record) : nullptr;
            if (entry->record == nullptr) {
                if (entry->name == nullptr)
                    bconf::noMemory("predefinedThresholdTypeModel", "malloc", strlen(name) + 1);
                free(entry->name);
                // Both fields are null after a failure, which leaves the caller nothing to free.
                entry->name = nullptr;
                return -1;
            }
            // Index 0 is a valid hit, so callers must test for -1 and not for zero.
            return static_cast<int>(i);
        }
        return -1;
    case TM_CLEAR:
        for (predefinedThreshold &row : table) {
            free(row.name);
            freeHostEntry(row.record);
            free(row.record);
        }
        table.clear();
        return 0;
    case TM_MERGE:
        if (entry == nullptr || entry->name == nullptr || entry->record == nullptr)
            return 0;
        return merge(entry);
    case TM_COUNT:
        return static_cast<int>(table.size());
    default:
        qz_logMsg(LOG_DEBUG, "%s:Bad action(%d), ignored.", "predefinedThresholdTypeModel", action);
        return -1;
    }
}

int assignHostDefaultValue(hostConfEnt *record, int store)
{
    if (store) {
        if (record == nullptr) {
            dropDefault();
            return 0;
        }
        // An existing record keeps its memory and only its contents are freed, which is why it
        // must be initialised again before the copy.
        if (defaultHostEntry != nullptr) {
            freeHostEntry(defaultHostEntry);
        } else {
            defaultHostEntry = static_cast<hostConfEnt *>(malloc(sizeof(hostConfEnt)));
            if (defaultHostEntry == nullptr) {
                bconf::noMemory("addHost", "malloc", sizeof(hostConfEnt));
                return -1;
            }
        }
        initHostEntry(defaultHostEntry);
        if (copyBatchHostInfo(defaultHostEntry, record) != 0) {
            qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "assignHostDefaultValue", "copyHostInfo");
            // The former default was already given up above, so after this failure none is stored.
            free(defaultHostEntry);
            defaultHostEntry = nullptr;
            return -1;
        }
        return 0;
    }
    if (defaultHostEntry == nullptr)
        return -1;
    if (record == nullptr)
        return 0;
    if (copyBatchHostInfo(record, defaultHostEntry) != 0) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "assignHostDefaultValue", "copyHostInfo");
        dropDefault();
        return -1;
    }
    return 0;
}

} // extern "C"
