// Requeue exit value lists: the word splitter, the check with its rewritten text, and the
// parse into submission entries.
#include "batch/conf/requeue.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/runtime/words.h"
#include "batch/api/qzberr.h"
#include "batch/conf/confutil.h"

extern "C" {

int checkQueueRequeueEValues(queueInfoEnt *queue, const char *value, const char *fileName,
                             const int *lineNo)
{
    if (queue == nullptr)
        return 0;
    char *text = nullptr;
    const int r = requeueEValuesCheck(&text, value, fileName, queue->queueName,
                                      lineNo != nullptr ? *lineNo : 0, REQUEUE_MODE_QUEUE);
    free(queue->requeueExitValues);
    queue->requeueExitValues = text;
    return r == -1 ? 0 : 1;
}

} // extern "C"
