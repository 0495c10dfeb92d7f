/* What the remote execution client asks of the platform: the terminal among the standard
 * streams, the process environment, raru's file names, the peer address of a connection and a
 * local socket pair. */
#ifndef QZ_REXEC_RESPLAT_H
#define QZ_REXEC_RESPLAT_H

#include <stddef.h>
#include <stdio.h>

#include "base/port/sockcompat.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* 0 when standard input is a terminal, else 1 when standard output is one, else -1. */
int resStdTermFd_(void);
char **resEnviron_(void);
/* raru in the server directory: the name tested for existence and the name started. */
void resRaruPaths_(const char *serverDir, char *tested, char *started, size_t size);
/* 1 when the file exists. */
int resFileExists_(const char *path);
/* Moves a finished temporary file over the destination (replacing it); 0 or -1. */
int resRenameOver_(const char *from, const char *to);
/* Two connected local stream sockets; 0 or -1. */
int resSocketPair_(QZ_SOCKET out[2]);

QZ_END_DECLS

#endif
