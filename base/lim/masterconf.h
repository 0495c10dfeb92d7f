/* The configuration taken from the master (the settings this host leaves unset, asked of the
 * LIM) and the listing of the parameter tables as name and value lists. */
#ifndef QZ_CONF_MASTERCONF_H
#define QZ_CONF_MASTERCONF_H

#include "base/wire/xdrtext.h"
#include "base/env/confenv.h"
#include "base/port/api.h"
#include "base/runtime/hash.h"

QZ_BEGIN_DECLS

/* Opens the "lim" log that the master fetch writes to. */
void openLimConfLog_(void);
/* Fills the still unset rows of both tables from the master's configuration; path is not
 * consulted. 0, or -1 with qzerrno (unchanged when the master and this host disagree on the
 * orchestrator). */
int readlimconfenv(ConfParamRow *tableA, ConfParamRow *tableB, const char *path);

/* Snapshot of every set row of table, then of baseConfParams; the entries borrow the rows'
 * texts, so only list->entries is freed. The privileged table is never listed. 0 or -1. */
int collect_conf_params(PKVPList *list, ConfParamRow *table);
/* Indexes the entries by name (the first of a name wins); 0 or -1. */
int hashConfParams_(PKVPList *list, HashTable *table);
/* Unlinks the named entries from the index (none while honourEnable is set and the index says
 * QZM_ENABLE_AVU=N); 0 or -1. */
int dropConfParams_(char **names, HashTable *table, int honourEnable);
/* Prints the named entries, or all, as "\t%s = %s\n" on the standard output; 0 or -1. */
int printConfParams_(HashTable *table, char **names);
/* The entries sorted by name in an array the caller frees; NULL with qzerrno. */
PKVP **sortedConfParams_(HashTable *table, int *count);
int comparePKVPByName_(PKVP **a, PKVP **b);
void printPKVPArray_(PKVP **entries, int count);
/* Frees every text of a decoded list and its entries; the count becomes 0. */
void freePKVPList_(PKVPList *list);

/* Milliseconds between attempts of the master fetch (10000; tests shorten it). */
void setMasterConfRetryDelay_(int ms);

QZ_END_DECLS

#endif
