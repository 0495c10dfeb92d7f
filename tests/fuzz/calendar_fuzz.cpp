// The calendar languages over any text: calendar expressions (parsed, evaluated over one year
// and freed), time lists, range lists, calendar names and times of day never crash, overrun
// or leak, and the error texts stay within their buffers.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "batch/reserve/calexpr.h"
#include "batch/reserve/calscan.h"
#include "batch/reserve/caltimes.h"

namespace
{

calCalendar known{};

// Any name refers to one calendar whose tree is the one being parsed: references loop.
calCalendar *lookup(const char *)
{
    return &known;
}
void release(calCalendar *cal)
{
    cal->refCount--;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str(); // up to the first NUL, as the scanner reads it
    calLookupHook = lookup;
    calReleaseHook = release;

    calExprNode *tree = calParseCalendar(text.c_str(), "user");
    if (strlen(calErrText) >= sizeof calErrText)
        abort();
    if (tree != nullptr) {
        known.expression = tree;
        int *dates = nullptr;
        int n = calExprToArray(tree, 20240001, 20241131, &dates);
        for (int i = 1; i < n; ++i)
            if (dates[i] < dates[i - 1])
                abort();
        free(dates);
        // The last year and a window open past it: dates only, or the evaluation's bound.
        n = calExprToArray(tree, 99990001, INT_MAX, &dates);
        for (int i = 0; i < n; ++i)
            if (!calIsDate(dates[i]) || (i > 0 && dates[i] < dates[i - 1]))
                abort();
        free(dates);
        known.status = 0;
        calUpdateStatus(&known, 20240515);
        known.expression = nullptr;
        calFreeTree(tree);
    }

    char *name = nullptr;
    int *hours = nullptr, *minutes = nullptr, duration = 0;
    calReadTimeList(text.c_str(), &name, &hours, &minutes, &duration);
    free(name);
    free(hours);
    free(minutes);

    calScanReset();
    calScanSetInput(text.c_str());
    calRangeNode *ranges = nullptr;
    int number = 0;
    if (calParseRangeList(&ranges, &number) == 0) {
        while (ranges != nullptr) {
            calRangeNode *next = ranges->next;
            free(ranges);
            ranges = next;
        }
    }

    const char *message = nullptr;
    calCheckName(text.c_str(), &message);

    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    double h = 0;
    int weekday = 0;
    calTimeOfDayToHoursD(copy.data(), &h, &weekday);

    calIntPoolFree();
    return 0;
}
