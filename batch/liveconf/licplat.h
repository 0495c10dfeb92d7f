/* The few file operations of live reconfiguration that differ between Windows and POSIX. */
#ifndef QZ_BATCH_LIVECONF_LICPLAT_H
#define QZ_BATCH_LIVECONF_LICPLAT_H

#include <stdint.h>
#include <stdio.h>

#include <string>

struct LicFileStatus {
    int64_t size = 0;
    int64_t mtime = 0;
    int64_t atime = 0;
    unsigned mode = 0; /* permission bits */
};

int licStat(const char *path, LicFileStatus *st);
int licSetTimes(const char *path, int64_t atime, int64_t mtime);
int licSetMode(const char *path, unsigned mode);
/* Flushes the stream and asks the system to put it on disk: 0 or -1. */
int licFlushToDisk(FILE *fp);
/* Renames from over to (replacing it): 0 or -1. */
int licReplaceFile(const char *from, const char *to);
int licMkdir(const char *path);
/* Hands a file or directory to group 0 where the system has such groups. */
void licGiveToGroup0(const char *path);
void licSleepMs(unsigned long ms);
/* A name for a temporary file beside target. */
std::string licTempPathFor(const char *target);

#endif
