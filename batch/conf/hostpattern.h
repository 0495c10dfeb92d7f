/* Host-name patterns in member lists ("node*", "node[1-64]", "node[5]", "node[1,5,10-20]"):
 * their conversion into one extended regular expression and the matching of host names
 * through hooks of the embedding program. */
#ifndef QZ_BATCH_CONF_HOSTPATTERN_H
#define QZ_BATCH_CONF_HOSTPATTERN_H

#include <stdint.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

struct groupConfEnt;

/* Compiles an expression into one heap block the caller frees with free(); NULL when the text
 * cannot be compiled. */
typedef char *(*regExpCompileFn)(const char *text);
/* 1 when the name matches the compiled form, 0 or less when not. */
typedef int (*regExpMatchFn)(const char *compiled, const char *name);
/* Fills the empty member list of a host group defined by patterns. */
typedef void (*regExpGroupFn)(struct groupConfEnt *group, int64_t arg);

/* The hooks; NULL until the program sets them. */
extern regExpCompileFn regExpCompileHook;
extern regExpMatchFn regExpMatchHook;
extern regExpGroupFn regExpGroupHook;

regExpCompileFn setRegExpCompileHook(regExpCompileFn fn);
regExpMatchFn setRegExpMatchHook(regExpMatchFn fn);
regExpGroupFn setRegExpGroupHook(regExpGroupFn fn);

/* 1 when the name holds '*', or '[' with a ']' after it. */
int isRegExpName(const char *name);
/* 1 when a blank-separated word of the list is exactly "*". */
int hasStarWord(const char *list);
/* The compiled expression of a list of host names and patterns: a heap "" when a word is "*";
 * NULL with qzberrno 249 for a malformed pattern or a refused expression, 55 when memory runs
 * out; NULL with qzberrno unchanged without a compile hook. */
char *convertToRegExp(const char *list);
/* convertToRegExp of a non-empty text, else NULL. */
char *getCU_regExp(const char *text);
/* The match hook's answer; 0 for a NULL or empty argument or without a match hook. */
int matchRegExp(const char *compiled, const char *name);
/* One word per item of the bracket's comma list, each after a blank: "h[1,3-5]x" gives
 * " h[1]x h[3-5]x". A heap text, NULL when the word has no bracket (or memory runs out). The
 * count of items is the caller's estimate and is not trusted for sizes. */
char *expandBracketList(const char *word, int count);
char *expandCU_bracketList(const char *word, int count);
/* Appends piece to a heap text (made when NULL); on failure logs with caller's name, sets
 * qzberrno 55 and returns text unchanged. */
char *mycat(char *text, const char *piece, const char *caller);

/* The expression of a bracket "[n]" or "[a-b]" (from '[' through ']'), a heap text; NULL when
 * it is no number or numeric range (or memory runs out: qzberrno 55). */
char *bracketToRegExp(const char *bracket, int len);
/* An alternation that matches exactly the decimal numbers a to b (0 <= a < b < 10^9), a heap
 * text; NULL when memory runs out. */
char *numRangeToRegExp(int a, int b);

/* Hooks served by the standard library's extended regular expressions. useStdRegExpHooks sets
 * the compile and match hooks to them. */
char *stdRegExpCompile(const char *text);
int stdRegExpMatch(const char *compiled, const char *name);
void useStdRegExpHooks(void);

QZ_END_DECLS

#endif
