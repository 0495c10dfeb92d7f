/* The resource map of a cluster file: where the values of shared resources live, one entry per
 * map row or per host that gives a value, each a list of value@[hosts] instances. Every mapped
 * resource turns from a per-host resource into one given by location in the resource table of
 * the shared file. */
#ifndef QZ_CONF_RESMAP_H
#define QZ_CONF_RESMAP_H

#include <stdio.h>

#include "base/conf/clusterfile.h"
#include "base/conf/sections.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* A counted array of heap host names. */
typedef struct HostNameList {
    int count;
    char **names;
} HostNameList;

/* Columns of a map row {RESOURCENAME, LOCATION}. */
enum { RESMAP_NAME = 0, RESMAP_LOCATION = 1 };

/* The ResourceMap section: 0 when read, -1 when refused or a row ran out of memory. */
int doResourceMap(FILE *fp, const char *fileName, int *lineNo);
/* One map row (a two-column key table whose values it frees in every case): 0 when mapped,
 * 1 when refused (logged), -1 when memory ran out. */
int checkAndAddResourceMap(ConfKeyRow *row, const char *fileName, int *lineNo);
/* 0 when the location was read to its end (also when every instance in it was dropped), -1
 * when the row or the location was refused; instances stored before a -1 stay stored. */
int addResourceMap(const char *resName, const char *location, const char *fileName, int lineNo);
/* A new entry holding one instance, or NULL. */
ShareRes *addHostResource(const char *resName, int hostCount, char **hostNames, const char *value);
/* Appends an instance with copies of the texts; 0, or -1 for a count below 1, a NULL list or
 * no memory. */
int addHostInstance(ShareRes *entry, int hostCount, char **hostNames, const char *value);
/* The number of blank-separated words of text copied into a new array, or -1 when text is
 * NULL, holds no word, or memory runs out. */
int parseHostList(const char *text, const char *fileName, int lineNo, char ***hostNames);
/* Rewrites the first "[... all ~host ...]" of *location into the hosts of hostList not left
 * out; the number of hosts left, or -1. hostList's names and array are consumed. When
 * excluded is given it receives the left-out names (heap), else they are freed. */
int convertNegNotation_(char **location, HostNameList *hostList, char ***excluded,
                        int *excludedCount);
/* Maps the enabled built-in external resources that have a default location. */
void qz_addBuiltInExtResourceMap(void);

/* Frees the first n strings and the array. */
void freeStrArray_(char **array, int n);
/* Frees the values of the keys that have a column. */
void keyTableFreeMapped_(ConfKeyRow *table);
/* Frees every entry of the record's resource map and empties it. */
void freeShareRes_(ClusterConf *conf);

QZ_END_DECLS

#endif
