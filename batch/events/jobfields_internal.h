/* Field groups that the job submission and modification records share: asked hosts, file
 * transfers, extension pairs, and releasing them. */
#ifndef QZ_BATCH_EVENTS_JOBFIELDS_INTERNAL_H
#define QZ_BATCH_EVENTS_JOBFIELDS_INTERNAL_H

#include <initializer_list>
#include <span>

#include "batch/api/qzbutil.h"
#include "batch/api/submitrec.h"
#include "batch/events/evline_internal.h"

namespace evline
{

/* How a record reads its asked hosts and transfers. */
struct ListForm {
    const char *countTail;   /* error tail of the count */
    bool negativeIsNoMemory; /* a negative count is tried as an allocation (error 55) */
    bool indexedNames;       /* an asked host is named "askedHosts[i]" with its index */
};

int readAskedHosts(FieldReader &r, int *count, char ***hosts, const ListForm &form);
/* The transfers; each entry's options read by getLeadingInt when leadingOptions is set. */
int readTransfers(FieldReader &r, int *count, xFile **xf, const char *countTail,
                  const char *optionsTail, bool leadingOptions);
/* The pair count and the pairs, each added with valuePairList_set. */
int readPairs(FieldReader &r, valuePairList **list);

/* The names of a host list whose count was read: each quoted (the field named
 * "name[i]"), then expanded as the version calls for. On failure *count holds the names
 * stored. Without endTest a name missing at the end of the line is reported as unquoted. */
int readHostNames(FieldReader &r, int *count, char ***names, const char *name, bool endTest = true);
/* The user name of a line above 4.0; of an older line the name of uid, looked up (53 when
 * it has none, logged as the failure of who). */
int readUserName(FieldReader &r, char *buf, size_t size, int uid, const char *who,
                 size_t minLen = 0);

void addAskedHosts(EventLine &l, int count, char *const *hosts);
void addTransfers(EventLine &l, int count, const xFile *xf);

void freeTexts(std::span<char **const> texts);
void freeAskedHosts(int *count, char ***hosts);
void freeTransfers(int *count, xFile **xf);

} // namespace evline

#endif
