/* The children the library started on Linux: one row per child or job (a job is a process
 * group led by its root process, whose id is the job id), so that waits reap only those. */
#ifndef QZ_POSIX_PROCTABLE_H
#define QZ_POSIX_PROCTABLE_H

#include "base/port/port_process.h"

QZ_BEGIN_DECLS

/* Registers a copy of info (state running; flags PROC_JOB marks a job). */
void procTableAdd_(const procInfo *info, int flags);
/* Takes the table lock and gives the rows (*count of them; free rows have state 0). */
procInfo *procTableLock_(int *count);
void procTableUnlock_(void);
/* Frees a row in use; under the lock. */
void procRowRelease_(procInfo *row);

QZ_END_DECLS

#endif
