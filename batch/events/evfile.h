/* Reading event logs: the event log and its numbered copies opened for a time window and
 * read record by record, the record readers of any file of event lines or of one line in
 * memory, and skipping to the first record of the live file. */
#ifndef QZ_BATCH_EVENTS_EVFILE_H
#define QZ_BATCH_EVENTS_EVFILE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "base/port/api.h"
#include "batch/events/eventrec.h"

QZ_BEGIN_DECLS

#define EVENT_PATH_SIZE 256

typedef struct eventLogSpec {
    char eventDir[EVENT_PATH_SIZE];
    int64_t beginTime;
    int64_t endTime;
} eventLogSpec;

typedef struct eventLogHandle {
    FILE *fp;                           /* the open file */
    char openFileName[EVENT_PATH_SIZE]; /* its path */
    int curOpenFile;                    /* 0 for qzb.events, N for qzb.events.N */
    int lastOpenFile;                   /* the last file to read; -1: the open one */
} eventLogHandle;

/* Opens the oldest file of the window: a new handle, or NULL (qzberrno 55 or 54). */
QZ_API eventLogHandle *qzb_openelog(const eventLogSpec *spec, int *lineNum);
/* The next record of the window, read by qzb_geteventrec_decrypt, moving on to the next newer
 * file at the end of one; NULL with qzberrno 47 at the end of the last. Valid until the next
 * call of either. */
QZ_API logRec *qzb_getelogrec(eventLogHandle *handle, int *lineNum);
/* Closes the handle's file and clears fp; the handle stays valid (reading it gives 47). */
QZ_API void qzb_closeelog(eventLogHandle *handle);
/* Closes the handle's file and releases the handle. */
QZ_API void qzb_freeelog(eventLogHandle *handle);

/* The next record of any file of event lines, comment lines skipped; valid until the next
 * call. With lineCopy, the line (cut to copySize - 1 characters) is copied there. NULL with
 * qzberrno 47 at the end, 46, 45 or the field reader's number. The file stays open. */
QZ_API logRec *qzb_geteventrec(FILE *fp, int *lineNum, char *lineCopy, size_t copySize);
QZ_API logRec *qzb_geteventrec_nocopy(FILE *fp, int *lineNum);
/* The reader of the archive walk: as qzb_geteventrec_nocopy, with the phase times logged at the
 * end of the input when the timing level is set. */
QZ_API logRec *qzb_geteventrec_decrypt(FILE *fp, int *lineNum);
/* As qzb_geteventrec_nocopy; with lineCopy, *lineCopy (freed first) becomes a heap copy of the
 * record line; a bad header leaves "bad eventName", "bad eventVersion" or "bad
 * eventTimeStamp" as the error text. */
QZ_API logRec *qzb_geteventrecord(FILE *fp, int *lineNum, char **lineCopy);
QZ_API logRec *qzb_geteventrecord_nocopy(FILE *fp, int *lineNum);
/* One line into *rec: 0, or -1 with qzberrno set (a comment line gives 46). The record's texts
 * and arrays stay the reader's until its next call. */
QZ_API int qzb_geteventrecbyline(const char *line, logRec *rec);
/* The event time of the file's first readable record; the modification time of an empty file;
 * -1 for a missing file or one without a readable record. */
QZ_API int64_t qzb_getAcctFileTime(const char *path);
/* One JOB_NEW (or JOB_ACCEPT) line from memory; valid until the next call. */
QZ_API logRec *qzb_getnewjob_from_string(const char *line);
/* One line from memory into the caller's record: 0 or -1. */
QZ_API int qzb_readeventrecord(const char *line, logRec *rec);
/* Positions the live file at its first record, as its first line says; a file without the
 * offset line is logged at level with oldFormatText (caller, path) and read from its start. */
void skipToFirstEventRecord_(FILE *fp, const char *path, int *lineNum, const char *caller,
                             int level, const char *oldFormatText);
/* At the end of the open file: finds it again by its identity after a log switch renumbered
 * the files, and moves the handle's numbers (and the end of its window) with it; a reader of the
 * live file then goes on into the new live file. Where the open file was removed, reading goes
 * on with the oldest newer file still present, and newer files of the window removed unread
 * are logged with their count. The change of curOpenFile, 0 when nothing moved. The open file
 * stays where it was read. */
int followEventFileSwitch_(eventLogHandle *handle);
/* Closes the handle's file and opens the next newer one (qzb.events after copy 1), past its
 * header: 0, or -1 with qzberrno 54 (logged as the failure of caller). The next one is the file
 * noted as next when the open one was, wherever a switch since has moved it. While a switch has
 * moved the live file and not yet made the new one, -1 with qzberrno 47 and the handle as it
 * was. */
int openNextNewerEventFile_(eventLogHandle *handle, int *lineNum, const char *caller, int level,
                            const char *oldFormatText);
/* The same for the file of the given number (0: qzb.events). */
int openEventFileNumber_(eventLogHandle *handle, int number, int *lineNum, const char *caller,
                         int level, const char *oldFormatText);
/* The time on the "#<time>" first line of copy number of the handle's directory: 0, or -1. */
int eventCopyTime_(const eventLogHandle *handle, int number, int64_t *when);
/* How many numbered copies the handle's directory holds (qzb.events.1 to .N without a gap). */
int eventCopyCount_(const eventLogHandle *handle);
/* Moves the file to offset, adding the newlines passed to *lineNum. */
void countLineNum(FILE *fp, int64_t offset, int *lineNum);

QZ_END_DECLS

#endif
