// Logon and logoff of a client handle: the security plug-in is loaded from the configured
// library directory, tokens travel to the kernel daemon (92/93) until the plug-in reports the
// exchange complete, and the context stays in the handle until logoff.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "orch/client/vemhandle_internal.h"
#include "orch/client/vemsec.h"
#include "orch/foundation/vemalloc_internal.h"
#include "orch/foundation/vemerror.h"
#include "orch/foundation/vemlog.h"
#include "base/runtime/pathjoin.h"

namespace
{

#if defined(_WIN32)
constexpr char kLibSuffix[] = ".dll";
#else
constexpr char kLibSuffix[] = ".so";
#endif

// Each reply code is its request plus one (92 and 93, 94 and 95). secTokenExchange depends on
// this: it computes the reply as request + 1, so a renewal sent as 108 waits for 109.
enum { kLogon = 92, kLogonReply = 93, kLogoff = 94, kLogoffReply = 95, kRenew = 108 };

std::mutex &pluginLock()
{
    // Allocated once on first use and never deleted, so the mutex stays valid even for a caller
    // that runs while static objects are being destroyed at exit.
    static std::mutex *m = new std::mutex;
    return *m;
}

// A conf value owned here.
struct ConfText {
    // Null when the setting is absent, which vemEnsurePlugin_ uses to tell a named plug-in from
    // the default one. The destructor frees the text, so an object of this type must not be
    // copied.
    char *text;
    explicit ConfText(const char *name) : text(getConfValue(name, nullptr)) {}
    ~ConfText() { free(text); }
};

// A plug-in name is a file name under the library directory, nothing more.
bool plainName(const char *name)
{
    // The name is joined to the library directory, so anything that could lead elsewhere is
    // refused: "sec_avu_default" passes, while "../x" fails on the slash and ".." on the explicit
    // comparison. An empty name fails as well.
    return name[0] != '\0' && strpbrk(name, "/\\:") == nullptr && strcmp(name, "..") != 0;
}

} // namespace

// Returns 0 with the plug-in loaded, 1 when none is named and the default did not load, and -1
// with vemerrno when a named one did not. The lock is held throughout, so concurrent logons load
// one at a time.
int vemEnsurePlugin_()
{
    std::lock_guard<std::mutex> hold(pluginLock());
    ConfText named("AVU_SEC_PLUGIN");
    ConfText param("AVU_SEC_CONF");
    ConfText libDir("AVU_LIBDIR");
    const char *name = named.text != nullptr ? named.text : "sec_avu_default";
    // Starting from failure lets a missing library directory, a refused name and a failed path
    // join all end the same way as a load that fails.
    int status = SEC_CANNOT_LOAD;
    if (libDir.text != nullptr && libDir.text[0] != '\0' && plainName(name)) {
        std::string path;
        if (qzJoinPath_(libDir.text, (std::string(name) + kLibSuffix).c_str(), &path))
            status = sec_loadPlugin(path.c_str(), param.text != nullptr ? param.text : "");
    }
    if (status == SEC_OK)
        return 0;
    // No plug-in named and the default one absent: the operation goes on without logon, and
    // the daemon decides whether it allows that. A named plug-in that fails is an error.
    if (named.text == nullptr) {
        // exchange returns the previous value, so only the first call that gets here logs the
        // notice, however many logons follow.
        static std::atomic<bool> told{false};
        if (!told.exchange(true))
            vem_log(LOG_INFO, "%s: no security plug-in in use; requests go without logon",
                    "vemEnsurePlugin_");
        return 1;
    }
    vemerrno = VEME_SEC_LIB;
    return -1;
}

