/* The bracket check of a queue's FAIRSHARE value and the cut to its share list, which the queue
 * reader shares with live reconfiguration. */
#ifndef QZ_BATCH_CONF_LIVECONFSHARES_H
#define QZ_BATCH_CONF_LIVECONFSHARES_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* text begins with the word USER_SHARES. 1 when the brackets after it form one list of
 * bracketed shares, else 0. Without errBuf *code says why: 1 accepted, -1 no "[" first, -2 text
 * after the list, -3 text between brackets outside a share, -4 the list never closed; with
 * errBuf the reason is appended to it instead. A NULL text passes without a code. */
int LiC_checkQueueFairShare(const char *text, char *errBuf, int *code);
/* Blanks *text up to its first "[" and its last "]" and trims it, leaving the share list: 1.
 * Without either bracket the text is freed, *text set to NULL and 0 returned. */
int LiC_stripUserShares(char **text);

QZ_END_DECLS

#endif
