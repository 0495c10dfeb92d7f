/* Seam of the whole-file replacement for its tests: a function called with each temporary's
 * handle (open with READ_CONTROL) right after its creation, before anything else is done to it.
 * NULL, the default, calls nothing. */
#ifndef QZ_WINPORT_FILESEAM_H
#define QZ_WINPORT_FILESEAM_H

#include <windows.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

typedef void (*portTempCreatedFn)(HANDLE file, const char *path);
extern portTempCreatedFn portTempCreated_;

QZ_END_DECLS

#endif
