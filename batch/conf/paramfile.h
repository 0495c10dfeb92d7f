/* The batch parameter file (qzb.params): its Parameters sections read into the parameter
 * record, and the checks its keys share (spool and existing directories, pre-execution exit
 * values, priority mapping). */
#ifndef QZ_BATCH_CONF_PARAMFILE_H
#define QZ_BATCH_CONF_PARAMFILE_H

#include "base/conf/condconf.h"
#include "base/port/api.h"
#include "batch/api/paramrec.h"

QZ_BEGIN_DECLS

/* The parameters of the file, or NULL with qzberrno 97. The record belongs to the reader and
 * stays valid until the next call, which frees it. */
parameterInfo *qzb_readparam(ConfHandle *conf);
/* One Parameters section into the record of the last qzb_readparam: 1 when read and applied,
 * 0 when ignored or stopped (qzberrno 55: no memory). */
int do_Param(ConfHandle *conf, const char *fileName, int *lineNo);

/* The record of the last qzb_readparam, NULL before the first. */
parameterInfo *lastParamInfo(void);
/* Frees the record of the last read (tests). */
void paramInfoReset_(void);

/* Every field to the file reader's default; NULL is ignored. */
void initParamInfo(parameterInfo *param);
/* Frees every text field and clears it; NULL is ignored. */
void freeParamInfo(parameterInfo *param);

void warnObsoleteParam(const char *routine, const char *fileName, int lineNo, const char *key);
/* 0 when the value has the form of a spool directory (leading white space removed in place
 * when there is no '|'), -1 when not. */
int checkSpoolDir(char *value);
/* 1 when the value passes checkSpoolDir and names an existing directory (one trailing
 * separator removed in place), else 0. */
int checkDirExists(char *value);
/* Every value is accepted: 0. */
int checkPriorityMapping(const char *value);
/* The pre-execution exit values of the value checked and stored in the record; 1, or 0 when
 * the check failed (qzberrno 55: no memory). */
int readPreexecExitValues(parameterInfo *param, const char *value, const char *fileName,
                          int lineNo);

/* QZB_CLEAN_PDONE_TIMEOUT of the last read: multiples of CLEAN_PERIOD, 0 when not set. */
extern int qzbCleanPdoneTimeout;

QZ_END_DECLS

#endif
