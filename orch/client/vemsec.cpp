// The security plug-in: loaded once per process by its full path, its operation table, the
// services the client hands it, and the wrappers around its context operations.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "base/ext/extprog.h"
#include "base/port/port.h"
#include "orch/client/vemhandle_internal.h"
#include "orch/client/vemsec.h"
#include "orch/foundation/vemlog.h"

namespace
{

// Loading checks the file, lets the plug-in fill a table of 25 slots and accepts it only if slots
// 2 to 11 are there. That one table is shared by the process: contexts and objects point to it,
// and the wrappers look up their slot in it, check arguments and pass the plug-in's status back.
// Load must come first; after unloading, the cleared loaded flag makes the wrappers refuse. The
// client allocates and frees contexts and objects, while the plug-in only works on them.
struct Plugin {
    void *module = nullptr;
    std::string path;
    secPluginOps ops{};
};

// Contexts and objects keep the address of its ops member, so the table must stay at one place for
// the life of the process.
Plugin plugin;

// The table ends at the row with id 0, so id 0 can't be looked up. The first matching row decides:
// 0 if its callback returns 0, and 1 for a failing or null callback, or when no row matches.
int dispatchOption(const secOptionRow *table, int id, void *arg1, void *arg2)
{
    if (table == nullptr || arg1 == nullptr)
        return 1;
    for (const secOptionRow *row = table; row->id != 0; row++)
        if (row->id == id)
            return row->callback != nullptr && row->callback(id, row->userData, arg1, arg2) == 0
                       ? 0
                       : 1;
    return 1;
}

int copyPointer(void *const *source, void **destination)
{
    if (source == nullptr || destination == nullptr)
        return SEC_BAD_ARG;
    *destination = *source;
    return 0;
}

// Reads the object as an array of pointers: for a secObject the second word is value, for a
// secContext it is items.
int secondWord(void *const *object, void **destination)
{
    if (object == nullptr || destination == nullptr)
        return SEC_BAD_ARG;
    *destination = object[1];
    return 0;
}

// A null value is allowed and clears the destination.
int setPointer(void **destination, void *value)
{
    if (destination == nullptr)
        return SEC_BAD_ARG;
    *destination = value;
    return 0;
}

char *dupText(const char *text)
{
    return strdup(text);
}

// The order must match the fields of secHostServices, as the values are assigned by position.
// Sharing the client's allocator lets memory allocated on one side be freed on the other.
const secHostServices hostServices = {calloc,         malloc,      free,       realloc,   dupText,
                                      dispatchOption, copyPointer, secondWord, setPointer};

// Null stands for a missing context, an unloaded plug-in or an empty slot alike, so callers can't
// tell these apart. The cast isn't checked: Fn must match the signature of the slot at that index.
template <class Fn> Fn slot(const secContext *ctx, int index)
{
    if (ctx == nullptr || ctx->ops == nullptr || !ctx->ops->loaded)
        return nullptr;
    return reinterpret_cast<Fn>(ctx->ops->slots[index]);
}

// A slot of the loaded plug-in's table, or null.
void *loadedSlot(int index)
{
    return plugin.ops.loaded ? plugin.ops.slots[index] : nullptr;
}

using ObjectOp4 = int (*)(void *, void *, void *, void *, void *);
using ObjectOp3 = int (*)(void *, void *, void *, void *);
using ObjectOp1 = int (*)(void *);

// An optional operation: 2 without a plug-in, 4 when the slot is empty, else its status.
template <class Fn, class... Args> int optional(int index, Args... args)
{
    if (!plugin.ops.loaded)
        return SEC_NOT_LOADED;
    // The arguments are passed with the types deduced at the call, so Fn must fit both them and
    // the slot.
    auto fn = reinterpret_cast<Fn>(plugin.ops.slots[index]);
    return fn != nullptr ? fn(args...) : SEC_UNSUPPORTED;
}

// Given 12 it looks at slots 12 and 13; one without the other counts as unsupported.
int pairComplete(int first)
{
    if (!plugin.ops.loaded)
        return SEC_NOT_LOADED;
    return plugin.ops.slots[first] != nullptr && plugin.ops.slots[first + 1] != nullptr
               ? SEC_OK
               : SEC_UNSUPPORTED;
}

// One of a pair, called only when both are there.
int pairOp(int first, int index, void *object, void *a1, void *a2, void *a3, void *a4)
{
    // Covers only first and first + 1, so index must be one of these two; the call below has no
    // null check of its own.
    int status = pairComplete(first);
    if (status != SEC_OK)
        return status;
    return reinterpret_cast<ObjectOp4>(plugin.ops.slots[index])(object, a1, a2, a3, a4);
}

// A new object {private word, value, table} for the plug-in; 0 or 7.
int newObject(secObject **out, void *value)
{
    // Zeroed memory leaves the private word null for the plug-in to fill.
    auto *o = static_cast<secObject *>(calloc(1, sizeof(secObject)));
    if (o == nullptr)
        return SEC_NO_MEM;
    o->value = value;
    o->ops = &plugin.ops;
    *out = o;
    return SEC_OK;
}

// Only a1 may be null. The slot is called without a null check because loading refuses a table
// with a gap in slots 2 to 11, and the callers pass 7 and 8.
int credOp(int index, secObject *cred, void *a1, void *a2, void *a3, void *a4)
{
    if (!plugin.ops.loaded)
        return SEC_NOT_LOADED;
    if (cred == nullptr || a2 == nullptr || a3 == nullptr || a4 == nullptr)
        return SEC_BAD_ARG;
    return reinterpret_cast<ObjectOp4>(plugin.ops.slots[index])(cred, a1, a2, a3, a4);
}

// The default accessor for items that bring none. It gives a copy that the receiver frees and a
// length without the terminator: "abc" gives 3.
int itemAccessor(void *, const char *value, char **copy, int *length)
{
    if (value == nullptr || copy == nullptr || length == nullptr)
        return 1;
    *copy = strdup(value);
    if (*copy == nullptr)
        return 1;
    *length = static_cast<int>(strlen(value));
    return 0;
}

// Stops at the entry of type SEC_ITEM_END. It also works on a partly filled copy, since the
// entries not reached yet are zeroed and so read as the end.
void freeItems(secItem *items)
{
    if (items == nullptr)
        return;
    for (secItem *it = items; it->type != SEC_ITEM_END; it++) {
        char *value = const_cast<char *>(it->value);
        vemWipeFree_(&value);
    }
    free(items);
}

} // namespace

