/* How a Windows process ended: the status word of an exit code and a process's usage. The
 * wait and the job-control thread both stand on it. */
#ifndef QZ_WINPORT_PROCEXIT_H
#define QZ_WINPORT_PROCEXIT_H

#if !defined(_WIN32)
#error "base/winport/procexit.h is Windows only"
#endif

#include <winsock2.h>
#include <windows.h>

#include "base/rexec/rusage.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* The status word of an exit code: shifted left 8, the kill code unshifted, an exception code
 * (a crash) the port's number of the signal it stands for. */
int procStatusWord_(DWORD exitCode);
/* The status word and usage of an ended (or running) process, each optional; 0, or -1 (status
 * 86 when the exit code cannot be read). */
int getExitProcInfo(HANDLE process, int *status, qzmRusage *usage);

QZ_END_DECLS

#endif
