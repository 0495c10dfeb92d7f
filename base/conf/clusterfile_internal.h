// What the readers of the cluster file's sections have in common: the configuration-fault
// report, the first line of a section, and the common messages.
#ifndef QZ_CONF_CLUSTERFILE_INTERNAL_H
#define QZ_CONF_CLUSTERFILE_INTERNAL_H

#include <cstdio>

#include "base/lim/limrec.h"
#include "base/conf/sections.h"
#include "base/runtime/log.h"

namespace clusterfile
{

// Longest path of a cluster file that the search builds; a longer one is refused.
constexpr size_t kMaxPath = 1023;

// Sets QZM_CONF_WARNING to "y": the program can tell afterwards that its files had faults.
void markConfWarning();

// Logs a fault of a file's content and marks the warning.
template <class... Args> void confFault(int level, const char *fmt, Args... args)
{
    qz_logMsg(level, fmt, args...);
    markConfWarning();
}

inline const char *orEmpty(const char *s)
{
    return s != nullptr ? s : "";
}

inline int lineOf(const int *lineNo)
{
    return lineNo != nullptr ? *lineNo : 0;
}

enum class First { Line, Eof, End };

// The first line after "Begin" into *line: Eof at the end of the file (nothing logged), End
// for the section's end line (checked, with its messages).
First firstLine(FILE *fp, int *lineNo, const char *fileName, const char *section, char **line);
// "=" in the line: a horizontal section.
bool isHorizontal(const char *line);

void prematureEof(const char *func, const char *fileName, const int *lineNo, const char *section);
void horizontalRefused(const char *func, const char *fileName, const int *lineNo,
                       const char *section);

// A private copy of info whose resource table holds the resources with RES_DYNAMIC first,
// then the others, each group in table order; NULL when memory runs out (logged by caller).
qzInfo *copyInfoDynamicFirst(const qzInfo *info);
void freeInfoCopy(qzInfo *copy);
// The number of load-index columns info gives: numIndices, at most nRes, at least 0.
int loadIndexCount(const qzInfo *info);

// A new key table of the Host section: indexCount load-index columns named after info, then
// HOSTNAME, MODEL, TYPE, ND, RESOURCES, RUNWINDOW, REXPRI, SERVER, R and S; NULL without memory.
ConfKeyRow *hostKeyTable(const qzInfo *info, int indexCount);

// The resource's row of the shared file's table turns from per host to given by location.
void markByLocation(const char *resName);

} // namespace clusterfile

#endif
