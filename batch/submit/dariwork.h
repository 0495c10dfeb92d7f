/* The private work directory of one dari run: the parameter file and the two modification
 * files live in a directory of unpredictable name that only the submitting user can use. */
#ifndef QZ_BATCH_SUBMIT_DARIWORK_H
#define QZ_BATCH_SUBMIT_DARIWORK_H

#include <stdio.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Throws away an earlier work directory and makes a new one under the temporary directory;
 * with modFiles also creates both modification files there, empty. 0, or -1 (logged; no work
 * directory then). */
int dariWorkBegin_(int modFiles);
/* Makes a work directory (without modification files) unless one exists: 0 or -1. */
int dariWorkEnsure_(void);
/* The current names, or NULL while there is no work directory. */
const char *dariWorkDir_(void);
const char *dariWorkModFile_(void);
const char *dariWorkEnvFile_(void);
/* Removes the files named above and the directory itself. */
void dariWorkEnd_(void);

/* Platform half (dariwork_posix.cpp, dariwork_win.cpp). */
/* Creates path as a directory that only the caller may use; 0, or -1 with errno (EEXIST when
 * the name is taken). */
int dariMakePrivateDir_(const char *path);
/* Creates path exclusively, readable and writable by its owner only, opened for writing (text
 * mode where the system has one); NULL with errno. */
FILE *dariCreateFile_(const char *path);
/* 1 when path is a regular file (not a link) owned by the caller, else 0. */
int dariOwnedFile_(const char *path);
/* Removes an empty directory; 0 or -1. */
int dariRemoveDir_(const char *path);
/* The process id. */
int dariPid_(void);

QZ_END_DECLS

#endif
