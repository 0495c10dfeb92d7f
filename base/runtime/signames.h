/* Signal names: portable signal indexes, the port layer's local signal numbers and signal names
 * in commands and configuration files. */
#ifndef QZ_RUNTIME_SIGNAMES_H
#define QZ_RUNTIME_SIGNAMES_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Number of rows of the signal-name table, indexed by the portable signal index. */
#define SIGNAME_TABLE_SIZE 32

int sigIndexToLocal_(int index);
int sigLocalToIndex_(int local);
int sigNameToLocal_(const char *text);
char *sigIndexToName_(int index);
char *sigSupportedList_(void);

/* Signal handling belongs to the host process: these install and block nothing. */
typedef void (*SigHandlerStub)(int);
SigHandlerStub sigSetHandlerStub_(int sig, SigHandlerStub handler);
int sigMaskStub_(int how, void *set);

QZ_END_DECLS

#endif
