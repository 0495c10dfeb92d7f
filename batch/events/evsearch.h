/* The job event search: the events of given jobs, one at a time, across the event log files
 * of an open handle. */
#ifndef QZ_BATCH_EVENTS_EVSEARCH_H
#define QZ_BATCH_EVENTS_EVSEARCH_H

#include <stdint.h>
#include <stdio.h>

#include "base/port/api.h"
#include "batch/events/evfile.h"
#include "batch/events/jobidindex.h"

QZ_BEGIN_DECLS

/* The next event of one of the jobs (all jobs when numIds is 0), moving through the handle's
 * files; valid until the next call. NULL with qzberrno 47 after the last file, 54 for a file
 * that cannot be opened, 46 for a malformed job-event line (the next call goes on after it) or
 * the field reader's number. With an index (opened by openJobIdIndexCursor for the copy the
 * handle opened), the copies that hold none of the jobs are skipped. */
QZ_API logRec *qzbGetNextJobEvent(eventLogHandle *handle, int *lineNum, int numIds,
                                  const int64_t *ids, jobIdIndexCursor *index);
/* The same within one file; scrambled lines are read too. */
QZ_API logRec *qzbGetNextJobRecFromFile(FILE *fp, int *lineNum, int numIds, const int64_t *ids);
/* 1 when the fields of a line of the type concern one of the jobs (or cannot tell), else 0. */
int eventMatchesJobIds(const char *fields, int type, int numIds, const int64_t *ids);

QZ_END_DECLS

#endif
