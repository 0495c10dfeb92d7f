/* Host lists with "~" exclusions resolved to plain host lists, the tests the readers apply to
 * host lists ("allremote", "+N" preference levels, an "ms" unit), and the values of the host
 * section's "default" line. */
#ifndef QZ_BATCH_CONF_NEGHOSTS_H
#define QZ_BATCH_CONF_NEGHOSTS_H

#include "base/conf/clusterfile.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* One host of a list being resolved: the name and, when the word carried "+N", the level. */
typedef struct hostCell {
    char *name;
    char *level;
} hostCell;

/* Cells with their count, room and the bytes their texts take (each text plus one). */
typedef struct hostCellList {
    hostCell *cells;
    int count;
    int capacity;
    int sizeSum;
} hostCellList;

/* Resolves a host list: *out gets the heap list of the hosts that remain. mode 1 lets words
 * carry "+N" (a queue's HOSTS). Unknown exclusions are dropped from *callerCopy (may be NULL).
 * The number of hosts removed, or -1 (no memory, or a pattern that cannot be converted), -2
 * (syntax) or -3 (no host remains); *out is set only on success. */
int resolveBatchNegHosts(const char *list, char **out, int mode, char **callerCopy);
/* One cell; the bytes its text takes, or 0 with qzerrno 23 when memory runs out. */
int fillCell(hostCell *cell, const char *name, const char *level);
/* Appends a cell per batch host (or, with none, per cluster host); 1, or 0 when memory runs
 * out. */
int fillAllHostCells(hostCellList *list, const char *level);
void freeHostCells(hostCellList *list);

/* The readers' copy of the cluster configuration: conf copied by value. */
ClusterConf *setReaderClusterConf(const ClusterConf *conf);

int hasAllRemoteWord(const char *list);
int groupsHaveAllRemote(const char *list);
int listHasAllRemote(const char *list, int kind);
/* Cuts "+digits" off a name: 1 (also without '+'), 0 when a non-digit follows the '+'. */
int stripPlusLevel(char *name);
/* Cuts an "ms" unit off a value: 1 (milliseconds), 2 without "ms" (seconds), -1 for NULL. */
int stripMsSuffix(char *value);

/* Values of the host section's "default" line. */
void resetHostDefaults(void);
void setDefaultHostJobLimit(int value);
int getDefaultHostJobLimit(void);
int hostDefaultsSet(void);
void setDefaultHostExitRate(float value);
float getDefaultHostExitRate(void);

int getNumUserGroups(void);

QZ_END_DECLS

#endif
