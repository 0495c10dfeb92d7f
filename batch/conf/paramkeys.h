// The rules that check and store the keys of the Parameters section, shared by the families
// of keys (daemon, jobs, directories, preemption, add-ons, fairshare) and the section reader.
#ifndef QZ_BATCH_CONF_PARAMKEYS_H
#define QZ_BATCH_CONF_PARAMKEYS_H

#include <climits>
#include <cstddef>
#include <string>

#include "base/conf/sections.h"
#include "base/runtime/log.h"
#include "batch/api/paramrec.h"
#include "batch/api/qzberr.h"

namespace bparam
{

constexpr const char *kRoutine = "do_Param";
constexpr int kConfError = 98;
constexpr int kLargest = INT_MAX - 1; // 2147483646, the largest value a key accepts
constexpr float kUnsetFloat = 2147483648.0f;
// The prefix of a message about one key: routine, file and the section's End line.
constexpr const char *kPrefix = "%s: File %s in section Parameters ending at line %d: ";

// One reading of a Parameters section.
struct Ctx {
    parameterInfo *p;
    const char *file;
    int line;
    const ConfKeyRow *keys;
    bool stop = false; // a rule stopped the reading of the section

    // The value of another key in this section (NULL or "" when not given).
    const char *value(const char *key) const;
    bool given(const char *key) const
    {
        const char *v = value(key);
        return v != nullptr && v[0] != '\0';
    }

    // PREFIX and the text, at level, setting qzberrno 98.
    template <typename... A> void warnAt(int level, const char *tail, A... args) const
    {
        const std::string fmt = std::string(kPrefix) + tail;
        qz_logMsg(level, fmt.c_str(), kRoutine, file, line, args...);
        qzberrno = kConfError;
    }
    template <typename... A> void warn(const char *tail, A... args) const
    {
        warnAt(LOG_ERR, tail, args...);
    }
    // A whole format whose first three values are routine, file and line; qzberrno 98.
    template <typename... A> void sayAt(int level, const char *fmt, A... args) const
    {
        qz_logMsg(level, fmt, kRoutine, file, line, args...);
        qzberrno = kConfError;
    }
    // "%s: %s(%d) failed, %m.", qzberrno 55, and the section stops.
    void noMemory(const char *allocator, size_t size);
    // A heap copy of text into *slot (the old one freed); false and stop when memory runs out.
    bool storeText(char **slot, const char *text);
};

// Checks a value and stores it.
using Rule = void (*)(Ctx &ctx, const char *key, char *value);

// How a key is handled: its own rule, or the shared positive-integer rule into field (no field:
// the key has no place in the record), 0 allowed with zeroOk.
struct KeyRule {
    const char *key;
    Rule rule;
    int32_t parameterInfo::*field;
    bool zeroOk;
};

// The rules of each family, ended by a row without a key.
extern const KeyRule daemonRules[];
extern const KeyRule jobRules[];
extern const KeyRule directoryRules[];
extern const KeyRule preemptionRules[];
extern const KeyRule addonRules[];
extern const KeyRule fairshareRules[];

// True when the path names an existing directory.
bool isDirectory(const char *path);

// The shared positive-integer message.
void positiveIntMessage(const Ctx &ctx, const char *key, const char *value, int upper = kLargest);
// parseIntBounded_ with inclusive bounds; false when refused.
bool intIn(const char *value, int lo, int hi, int *out);
// parseFloatBounded_ with exclusive bounds; false when refused.
bool floatIn(const char *value, float lower, float upper, float *out);
// 1 for "Y", 0 for "N" (any case), -1 otherwise.
int yesNo(const char *value);
// 1 for "y" or "yes" (any case), else 0.
int yesWord(const char *value);

// Switch keys: "Y" and "N"; any other value logs tail (value, key, key) unless tail is NULL and
// leaves keep (the field unchanged) or stores bad.
struct SwitchKey {
    const char *key;
    int32_t parameterInfo::*field;
    const char *tail;
    bool keep;
    int bad;
    int level;
};
void applySwitch(Ctx &ctx, const SwitchKey &s, const char *value);
// The SwitchKey of a key among a table ended by a row without a key.
const SwitchKey *findSwitch(const SwitchKey *table, const char *key);

// Integer keys with a range: lo..hi accepted into field, else tail (value, the key when withKey,
// then a1, a2, a3) and the field set to bad unless keep.
struct RangeKey {
    const char *key;
    int32_t parameterInfo::*field;
    int lo;
    int hi;
    const char *tail; // after PREFIX; NULL: no message
    bool keep;
    int bad;
    int level;
    bool withKey;
    int a1, a2, a3;
};
void applyRange(Ctx &ctx, const RangeKey &r, const char *value);
const RangeKey *findRange(const RangeKey *table, const char *key);

} // namespace bparam

#endif
