/* The front of the external-scheduler option check: the feature switch, brackets, enclosing
 * quotes, then every integration's checker; and the -ext option taken out of a command line. */
#ifndef QZ_BATCH_SUBMIT_EXTFRONT_H
#define QZ_BATCH_SUBMIT_EXTFRONT_H

#include "base/port/api.h"

/* The longest option text that is checked. */
#define EXTSCHED_TEXT_MAX 10240

QZ_BEGIN_DECLS

/* 1 when the text passes, 0 with the reason in extSyntaxErrMsg. The text loses its enclosing
 * double quotes in place. */
int extSyntaxChk(char *text);
char *extSyntaxErrMsg(void);
void removeQuotes(char *text);
int chkBrackets(const char *text, char open, char close);
/* Takes the -ext/-extsched option out of the words of a command line (the last word, the
 * command, is never looked at) into *optText: 0, or -1 when it is refused. The text found
 * stays valid until the next call. */
int extOptHandle(int *argc, char **argv, char **optText);

QZ_END_DECLS

#endif
