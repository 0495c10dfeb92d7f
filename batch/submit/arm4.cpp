// Response-time measurement: the ARM 4.0 agent, loaded once per process after its ownership
// is checked, and the calls that register, start and stop applications and transactions.
#include "batch/submit/arm4.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/port/port.h"
#include "base/port/port_identity.h"
#include "base/runtime/base64.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"

// Calls a response-time agent through a table of functions taken from a library that is opened on
// first use. armInitialize comes first: it copies the application's enabled flag into the shared
// armApi and registers and starts the application. Calls into the agent pass through
// isArmAvailable, which tries the load once and remembers the outcome. The registered and started
// flags in the callers' records then decide whether armStart and armStop may go ahead. Separate
// helpers turn correlators into base64 text and back, and hand one on through the environment.
// armReset_ repeats the initial value below, so the two must stay alike.
arm4Api armApi = {0,       0,       1,       nullptr, nullptr, nullptr,
                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

namespace
{

constexpr int kInternalError = 83;

// Replaces the library path and, if owner is not empty, the owner that the ownership check
// expects. It has no effect while set is false.
struct TestLib {
    std::string path;
    std::string owner;
    bool set = false;
};

TestLib &testLib()
{
    // Built on first use, so it does not depend on the order in which static objects are
    // initialised.
    static TestLib t;
    return t;
}

bool traceOn()
{
    return (LogClassBits[0] & LC_TRACE) != 0;
}

bool sameNoCase(const char *a, const char *b)
{
    // The casts matter because tolower is undefined for negative char values other than EOF. After
    // the loop the texts are equal only if both have ended.
    for (; *a != '\0' && *b != '\0'; a++, b++)
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

void clearEntries(arm4Api *api)
{
    // Drops the function pointers but keeps the module handle, which armReset_ closes later.
    api->arm_register_application = nullptr;
    api->arm_register_transaction = nullptr;
    api->arm_start_application = nullptr;
    api->arm_start_transaction = nullptr;
    api->arm_stop_application = nullptr;
    api->arm_stop_transaction = nullptr;
    api->arm_destroy_application = nullptr;
    api->arm_get_correlator_length = nullptr;
}

template <class F> bool lookUp(void *module, const char *name, F &slot)
{
    // The slot's own type decides the cast, so nothing checks that the name and the slot belong
    // together; the caller has to pair them correctly.
    slot = reinterpret_cast<F>(libSym_(module, name));
    return slot != nullptr;
}

// The agent is loaded into the process only when it belongs to the administrators and has an
// access list: anyone else able to replace it could run code in the host process.
bool trusted(const char *fn, const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        qz_logMsg(LOG_WARNING, "%s: %s() failed, %m.", "initARM4Lib", "stat");
        return false;
    }
    // The descriptor is freed by its owner on whichever return is taken.
    std::unique_ptr<secDescInfo, void (*)(secDescInfo *)> sd(
        getQZSecurityDescriptor(nullptr, path, SD_KIND_FILE), freeSecurityDescInfo);
    if (sd == nullptr) {
        qz_logMsg(LOG_ERR, "%s: ARM4: getLSSecurityDescriptor failed", fn);
        return false;
    }
    char admins[40] = "";
    const char *expected = admins;
    if (testLib().set && !testLib().owner.empty())
        expected = testLib().owner.c_str();
    else
        getBuiltinAdmGroup(admins);
    // An empty expected name refuses the library, so a group name that could not be found never
    // matches an empty owner.
    if (expected[0] == '\0' || !sameNoCase(sd->owner, expected)) {
        qz_logMsg(LOG_WARNING, "%s: ARM4: Library %s is owned by %s, it must be owned by admin.",
                  fn, path, sd->owner);
        return false;
    }
    // A negative count stands for a file with no access list and is refused; a list with zero
    // entries passes.
    if (sd->aceCount < 0) {
        qz_logMsg(LOG_WARNING, "%s: ARM4: WARNING: Library %s allow all access.", fn, path);
        return false;
    }
    return true;
}

} // namespace

extern "C" {

int initARM4Lib(arm4Api *api)
{
    static const char *const kFn = "initARM4Lib";
    char path[1100];
    if (testLib().set) {
        snprintf(path, sizeof path, "%s", testLib().path.c_str());
    } else if (armSystemLibPath_(path, sizeof path) != 0) {
        // Marked as tried on this path too, so a missing library path is not looked up again at
        // the next call.
        api->loadTried = 1;
        return -1;
    }
    if ((LogClassBits[0] & (LC_EXEC | LC_TRACE)) != 0)
        qz_logMsg(LOG_DEBUG2, "%s: ARM4: lib path = %s", kFn, path);
    // Set before the checks, so that a refusal or a failed load is also final until armReset_.
    api->loadTried = 1;
    if (!trusted(kFn, path))
        return -1;
    if (traceOn())
        qz_logMsg(LOG_DEBUG, "%s: ARM4: Loading arm4 library ...", kFn);
    api->module = libOpen_(path);
    if (api->module == nullptr) {
        qz_logMsg(LOG_ERR, "%s: ARM4: Failed to load ARM4 library %s", kFn, path);
        return -1;
    }
    void *m = api->module;
    // The chain stops at the first name not found, leaving later slots unfilled. A partial table
    // is therefore cleared as a whole.
    bool all = lookUp(m, "arm_register_application", api->arm_register_application) &&
               lookUp(m, "arm_register_transaction", api->arm_register_transaction) &&
               lookUp(m, "arm_start_application", api->arm_start_application) &&
               lookUp(m, "arm_start_transaction", api->arm_start_transaction) &&
               lookUp(m, "arm_stop_application", api->arm_stop_application) &&
               lookUp(m, "arm_stop_transaction", api->arm_stop_transaction) &&
               lookUp(m, "arm_destroy_application", api->arm_destroy_application) &&
               lookUp(m, "arm_get_correlator_length", api->arm_get_correlator_length);
    if (!all) {
        qz_logMsg(LOG_ERR, "%s: ARM4: Failed to load symbols from ARM4 library", kFn);
        clearEntries(api);
        return -1;
    }
    if (traceOn())
        qz_logMsg(LOG_DEBUG2, "%s: ARM4: Successfully loaded ARM4", kFn);
    // Cleared last, once all eight functions are in place, because isArmAvailable takes it as
    // leave to call them.
    api->notLoaded = 0;
    return 0;
}

int isArmAvailable(arm4Api *api)
{
    // Measurement that is switched off is no error, so qzerrno is left alone; a library that did
    // not load sets it below.
    if (api->enabled == 0)
        return 0;
    if (api->loadTried == 0)
        initARM4Lib(api);
    if (api->notLoaded) {
        qzerrno = kInternalError;
        return 0;
    }
    return 1;
}

int armInitialize(armAppRecord *app, const char *appName, const char *tranName)
{
    static const char *const kFn = "armInitialize";
    // The flag is copied into the shared table, so the latest application initialised decides for
    // the whole process.
    armApi.enabled = app->enabled;
    if (!isArmAvailable(&armApi))
        return ARM_UNAVAILABLE;
    if (traceOn())
        qz_logMsg(LOG_DEBUG, "%s: Entering ...", kFn);
    int rc = armApi.arm_register_application(appName, nullptr, 0, nullptr, app->appId);
    // Only negative results from the agent count as failures, here and in the other calls.
    if (rc < 0) {
        qz_logMsg(LOG_WARNING, "%s: ARM4: Failed to register application %d", kFn, rc);
        app->registered = 0;
        return ARM_REGISTER_APP_FAILED;
    }
    app->registered = 1;
    rc = armApi.arm_start_application(app->appId, app->group, app->instance, 0, nullptr,
                                      &app->startHandle);
    if (rc < 0) {
        qz_logMsg(LOG_WARNING, "%s: ARM4: Failed to start application %d", kFn, rc);
        return ARM_START_APP_FAILED;
    }
    // Without a transaction name the work ends once the application has started, and tranId is not
    // filled in.
    if (tranName == nullptr)
        return ARM_DONE;
    rc = armApi.arm_register_transaction(app->appId, tranName, nullptr, 0, app->tranArea,
                                         app->tranId);
    if (rc < 0) {
        qz_logMsg(LOG_WARNING, "%s: ARM4: Failed to register transaction %d", kFn, rc);
        return ARM_REGISTER_TRAN_FAILED;
    }
    return ARM_DONE;
}

int armStart(armAppRecord *app, armTranRecord *tran)
{
    static const char *const kFn = "armStart";
    if (!isArmAvailable(&armApi))
        return ARM_UNAVAILABLE;
    // armStart passes the start handle and transaction id that armInitialize obtained, so an
    // unregistered application is turned away.
    if (!app->registered) {
        if (traceOn())
            qz_logMsg(LOG_DEBUG, "%s: ARM4: Appliation not registered", kFn);
        return ARM_WRONG_STATE;
    }
    if (tran->started) {
        if (traceOn())
            qz_logMsg(LOG_DEBUG2, "%s: ARM4: Transaction already started", kFn);
        return ARM_WRONG_STATE;
    }
    int rc = armApi.arm_start_transaction(app->startHandle, app->tranId, tran->parent, 0,
                                          tran->area, &tran->startHandle, tran->current);
    if (rc < 0) {
        qz_logMsg(LOG_WARNING, "%s: ARM4: Failed to start ARM transaction, %d", kFn, rc);
        return ARM_START_TRAN_FAILED;
    }
    // Set after the agent has accepted the start, so a failed start may be tried again while a
    // second start of a running transaction is refused.
    tran->started = 1;
    return ARM_DONE;
}

int armStop(armTranRecord *tran, unsigned status)
{
    static const char *const kFn = "armStop";
    if (!isArmAvailable(&armApi))
        return ARM_UNAVAILABLE;
    if (!tran->started) {
        if (traceOn())
            qz_logMsg(LOG_DEBUG2, "%s: ARM4: Transaction is not started", kFn);
        return ARM_WRONG_STATE;
    }
    int rc =
        armApi.arm_stop_transaction(tran->startHandle, static_cast<int32_t>(status), 0, nullptr);
    if (rc < 0) {
        qz_logMsg(LOG_WARNING, "%s: ARM4: Failed to stop ARM transaction, %d", kFn, rc);
        return ARM_STOP_TRAN_FAILED;
    }
    // A failed stop leaves the transaction marked as started, so armStop can be called again.
    tran->started = 0;
    return ARM_DONE;
}

int armDestroy(armAppRecord *app)
{
    static const char *const kFn = "armDestroy";
    if (!isArmAvailable(&armApi))
        return ARM_UNAVAILABLE;
    int rc = armApi.arm_destroy_application(app->appId, 0, nullptr);
    if (rc < 0) {
        qz_logMsg(LOG_WARNING, "%s: ARM4: Failed to destroy ARM application, %d", kFn, rc);
        return ARM_DESTROY_APP_FAILED;
    }
    // From here armStart answers ARM_WRONG_STATE until armInitialize registers the application
    // again.
    app->registered = 0;
    return ARM_DONE;
}

int armGetCorrelatorLength(const char *correlator, int16_t *length)
{
    if (!isArmAvailable(&armApi))
        return ARM_UNAVAILABLE;
    int rc = armApi.arm_get_correlator_length(correlator, length);
    if (rc < 0) {
        qz_logMsg(LOG_WARNING, "%s: ARM4: Failed to get correlator length, %d",
                  "armGetCorrelatorLength", rc);
        return ARM_CORRELATOR_LENGTH_FAILED;
    }
    return ARM_DONE;
}

int armBase64EncodeCorrelator(const char *correlator, char **text)
{
    static const char *const kFn = "armBase64EncodeCorrelator";
    *text = nullptr;
    char *buf = static_cast<char *>(calloc(ARM_TEXT_SIZE, 1));
    if (buf == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed.", kFn, "calloc");
        return -1;
    }
    // Encodes the full ARM_CORRELATOR_SIZE bytes whatever the correlator's own length, so that
    // many must be readable. Holding back one byte of the zeroed buffer keeps the text terminated.
    // On success the caller frees it; on failure *text stays null.
    int rc = encodeBase64_(correlator, ARM_CORRELATOR_SIZE, buf, ARM_TEXT_SIZE - 1);
    if (rc > 0) {
        if (traceOn())
            qz_logMsg(LOG_DEBUG, "%s: encodeBase64 %s.", kFn, buf);
        *text = buf;
        return rc;
    }
    qz_logMsg(LOG_WARNING, "%s: encodeBase64 failed.", kFn);
    free(buf);
    return -1;
}

int armBase64DecodeCorrelator(const char *text, char *correlator)
{
    static const char *const kFn = "armBase64DecodeCorrelator";
    if (text == nullptr || correlator == nullptr)
        return -1;
    // Four base64 characters carry three bytes, so 8 characters need 6, and one more is added as
    // room for a terminator.
    size_t size = strlen(text) * 3 / 4 + 1;
    char *buf = static_cast<char *>(calloc(size, 1));
    if (buf == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed.", kFn, "calloc");
        return -1;
    }
    std::unique_ptr<char, void (*)(void *)> guard(buf, free);
    int n = decodeBase64_(text, buf, static_cast<int>(size));
    if (n <= 0) {
        qz_logMsg(LOG_WARNING, "%s: decodeBase64 failed.", kFn);
        return -1;
    }
    // Tested before anything is copied, because the caller's buffer is taken to hold exactly
    // ARM_CORRELATOR_SIZE bytes.
    if (n > ARM_CORRELATOR_SIZE) {
        qz_logMsg(LOG_WARNING, "%s: decodeBase64 error.", kFn);
        return -1;
    }
    // Bytes beyond the decoded ones are zeroed, so a short correlator leaves no old content
    // behind. On failure the caller's buffer is not touched.
    memset(correlator, 0, ARM_CORRELATOR_SIZE);
    memcpy(correlator, buf, static_cast<size_t>(n));
    return n;
}

void setArmParentEnv(const submitParams *params)
{
    if (params == nullptr || params->armCorrelator == nullptr)
        return;
    char *text = nullptr;
    if (armBase64EncodeCorrelator(params->armCorrelator, &text) < 0)
        return;
    // Passed on as text because an environment value ends at its first zero byte, which a raw
    // correlator may contain. If encoding fails, the variable is left as it was.
    setEnvVar_("QZM_ARM4_PARENT", text);
    free(text);
}

void armSetLibForTest_(const char *path, const char *owner)
{
    // A null path switches back to the system library. A load already tried is not repeated, so
    // armReset_ has to be called for the change to take effect.
    testLib().set = path != nullptr;
    testLib().path = path != nullptr ? path : "";
    testLib().owner = owner != nullptr ? owner : "";
}

void armReset_(void)
{
    // The library is closed before the table is overwritten, as the handle would otherwise be
    // lost. Function pointers copied from the table earlier must not be used afterwards.
    if (armApi.module != nullptr)
        libClose_(armApi.module);
    armApi = arm4Api{0,       0,       1,       nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
}

} // extern "C"
