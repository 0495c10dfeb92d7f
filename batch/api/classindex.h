// Class records found by name in one lookup: the attachment part and the pool merge of a large
// class reply would otherwise compare every name with every record.
#ifndef QZ_BATCH_API_CLASSINDEX_H
#define QZ_BATCH_API_CLASSINDEX_H

#include <string_view>
#include <unordered_map>
#include <vector>

#include "batch/api/classrec.h"

namespace classidx
{

// Each name with its records in reply order. Throws std::bad_alloc.
using ByName = std::unordered_map<std::string_view, std::vector<classInfoEnt *>>;

// The named records of recs for which take(record) holds.
template <class Take> ByName byName(classInfoEnt *recs, int numRecs, Take take)
{
    ByName index;
    index.reserve(numRecs > 0 ? static_cast<size_t>(numRecs) : 0);
    for (int i = 0; recs != nullptr && i < numRecs; i++) {
        if (recs[i].name != nullptr && take(recs[i]))
            index[recs[i].name].push_back(&recs[i]);
    }
    return index;
}

// The records of the name, or NULL.
inline const std::vector<classInfoEnt *> *find(const ByName &index, const char *name)
{
    if (name == nullptr)
        return nullptr;
    auto it = index.find(name);
    return it != index.end() ? &it->second : nullptr;
}

} // namespace classidx

#endif
