// The exception table: named handlers that the option parser raises, kept for the process.
#include "batch/api/except.h"

#include <cstdio>
#include <cstdlib>

#include "base/runtime/hash.h"
#include "base/runtime/util.h"
#include "batch/api/qzberr.h"

namespace
{

// Null until initExceptTab_ succeeds. The table header is a heap block of its own, so it is freed
// separately after h_destroyTab_ has dealt with the entries.
HashTable *exceptTab = nullptr;

void freeExceptEnt(void *data)
{
    auto *ent = static_cast<exceptHandlerEnt *>(data);
    if (ent == nullptr)
        return;
    free(ent->name);
    free(ent);
}

exceptHandlerEnt *findEnt(const char *name)
{
    if (name == nullptr || *name == '\0' || exceptTab == nullptr)
        return nullptr;
    HashEntry *e = h_findEnt_(exceptTab, name);
    return e != nullptr ? static_cast<exceptHandlerEnt *>(e->data) : nullptr;
}

// Job submission lends its usage text when it loads.
submitUsageFn usagePrinter = nullptr;

} // namespace

extern "C" {

int initExceptTab_(void)
{
    auto *table = static_cast<HashTable *>(malloc(sizeof(HashTable)));
    if (table == nullptr)
        return -1;
    h_initTab(table, 8);
    // h_initTab gives no result that is checked here; a null bucket array is the sign that it ran
    // out of memory.
    if (table->buckets == nullptr) {
        free(table);
        return -1;
    }
    // The old table goes after the new one is complete, so a failed call keeps the handlers
    // registered so far.
    if (exceptTab != nullptr) {
        h_destroyTab_(exceptTab, freeExceptEnt);
        free(exceptTab);
    }
    exceptTab = table;
    return 0;
}

void exceptTabReset_(void)
{
    if (exceptTab != nullptr) {
        h_destroyTab_(exceptTab, freeExceptEnt);
        free(exceptTab);
        exceptTab = nullptr;
    }
}

exceptHandlerEnt *newExceptEnt_(void)
{
    return static_cast<exceptHandlerEnt *>(calloc(1, sizeof(exceptHandlerEnt)));
}

int qzb_catch(const char *name, exceptHandler handler)
{
    if (name == nullptr || *name == '\0') {
        qzberrno = QZBE_BAD_ARG;
        return -1;
    }
    if (exceptTab == nullptr) {
        qzberrno = QZBE_QZMLIB;
        return -1;
    }
    exceptHandlerEnt *ent = findEnt(name);
    if (ent == nullptr) {
        ent = newExceptEnt_();
        // The entry is made before its table slot, so running out of memory for it adds no slot
        // without data. If the slot fails, the entry is freed; free accepts null for the other
        // case.
        HashEntry *e = ent != nullptr ? h_addEnt_(exceptTab, name, nullptr) : nullptr;
        if (e == nullptr) {
            free(ent);
            fprintf(stderr, "%s: failed to create a exception for key %s\n", "qzb_catch()", name);
            qzberrno = QZBE_QZBLIB;
            return -1;
        }
        e->data = ent;
    }
    // The table's key is the name as well; a missing label costs nothing.
    if (ent->name == nullptr)
        ent->name = putstr_(name);
    // A null handler is accepted: the name stays registered and raiseExcept_ then does nothing for
    // it.
    ent->handler = handler;
    return 0;
}

void raiseExcept_(const char *name, void *arg)
{
    exceptHandlerEnt *ent = findEnt(name);
    // The handler's return value is dropped, so a raiser learns nothing about success.
    if (ent != nullptr && ent->handler != nullptr)
        ent->handler(arg);
}

void qzbLendSubmitUsage_(submitUsageFn print)
{
    usagePrinter = print;
}

int badSubArgsHandler(void *context)
{
    // The cast is unchecked, so the raise must pass a badArgsContext or null. Without a lent
    // printer the call has no effect.
    const auto *ctx = static_cast<const badArgsContext *>(context);
    if (ctx != nullptr && usagePrinter != nullptr)
        usagePrinter(ctx->options, ctx->errBuf);
    return 0;
}

} // extern "C"
