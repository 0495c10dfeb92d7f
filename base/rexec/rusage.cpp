// The resource-usage record: its initialiser.
#include "base/rexec/rusage.h"

extern "C" {

void initQzmRusage_(qzmRusage *usage)
{
    for (double qzmRusage::*f : qzmRusageFields)
        usage->*f = -1.0;
}
}
