/* Network drives, UNC paths and the one-line pipe requests to the local services. On Linux
 * only the UNC conversion exists, and a path is already in its network form there. */
#ifndef QZ_WINPORT_PORT_NETDRIVE_H
#define QZ_WINPORT_PORT_NETDRIVE_H

#include "base/port/api.h"

/* Room of a path buffer given to getUNCPath; a UNC form that would not fit is not written. */
#define UNC_PATH_SIZE 4096
/* Room of getUNCCurrentDir's destination. */
#define UNC_CURDIR_SIZE 1024
/* Room of callPipeServer's reply buffer, and the longest reply read. */
#define PIPE_REPLY_SIZE 1024
/* Longest request text of callPipeServer. */
#define PIPE_REQUEST_MAX 1020

/* callPipeServer's own failures. */
enum { PIPE_OPEN_FAILED = 9, PIPE_IO_FAILED = 10, PIPE_BAD_REPLY = 11, PIPE_REQUEST_TOO_LONG = 12 };

QZ_BEGIN_DECLS

/* The path in its UNC form when it lies on a network drive ("/" taken as "\"); else as it
 * was. Returns path. */
char *getUNCPath(char *path);

#if defined(_WIN32)
/* The current directory, in its UNC form when it lies on a network drive; returns dest. */
char *getUNCCurrentDir(char *dest);
/* Maps the share of a UNC path to a free drive and rewrites the path onto it: 0, 1 when no
 * mapping applies, or the network call's error. */
int getNetUseConnection(char *path);
/* Cancels the network connection of the path's drive: the call's result, 0 without a drive
 * letter, 1 for NULL. */
int cancelNetUseConnection(const char *path);
/* Lets the command processor take UNC working directories (current user), once set. */
void setDisableUNCCheck(void);
/* Sends "type request" to the service's pipe on host (NULL: this machine): 0 when the server
 * confirmed, the server's code, or PIPE_OPEN_FAILED to PIPE_REQUEST_TOO_LONG. reply (NULL or
 * PIPE_REPLY_SIZE bytes) receives the reply text. */
int callPipeServer(const char *host, const char *service, int type, const char *request,
                   char *reply);
#endif

QZ_END_DECLS

#endif
