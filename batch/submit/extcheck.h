/* Checkers of the external-scheduler option blocks of SLURM, PSET, RMS, X1 and CRAYLINUX:
 * each answers 1 (its block is there and valid), 0 (no block for it) or a negative code whose
 * text its message function gives. */
#ifndef QZ_BATCH_SUBMIT_EXTCHECK_H
#define QZ_BATCH_SUBMIT_EXTCHECK_H

#include <stddef.h>

#include "base/env/confenv.h"
#include "base/port/api.h"

#define EXTSCH_OPTION_DISABLE "EXTSCH_OPTION_DISABLE"

QZ_BEGIN_DECLS

typedef struct slurmExtSchedOpt {
    int nodesMin;
    int nodesMax;
    int mincpus;
    int mem;
    int tmp;
    char *constraint;
    char *nodelist;
    char *exclude;
    int contiguous;
} slurmExtSchedOpt;

typedef struct psetExtSchedOpt {
    int flags; /* 0x1: CELL_LIST given empty */
    int ptile;
    int cells;
    char *cellList;
} psetExtSchedOpt;

typedef struct craylinuxExtSchedOpt {
    char *options;
    int flags;
} craylinuxExtSchedOpt;

typedef struct rmsExtSchedOpt {
    int scheme;
    int ptileMode;
    int ptileValue;
    int baseGiven;
    char base[64];
    int railsMode;
    int railsValue;
} rmsExtSchedOpt;

/* 1 when the occurrence of a block key at offset at of text counts: it starts the text, or
 * only blanks stand between it and a ';' or the start. */
int extBlockCounts_(const char *text, size_t at);

/* The content of the first block of key, in a process-wide field; NULL when there is none. */
char *getExtSchedOptions(const char *text, const char *key);

int slurmSyntaxCheck(const char *text, slurmExtSchedOpt *out);
char *slurmErrMsg(int code);
void freeSlurmExtSchedOpt(slurmExtSchedOpt *opt);

int psetSyntaxCheck(const char *text, psetExtSchedOpt *out, ConfParamRow *params);
char *psetErrMsg(int code);

int rmsSyntaxCheck(const char *text, ConfParamRow *params);
int parseRmsOptions(const char *text, rmsExtSchedOpt *opt, ConfParamRow *params);
char *rmsErrMsg(void);

int x1SyntaxCheck(const char *text, int *mode, ConfParamRow *params);
char *x1ErrMsg(int code);

int craylinuxSyntaxCheck(const char *text, craylinuxExtSchedOpt *out, ConfParamRow *params);
char *craylinuxErrMsg(int code);

QZ_END_DECLS

#endif
