// Stand-in for start-up state of a later module; see later_hostent.h.
#include "base/comm/later_hostent.h"

extern "C" {

char *virtualHostName = nullptr;
}
