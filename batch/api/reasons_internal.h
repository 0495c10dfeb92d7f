// Reason texts shared by the pending and suspending reason functions.
#ifndef QZ_BATCH_API_REASONS_INTERNAL_H
#define QZ_BATCH_API_REASONS_INTERNAL_H

#include <string>

#include "batch/api/reasons.h"

namespace qzbreason
{

struct ReasonText {
    std::string text;
    bool fromTable; // fixed texts stand after a blank in a line without hosts
};

// The text of one pending reason code: generated for load-index and limit codes, else the
// fixed one, else the unknown-code text. Empty for a category that has no text for its index.
ReasonText pendCodeText(int code, const loadIndexNames *indexNames);

// "External load index (%s) is beyond threshold" with the index's name when known.
std::string externalBeyondText(int index, const loadIndexNames *indexNames);

// The pending-reason text of the words, without touching qzb_pendreason's result. Throws
// std::bad_alloc.
std::string pendReasonLines(int numReasons, const int *reasons, const struct jobInfoHead *head,
                            const loadIndexNames *indexNames, int clusterId);

} // namespace qzbreason

#endif
