/* Resource requirements cut into their sections (select, order, rusage, filter, span, same,
 * cu) and several requirements of one submission combined section by section. */
#ifndef QZ_BATCH_SUBMIT_RESSECT_H
#define QZ_BATCH_SUBMIT_RESSECT_H

#include "base/port/api.h"

/* Section indexes, in keyword order. */
enum {
    RES_SECT_SELECT = 0,
    RES_SECT_ORDER = 1,
    RES_SECT_RUSAGE = 2,
    RES_SECT_FILTER = 3,
    RES_SECT_SPAN = 4,
    RES_SECT_SAME = 5,
    RES_SECT_CU = 6,
    RES_SECT_COUNT = 7
};

QZ_BEGIN_DECLS

/* The requirements of one parse combined so far: heap texts (or NULL), whether each came from
 * one requirement only (-1 at the start), and how many requirements named each section. */
typedef struct sectionAcc {
    char *texts[RES_SECT_COUNT];
    int single[RES_SECT_COUNT];
    int counts[RES_SECT_COUNT];
} sectionAcc;

/* A fresh accumulator; a new parse also starts a new list of usage alternatives. */
void initSectionAcc_(sectionAcc *acc);
void freeSectionAcc_(sectionAcc *acc);

/* The seven section texts of text (pointing into a work buffer valid until the next split; a
 * section given empty is a single blank), each named section counted. 0, -1 for a NULL text or
 * a malformed section, -5 out of memory. */
int splitSections(const char *text, char **sections, int *counts);
/* Adds one requirement to the accumulator's texts, flags and counters: 0, or -1 (or the
 * split's result) with qzberrno 35, 55 or 95. */
int sortBySections(const char *text, char **texts, int *single, int *counts);
/* Multiplies the list of usage alternatives out over the "||" alternatives of text (which is
 * cut in place): 0, or -1 with the list unchanged. */
int combineRusageAlternatives(char *text, char ***alternatives, int *count);
/* " keyword[text]" for each section with a text or a count: a new heap text, or NULL with
 * qzberrno 55. */
char *mergeSections(char **texts, const int *counts);

int hasCompoundResReq(const char *text);
int hasMultiPhaseRusage(const char *text);
/* 1 when the combination is allowed; else the reason goes to *msgBuf (OPT_WORD_MSG_SIZE
 * bytes) or to stderr, and 0. */
int checkMultiResReq(int multiple, int compound, int multiPhase, char **msgBuf);
int isAllBlank(const char *text);

QZ_END_DECLS

#endif
