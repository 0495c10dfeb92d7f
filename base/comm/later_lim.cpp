// Stand-ins for services of later modules that the LIM client calls; see later_lim.h. Each
// goes when the real one lands.
#include "base/comm/later_lim.h"

extern "C" {

int virtualClusterMode = 0;
}
