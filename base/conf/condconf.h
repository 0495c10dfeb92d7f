/* The conditional configuration reader: a configuration file with "#define", "#if", "#elif",
 * "#else" and "#endif" lines read once into a tree of blocks, then walked line by line along
 * the branches whose conditions the owner of the handle has marked true. */
#ifndef QZ_CONF_CONDCONF_H
#define QZ_CONF_CONDCONF_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* One block of the file: plain lines (condition NULL) or a conditional block with up to two
 * branches. next chains the blocks of one level. */
typedef struct ConfBlock {
    struct ConfBlock *thenBranch;
    struct ConfBlock *elseBranch;
    struct ConfBlock *next;
    char *condition;
    int firstLineNo;
    int nLines;
    char **lines;
    /* While reading: 0 open, 1 the else branch is being filled, 2 closed by "#endif".
     * While walking: 3 inside the block, back to 0 on leaving. */
    char state;
} ConfBlock;

/* A stack of blocks; top is -1 when empty. Starts with room for 5 and doubles. */
typedef struct CondStack {
    int top;
    int capacity;
    ConfBlock **items;
} CondStack;

/* The file as read and the walk position. A reader rewinds by setting cur to root and
 * lineIdx to 0 (the walk copes with a rewind in the middle of a branch). */
typedef struct ConfFileState {
    ConfBlock *root; /* NULL for a file without lines */
    char *fileName;
    ConfBlock *cur;
    int lineIdx;
    CondStack *walkStack;
} ConfFileState;

/* condNames holds each condition named by "#if" or "#elif" once, in order of first use;
 * condValues[i] is nonzero when condNames[i] is true. The library sets no value itself. */
typedef struct ConfHandle {
    ConfFileState *file;
    int nConds;
    char **condNames;
    int *condValues;
} ConfHandle;

/* Reads the file; NULL with qzerrno 80 (no path, or the file cannot be opened), 23 (memory)
 * or 0 (a directive is malformed; the message says where). */
QZ_API ConfHandle *qz_getconf(const char *path);
/* The next line of the chosen branches, or NULL at the end (also for a NULL handle). With
 * confFormat set, comments are cut, blanks become spaces and continued lines are joined;
 * without it, the lines come back as stored, empty ones skipped. *lineNo (may be NULL) gets
 * the file's number of the last physical line taken. Valid until the next call. */
char *confGetNextLine_(ConfHandle *handle, int *lineNo, int confFormat);
void confHandleFree_(ConfHandle *handle);

/* The pieces of the reader and the walk. */
ConfBlock *confBlockNew_(void);
/* Frees the block with its branches and the blocks after it. */
void confBlockFree_(ConfBlock *block);
/* Hangs block under parent (then branch, else branch or next, as the parent's state says);
 * 0 when parent has no place left for it. */
int confBlockAttach_(ConfBlock *parent, ConfBlock *block);
CondStack *condStackNew_(void);
int pushStack(CondStack *stack, ConfBlock *block);
ConfBlock *condStackPop_(CondStack *stack);
void condStackFree_(CondStack *stack);
/* Registers name (once) as a condition that starts false; 0 only when memory runs out. */
int confAddCondName_(ConfHandle *handle, const char *name);
/* 1 when name is registered with a nonzero value. */
int confCondValue_(ConfHandle *handle, const char *name);
/* The next stored line of the chosen branches, or NULL at the end. */
char *confWalkNext_(ConfHandle *handle, int *lineNo);

QZ_END_DECLS

#endif
