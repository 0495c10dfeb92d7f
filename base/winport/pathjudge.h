/* Reparse points judged at every level of a path on Windows, not only at its end: the owner
 * rule for links in shared folders applied to each folder on the way as the system names it.
 * The judge asks the way the opens ask: with the wide calls, on the path converted strictly from
 * the process's code page. */
#ifndef QZ_WINPORT_PATHJUDGE_H
#define QZ_WINPORT_PATHJUDGE_H

#include <windows.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Nonzero when the reparse point at path may be followed: its owner, and the owner and access
 * list of the folder that holds it, pass mayFollowLink_. */
int mayFollowLinkAt_(const char *path);
int mayFollowLinkAtW_(const wchar_t *path);
/* Nonzero when every reparse point met on the way to path's last name (and at that name too
 * when withLast is set) may be followed. 0 when one may not (errno EACCES), when a name cannot
 * be judged (its attributes cannot be read for any reason but that it is not there: errno says
 * the system's reason, ENAMETOOLONG for a name the system cannot take), or when path is no
 * text in the code page (EILSEQ). Every refusal notes its one line (qzNoteRefusal_): the path,
 * the name on it that was refused and why. A name that is not there is no link; the names
 * after it are judged as well. */
int linksAlongMayBeFollowed_(const char *path, int withLast);
/* The length of path's root, which no link can replace: "C:\", "C:", "\", "\\server\share\",
 * and after "\\?\", "\\.\" or "\??\" a drive, "UNC\server\share\", "GLOBALROOT\Device\" with
 * the device's name, or another device's name. A named pipe's path ("\\.\pipe\..." or
 * "\\server\pipe\...") is root all through: a pipe's name has no folders. */
size_t pathRootLength_(const char *path);
size_t pathRootLengthW_(const wchar_t *path);
/* portFolderPartLength_ of a UTF-16 path. */
size_t pathFolderLengthW_(const wchar_t *path);

/* The errno that stands for a system error of a name or an open: ENOENT for a name or share
 * that is not there or cannot be reached, ENAMETOOLONG for a name too long, EACCES for a
 * denied access and as the default. The system's error is kept beside it for portNotThere_. */
int errnoOfSystem_(DWORD err);
/* A name road (portFileInfo_, portOpenPlainAppend_) names what it asks about as it starts,
 * which forgets the last failure kept; keepRoadError_ keeps the system's error behind the errno
 * err where the road does not map it with errnoOfSystem_. */
void nameRoad_(const wchar_t *name);
void keepRoadError_(int err, DWORD system);
/* The longest path the wide calls take, in UTF-16 units. */
enum { PATH_WIDE_MAX = 32767 };

/* The questions the judge asks of the system, replaceable by its tests: a name's attributes
 * (INVALID_FILE_ATTRIBUTES with the last error set, as GetFileAttributesW answers), the owner
 * rule at a reparse point (mayFollowLinkAtW_) and, for the line of a link refused, the account
 * that owns it (0 with its name in buf, or -1). */
typedef struct pathJudgeQueries {
    DWORD (*attributes)(const wchar_t *path);
    int (*mayFollow)(const wchar_t *path);
    int (*ownerName)(const wchar_t *path, char *buf, size_t size);
} pathJudgeQueries;
extern pathJudgeQueries pathJudgeQueries_;

QZ_END_DECLS

#ifdef __cplusplus
#include <string>
/* path in UTF-16 for the wide calls, converted as the starts convert: 0, or -1 with errno
 * (EILSEQ: no text in the code page; ENAMETOOLONG: longer than the system takes) and the
 * refusal noted. */
int widePathOf_(const char *path, std::wstring *wide);
/* path without the separators that end it, as a name so written names the folder before them;
 * its root stays whole ("C:\", "\\?\C:\" never become a drive-relative or broken name). */
std::wstring withoutEndSeparators_(const std::wstring &path);
/* Whether the system takes path as it is written ("\\?\", "\??\"): no blank or dot that ends a
 * name is dropped, and '/' parts no names. */
bool takenAsWritten_(const std::wstring &path);
/* Notes the refusal of a file that is not a plain file with one name. */
void noteNotPlainFile_(const char *path);
/* "error N: the system's text" of a system error, its number once, for a refusal's line. */
std::string systemErrorText_(DWORD err);
#endif

#endif
