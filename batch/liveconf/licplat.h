/* The few file operations of live reconfiguration that differ between Windows and POSIX. */
#ifndef QZ_BATCH_LIVECONF_LICPLAT_H
#define QZ_BATCH_LIVECONF_LICPLAT_H

#include <stdint.h>
#include <stdio.h>

struct LicFileStatus {
    int64_t size = 0;
    int64_t mtime = 0;
    int64_t atime = 0;
    unsigned mode = 0; /* permission bits */
    bool regular = false;
    unsigned group = 0; /* the owning group where the system has one */
};

int licStat(const char *path, LicFileStatus *st);
/* The same through an open file: the facts of the file read, whatever its name holds now. */
int licStatOpen(FILE *fp, LicFileStatus *st);
/* Sets an open file's times, after what it holds of the stream is written. */
int licSetOpenFileTimes(FILE *fp, int64_t atime, int64_t mtime);
/* Gives an open file these permission bits where the system has them. */
void licSetOpenFileMode(FILE *fp, unsigned mode);
int licMkdir(const char *path);
/* Lets no group read an open copy that the source's group did not: one of another group (a
 * setgid folder's, a replaced file's) is given the source's group when takeGroup and the caller
 * may, else loses its group bits. */
void licKeepSourceReaders(FILE *fp, const LicFileStatus &source, bool takeGroup);
/* Hands a directory of the caller's to group 0 where the system has such groups; never through
 * a link. */
void licGiveToGroup0(const char *path);
/* The same for an open file, whose owner stays. */
void licGiveOpenFileToGroup0(FILE *fp);
void licSleepMs(unsigned long ms);

#endif
