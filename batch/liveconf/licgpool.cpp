// Guaranteed resource pool values: the pool's name and the share distribution among its
// consumers.
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/runtime/words.h"
#include "batch/liveconf/licvalidate.h"

extern "C" {

// Parses a pool's share distribution, written as bracketed pairs of name and share, into a growing
// array of poolShare, and uses that parse to check a request. LiC_freePoolShares releases the
// names and then the array, and takes a null array, which lets the failure paths call it at any
// stage.
void LiC_freePoolShares(poolShare *shares, int count)
{
    for (int i = 0; shares != nullptr && i < count; i++)
        free(shares[i].name);
    free(shares);
}

// Reads the distribution from the second row of keys, so the caller must pass at least two.
// Returns the number of shares, or 0 for a missing value or a failure; on success *out belongs to
// the caller. For example, [g1,20%][g2,5] gives 2: g1 with 20 and kind 2, g2 with 5 and kind 1.
int LiC_checkGuarPoolDistribution(LiCKeyRow *keys, char *errBuf, poolShare **out)
{
    static const char self[] = "LiC_checkGuarPoolDistribution";
    if (out != nullptr)
        *out = nullptr;
    if (keys == nullptr || keys[1].value == nullptr)
        return 0;
    const char *key = keys[1].key;
    const char *value = keys[1].value;
    if (value[0] == '\0') {
        LiC_appendErrMsg(LOG_DEBUG, self, errBuf, "Key-value string <%s> cannot be empty", key);
        return 0;
    }
    std::string text(value);
    char *cursor = text.data();
    poolShare *shares = nullptr;
    int count = 0;
    // Captures by reference, so it frees the shares gathered up to the moment of the call.
    auto fail = [&](const char *fmt) {
        LiC_appendErrMsg(LOG_DEBUG, self, errBuf, fmt, value, key);
        LiC_freePoolShares(shares, count);
        return 0;
    };
    for (char *group; (group = nextEnclosedNoBlanks_(&cursor, '[', ']')) != nullptr;) {
        const std::string g(group);
        const size_t comma = g.find(',');
        if (comma == std::string::npos)
            return fail("<%s> in <%s> is missing a comma");
        std::string number = g.substr(comma + 1);
        const size_t pct = number.find('%');
        if (pct != std::string::npos)
            number.resize(pct);
        // The upper bound doubles as the mark of a bad number, so 2147483647 itself is refused
        // too.
        const int share = parseIntBounded_(number.c_str(), 2147483647, -1);
        if (share == 2147483647)
            return fail("<%s> is not a valid value for <%s>");
        if (pct != std::string::npos && share > 100)
            return fail("<%s> in <%s> cannot exceed 100%%");
        auto *grown = static_cast<poolShare *>(
            realloc(shares, static_cast<size_t>(count + 1) * sizeof(poolShare)));
        char *name = grown != nullptr ? putstr_(g.substr(0, comma).c_str()) : nullptr;
        // A successful realloc has already released the old block, so shares must follow it even
        // when the name could not be copied; otherwise the cleanup below would free a stale
        // pointer.
        if (grown != nullptr)
            shares = grown;
        if (name == nullptr) {
            LiC_freePoolShares(shares, count);
            return 0;
        }
        shares[count++] = poolShare{name, share, pct != std::string::npos ? 2 : 1};
    }
    if (count == 0)
        return fail("<%s> in <%s> has missing or mismatched square brackets");
    if (out != nullptr)
        *out = shares;
    else
        LiC_freePoolShares(shares, count);
    return count;
}

int LiC_parseCheckKeyValues4GuarPool(const liveConfReq *req, LiCKeyRow *keys, char *errBuf,
                                     int client)
{
    (void)client;
    if (req == nullptr || keys == nullptr)
        return -1;
    if (req->identity == nullptr || req->identity[0] == '\0') {
        LiC_appendErrMsg(LOG_DEBUG, "LiC_parseCheckKeyValues4GuarPool", errBuf,
                         "<%s> is not a valid guaranteed resource pool name",
                         keys[0].value != nullptr ? keys[0].value : "NULL");
        return -1;
    }
    poolShare *shares = nullptr;
    const int count = LiC_checkGuarPoolDistribution(keys, errBuf, &shares);
    // Only the count matters here; after a failure shares is null and count 0, which frees
    // nothing.
    LiC_freePoolShares(shares, count);
    return count > 0 ? 0 : -1;
}

} // extern "C"
