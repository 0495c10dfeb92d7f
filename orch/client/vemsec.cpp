// The security plug-in: loaded once per process by its full path, its operation table, the
// services the client hands it, and the wrappers around its context operations.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "base/port/port.h"
#include "orch/client/vemhandle_internal.h"
#include "orch/client/vemsec.h"

namespace
{

struct Plugin {
    void *module = nullptr;
    std::string path;
    secPluginOps ops{};
};

Plugin plugin;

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

int secondWord(void *const *object, void **destination)
{
    if (object == nullptr || destination == nullptr)
        return SEC_BAD_ARG;
    *destination = object[1];
    return 0;
}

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

const secHostServices hostServices = {calloc,         malloc,      free,       realloc,   dupText,
                                      dispatchOption, copyPointer, secondWord, setPointer};

template <class Fn> Fn slot(const secContext *ctx, int index)
{
    if (ctx == nullptr || ctx->ops == nullptr || !ctx->ops->loaded)
        return nullptr;
    return reinterpret_cast<Fn>(ctx->ops->slots[index]);
}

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
    volatile char *p = *text;
    while (*p != '\0')
        *p++ = '\0';
    free(*text);
    *text = nullptr;
}

extern "C" {

int sec_loadPlugin(const char *path, const char *param)
{
    if (plugin.ops.loaded)
        return SEC_OK;
    if (path == nullptr)
        path = getenv("SEC_PLUGIN_NAME");
    if (path == nullptr)
        return SEC_NO_NAME;
    if (param == nullptr)
        param = getenv("SEC_PLUGIN_PARAM");
    // Only a full path: the library search path could give another library of that name.
    if (!std::filesystem::path(path).is_absolute())
        return SEC_CANNOT_LOAD;
    void *module = libOpen_(path);
    if (module == nullptr)
        return SEC_CANNOT_LOAD;
    auto init = reinterpret_cast<secPluginInitFn>(libSym_(module, "sec_plugin_initialize"));
    if (init == nullptr) {
        libClose_(module);
        return SEC_NO_ENTRY;
    }
    try {
        plugin.path = path;
    } catch (...) {
        libClose_(module);
        return SEC_NO_MEM;
    }
    memset(&plugin.ops, 0, sizeof plugin.ops);
    bool ok = init(&hostServices, param, &plugin.ops) == 0;
    for (int i = 2; ok && i <= 11; i++)
        ok = plugin.ops.slots[i] != nullptr;
    if (!ok) {
        memset(&plugin.ops, 0, sizeof plugin.ops);
        plugin.path.clear();
        libClose_(module);
        return SEC_INIT_FAILED;
    }
    plugin.module = module;
    plugin.ops.loaded = 1;
    return SEC_OK;
}

int sec_unloadPlugin(void)
{
    if (!plugin.ops.loaded)
        return SEC_OK;
    auto terminate = reinterpret_cast<secTerminateFn>(plugin.ops.slots[1]);
    if (terminate != nullptr)
        terminate();
    free(plugin.ops.slots[0]);
    memset(&plugin.ops, 0, sizeof plugin.ops);
    plugin.path.clear();
    libClose_(plugin.module);
    plugin.module = nullptr;
    return SEC_OK;
}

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
    auto *copy = static_cast<secItem *>(calloc(static_cast<size_t>(n) + 1, sizeof(secItem)));
    if (c == nullptr || copy == nullptr) {
        free(c);
        free(copy);
        return SEC_NO_MEM;
    }
    // The context keeps its own copies of the values, wiped when it goes.
    for (int i = 0; i < n; i++) {
        copy[i] = items[i];
        copy[i].get = itemAccessor;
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
    auto fn = slot<secInitiateFn>(ctx, 3);
    if (ctx == nullptr || out == nullptr)
        return SEC_BAD_ARG;
    return fn != nullptr ? fn(ctx, word, out) : SEC_NOT_LOADED;
}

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
    int status = fn(*ctx);
    if (status != SEC_OK)
        return status;
    freeItems((*ctx)->items);
    free(*ctx);
    *ctx = nullptr;
    return SEC_OK;
}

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

void sec_freeBuffer(char **text)
{
    if (text == nullptr)
        return;
    free(*text);
    *text = nullptr;
}
}
