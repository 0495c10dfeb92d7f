/* The file operations of the event-log writer and readers that differ between platforms. */
#ifndef QZ_BATCH_EVENTS_EVPLAT_H
#define QZ_BATCH_EVENTS_EVPLAT_H

#include <cstdint>
#include <cstdio>

namespace evline
{

/* Size of the file behind the stream, or -1 when it has none (a pipe, a memory stream). */
int64_t streamFileSize(FILE *file);
/* Drops what the stream still buffers and, when the file has grown past size, cuts it back
 * to size: 0 or -1. Never shortens the file below size. */
int streamCutBack(FILE *file, int64_t size);

/* 64-bit position and seek from the start: -1 / non-zero on failure. */
int64_t streamTell(FILE *file);
int streamSeek(FILE *file, int64_t pos);
/* Moves a stream on a regular file by delta from where it is: 0, or non-zero (a pipe). */
int streamSeekBy(FILE *file, int64_t delta);

/* Renames from to to, replacing what to names: 0 or -1. */
int fileRenameOver(const char *from, const char *to);
/* An exclusive lock on the lock file path (created when missing), waited for at most waitMs
 * milliseconds: a handle, or -1. Threads and processes exclude each other alike. */
intptr_t fileLockTake(const char *path, int waitMs);
void fileLockGive(intptr_t lock);

} // namespace evline

#endif
