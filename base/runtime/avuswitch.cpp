// The process-wide orchestrator switch; see avuswitch.h.
#include "base/runtime/avuswitch.h"

extern "C" {
int avuEnabled = 1;
}
