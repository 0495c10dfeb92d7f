/* The job-id index of the event log's numbered copies: one row per copy, oldest first, listing
 * the job numbers its job events name, so that a job search can skip copies without them. */
#ifndef QZ_BATCH_EVENTS_JOBIDINDEX_H
#define QZ_BATCH_EVENTS_JOBIDINDEX_H

#include <stdint.h>
#include <stdio.h>

#include "base/port/api.h"
#include "batch/api/qzbutil.h"
#include "batch/events/evfile.h"

QZ_BEGIN_DECLS

#define JOBID_INDEX_MAGIC "#QZM_JOBID_INDEX_FILE"
#define JOBID_INDEX_VERSION "8.3"
#define JOBID_INDEX_VERSION_SIZE 16

/* Reading state of an open index: row k of rowTotal rows stands for copy rowTotal - k + 1. */
typedef struct jobIdIndexCursor {
    FILE *file;       /* positioned at the next unread row; NULL once closed */
    int rowTotal;     /* rows of the index */
    int rowsCounted;  /* rows counted so far; one more before each row read */
    int64_t fileTime; /* time stamp of the row last read */
    int64_t minJobId; /* smallest and largest job number of the row last read */
    int64_t maxJobId;
    int count; /* job numbers of the row last read */
    int *ids;  /* those numbers, descending; the cursor's */
} jobIdIndexCursor;
/* The name the job search knows the cursor by. */
typedef jobIdIndexCursor jobIdIndex;

/* Brings the index at path up to date for copies prefix.1 (newest) to prefix.numArchives:
 * one row appended after one log switch, else rebuilt. The new index is written beside the old
 * one and renamed over it, under the lock file "<path>.lock". A file that is no index is moved
 * to "<path>.bad". 0, or -1 with qzberrno 54, 55 or 149. */
QZ_API int updateJobIdIndexFile(const char *path, const char *prefix, int numArchives);
/* Adds the job numbers of the file's job events to list; *fileTime is the number on its
 * "#<time>" first line (0 for a file without one). 0 when the whole file was read, else -1. */
int getJobIdIndexFromEventFile(const char *path, intList *list, int64_t *fileTime);
/* The job number that the fields of an event line of the type name, or 0. */
int getJobIdFromEventLine(const char *body, int type);
/* Appends the row of one copy: 0, or -1 with qzberrno 54. */
int writeJobIdIndexRow(FILE *fp, intList *list, uint64_t fileTime);
/* Reads rows until one holds a wanted job number: that row's copy number (> 0); 0 when every
 * row was read (the cursor's file then closed); -1 with qzberrno 54 (a malformed row), 55, or
 * 35 for a cursor without a file. */
QZ_API int findNextIndexedEventFile(jobIdIndexCursor *cursor, int numIds, const int64_t *ids);

/* Opens the index at path for a search over the handle, whose open copy and those older than
 * it are read without the index: the next row read is that of the copy after it. Without a
 * handle every row is read. 0, or -1 with qzberrno 54 (it cannot be opened, or a row passed
 * over is malformed), 55, or 149 (not an index, or one that does not describe the handle's
 * copies: not updated since the last switch). */
QZ_API int openJobIdIndexCursor(const char *path, const eventLogHandle *handle,
                                jobIdIndexCursor *cursor);
/* Closes the file, frees the ids and clears the cursor. */
QZ_API void closeJobIdIndexCursor(jobIdIndexCursor *cursor);

/* How long an update waits for the lock, in milliseconds (default 60 s). */
void setJobIdIndexLockWait_(int ms);

QZ_END_DECLS

#endif
