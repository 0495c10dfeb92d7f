// The value-check state that the grammar fills: form bits, list mode and the value items, each
// item found again through an index so that a long value is collected in linear time.
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/liveconf/licvaluelex.h"
#include "batch/liveconf/licvalueparse.h"

namespace
{

// Holds positions rather than pointers, so the entries stay right when realloc moves the array.
std::unordered_map<std::string, int> gItemIndex; // item text -> its place in LiC_valueItems
int gItemRoom = 0;

} // namespace

extern "C" {

int LiC_valueKindBits = 0;
int LiC_valueFormBits = 0;
int LiC_valueListMode = 0;
valueItem *LiC_valueItems = nullptr;
int LiC_valueItemCount = 0;
int LiC_valueSyntaxDebug = 0;

void LiC_valueError(const char *message)
{
    (void)message;
    LiC_valueErrFlag = 1;
}

// Collects one item in order of first appearance; a repeat raises the count instead of taking a
// new place. Null or empty text is ignored. When memory runs out the item is dropped and the error
// flag set, so the check rejects the value.
void LiC_addValueItem(const char *text)
{
    if (text == nullptr || text[0] == '\0')
        return;
    auto found = gItemIndex.find(text);
    if (found != gItemIndex.end()) {
        LiC_valueItems[found->second].count++;
        return;
    }
    // The room doubles from 8 to 16, 32 and so on. If realloc fails, the old array and its count
    // are still valid for LiC_clearValueItems to free.
    if (LiC_valueItemCount == gItemRoom) {
        const int room = gItemRoom < 8 ? 8 : 2 * gItemRoom;
        auto *grown = room > gItemRoom
                          ? static_cast<valueItem *>(realloc(
                                LiC_valueItems, static_cast<size_t>(room) * sizeof(valueItem)))
                          : nullptr;
        if (grown == nullptr) {
            qz_logMsg(LOG_ERR, "Memory allocation failed.");
            LiC_valueErrFlag = 1;
            return;
        }
        LiC_valueItems = grown;
        gItemRoom = room;
    }
    char *copy = putstr_(text);
    if (copy == nullptr) {
        qz_logMsg(LOG_ERR, "Memory allocation failed.");
        LiC_valueErrFlag = 1;
        return;
    }
    // The index entry is made before the count goes up, so a throw leaves the array as it was and
    // only the new copy has to be freed.
    try {
        gItemIndex.emplace(copy, LiC_valueItemCount);
    } catch (...) {
        free(copy);
        qz_logMsg(LOG_ERR, "Memory allocation failed.");
        LiC_valueErrFlag = 1;
        return;
    }
    LiC_valueItems[LiC_valueItemCount++] = valueItem{copy, 1, -1};
}

// Array, count, room and index must be reset together: an index entry left behind would lead the
// next value to a slot that no longer exists.
void LiC_clearValueItems(void)
{
    for (int i = 0; i < LiC_valueItemCount; i++)
        free(LiC_valueItems[i].text);
    free(LiC_valueItems);
    LiC_valueItems = nullptr;
    LiC_valueItemCount = 0;
    gItemRoom = 0;
    gItemIndex.clear();
}

} // extern "C"
