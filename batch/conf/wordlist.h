/* Member lists in their two forms: arrays of heap texts and word lists (one heap text of
 * blank-separated words), with splitting, joining, searching, adding and removing words. */
#ifndef QZ_BATCH_CONF_WORDLIST_H
#define QZ_BATCH_CONF_WORDLIST_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Frees each non-NULL text of the first count and the array itself (NULL does nothing). */
void releaseTextArray(char **array, int count);
/* The number of blank-separated words, with *array a heap array of heap copies (NULL when
 * there are none); 0 with qzberrno 55 when memory runs out. */
int splitWords(const char *text, char ***array);
/* Replaces *text with every non-NULL word followed by one blank (NULL for none); 1, or 0 with
 * qzberrno 55 and *text unchanged when memory runs out. */
int joinWords(char **text, char **words, int count);
/* Index of the first word equal to word (a list word cut at its first '+'; one leading '~'
 * dropped from both); mode 0 compares exactly, 1 as the same host. -1 when absent. */
int findWord(char **words, int count, const char *word, int mode);
/* Removes the word found by findWord and rebuilds the list; 0 for a NULL list or word, 1 when
 * done, 0 with qzberrno 55 (list unchanged) when memory runs out. */
int removeListWord(char **list, const char *word, int mode);
/* Appends the word when findWord does not find it; 0 for a NULL list address or word, 1 when
 * done, 0 with qzberrno 55 (list unchanged) when memory runs out. */
int addListWord(char **list, const char *word, int mode);
/* 1 when findWord (mode 0) finds the word in the list. */
int listHasWord(const char *list, const char *word);

QZ_END_DECLS

#endif
