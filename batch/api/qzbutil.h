/* Small services shared by the batch codecs, queries and the other batch libraries: hash
 * wrappers, the sorted int list, limits, name lists, job ids, path and text helpers,
 * value-pair lists and a few socket and record helpers. */
#ifndef QZ_BATCH_API_QZBUTIL_H
#define QZ_BATCH_API_QZBUTIL_H

#include <stdint.h>

#include "base/port/sockcompat.h"
#include "base/wire/xdrmisc.h"
#include "base/wire/xdrtext.h"
#include "base/rexec/xdrusage.h"
#include "base/port/api.h"
#include "base/runtime/hash.h"

QZ_BEGIN_DECLS

/* Job number in bits 0 to 31, array index in bits 32 to 62; -1 means all (index 0). */
typedef int64_t jobId64;

/* Hash wrappers: keys by text or by a 64-bit id written in decimal. Adds return the entry
 * only when it is new; removes clear the data pointer first (1 found, 0 not). */
void qzbHashInit(HashTable *table);
HashEntry *qzbHashAddId(HashTable *table, int64_t id);
int qzbHashRemoveId(HashTable *table, int64_t id);
HashEntry *qzbHashGetId(HashTable *table, int64_t id);
HashEntry *qzbHashAddStr(HashTable *table, const char *key);
int qzbHashRemoveStr(HashTable *table, const char *key);
HashEntry *qzbHashGetStr(HashTable *table, const char *key);

/* Circular list of unique ints; the head's value is the order flag (non-zero ascending). */
typedef struct intList {
    int value;
    struct intList *next;
    struct intList *prev;
} intList;

intList *intList_new(int ascending);
/* 0 (also when the value is already there), or -1 when out of memory. */
int intList_insert(intList *head, int value);
/* The node after node (the head starts the walk) and its value; NULL back at the head. */
intList *intList_next(intList *head, intList *node, int *value);
void intList_free(intList *head);
/* 0 with the value, -1 for an empty list. */
int intList_min(intList *head, int *value);
int intList_max(intList *head, int *value);
int intList_count(intList *head);

/* The 12 resource limits of a submission: the size limits (1 to 5 and 8) in KB or MB. */
void scaleLimitsKB(int *limits, int toMB);
/* 1 when every positive size limit can be multiplied by 1024 within 31 bits. */
int limitsFitIn2G(const int *limits);

/* Names with their repeat counts ("N*name" groups). Each function that returns one keeps it
 * in its own static record, rebuilt by its next call. */
typedef struct nameCountList {
    int count;
    char **names;
    int *counts;
} nameCountList;

/* Forms of qzb_printNameList and qzb_parseShortStr. */
#define NAMELIST_FORM_STAR 1 /* "N*name" */
#define NAMELIST_FORM_PAIR 4 /* "name N" */

/* "N*name" gives name and N, a text without "*" itself and 1; the name lives in a static
 * buffer until the next call; NULL for NULL arguments. */
QZ_API char *qzb_splitName(const char *text, int *count);
QZ_API nameCountList *qzb_compressStrList(char **texts, int count);
QZ_API nameCountList *qzb_compressStrList2(char **texts, int count);
/* The list as text in a buffer freed by the next call. */
QZ_API char *qzb_printNameList(const nameCountList *list, int form);
QZ_API nameCountList *qzb_parseLongStr(const char *text);
QZ_API nameCountList *qzb_parseShortStr(const char *text, int form);

/* Job ids. */
#define QZB_JOBID_STR_SIZE 32
void splitJobId64(jobId64 id, int *number, int *index);
void joinJobId64(jobId64 *jobId, int number, int index);
/* "%d" or "%d[%d]" into buf (QZB_JOBID_STR_SIZE bytes), or into a static buffer. */
QZ_API char *qzb_jobIdStrBuf(jobId64 id, char *buf);
QZ_API char *qzb_jobIdStr(jobId64 id);
/* The whole 64-bit value in decimal, in a static buffer. */
QZ_API char *qzb_jobId64Str(jobId64 id);

/* Paths and names. */
char *unixPathPart_(char *text);
char *winPathPart_(char *text);
int checkWildcardPath_(const char *text);
int isValidJobGroupPath(const char *text);
int toNqsName_(const char *text, char *buf, int size);
int isNqsName_(const char *text);
/* A heap text: the official name (with "@cluster" kept), or NULL; qzberrno 55 on memory. */
char *generateHostOfficialName(const char *name);

/* Text helpers. */
void trimBlanks(char *text);
typedef struct keyValueEnt {
    char *key;
    char *value;
} keyValueEnt;
int appendKeyValue_(keyValueEnt **array, int *count, const char *key, const char *value);
char *strdupMin256(char *old, const char *text);
int parsePercentInt(const char *text, int upper, int lower);
int countTokens_(const char *text);
int appendFmtStr(char **text, const char *fmt, ...) QZ_PRINTF(2, 3);
int parseOptionsValue_(const char *text);
/* The batch protocol's marker of an infinite or undefined int. */
#define INFINIT_INT ((int)0x80000001)
int atoiOrInfinite(const char *text);
int floatEqual(float a, float b);
/* 1 when the texts are equal in any letter case (ASCII); NULL equals nothing. */
int strEqualNoCase_(const char *a, const char *b);

/* Extension pairs {id, text} of the submission and job records; every value a heap copy. */
typedef struct valuePairList {
    int count;
    int *ids;
    char **values;
} valuePairList;

/* Replaces the id's value or appends the pair (creating the list): 0, or -1 on memory. */
int valuePairList_set(valuePairList **owner, int id, const char *value);
const char *valuePairList_get(const valuePairList *list, int id);
void valuePairList_free(valuePairList **owner);
valuePairList *valuePairList_copy(const valuePairList *list);
int xdrsize_valuePairList(const valuePairList *list);

/* Other helpers. */
void copyJRusage(jRusage *target, const jRusage *source);
/* Length word and bytes: 0, or -1 with qzberrno 54. */
int writeCountedString_(QZ_SOCKET s, const countedBytes *text);
/* A connected stream socket, or -1 (QZ_INVALID_SOCKET) with qzerrno 46, 7 or 70. */
QZ_SOCKET tcpConnect_(const char *host, int port);

typedef struct paramEntry {
    char *key;
    char *value;
    char *extra;
} paramEntry;
typedef struct paramList {
    int count;
    paramEntry *entries;
} paramList;
/* 1, or 0 when a copy fails (the target is then released). */
int makePKVPList_(PKVPList *target, const paramList *params);

int ptrToInt(const void *value);

QZ_END_DECLS

#endif
