// Stand-in for a service of a later module; see later_startup.h. It goes when the real one
// lands.
#include "base/conf/later_startup.h"

#include <cstdlib>

extern "C" {

// Stand-in with the configuration listing's answer.
void freePKVPList_(PKVPList *list)
{
    if (list == nullptr)
        return;
    for (int i = 0; list->entries != nullptr && i < list->count; i++) {
        free(list->entries[i].name);
        free(list->entries[i].value);
        free(list->entries[i].extra);
    }
    free(list->entries);
    free(list->timeStamp);
    list->entries = nullptr;
    list->timeStamp = nullptr;
    list->count = 0;
}
}
