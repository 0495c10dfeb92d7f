// Shared pieces of the cluster file's section readers: the fault report, the first line of a
// section, the common messages, and the reader's private copy of the cluster configuration.
#include <cstdlib>
#include <cstring>

#include "base/conf/clusterfile_internal.h"
#include "base/conf/sections.h"
#include "base/conf/sharedfile.h"
#include "base/conf/sharedres.h"
#include "base/runtime/lines.h"
#include "base/runtime/util.h"
#include "base/runtime/words.h"

namespace clusterfile
{

void markConfWarning()
{
    setEnvVar_("QZM_CONF_WARNING", "y");
}

First firstLine(FILE *fp, int *lineNo, const char *fileName, const char *section, char **line)
{
    *line = getNextLineNumbered_(fp, lineNo, 1);
    if (*line == nullptr)
        return First::Eof;
    // An end line straight after Begin means an empty section, which callers judge differently:
    // do_Manager fails on it, do_Clparams accepts it.
    if (checkSectionEnd_(*line, fileName, lineNo, section))
        return First::End;
    return First::Line;
}

bool isHorizontal(const char *line)
{
    return line != nullptr && strchr(line, '=') != nullptr;
}

void prematureEof(const char *func, const char *fileName, const int *lineNo, const char *section)
{
    confFault(LOG_ERR, "%s: %s(%d): Premature EOF in section %s", func, orEmpty(fileName),
              lineOf(lineNo), section);
}

void horizontalRefused(const char *func, const char *fileName, const int *lineNo,
                       const char *section)
{
    confFault(LOG_ERR,
              "%s: File %s at line %d: Horizontal %s section not implemented yet; use vertical "
              "format; section ignored",
              func, orEmpty(fileName), lineOf(lineNo), section);
}

// The struct is copied with memcpy and gets a resource table of its own; any pointers in the other
// members or inside the rows still refer to the caller's data. The copy must therefore not outlive
// info, and freeInfoCopy frees just the table and the struct.
qzInfo *copyInfoDynamicFirst(const qzInfo *info)
{
    auto *copy = static_cast<qzInfo *>(malloc(sizeof(qzInfo)));
    if (copy == nullptr)
        return nullptr;
    memcpy(copy, info, sizeof(qzInfo));
    const int n = info->resTable != nullptr && info->nRes > 0 ? info->nRes : 0;
    copy->nRes = n;
    // Cleared before the early return so that a copy without resources does not keep the caller's
    // table, which freeInfoCopy would then free.
    copy->resTable = nullptr;
    if (n == 0)
        return copy;
    copy->resTable = static_cast<resItemInfo *>(malloc(sizeof(resItemInfo) * n));
    if (copy->resTable == nullptr) {
        free(copy);
        return nullptr;
    }
    int next = 0;
    // Pass 0 takes the dynamic rows and pass 1 the others, so rows 0 to 3 flagged static, dynamic,
    // static, dynamic come out in the order 1, 3, 0, 2.
    for (int pass = 0; pass < 2; pass++)
        for (int i = 0; i < n; i++) {
            const bool dynamic = (info->resTable[i].flags & RES_DYNAMIC) != 0;
            if (dynamic == (pass == 0))
                copy->resTable[next++] = info->resTable[i];
        }
    return copy;
}

void freeInfoCopy(qzInfo *copy)
{
    if (copy == nullptr)
        return;
    free(copy->resTable);
    free(copy);
}

int loadIndexCount(const qzInfo *info)
{
    if (info == nullptr || info->resTable == nullptr || info->numIndices <= 0 || info->nRes <= 0)
        return 0;
    // With numIndices 11 and nRes 8 the answer is 8, so a loop over the index columns stays within
    // resTable.
    return info->numIndices < info->nRes ? info->numIndices : info->nRes;
}

void markByLocation(const char *resName)
{
    const int idx = findResIndex_(resName);
    // An unknown resource is left alone. The change goes to sharedQzInfo, not to the private copy
    // that the section readers get.
    if (idx < 0)
        return;
    sharedQzInfo.resTable[idx].flags &= ~RES_PER_HOST;
    sharedQzInfo.resTable[idx].flags |= RES_BY_LOCATION;
}

} // namespace clusterfile
