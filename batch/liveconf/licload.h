/* The configuration loader: a file read with its conditional blocks replayed line by line into
 * the model, every section built and every object entered in the item table. */
#ifndef QZ_BATCH_LIVECONF_LICLOAD_H
#define QZ_BATCH_LIVECONF_LICLOAD_H

#include "base/conf/condconf.h"
#include "base/port/api.h"
#include "batch/liveconf/licctx.h"
#include "batch/liveconf/licmodel.h"

QZ_BEGIN_DECLS

/* Reads a configuration file with the conditional reader and gives every line back its bytes
 * as the file holds them (tabs, carriage returns, trailing blanks), as the model must write
 * them back. NULL as qz_getconf, or when the file changed between the two reads. */
ConfHandle *LiC_readConfFile(const char *path);
/* Feeds a block (and those after it) to the line listener: 0 or the first non-zero result. */
int LiC_feedConfLines(int fileId, ConfHandle *conf, ConfBlock *block, int active);
int LiC_lineListenerFunc(int fileId, const char *line, unsigned active);
int LiC_isConditionTrue(ConfHandle *conf, char *condition);
void LiC_normalizeCondition(char *text);
void LiC_normalizeConfConditions(ConfHandle *conf);
int LiC_putSectionEntry(LiCLineListReg *reg, int kind, ListHead *rawLines);
LiCLineEntry *LiC_createSectionEntry(ListHead *rawLines, LiCLineListReg *reg);
LiCLineEntry *LiC_createItemEntry(char *text, int kind, LiCSection *section, ListHead *rawLines,
                                  int fileId);
LiCItem *LiC_createItemElementV(char *text, LiCLineEntry *entry, LiCSection *section,
                                char *nameBuf);
LiCItem *LiC_createItemElementH(char *text, LiCLineEntry *entry, LiCSection *section, char *nameBuf,
                                ListHead *rawLines);
char *LiC_putItemToTable(const char *name, const char *sectionName, LiCItem *item, int fileId);
/* Drops what the listener holds of an unfinished file. */
void LiC_loaderReset(void);

QZ_END_DECLS

#endif
