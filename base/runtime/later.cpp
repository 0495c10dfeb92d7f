// Stand-ins for services of modules above the runtime; see later.h.
#include "base/runtime/later.h"

#include "base/runtime/errors.h"

extern "C" {

int limMasterDown_ = 0;
}
