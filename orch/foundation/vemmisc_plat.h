/* What the utilities need of the system, one function per difference. */
#ifndef QZ_ORCH_VEMMISC_PLAT_H
#define QZ_ORCH_VEMMISC_PLAT_H

/* Moves the file with write-through, replacing a target; 0, or the system's error code. */
int vemMoveFile_(const char *oldPath, const char *newPath);
/* Hands "name=value" to the runtime, which may keep the pointer; its result. */
int vemPutenv_(char *assignment);
/* Heap copy of the variable from the process environment block, or NULL. */
char *vemEnvBlockCopy_(const char *name);

#endif
