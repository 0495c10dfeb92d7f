// A security plug-in for the tests: it completes a logon after the daemon's first answer when
// the password is "secret". Its parameter text steers it: "fail" refuses at the second step,
// "reason=N" names the failure reason, "expire" reports an imported credential as expired.
// Built without slot 7 (QZ_SEC_NO_SLOT7) it is a plug-in that must not load.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "orch/client/vemsec.h"

#if defined(_WIN32)
#define SEC_EXPORT extern "C" __declspec(dllexport)
#else
#define SEC_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace
{

const secHostServices *host = nullptr;
std::string params;

// An item's value read through its accessor, as a plug-in reads it; NULL when it has none.
const char *item(const secContext *ctx, int type)
{
    static thread_local std::string values[8];
    for (const secItem *it = ctx->items; it != nullptr && it->type != SEC_ITEM_END; it++) {
        if (it->type != type)
            continue;
        char *copy = nullptr;
        int length = 0;
        if (it->get == nullptr || it->get(nullptr, it->value, &copy, &length) != 0)
            return nullptr;
        std::string &kept = values[type & 7];
        kept.assign(copy, static_cast<size_t>(length));
        host->free_(copy);
        return kept.c_str();
    }
    return nullptr;
}

void token(vemToken *out, const char *text)
{
    out->length = static_cast<int>(strlen(text));
    out->data = host->strdup_(text);
}

int contextInit(secContext *ctx)
{
    ctx->priv = nullptr;
    return 0;
}

int initiate(secContext *ctx, int *, vemToken *out)
{
    // An imported credential stands for the password.
    const char *password = item(ctx, SEC_ITEM_PASSWORD);
    if (ctx->priv == nullptr && (password == nullptr || strcmp(password, "secret") != 0))
        return SEC_AUTH_FAILED;
    const char *user = item(ctx, SEC_ITEM_USER);
    std::string hello =
        std::string("hello:") + (user != nullptr ? user : "") + ":" + item(ctx, SEC_ITEM_LIFETIME);
    token(out, hello.c_str());
    return 0;
}

int proceed(secContext *, const char *in, int length, int *, vemToken *)
{
    if (params.find("fail") != std::string::npos)
        return SEC_AUTH_FAILED2;
    return in != nullptr && length > 0 ? SEC_COMPLETE : SEC_AUTH_FAILED2;
}

int release(secContext *)
{
    return 0;
}

int exportCred(secContext *ctx, char **text, int *length)
{
    const char *user = item(ctx, SEC_ITEM_USER);
    std::string cred = std::string("cred:") + (user != nullptr ? user : "");
    *text = host->strdup_(cred.c_str());
    *length = static_cast<int>(cred.size());
    return 0;
}

int importCred(secContext *ctx, const char *, int)
{
    if (params.find("expire") != std::string::npos)
        return SEC_CRED_EXPIRED;
    ctx->priv = ctx;
    return 0;
}

int failReason(secContext *, int *reason)
{
    size_t at = params.find("reason=");
    *reason = at != std::string::npos ? atoi(params.c_str() + at + 7) : 0;
    return 0;
}

// The further slots mark the object they work on with their number, so a test sees which ran.
template <int Slot> int mark1(secObject *o)
{
    o->priv = reinterpret_cast<void *>(static_cast<intptr_t>(Slot));
    return 0;
}
template <int Slot> int mark2(secObject *o, void *)
{
    return mark1<Slot>(o);
}
template <int Slot> int mark4(secObject *o, void *, void *, void *)
{
    return mark1<Slot>(o);
}
template <int Slot> int mark5(secObject *o, void *, void *, void *, void *)
{
    return mark1<Slot>(o);
}

// Context control answers with the code it was given.
int control(secContext *, int code, void *, void *)
{
    return code;
}

} // namespace

SEC_EXPORT int sec_plugin_initialize(const secHostServices *services, const char *param,
                                     secPluginOps *ops)
{
    host = services;
    params = param != nullptr ? param : "";
    ops->slots[2] = reinterpret_cast<void *>(contextInit);
    ops->slots[3] = reinterpret_cast<void *>(initiate);
    ops->slots[4] = reinterpret_cast<void *>(proceed);
    ops->slots[5] = reinterpret_cast<void *>(release);
    ops->slots[6] = reinterpret_cast<void *>(mark1<6>);
    ops->slots[7] = reinterpret_cast<void *>(mark5<7>);
    ops->slots[8] = reinterpret_cast<void *>(mark5<8>);
    ops->slots[9] = reinterpret_cast<void *>(mark4<9>);
    ops->slots[10] = reinterpret_cast<void *>(control);
    ops->slots[11] = reinterpret_cast<void *>(mark4<11>);
    // A complete first pair, a second pair without its second half.
    ops->slots[12] = reinterpret_cast<void *>(mark5<12>);
    ops->slots[13] = reinterpret_cast<void *>(mark5<13>);
    ops->slots[14] = reinterpret_cast<void *>(mark5<14>);
    ops->slots[18] = reinterpret_cast<void *>(mark1<18>);
    ops->slots[20] = reinterpret_cast<void *>(mark1<20>);
    ops->slots[23] = reinterpret_cast<void *>(mark5<23>);
    ops->slots[24] = reinterpret_cast<void *>(mark2<24>);
#if defined(QZ_SEC_NO_SLOT7)
    ops->slots[7] = nullptr;
#endif
    ops->slots[16] = reinterpret_cast<void *>(exportCred);
    ops->slots[17] = reinterpret_cast<void *>(importCred);
    ops->slots[22] = reinterpret_cast<void *>(failReason);
    return 0;
}
