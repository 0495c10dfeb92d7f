/* Members of user groups, host groups and compute units: each word checked against the user
 * database, operating-system groups, batch hosts and the cluster, then appended; operating-
 * system groups turned into user groups; whole member values with "all", "*" and "allremote";
 * pattern members compiled; and the member text of a compute unit. */
#ifndef QZ_BATCH_CONF_GROUPMEMBER_H
#define QZ_BATCH_CONF_GROUPMEMBER_H

#include "base/port/api.h"
#include "batch/conf/readertables.h"

QZ_BEGIN_DECLS

struct group;

/* 1 when the word was appended to the group's memberList; 0 when refused (qzberrno 98, or no
 * error for a silent refusal) or when memory ran out (qzberrno 55). A refused host word is also
 * taken out of *memberTextRef (may be NULL). */
int addMember(groupConfEnt *group, const char *word, int groupKind, const char *fileName,
              int lineNo, const char *sectionText, int options, int allMatches,
              char **memberTextRef);
/* A user group made of the known users of an operating-system group; NULL when none is known
 * (the table is left as it was), the table is full, or memory ran out (qzberrno 55). */
groupConfEnt *addUnixGrp(const struct group *osGroup, const char *writtenName, const char *fileName,
                         int lineNo, const char *sectionText, int insertBeforeLast);
/* A whole GROUP_MEMBER value; 0, or -1 when memory ran out. */
int addAllMembers(groupConfEnt *group, const char *memberValue, const char *fileName,
                  const int *lineNo, int groupKind, int options, int allRemoteOnly,
                  int negationResult);
/* Compiled included and excluded ("~") pattern members (NULL when none or refused); 0, or -1
 * when memory ran out. */
int handleRegMember(const char *memberValue, char **includeOut, char **excludeOut);
/* The member text of a compute unit: plain words, and "~" words naming host groups or static
 * batch server hosts. 0. */
int buildCUMemberText(groupConfEnt *group, const char *memberValue);

QZ_END_DECLS

#ifdef __cplusplus
class MemberRun;
/* While it lives, addMember keeps what it knows of this group and member text between the words
 * of one member value: a value of n words then costs about n, not n * n. Scopes nest. */
class MemberRunScope
{
  public:
    MemberRunScope(groupConfEnt *group, int groupKind, char **memberTextRef);
    ~MemberRunScope();
    MemberRunScope(const MemberRunScope &) = delete;
    MemberRunScope &operator=(const MemberRunScope &) = delete;

  private:
    MemberRun *run_;
    MemberRun *saved_;
};

#include <string>
#include <vector>
/* For a group whose member value is being added (a MemberRunScope serves it): 1 for name being
 * one of its member words, else 2 for a remote host name in a host group open to every remote
 * host, else 0; and in *groupWords the member words that name groups of the kind; -1 when no
 * run serves the group. */
int memberRunLookup(const groupConfEnt *group, int groupKind, const char *name,
                    std::vector<std::string> *groupWords);
#endif

#endif
