/* Seams of the external programs for their tests: the owner test that a program file must
 * pass before it runs (tests built as an ordinary user put one that accepts their stubs), a
 * call at each step of the gate (a test changes the program's path there), and the zadaz
 * server's process. */
#ifndef QZ_COMM_EXTPROG_SEAM_H
#define QZ_COMM_EXTPROG_SEAM_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* 0 when the file may run, -1 with qzerrno otherwise. */
typedef int (*extprogCheckFn)(const char *path);

/* NULL puts the system's own back (portCheckHeld_ on the file held open). */
void extprogSetFileCheck_(extprogCheckFn fn);

/* The gate's steps: the folder that holds the program judged (and held), the program's file
 * opened, before it is checked, and the gate passed, before the start. The start's own steps
 * (Windows; Linux starts the held descriptor, with no step between): the name the program is
 * started by taken, before the system creates the process, and the process created, before it
 * is checked against the held file. */
enum {
    EXTPROG_FOLDER_JUDGED = 1,
    EXTPROG_FILE_OPENED = 2,
    EXTPROG_GATE_PASSED = 3,
    EXTPROG_PROCESS_STARTING = 4,
    EXTPROG_PROCESS_CREATED = 5
};
typedef void (*extprogStepFn)(int step, const char *program);
/* Called at each step of every start; NULL for none. */
void extprogSetGateStep_(extprogStepFn fn);
/* The platform half: the start's own steps (extprogSetGateStep_ sets them too). */
void extprogSetStartStep_(extprogStepFn fn);

/* The zadaz server of the credential checks: its process id (0 while there is none), and a
 * reset to a fresh process's state (the server ended and collected). */
int zadazServerPid_(void);
void zadazServerReset_(void);

QZ_END_DECLS

#endif