namespace
{

// Turns the plug-in's reason for a refusal into an error code. Reason 2 or 3 gets its own code;
// another reason, or a failed query, gives the general VEME_AUTH. The context must still exist, so
// callers destroy it only after runExchange has returned.
int failReasonError(secContext *ctx)
{
    int reason = 0;
    if (sec_getFailReason(ctx, &reason) == SEC_OK) {
        if (reason == 2)
            return VEME_CRED_EXPIRED;
        if (reason == 3)
            return VEME_CLOCK_SKEW;
    }
    return VEME_AUTH;
}

void destroyContext(secContext **ctx)
{
    if (*ctx != nullptr && sec_destroyContext(ctx) != SEC_OK) {
        free(*ctx);
        *ctx = nullptr;
    }
}

// One round: the token to the daemon, its answer back. 0 with the answer, or -1.
// direct: recovery's exchange, outside the request loop, dropping what arrives unasked.
int sendToken(vemHandle *h, vemToken *out, vemToken *answer, int requestCode, int replyCode,
              bool direct)
{
    // Room for the header plus the encoded token; the number of bytes actually sent is taken from
    // the encoder's position further down.
    long long size = static_cast<long long>(xdrsize_vemToken(out)) + VEM_HEADER_SIZE;
    char *msg = static_cast<char *>(vemCalloc_(1, static_cast<size_t>(size)));
    if (msg == nullptr) {
        vemerrno = VEME_NO_MEM;
        return -1;
    }
    XDR x;
    xdrmem_create(&x, msg, static_cast<uint32_t>(size), XDR_ENCODE);
    vemHeader hdr;
    initVemHeader(&hdr);
    hdr.code = requestCode;
    int ok = xdr_vemEncodeMsg(&x, out, &hdr, vemCodecOf<xdr_vemToken>);
    // The position has to be read before XDR_DESTROY ends the stream.
    int len = static_cast<int>(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    if (!ok) {
        free(msg);
        vemerrno = VEME_XDR;
        return -1;
    }
    vemHeader reply;
    initVemHeader(&reply);
    char *body = nullptr;
    int n;
    if (direct) {
        // The deadline is taken once, before sending, and every later read shares it, so a run of
        // unrelated messages cannot keep extending the wait.
        auto due = vemclient::replyDue(h);
        n = callvemkd_helper(h, msg, len, &reply, &body);
        // An error reply (110) answers the request too: waiting on past it would only time out.
        while (n >= 0 && reply.code != replyCode && reply.code != 110) {
            free(body);
            // Cleared at once because the next read is skipped when the handle is closing, and the
            // freed pointer must not survive that path.
            body = nullptr;
            // A handle that is closing ends the recovery this exchange belongs to.
            n = h->closing ? -1 : vemclient::readNextBefore(h, due, &reply, &body);
        }
        // Marking the handle broken makes the shared check below report VEME_NO_MASTER. A 110
        // reply that carries no error code is given one here, so its body is never decoded as a
        // token.
        if (n < 0)
            h->broken = 1;
        else if (reply.code == 110 && reply.error == 0)
            reply.error = VEME_BAD_MSG;
    } else {
        n = callvemkd(h, msg, len, &reply, &body, replyCode);
    }
    free(msg);
    if (n < 0) {
        // The transport's failure is the exchange's; an error reply keeps the daemon's word.
        if (h->broken)
            vemerrno = VEME_NO_MASTER;
        return -1;
    }
    if (reply.error != 0) {
        free(body);
        vemerrno = reply.error;
        return -1;
    }
    // A reply without error must still carry a token, so an empty one counts as a malformed
    // message.
    if (n == 0 || body == nullptr) {
        free(body);
        vemerrno = VEME_BAD_MSG;
        return -1;
    }
    xdrmem_create(&x, body, static_cast<uint32_t>(n), XDR_DECODE);
    // Cleared first because XDR decoders allocate the buffer themselves when the pointer is null.
    // The decoded data then belongs to the caller, and runExchange frees it after each round.
    answer->length = 0;
    answer->data = nullptr;
    ok = xdr_vemToken(&x, answer);
    XDR_DESTROY(&x);
    free(body);
    if (!ok) {
        vemerrno = VEME_XDR;
        return -1;
    }
    return 0;
}

void freeToken(vemToken *t)
{
    // Resetting the fields makes a second call harmless. runExchange needs that, since it frees
    // the outgoing token inside the loop and again after it.
    free(t->data);
    t->data = nullptr;
    t->length = 0;
}

// The token rounds of one context until the plug-in is done: 0, -1 with vemerrno, or -2 when
// authentication failed.
int runExchange(vemHandle *h, secContext *ctx, int requestCode, int replyCode, bool direct = false)
{
    // If the plug-in completes at once, nothing is sent. If it completes on the first answer,
    // there is one round: init, send, continue. The -1 from a failed round stays distinct from the
    // -2 for a refusal, and relogon passes both on.
    vemToken out{0, nullptr};
    int word = 0;
    int status = sec_initContext(ctx, &word, &out);
    while (status != SEC_COMPLETE && status != SEC_AUTH_FAILED && status != SEC_AUTH_FAILED2) {
        vemToken answer{0, nullptr};
        int rc = sendToken(h, &out, &answer, requestCode, replyCode, direct);
        freeToken(&out);
        if (rc != 0)
            return -1;
        status = sec_continueContext(ctx, answer.data, answer.length, &word, &out);
        freeToken(&answer);
    }
    freeToken(&out);
    if (status != SEC_COMPLETE) {
        vemerrno = failReasonError(ctx);
        return -2;
    }
    return 0;
}

int createContext(secContext **ctx, const char *user, const char *password, int lifetimeSecs)
{
    char lifetime[16];
    // A lifetime of 0 or less means unset and becomes 480, so a handle whose credLifetime is 0
    // asks for "480". Sixteen bytes hold any 32-bit int with its sign and terminator.
    snprintf(lifetime, sizeof lifetime, "%d", lifetimeSecs > 0 ? lifetimeSecs : 480);
    secItem items[] = {{SEC_ITEM_USER, nullptr, user},
                       {SEC_ITEM_PASSWORD, nullptr, password},
                       {SEC_ITEM_LIFETIME, nullptr, lifetime},
                       {SEC_ITEM_END, nullptr, nullptr}};
    int status = sec_createContext(ctx, items);
    if (status != SEC_OK) {
        // Memory and argument errors keep their meaning; every other status is reported as a
        // security library failure.
        vemerrno = status == SEC_NO_MEM    ? VEME_NO_MEM
                   : status == SEC_BAD_ARG ? VEME_BAD_ARGS
                                           : VEME_SEC_LIB;
        return -1;
    }
    return 0;
}

} // namespace

void vemSecDrop_(vemHandle *h)
{
    // Takes no lock itself, whereas the functions below replace h->sec while holding h->lock.
    if (h != nullptr)
        destroyContext(&h->sec);
}

extern "C" {

// Returns 0 without a context in the handle when no plug-in is in use, so success alone does not
// prove a logon took place. *credential is both input and output: it must be null or heap memory,
// because it is freed and replaced after a successful exchange.
int vem_logon(vemHandle *h, const char *user, const char *password, char **credential)
{
    if (h == nullptr) {
        vemerrno = VEME_BAD_ARGS;
        return -1;
    }
    {
        // The lock covers only this early check and is released before the token rounds, which is
        // why h->sec is tested again before the new context is installed.
        VemLockGuard hold(&h->lock);
        if (h->sec != nullptr) {
            vemerrno = VEME_ALREADY_AUTH;
            return -1;
        }
    }
    int loaded = vemEnsurePlugin_();
    if (loaded != 0)
        return loaded > 0 ? 0 : -1;
    // The new context is ours until installed: recovery swaps the handle's on its thread.
    secContext *fresh = nullptr;
    if (createContext(&fresh, user, password, h->credLifetime) != 0)
        return -1;
    if (credential != nullptr && *credential != nullptr) {
        int status = sec_importCred(fresh, *credential, static_cast<int>(strlen(*credential)));
        // An expired credential is fatal only when the user or password is missing; with both
        // given, the exchange can go ahead on those. Other import failures are not reported here,
        // and the exchange settles the outcome.
        if (status == SEC_CRED_EXPIRED && (user == nullptr || password == nullptr)) {
            destroyContext(&fresh);
            vemerrno = VEME_CRED_EXPIRED;
            return -1;
        }
    }
    if (runExchange(h, fresh, kLogon, kLogonReply) != 0) {
        // destroyContext calls into the plug-in layer, so the exchange's error is saved and put
        // back around it.
        int err = vemerrno;
        destroyContext(&fresh);
        vemerrno = err;
        return -1;
    }
    if (credential != nullptr) {
        free(*credential);
        *credential = nullptr;
        int length = 0;
        if (sec_exportCred(fresh, credential, &length) != SEC_OK)
            *credential = nullptr;
    }
    VemLockGuard hold(&h->lock);
    // Two threads can both pass the first check. The one that finishes second finds a context
    // installed and drops its own instead of overwriting the other.
    if (h->sec != nullptr) {
        destroyContext(&fresh);
        vemerrno = VEME_ALREADY_AUTH;
        return -1;
    }
    h->sec = fresh;
    // relogon reads these copies under the same lock to log on again without the caller. Null is
    // kept as null because strdup must not be given one.
    vemWipeFree_(&h->logonUser);
    vemWipeFree_(&h->logonPassword);
    h->logonUser = user != nullptr ? strdup(user) : nullptr;
    h->logonPassword = password != nullptr ? strdup(password) : nullptr;
    return 0;
}

// Runs the same steps as vem_logon but leaves the handle's context alone: on success the new
// context goes to the caller, who owns it. It does not call vemEnsurePlugin_; vem_renewcred gets
// here only with a context already in the handle.
int secTokenExchange(vemHandle *h, secContext **ctx, const char *user, const char *password,
                     char **credential, int flag)
{
    if (h == nullptr || ctx == nullptr) {
        vemerrno = VEME_BAD_ARGS;
        return -1;
    }
    *ctx = nullptr;
    if (createContext(ctx, user, password, h->credLifetime) != 0)
        return -1;
    if (credential != nullptr && *credential != nullptr &&
        sec_importCred(*ctx, *credential, static_cast<int>(strlen(*credential))) ==
            SEC_CRED_EXPIRED &&
        (user == nullptr || password == nullptr)) {
        destroyContext(ctx);
        vemerrno = VEME_CRED_EXPIRED;
        return -1;
    }
    int request = flag == 0 ? kLogon : kRenew;
    if (runExchange(h, *ctx, request, request + 1) != 0) {
        destroyContext(ctx);
        return -1;
    }
    if (credential != nullptr) {
        free(*credential);
        *credential = nullptr;
        int length = 0;
        if (sec_exportCred(*ctx, credential, &length) != SEC_OK)
            *credential = nullptr;
    }
    return 0;
}

// Works in three stages: export the current credential under the lock, exchange it with the lock
// released, then install the new context under the lock again. The old context stays in place
// until the exchange has succeeded.
int vem_renewcred(vemHandle *h, char **credential)
{
    if (h == nullptr || credential == nullptr) {
        vemerrno = VEME_BAD_ARGS;
        return -1;
    }
    char *current = nullptr;
    {
        VemLockGuard hold(&h->lock);
        if (h->sec == nullptr) {
            vemerrno = VEME_NOT_LOGGED_ON;
            return -1;
        }
        if (h->recovering) {
            vemerrno = VEME_RECOVERING;
            return -1;
        }
        int length = 0;
        if (sec_exportCred(h->sec, &current, &length) != SEC_OK || current == nullptr) {
            vemerrno = VEME_NOT_LOGGED_ON;
            return -1;
        }
    }
    secContext *fresh = nullptr;
    // No user or password is passed, so an expired credential ends the renewal with
    // VEME_CRED_EXPIRED. On success current has been replaced by the renewed text, or by null if
    // that could not be exported.
    if (secTokenExchange(h, &fresh, nullptr, nullptr, &current, 1) != 0) {
        free(current);
        return -1;
    }
    VemLockGuard hold(&h->lock);
    // Recovery may have started during the exchange, and it replaces the handle's context itself,
    // so the renewed one is discarded.
    if (h->recovering) {
        destroyContext(&fresh);
        free(current);
        vemerrno = VEME_RECOVERING;
        return -1;
    }
    destroyContext(&h->sec);
    h->sec = fresh;
    *credential = current;
    return 0;
}

// Returns 0 when the new context is installed, -1 when memory ran out or a token round failed, and
// -2 when the logon was refused or could not be set up.
int relogon(vemHandle *h)
{
    if (h == nullptr) {
        vemerrno = VEME_BAD_ARGS;
        return -2;
    }
    secContext *fresh = nullptr;
    {
        // What the last logon left, read under the lock that vem_logon writes it under.
        VemLockGuard hold(&h->lock);
        if (createContext(&fresh, h->logonUser, h->logonPassword, h->credLifetime) != 0)
            return vemerrno == VEME_NO_MEM ? -1 : -2;
        if (h->sec != nullptr) {
            char *cred = nullptr;
            int length = 0;
            // Stays SEC_OK if the export yields nothing, so the logon then proceeds on the stored
            // user and password alone.
            int status = SEC_OK;
            if (sec_exportCred(h->sec, &cred, &length) == SEC_OK && cred != nullptr)
                status = sec_importCred(fresh, cred, static_cast<int>(strlen(cred)));
            vemWipeFree_(&cred);
            if (status == SEC_CRED_EXPIRED &&
                (h->logonUser == nullptr || h->logonPassword == nullptr)) {
                destroyContext(&fresh);
                vemerrno = VEME_CRED_EXPIRED;
                return -2;
            }
        }
    }
    // The last argument selects the direct exchange, since recovery runs outside the request loop.
    // The lock is no longer held while messages travel.
    int rc = runExchange(h, fresh, kLogon, kLogonReply, true);
    if (rc != 0) {
        int err = vemerrno;
        destroyContext(&fresh);
        vemerrno = err;
        return rc;
    }
    VemLockGuard hold(&h->lock);
    // The old context is given up only now, so a failed relogon leaves the handle with the one it
    // had.
    destroyContext(&h->sec);
    h->sec = fresh;
    return 0;
}

int vem_logon2(vemHandle *h, const char *user, const char *password, char **credential,
               int lifetime)
{
    if (h == nullptr || lifetime <= 0) {
        vemerrno = VEME_BAD_ARGS;
        return -1;
    }
    // Stored before the logon because createContext takes the lifetime from the handle. Values
    // above the maximum are cut down to it rather than refused.
    h->credLifetime = lifetime > VEM_MAX_CRED_LIFETIME ? VEM_MAX_CRED_LIFETIME : lifetime;
    return vem_logon(h, user, password, credential);
}

// Logging off without a context succeeds and sends nothing. Otherwise the daemon is told first,
// and if that fails the context stays in the handle, so the call can be repeated.
int vem_logoff(vemHandle *h)
{
    if (h == nullptr) {
        vemerrno = VEME_BAD_ARGS;
        return -1;
    }
    {
        VemLockGuard hold(&h->lock);
        if (h->sec == nullptr)
            return 0;
    }
    char msg[VEM_HEADER_SIZE];
    XDR x;
    xdrmem_create(&x, msg, sizeof msg, XDR_ENCODE);
    vemHeader hdr;
    initVemHeader(&hdr);
    hdr.code = kLogoff;
    // With no body and no codec the message is the header alone, which is why the buffer is
    // exactly VEM_HEADER_SIZE.
    xdr_vemEncodeMsg(&x, nullptr, &hdr, nullptr);
    XDR_DESTROY(&x);
    vemHeader reply;
    initVemHeader(&reply);
    char *body = nullptr;
    int n = callvemkd(h, msg, sizeof msg, &reply, &body, kLogoffReply);
    free(body);
    if (n < 0) {
        // The transport's failure is the exchange's; an error reply keeps the daemon's word.
        if (h->broken)
            vemerrno = VEME_NO_MASTER;
        return -1;
    }
    if (reply.error != 0) {
        vemerrno = reply.error;
        return -1;
    }
    VemLockGuard hold(&h->lock);
    // The lock was released during the call, so the context may already be gone; that counts as
    // success.
    int status = h->sec != nullptr ? sec_destroyContext(&h->sec) : SEC_OK;
    // Back to unset, so a later vem_logon asks for the default lifetime instead of one chosen
    // through vem_logon2.
    h->credLifetime = 0;
    if (status != SEC_OK) {
        vemerrno = VEME_AUTH;
        return -1;
    }
    return 0;
}
}

int vemSecControl(vemHandle *h, int code, void *a1, void *a2)
{
    if (h == nullptr) {
        vemerrno = VEME_BAD_ARGS;
        return -1;
    }
    // Held across the plug-in call so that a renewal, relogon or logoff cannot destroy the context
    // while it is in use.
    VemLockGuard hold(&h->lock);
    if (h->sec == nullptr) {
        vemerrno = VEME_NOT_LOGGED_ON;
        return -1;
    }
    int status = sec_controlContext(h->sec, code, a1, a2);
    if (status == SEC_OK)
        return 0;
    vemerrno = status == SEC_NO_MEM    ? VEME_NO_MEM
               : status == SEC_BAD_ARG ? VEME_BAD_ARGS
                                       : VEME_AUTH;
    return -1;
}
