/* The group sections of the user and host files ("usergroup", "hostgroup", "ComputeUnit"):
 * one group per line with its members, shares, CONDENSE flag, administrators and unit type. */
#ifndef QZ_BATCH_CONF_GROUPSECTION_H
#define QZ_BATCH_CONF_GROUPSECTION_H

#include "base/conf/condconf.h"
#include "base/port/api.h"
#include "batch/conf/readertables.h"

QZ_BEGIN_DECLS

/* Reads one section after its "Begin" line into table (userGroupTable or hostGroupTable; a
 * ComputeUnit section with READOPT_COMPUTE_UNIT). 1 when read to its end, 0 when refused or
 * when memory ran out (qzberrno 55). */
int do_Groups(groupConfEnt **table, ConfHandle *conf, const char *fileName, int *lineNo, int *count,
              int options);
/* Checks one GROUP_ADMIN entry and appends it to the group's adminList; 1 when stored (or, in
 * buffer mode, accepted). Refusals are logged (qzberrno 98) or, with toErrBuf, put into errBuf
 * (qzberrno 431). */
int addAdminMember(groupConfEnt *group, const char *entry, const char *fileName, int lineNo,
                   int toErrBuf, char *errBuf);
/* The name part of an entry (heap), or NULL when refused; cuts entry at "[" when its rights are
 * refused. */
char *checkAdminString(const char *groupName, char *entry, const char *fileName, int lineNo);
/* The group's USER_SHARES; 1, or 0 (qzberrno 55 or 98). */
int doUserGroupShares(groupConfEnt *group, const char *value, const char *fileName,
                      const int *lineNo, int options);
int doUserGroupSharesDefault(groupConfEnt *group, const char *value, const int *lineNo,
                             int options);

QZ_END_DECLS

#endif
