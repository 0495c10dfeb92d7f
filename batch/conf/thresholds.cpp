// Load thresholds of host sections and queues: "sched/stop" columns per load index.
#include <cstring>
#include <new>
#include <string>

#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/conf/hostrecord.h"

namespace
{

// Two to the power 31, exact as a float. It also marks "no threshold": positive for increasing
// indices, negative for the others, so real values must lie between the two.
constexpr float kLimit = 2147483648.0f;
constexpr int kConfError = 98;
// The CPU utilisation index, a fraction: larger values are taken as percentages.
constexpr int kUtIndex = 3;

// The place named in messages. The pointers are borrowed from the caller of getThresh, which puts
// "" for null ones.
struct Where {
    const char *file;
    const char *suffix;
    int line;
};

// Order types: 0 increasing, 1 decreasing, others neither.
int orderOf(const qzInfo *info, int i)
{
    return info->resTable[i].orderType;
}

// Parses one side; false (entry left at no threshold) after the message when it is refused.
bool parseSide(const std::string &text, const char *side, const char *indexName, int order,
               const Where &w, float *out)
{
    const float v = parseFloatBounded_(text.c_str(), kLimit, -kLimit);
    // The upper bound coming back is read as a refused text, so it cannot be given as a threshold.
    if (v == kLimit) {
        qz_logMsg(LOG_ERR,
                  "%s: File %s%s at line %d: Value <%s> of %s <%s> is not a float number "
                  "between %1.1f and %1.1f; ignored",
                  "getThresh", w.file, w.suffix, w.line, text.c_str(), side, indexName,
                  -2147483648.0, 2147483648.0);
        qzberrno = kConfError;
        if (order == 1)
            *out = -kLimit;
        return false;
    }
    *out = v;
    // A negative value is reported but kept. Exactly -kLimit passes without a warning, as it is
    // the mark for no threshold.
    if (v < 0 && v > -kLimit) {
        qz_logMsg(LOG_WARNING,
                  "%s: File %s%s at line %d: Warning: Value <%s> of %s <%s> is not a "
                  "positive number",
                  "getThresh", w.file, w.suffix, w.line, text.c_str(), side, indexName);
        qzberrno = kConfError;
    }
    return true;
}

// Splits at the first "/": "0.7/0.9" gives 0.7 for sched and 0.9 for stop, while "0.7" has no stop
// part and leaves that entry as it was. Percentages are converted before the two sides are
// compared, so that both are in the same unit.
void oneIndex(const qzInfo *info, int i, const char *value, const char *indexName, float *sched,
              float *stop, const Where &w)
{
    const int order = orderOf(info, i);
    const std::string text = value;
    const size_t slash = text.find('/');
    const std::string schedPart = text.substr(0, slash);
    const std::string stopPart = slash == std::string::npos ? "" : text.substr(slash + 1);
    // The division runs just for a side that was parsed: "70" becomes 0.7, while 1 stays 1. The
    // message comes before it because it prints the value as a percentage.
    if (!schedPart.empty() && parseSide(schedPart, "loadSched", indexName, order, w, &sched[i]) &&
        i == kUtIndex && sched[i] > 1 && sched[i] < kLimit) {
        qz_logMsg(LOG_WARNING,
                  "%s: File %s %s at line %d: For load index <%s>, loadSched <%2.2f> is greater "
                  "than 1; assuming <%5.1f%%>",
                  "getThresh", w.file, w.suffix, w.line, indexName, sched[i], sched[i]);
        qzberrno = kConfError;
        sched[i] /= 100;
    }
    // With no usable stop value there is nothing to compare, so the order check is skipped.
    if (stopPart.empty() || !parseSide(stopPart, "loadStop", indexName, order, w, &stop[i]))
        return;
    // No test against kLimit is needed, since parseSide returned true and that rules it out.
    if (i == kUtIndex && stop[i] > 1) {
        qz_logMsg(LOG_WARNING,
                  "%s: File %s%s at line %d: For load index <%s>, loadStop <%2.2f> is greater "
                  "than 1; assuming <%5.1f%%>",
                  "getThresh", w.file, w.suffix, w.line, indexName, stop[i], stop[i]);
        qzberrno = kConfError;
        stop[i] /= 100;
    }
    // An increasing index needs sched at or below stop, a decreasing one the reverse. With order
    // 0, "0.9/0.7" is stored as 0.7 and 0.9; "80/0.9" is already 0.8 and 0.9 here and stays. Other
    // orders are not swapped.
    const bool swap = (order == 0 && sched[i] > stop[i]) || (order == 1 && stop[i] > sched[i]);
    if (!swap)
        return;
    qz_logMsg(LOG_ERR,
              order == 1
                  ? "%s: File %s%s at line %d: For load index <%s>, loadStop <%2.2f> is higher "
                    "than loadSched <%2.2f>; swapped"
                  : "%s: File %s%s at line %d: For load index <%s>, loadStop <%2.2f> is lower "
                    "than loadSched <%2.2f>; swapped",
              "getThresh", w.file, w.suffix, w.line, indexName, stop[i], sched[i]);
    qzberrno = kConfError;
    const float t = sched[i];
    sched[i] = stop[i];
    stop[i] = t;
}

} // namespace

extern "C" {

void initThresholds(const qzInfo *sharedInfo, float *loadSched, float *loadStop)
{
    if (sharedInfo == nullptr || loadSched == nullptr || loadStop == nullptr)
        return;
    // Bounded by both counts, because orderOf reads resTable at the same index.
    for (int i = 0; i < sharedInfo->numIndices && i < sharedInfo->nRes; i++) {
        const float none = orderOf(sharedInfo, i) != 0 ? -kLimit : kLimit;
        loadSched[i] = none;
        loadStop[i] = none;
    }
}

// Row i of keyTable must describe index i of resTable, since one counter serves both. A null key
// ends the table early.
void getThresh(const qzInfo *sharedInfo, const ConfKeyRow *keyTable, float *loadSched,
               float *loadStop, const char *fileName, const int *lineNo, const char *fileSuffix)
{
    if (sharedInfo == nullptr || keyTable == nullptr || loadSched == nullptr || loadStop == nullptr)
        return;
    // Comes first so that columns that are absent, empty or refused end up without a threshold.
    initThresholds(sharedInfo, loadSched, loadStop);
    const Where w{fileName != nullptr ? fileName : "", fileSuffix != nullptr ? fileSuffix : "",
                  lineNo != nullptr ? *lineNo : 0};
    try {
        for (int i = 0; i < sharedInfo->numIndices && i < sharedInfo->nRes; i++) {
            const ConfKeyRow &row = keyTable[i];
            if (row.key == nullptr)
                break;
            if (row.position < 0 || row.value == nullptr || row.value[0] == '\0')
                continue;
            oneIndex(sharedInfo, i, row.value, row.key, loadSched, loadStop, w);
        }
    } catch (const std::bad_alloc &) {
        // Indices handled before the failure keep their values. With no return value, qzberrno is
        // how the caller learns of it.
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "getThresh", "malloc");
        qzberrno = QZBE_NO_MEM;
    }
}

} // extern "C"
