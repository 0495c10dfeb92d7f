/* The site's external programs (eexec, egroup, dari, zavoz and the client side of zadaz):
 * found in QZM_SERVERDIR, started on pipes, fed or drained, waited for, their exit status read
 * as success or abort. */
#ifndef QZ_COMM_EXTPROG_H
#define QZ_COMM_EXTPROG_H

#include <stddef.h>
#include <stdint.h>

#include "base/port/api.h"
#include "base/port/port_process.h"

QZ_BEGIN_DECLS

/* What a program printed, or the data written to one: a heap buffer owned by the record,
 * terminated after length bytes; nothing is length 0 and no buffer. */
typedef struct dariOutput {
    int32_t length;
    char *data;
} dariOutput;

/* Starts argv[0] with its standard input and output on two fresh pipes: the end that writes
 * to the child and the end that reads from it, info describing the child; 0 or -1. */
int createPipes(char **argv, procHandle_t *toChild, procHandle_t *fromChild, procInfo *info);
/* 0 while the process runs, -1 when it has ended. */
int areValidPipes(const procInfo *info);

/* Runs a program, collects all of its standard output, waits for it; 0 or -1. */
int getEData(dariOutput *out, char **argv);
/* getEData for a program run on behalf of the calling user: -1 also when the user's name
 * cannot be found. */
int runEClient(dariOutput *out, char **argv);
/* Runs eexec with data on its standard input; 0 or -1. */
int runEexec(const char *option, int jobId, const dariOutput *data, const char *dir);
/* The output of egroup (free), or NULL; when egroup is missing and errText is given, a new
 * text (free) saying why. */
char *runEGroup(const char *first, const char *second, char **errText);
/* Run dari or zavoz and collect the output: 0, -1 when no program file exists, -2 when it
 * could not run or asked for an abort. dir NULL: QZM_SERVERDIR; otherwise the program gets
 * "-r". */
int runDari(dariOutput *out, const char *dir);
int runZAvoz_(dariOutput *out, const char *dir);
/* The child-end handler while output is collected: does nothing. */
void nullSigHandler_(int sig);

/* The owner test of every program the library runs, for one found elsewhere than in
 * QZM_SERVERDIR (avush, a security plug-in): path must be absolute; it is opened as it is (a
 * link is refused) and held, and must be owned by the administrators and writable by no one
 * else (extprogSetFileCheck_ stands in for the owner test in tests). 0 with *held (run it
 * through procStartInfo's image, load it with extprogLoadHeld_, then portHeldClose_); -1 with
 * qzerrno and a log line naming fn. */
int extprogHoldTrusted_(const char *path, const char *fn, procHandle_t *held);
/* The one line that says fn runs no program, for why (a judge's line): its verdict once. */
void extprogSayNotRun_(const char *fn, const char *why);

/* Platform half (base/winport/extprog_win.cpp, base/posix/extprog.cpp; the library loads in
 * heldlib.cpp). */
/* Loads the plug-in library held open by extprogHoldTrusted_: that very file (Linux loads it
 * through its descriptor; on Windows nobody can change it while it is held). The handle for
 * libSym_ and libClose_, or NULL. */
void *extprogLoadHeld_(procHandle_t held, const char *path);
/* An anonymous pipe whose ends no child inherits unless handed to it: 0, or -1. */
int extprogPipe_(procHandle_t *readEnd, procHandle_t *writeEnd, unsigned size);
void extprogClose_(procHandle_t h);
/* One read: the bytes read, 0 at the end of the data, -1 with errno. */
int extprogRead_(procHandle_t h, char *buf, int n);
/* Writes all n bytes unless the pipe breaks (which never raises a signal): the bytes written,
 * n on success, fewer with errno. */
int extprogWrite_(procHandle_t h, const char *data, int n);
/* Ends a child at once (exit code 0xFFFFFFFF where the system has exit codes); 0 or -1. */
int extprogTerminate_(const procInfo *info);
/* 1 when the path names a place without the current directory or the search path. */
int extprogIsAbsolute_(const char *path);
/* Whether the folder a (a program's) is the folder b (the server folder), by the identity the
 * system gives each folder it opens, never by their names: 1 when one, 0 when a names another
 * folder or none (nothing there, or not a folder), -1 when that cannot be told, with errno and
 * the reason noted (qzNoteRefusal_): a text that cannot be a path here (on Windows no text in
 * the code page, or longer than the system takes), b naming no folder, a folder that cannot be
 * opened or its identity read (the system's error), or one its file system gives no identity. */
int extprogSameDir_(const char *a, const char *b);
/* extprogSameDir_ with b judged first, as the system opens it: -2 where b is not there (errno
 * ENOENT) or no folder (ENOTDIR), noted as "<b> is not there (...)" or "<b> is not a folder
 * (...)"; and where a is b, *folder the handle a was judged through (extprogClose_ lets it go),
 * in which the program is then opened (extprogOpenIn_), never by its full name again. */
int extprogJudgeDir_(const char *a, const char *b, procHandle_t *folder);
/* The last name of path (a program's full name, its folder judged and held by extprogJudgeDir_)
 * opened in folder and held, as portOpenHeld_ opens and holds path: a link at the name refused,
 * a plain file with one name; 0 with *file, or -1 with qzerrno (errno, a refusal noted) as
 * portOpenHeld_. */
int extprogOpenIn_(procHandle_t folder, const char *path, procHandle_t *file);

QZ_END_DECLS

#endif
