/* General utilities: number validation, strings, request numbering, options, environment,
 * shell words, cluster facts, IPv6 texts and the bit set. */
#ifndef QZ_RUNTIME_UTIL_H
#define QZ_RUNTIME_UTIL_H

#include <stddef.h>
#include <stdint.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Validators and bounded conversions. */
int isAllDigits_(const char *text);
int isDecimalString_(const char *text);
int isIntString_(const char *text);
int isFloatString_(const char *text);
int64_t atoi64Checked_(const char *text);
int parseIntBounded_(const char *text, int upper, int lower);
float parseFloatBounded_(const char *text, float upper, float lower);
void parseShortRange_(const char *text, short *low, short *high);
int parseIntPair_(char **cursor, int *first, int *second);

/* Strings and memory. */
char *putstr_(const char *text);
void *myrealloc(void *ptr, size_t size);
void *callocOrNull_(size_t count, size_t size);
char *strncpyTerminated_(char *dst, const char *src, size_t n);
int strcatBounded_(char *buf, size_t size, const char *text);
char *strToLowerInPlace_(char *text);
char *dirPartOf_(const char *path);
int isNotNo_(const char *value);

/* Request numbering. */
int nextReqSeqNo_(void);
int stampReqSeq_(uint32_t *word);

/* Options and environment. */
extern int optWordIndex_;
extern char *optWordArg_;
/* A message buffer given to getOptWord_ must hold this many bytes; the program name and the
 * option in a message are cut so that it fits. */
#define OPT_WORD_MSG_SIZE 256
char *getOptWord_(int argc, char **argv, const char *optString, char **msgBuf);
char *nextColonToken_(char **cursor);
int setEnvVar_(const char *name, const char *value);
int putEnvCopy_(const char *text);
/* Prints the version banner for "-V" and returns 1 (the caller's main ends itself), else 0. */
int handleVersionOption_(int argc, char **argv);
char *fixDisplayEnv_(char *entry);

/* Words and tokens. */
char *nextShellWord_(char *text, int *len);
int replaceShellWord_(const char *text, const char *replacement, char *dst, size_t dstSize);
int parseString2Tokens(const char *text, int extra, char ***words, int *count);

/* IPv6 text forms. */
int isIPv6Text_(const char *text);
int isV4MappedText_(char *text);
char *expandIPv6Text_(const char *text);

/* Growable bit set. */
typedef struct BitSet {
    uint32_t *words;
    int nWords;
} BitSet;

BitSet *bitSetCreate_(int nBits);
void bitSetDestroy_(BitSet *set);
int bitSetTest_(const BitSet *set, int bit);
int bitSetSet_(BitSet *set, int bit);
void bitSetClear_(BitSet *set, int bit);
void bitSetClearAll_(BitSet *set);

/* Small shims. */
long getClockTicks_(void);
int zeroStub_(void);

QZ_END_DECLS

#endif
