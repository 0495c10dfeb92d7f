/* The batch library's table of named exceptions: handlers registered by name, raised with one
 * argument. */
#ifndef QZ_BATCH_SUBMIT_EXCEPT_H
#define QZ_BATCH_SUBMIT_EXCEPT_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

typedef int (*exceptHandler)(void *arg);

/* Data of one table entry. */
typedef struct exceptHandlerEnt {
    char *name;            /* heap copy, set on the first registration */
    exceptHandler handler; /* NULL until registered */
} exceptHandlerEnt;

/* The argument of a "QZB_BAD_BSUBARGS" raise. */
typedef struct badArgsContext {
    unsigned int options; /* option word of the record being parsed */
    char **errBuf;        /* the caller's message buffer, or NULL to print */
} badArgsContext;

/* A new, empty table in place of any earlier one: 0, or -1 when out of memory. */
int initExceptTab_(void);
/* Registers handler under name (replacing an earlier one): 0, or -1 with qzberrno 35 (no
 * name), 53 (no table) or 52 (no memory). */
QZ_API int qzb_catch(const char *name, exceptHandler handler);
/* Calls the handler registered under name; nothing when there is none. */
void raiseExcept_(const char *name, void *arg);
/* Drops the table, as in a new process (tests). */
void exceptTabReset_(void);
/* A new entry with both fields NULL, or NULL when out of memory. */
exceptHandlerEnt *newExceptEnt_(void);

/* The handler of "QZB_BAD_BSUBARGS": the usage text for a badArgsContext, from the printer
 * that job submission lends; 0. */
int badSubArgsHandler(void *context);
typedef void (*submitUsageFn)(unsigned int options, char **errBuf);
void qzbLendSubmitUsage_(submitUsageFn print);

QZ_END_DECLS

#endif
