// Warning periods of job controls and the checkpoint action's signal name.
#include "batch/submit/jobcontrols.h"

#include <climits>
#include <cstring>

#include "base/runtime/util.h"

extern "C" {

int parseDuration(char *text)
{
    if (text == nullptr || !(text[0] >= '0' && text[0] <= '9'))
        return -1;
    char *colon = strchr(text, ':');
    if (colon == nullptr) {
        const int minutes = parseIntBounded_(text, INT_MAX / 60, 0);
        return minutes == INT_MAX ? -1 : minutes * 60;
    }
    // The split is only for the parse: the ':' goes back.
    *colon = '\0';
    const int hours = parseIntBounded_(text, INT_MAX / 3600, 0);
    *colon = ':';
    if (hours == INT_MAX)
        return -1;
    const int minutes = parseIntBounded_(colon + 1, (INT_MAX - hours * 3600) / 60, -1);
    if (minutes == INT_MAX)
        return -1;
    return hours * 3600 + minutes * 60;
}

char *mapChkpntToSig(const char *text)
{
    return putstr_(text != nullptr && strcmp(text, "CHKPNT") == 0 ? "SIG_CHKPNT" : text);
}

} // extern "C"
