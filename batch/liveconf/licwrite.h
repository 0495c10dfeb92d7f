/* The line writer's own entries: a file's line list rendered to text, or written over a file. */
#ifndef QZ_BATCH_LIVECONF_LICWRITE_H
#define QZ_BATCH_LIVECONF_LICWRITE_H

#include <functional>
#include <string>

#include "base/runtime/list.h"
#include "batch/liveconf/licplat.h"

/* A file's line list as it would be written. */
std::string licRenderLineList(ListHead *lines);
/* Replaces the file at path with the line list: a link there is written through, the file keeps
 * its mode and owner (newMode when it is new) and, with group0, is handed to group 0. 0, or -1
 * with the old file as it was. */
int licWriteLineFile(const char *path, ListHead *lines, unsigned newMode, bool group0);
/* The same, refused with -2 (the file as it is) when stillSame, asked at the last moment before
 * the file is replaced, answers false. A file written from a known source is settled as a copy
 * of it (LicCopyPlan), and over an existing file never with more bits than that file had. -1 as
 * well where its bits read back wider than asked. */
int licWriteLineFile(const char *path, ListHead *lines, unsigned newMode, bool group0,
                     const std::function<bool()> &stillSame, const LicSource *source = nullptr);

/* The line end of lines a request adds: the file's own, "\r\n" when its first line ends so. */
const char *licLineEnd();
void licUseLineEndOf(ListHead *lines);

#endif
