// Stand-ins for services of later modules; see later_sections.h. Each goes when the real
// service lands.
#include "base/conf/later_sections.h"

#include <cstdlib>

#include "base/conf/sections.h"

extern "C" {

// Stand-in until the cluster file reader's own lands.
void keyTableFreeValues_(ConfKeyRow *table)
{
    if (table == nullptr)
        return;
    for (ConfKeyRow *row = table; row->key != nullptr; row++) {
        free(row->value);
        row->value = nullptr;
    }
}
}
