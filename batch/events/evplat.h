/* The file operations of the event-log writer and readers that differ between platforms. */
#ifndef QZ_BATCH_EVENTS_EVPLAT_H
#define QZ_BATCH_EVENTS_EVPLAT_H

#include <compare>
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

/* What tells one file of a directory from another, whatever its name: the device and inode
 * with the time the file was made where the file system keeps it (a removed file's inode is
 * given to the next file made), the file index on Windows (which changes when it is reused). */
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t file = 0;
    uint64_t born = 0;
    auto operator<=>(const FileIdentity &) const = default;
};
/* Whether a removed file keeps its name while it is held open (Windows). */
bool removedOpenFilesKeepTheirNames();
/* The identity of the file behind the stream, or of the file at path: false when there is
 * none (a memory stream, a missing file, one being removed). */
bool streamFileIdentity(FILE *file, FileIdentity *id);
bool pathFileIdentity(const char *path, FileIdentity *id);
/* Whether the file behind the stream was removed: 1 when no name is left to it, 0 while one
 * is, -1 where the system does not tell (Windows, where a removed file keeps its name until the
 * last reader lets it go). */
int streamFileRemoved(FILE *file);
/* An event log file opened for reading in binary mode, inherited by no child; on Windows shared
 * for renaming and removal too, so that a reader never stops the daemon's log switch nor the
 * archiver. NULL with errno (ENOENT for a missing file). */
FILE *openLogForReading(const char *path);

/* For tests: hook runs before each look the event-log readers take at a directory's names, and in
 * place of each of their pauses between looks (pause true), which then take no time. */
void setLookHook(void (*hook)(bool pause));

/* Renames from to to, replacing what to names: 0 or -1. */
int fileRenameOver(const char *from, const char *to);
/* An exclusive lock on the lock file path (created when missing), waited for at most waitMs
 * milliseconds: a handle, or -1. Threads and processes exclude each other alike. */
intptr_t fileLockTake(const char *path, int waitMs);
void fileLockGive(intptr_t lock);

} // namespace evline

#endif