void vemWipeFree_(char **text)
{
    if (text == nullptr || *text == nullptr)
        return;
    // Volatile keeps the compiler from dropping writes to memory that is about to be freed. The
    // wipe runs up to the first terminator.
    volatile char *p = *text;
    while (*p != '\0')
        *p++ = '\0';
    free(*text);
    *text = nullptr;
}

extern "C" {

// Nothing counts as loaded until every step has passed, and each failure after the library is
// opened closes it again, so another load can be tried.
int sec_loadPlugin(const char *path, const char *param)
{
    // A second load succeeds without looking at its path or parameter; unload first to change
    // plug-ins.
    if (plugin.ops.loaded)
        return SEC_OK;
    if (path == nullptr)
        path = getenv("SEC_PLUGIN_NAME");
    if (path == nullptr)
        return SEC_NO_NAME;
    // The parameter may still be null after this, and is passed to the plug-in that way.
    if (param == nullptr)
        param = getenv("SEC_PLUGIN_PARAM");
    // Only a full path (the library search path could give another library of that name), and
    // only a file no one but the administrators can change, loaded from the very file checked:
    // the plug-in sees every password.
    procHandle_t held;
    if (extprogHoldTrusted_(path, "sec_loadPlugin", &held) != 0) {
        vem_log(LOG_ERR, "%s: security plug-in <%s> refused: not a file of the administrators",
                "sec_loadPlugin", path);
        return SEC_CANNOT_LOAD;
    }
    void *module = extprogLoadHeld_(held, path);
    // The handle is needed only until the library is loaded, so it is closed whether or not that
    // worked.
    portHeldClose_(held);
    if (module == nullptr)
        return SEC_CANNOT_LOAD;
    auto init = reinterpret_cast<secPluginInitFn>(libSym_(module, "sec_plugin_initialize"));
    if (init == nullptr) {
        libClose_(module);
        return SEC_NO_ENTRY;
    }
    // The string assignment can throw when memory runs out, and an exception must not leave a
    // function with C linkage.
    try {
        plugin.path = path;
    } catch (...) {
        libClose_(module);
        return SEC_NO_MEM;
    }
    // Slots the plug-in doesn't fill must read as null, as the later checks for optional
    // operations rely on it.
    memset(&plugin.ops, 0, sizeof plugin.ops);
    bool ok = init(&hostServices, param, &plugin.ops) == 0;
    // Slots 2 to 11 are required; 0, 1 and 12 to 24 may stay empty. The wrappers for 2 and 6 to 9
    // call without a null check because of this loop.
    for (int i = 2; ok && i <= 11; i++)
        ok = plugin.ops.slots[i] != nullptr;
    if (!ok) {
        memset(&plugin.ops, 0, sizeof plugin.ops);
        plugin.path.clear();
        libClose_(module);
        return SEC_INIT_FAILED;
    }
    plugin.module = module;
    // Set last, since this flag is what opens the table to the wrappers.
    plugin.ops.loaded = 1;
    return SEC_OK;
}

// Unloading with nothing loaded succeeds.
int sec_unloadPlugin(void)
{
    if (!plugin.ops.loaded)
        return SEC_OK;
    // Terminate is code inside the library, so it must run before the table is cleared and the
    // library closed.
    auto terminate = reinterpret_cast<secTerminateFn>(plugin.ops.slots[1]);
    if (terminate != nullptr)
        terminate();
    // Slot 0 holds memory rather than a function, and it must come from the client's allocator to
    // be freed here.
    free(plugin.ops.slots[0]);
    memset(&plugin.ops, 0, sizeof plugin.ops);
    plugin.path.clear();
    libClose_(plugin.module);
    plugin.module = nullptr;
    return SEC_OK;
}

// On success the caller owns the context and ends it with sec_destroyContext. On failure *ctx is
// left untouched and everything allocated here is freed.
int sec_createContext(secContext **ctx, const secItem *items)
{
    if (!plugin.ops.loaded)
        return SEC_NOT_LOADED;
    if (ctx == nullptr || items == nullptr)
        return SEC_BAD_ARG;
    int n = 0;
    while (items[n].type != SEC_ITEM_END)
        n++;
    auto *c = static_cast<secContext *>(calloc(1, sizeof(secContext)));
    // One entry more than counted: two items give three entries, the last zeroed and therefore
    // SEC_ITEM_END.
    auto *copy = static_cast<secItem *>(calloc(static_cast<size_t>(n) + 1, sizeof(secItem)));
    if (c == nullptr || copy == nullptr) {
        free(c);
        free(copy);
        return SEC_NO_MEM;
    }
    // The context keeps its own copies of the values, wiped when it goes.
    for (int i = 0; i < n; i++) {
        copy[i] = items[i];
        copy[i].get = items[i].get != nullptr ? items[i].get : itemAccessor;
        // Replaces the caller's pointer just copied with the struct. This must happen before any
        // freeItems(copy), which would otherwise wipe and free the caller's own text.
        copy[i].value = items[i].value != nullptr ? strdup(items[i].value) : nullptr;
        if (items[i].value != nullptr && copy[i].value == nullptr) {
            freeItems(copy);
            free(c);
            return SEC_NO_MEM;
        }
    }
    c->items = copy;
    c->ops = &plugin.ops;
    int status = reinterpret_cast<secContextInitFn>(plugin.ops.slots[2])(c);
    // A context the plug-in refused is freed without calling its release slot.
    if (status != SEC_OK) {
        freeItems(copy);
        free(c);
        return status;
    }
    *ctx = c;
    return SEC_OK;
}

int sec_initContext(secContext *ctx, int *word, vemToken *out)
{
    // The lookup accepts a null context, so it can come before the argument check. word is passed
    // on unchecked.
    auto fn = slot<secInitiateFn>(ctx, 3);
    if (ctx == nullptr || out == nullptr)
        return SEC_BAD_ARG;
    return fn != nullptr ? fn(ctx, word, out) : SEC_NOT_LOADED;
}

// Feeds received bytes to the plug-in; in and inLength go to it as given.
int sec_continueContext(secContext *ctx, const char *in, int inLength, int *word, vemToken *out)
{
    auto fn = slot<secContinueFn>(ctx, 4);
    if (ctx == nullptr || out == nullptr)
        return SEC_BAD_ARG;
    return fn != nullptr ? fn(ctx, in, inLength, word, out) : SEC_NOT_LOADED;
}

int sec_destroyContext(secContext **ctx)
{
    if (ctx == nullptr || *ctx == nullptr)
        return SEC_BAD_ARG;
    auto fn = slot<secReleaseFn>(*ctx, 5);
    if (fn == nullptr)
        return SEC_NOT_LOADED;
    // If the plug-in refuses, the context stays whole and the caller keeps it. The items are wiped
    // only after this call, so the plug-in can still read them during it.
    int status = fn(*ctx);
    if (status != SEC_OK)
        return status;
    freeItems((*ctx)->items);
    free(*ctx);
    *ctx = nullptr;
    return SEC_OK;
}

// SEC_UNSUPPORTED also covers an unloaded plug-in here, because slot() returns null for both
// cases.
int sec_exportCred(secContext *ctx, char **text, int *length)
{
    if (ctx == nullptr || text == nullptr || length == nullptr)
        return SEC_BAD_ARG;
    auto fn = slot<secExportFn>(ctx, 16);
    return fn != nullptr ? fn(ctx, text, length) : SEC_UNSUPPORTED;
}

int sec_importCred(secContext *ctx, const char *text, int length)
{
    if (ctx == nullptr || text == nullptr)
        return SEC_BAD_ARG;
    auto fn = slot<secImportFn>(ctx, 17);
    return fn != nullptr ? fn(ctx, text, length) : SEC_UNSUPPORTED;
}

int sec_getFailReason(secContext *ctx, int *reason)
{
    if (ctx == nullptr || reason == nullptr)
        return SEC_BAD_ARG;
    auto fn = slot<secFailReasonFn>(ctx, 22);
    return fn != nullptr ? fn(ctx, reason) : SEC_UNSUPPORTED;
}

// Nulls the caller's pointer, so a second call does no harm.
void sec_freeBuffer(char **text)
{
    if (text == nullptr)
        return;
    free(*text);
    *text = nullptr;
}

int sec_createCred(secObject **cred, void *value)
{
    if (!plugin.ops.loaded)
        return SEC_NOT_LOADED;
    if (cred == nullptr)
        return SEC_BAD_ARG;
    secObject *o = nullptr;
    int status = newObject(&o, value);
    if (status != SEC_OK)
        return status;
    // Slot 6 sets up the credential. If it fails, the object is freed and *cred stays as it was.
    status = reinterpret_cast<ObjectOp1>(plugin.ops.slots[6])(o);
    if (status != SEC_OK) {
        free(o);
        return status;
    }
    *cred = o;
    return SEC_OK;
}

int sec_credOp1(secObject *cred, void *a1, void *a2, void *a3, void *a4)
{
    return credOp(7, cred, a1, a2, a3, a4);
}

int sec_credOp2(secObject *cred, void *a1, void *a2, void *a3, void *a4)
{
    return credOp(8, cred, a1, a2, a3, a4);
}

// The object is freed and *cred nulled only when slot 9 succeeds; otherwise the caller still owns
// it. a1 to a3 are not checked.
int sec_destroyCred(secObject **cred, void *a1, void *a2, void *a3)
{
    if (!plugin.ops.loaded)
        return SEC_NOT_LOADED;
    if (cred == nullptr || *cred == nullptr)
        return SEC_BAD_ARG;
    int status = reinterpret_cast<ObjectOp3>(plugin.ops.slots[9])(*cred, a1, a2, a3);
    if (status != SEC_OK)
        return status;
    free(*cred);
    *cred = nullptr;
    return SEC_OK;
}

int sec_controlContext(secContext *ctx, int code, void *a1, void *a2)
{
    if (ctx == nullptr)
        return SEC_BAD_ARG;
    auto fn = slot<int (*)(secContext *, int, void *, void *)>(ctx, 10);
    return fn != nullptr ? fn(ctx, code, a1, a2) : SEC_NOT_LOADED;
}

// Slot 11 is among those required at load, so the empty-slot result can't occur here; without a
// plug-in the answer is SEC_NOT_LOADED.
int sec_objectOp11(void *object, void *a1, void *a2, void *a3)
{
    if (object == nullptr)
        return SEC_BAD_ARG;
    return optional<ObjectOp3>(11, object, a1, a2, a3);
}

int sec_objectOp23(void *object, void *a1, void *a2, void *a3, void *a4)
{
    if (object == nullptr)
        return SEC_BAD_ARG;
    return optional<ObjectOp4>(23, object, a1, a2, a3, a4);
}

int sec_hasOptPair1(void)
{
    return pairComplete(12);
}

// The object is checked first, so a null one gives SEC_BAD_ARG even with no plug-in loaded. The
// same holds for the other pair calls.
int sec_optOp12(void *object, void *a1, void *a2, void *a3, void *a4)
{
    return object != nullptr ? pairOp(12, 12, object, a1, a2, a3, a4) : SEC_BAD_ARG;
}

int sec_optOp13(void *object, void *a1, void *a2, void *a3, void *a4)
{
    return object != nullptr ? pairOp(12, 13, object, a1, a2, a3, a4) : SEC_BAD_ARG;
}

int sec_hasOptPair2(void)
{
    return pairComplete(14);
}

int sec_optOp14(void *object, void *a1, void *a2, void *a3, void *a4)
{
    return object != nullptr ? pairOp(14, 14, object, a1, a2, a3, a4) : SEC_BAD_ARG;
}

int sec_optOp15(void *object, void *a1, void *a2, void *a3, void *a4)
{
    return object != nullptr ? pairOp(14, 15, object, a1, a2, a3, a4) : SEC_BAD_ARG;
}

// The result is the plug-in's own value when the slot is there, so it shares its range with the
// wrapper's statuses.
int sec_query18(void *object)
{
    return object != nullptr ? optional<ObjectOp1>(18, object) : SEC_BAD_ARG;
}

int sec_query19(void *object)
{
    return object != nullptr ? optional<ObjectOp1>(19, object) : SEC_BAD_ARG;
}

int sec_query20(void *object)
{
    return object != nullptr ? optional<ObjectOp1>(20, object) : SEC_BAD_ARG;
}

int sec_query21(void *object)
{
    return object != nullptr ? optional<ObjectOp1>(21, object) : SEC_BAD_ARG;
}

int sec_createExtraObject(secObject **object, void *value)
{
    if (!plugin.ops.loaded)
        return SEC_NOT_LOADED;
    if (object == nullptr)
        return SEC_BAD_ARG;
    // Checked up front so that no object is made that nothing could work on. Unlike
    // sec_createCred, creation itself calls no slot.
    if (loadedSlot(24) == nullptr)
        return SEC_UNSUPPORTED;
    return newObject(object, value);
}

// Checks the slot again, as the plug-in may have been unloaded since the object was made.
int sec_extraObjectOp(secObject *object, void *arg)
{
    if (object == nullptr)
        return SEC_BAD_ARG;
    return optional<int (*)(void *, void *)>(24, object, arg);
}
}
