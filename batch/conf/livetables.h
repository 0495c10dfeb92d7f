/* Look-ups in the results of the configuration readers, and the updates that live
 * reconfiguration applies to them in place: a new host, a new or revived user group, host-group
 * member lists, a queue's administrators. Valid until the next read of the same file. */
#ifndef QZ_BATCH_CONF_LIVETABLES_H
#define QZ_BATCH_CONF_LIVETABLES_H

#include "base/port/api.h"
#include "batch/conf/readertables.h"
#include "batch/conf/readerwork.h"

QZ_BEGIN_DECLS

/* A host group's name and a member list. */
typedef struct groupMembersPair {
    const char *name;
    char *members;
} groupMembersPair;

/* Exact names; NULL for a NULL name or none found. The user-group look-ups take the last entry
 * of the name; getUserGroupEnt skips a removed group. */
groupConfEnt *getUserGroupEnt(const char *name);
groupConfEnt *getUserGroupEntAny(const char *name);
groupConfEnt *getHostGroupEnt(const char *name);
hostPartEntry *getHostPartEnt(const char *name);

/* Adds a host the cluster knows to the host result: 0 added, 1 already there or refused, 0 for
 * an unknown host, -1 with qzberrno 55. */
int LiC_updateNewHost(const char *hostName);
/* Adds a user group to the user result, or revives a removed one; NULL on failure. */
groupConfEnt *LiC_addGroupInfoEnt(const char *groupName);
/* The queue result's queue of that name takes over text as its administrators (its old text is
 * freed); nothing happens for an unknown queue (text is then freed). */
void setQueueAdmList(const char *queueName, char *text);
/* Overwrites the working-table entry of the record's name with the record, which the table then
 * owns (the old entry's members are freed); 0. */
int replaceUserGroup(const groupConfEnt *record);
int replaceHostPartition(const hostPartEntry *record);
/* The working host groups take the member lists of the result's host groups (shared; the
 * result owns them): 1. */
int refreshHostGroupMembers(const hostConf *result);
/* Every working host group of the name points at the pair's list: 1. */
int setHostGroupMembers(const groupMembersPair *pair);
/* setHostGroupMembers, and the result's host group of the name takes over the list (its old
 * list freed): 1. */
int updateHostGroupMembers(const groupMembersPair *pair);
void freeUserConfIfOther(userConf *conf);
void resetUserConf(userConf **conf);

int anyCondensedHostGroup(void);
/* SCHED_METRIC_SAMPLE_PERIOD of the last parameter file (its default without one). */
int getSchedMetricSamplePeriod(void);

QZ_END_DECLS

#endif
