// A stand-in response-time agent: the eight ARM 4.0 entry points, answering success (or the
// failure ARM4STUB_FAIL names) and counting calls; the partial build lacks the last entry.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#define STUB_EXPORT extern "C" __declspec(dllexport)
#else
// C linkage keeps each name unmangled, so it can be looked up by its plain spelling; default
// visibility exports it even under -fvisibility=hidden.
#define STUB_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace
{

int calls = 0;

// The variable is read anew on each call and compared whole, case included: with
// ARM4STUB_FAIL=arm_stop_transaction that entry returns -7 and the others 0.
int32_t answer(const char *name)
{
    // Counted before the outcome is chosen, so a failing call counts too.
    calls++;
    const char *fail = getenv("ARM4STUB_FAIL");
    return fail != nullptr && strcmp(fail, name) == 0 ? -7 : 0;
}

} // namespace

STUB_EXPORT int arm4stub_calls()
{
    return calls;
}

STUB_EXPORT int32_t arm_register_application(const char *, const void *, int32_t, const void *,
                                             void *appId)
{
    // Filled before the answer is chosen, so the caller's 16 bytes are overwritten even on
    // failure.
    memset(appId, 0xA1, 16);
    return answer("arm_register_application");
}

STUB_EXPORT int32_t arm_register_transaction(const void *, const char *, const void *, int32_t,
                                             const void *, void *tranId)
{
    memset(tranId, 0xB2, 16);
    return answer("arm_register_transaction");
}

STUB_EXPORT int32_t arm_start_application(const void *, const char *, const char *, int32_t,
                                          const void *, int64_t *handle)
{
    *handle = 41;
    return answer("arm_start_application");
}

STUB_EXPORT int32_t arm_start_transaction(int64_t, const void *, const void *, int32_t,
                                          const void *, int64_t *handle, void *current)
{
    *handle = 42;
    // The caller's buffer must hold 512 bytes, the length arm_get_correlator_length reports; the
    // partial build writes as many without that entry to ask.
    memset(current, 'c', 512);
    return answer("arm_start_transaction");
}

// The handle is ignored: any value, not just the 41 given at start, gets the same answer.
STUB_EXPORT int32_t arm_stop_application(int64_t, int32_t, const void *)
{
    return answer("arm_stop_application");
}

STUB_EXPORT int32_t arm_stop_transaction(int64_t, int32_t, int32_t, const void *)
{
    return answer("arm_stop_transaction");
}

STUB_EXPORT int32_t arm_destroy_application(const void *, int32_t, const void *)
{
    return answer("arm_destroy_application");
}

#if !defined(ARM4STUB_PARTIAL)
STUB_EXPORT int32_t arm_get_correlator_length(const void *, int16_t *length)
{
    *length = 512;
    return answer("arm_get_correlator_length");
}
#endif
