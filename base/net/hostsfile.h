/* The hosts file of the configuration directory, and host-name ranges such as node[1-16] or
 * rack[a-d] that stand for several hosts. */
#ifndef QZ_COMM_HOSTSFILE_H
#define QZ_COMM_HOSTSFILE_H

#include <stddef.h>

#include "base/port/api.h"

struct addrinfo;
struct sockaddr;

QZ_BEGIN_DECLS

/* Loads the file into the host-name cache's forward table, once. */
void makeNameCacheFromQZMHostFile(void);
/* Every line that names the host, best line first (caller frees with freeAddrList); NULL when
 * none. */
struct addrinfo *getAiFromQZMHostFileByName(const char *name);
/* 0 and the official name of the first line holding the address in buf; -1 when none. */
int getNiFromQZMHostFileBySockaddr(const struct sockaddr *addr, char *buf, int size);

/* 1 when the text is a well-formed host-name range, else 0. */
int checkRangeSyntax(const char *text);
/* One range value, trimmed in place: 0 numeric, 1 one letter, -1 anything else. */
int chkRangeField(char *text);
/* The name after the one in buf (the first for an empty buf), written into buf of size bytes;
 * NULL when there is none or it does not fit. A text that is no range stands for itself. */
char *nextAlphaNumericRange(char *buf, int size, const char *range);
/* 1 when the name is one the range stands for, else 0. */
int isNameInRange_(const char *name, const char *range);
/* How many names a field stands for, at most: 1 for a text that is no range. */
long long rangeNameCount_(const char *range);
/* The most names one field of a hosts file may stand for: more than any cluster has. */
#define HOST_RANGE_MAX_NAMES 100000
/* 1, with a message naming the file and line, when a field stands for more names than that. */
int rangeTooLarge_(const char *range, const char *file, int line);

/* Next token of *cursor after any leading delimiters, in static storage; NULL when none is
 * left or the token is longer than that storage. */
char *nextToken_(char **cursor, const char *delims);
/* The same step into the caller's buffer of size bytes, for callers that may run at once. */
char *nextRangeToken_(char **cursor, const char *delims, char *buf, size_t size);
/* Appends text to buf of size bytes: 0, or -1 when it does not fit (buf then cut at size - 1),
 * when buf already holds more than size characters, or when text is NULL. */
int appendBounded_(char *buf, int size, const char *text);
/* 1 when c occurs in set, else 0. */
int charInSet_(int c, const char *set);

QZ_END_DECLS

#endif
