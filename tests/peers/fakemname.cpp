// A site's master-name plug-in for the tests: names the host in QZ_FAKE_MASTER (NULL when
// unset) and counts its calls in QZ_FAKE_MASTER_CALLS.
#include <cstdio>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) char *qzb_get_master_name(void)
{
    static char count[16];
    const char *before = getenv("QZ_FAKE_MASTER_CALLS");
    snprintf(count, sizeof count, "%d", (before != nullptr ? atoi(before) : 0) + 1);
    setenv("QZ_FAKE_MASTER_CALLS", count, 1);
    return getenv("QZ_FAKE_MASTER");
}
