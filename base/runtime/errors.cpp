// Placeholder, replaced by the error table.
#include "base/runtime/errors.h"
extern "C" {
int qzerrno = 0;
char *qz_sysmsg(void) { static char b[] = "Error"; return b; }
}
