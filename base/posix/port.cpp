// The port contract on Linux: thin wrappers over the C library and /proc.
#include "base/port/port.h"
#include "base/port/port_file_common.h"
#include "base/posix/pathwalk.h"
#include "base/runtime/refusal.h"

#include <pthread.h>
#include <pwd.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0) // linux/fs.h
#endif

namespace
{
thread_local unsigned lastError = 0;

// The folder part of a path as written: "." for a bare name, "/" for one at the root.
std::string folderPart(const char *path)
{
    const size_t n = portFolderPartLength_(path);
    return n == 0 ? "." : std::string(path, n);
}

// A link at a log's name: never followed, whoever made it.
void noteLinkAtName(const char *path)
{
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode))
        return;
    const int fd = open(folderPart(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat folder;
    std::string writers;
    if (fd >= 0 && fstat(fd, &folder) == 0)
        writers = pathwalk::folderWriters(fd, folder);
    if (fd >= 0)
        close(fd);
    qzNoteRefusal_("%s is a link of %s in a folder that %s may write: a log is never written "
                   "through a link; remove it",
                   path, pathwalk::userText(st.st_uid).c_str(),
                   writers.empty() ? "only its owner" : writers.c_str());
}

// The system refused the open: who owns the file or its folder, and who is asking.
void noteDenied(const char *path)
{
    struct stat st;
    const bool exists = stat(path, &st) == 0;
    const char *what = exists ? "file" : "folder";
    if (!exists && stat(folderPart(path).c_str(), &st) != 0)
        return;
    qzNoteRefusal_("%s cannot be written by %s: %s (the %s is %s's, mode %04o); let %s write "
                   "it, or name a log folder it may write",
                   path, pathwalk::userText(geteuid()).c_str(), strerror(EACCES), what,
                   pathwalk::userText(st.st_uid).c_str(), static_cast<unsigned>(st.st_mode & 07777),
                   pathwalk::userText(geteuid()).c_str());
}

// A folder or a FIFO at the log's name: what it is not, and whose it is.
void noteNotPlain(const char *path)
{
    struct stat st;
    if (lstat(path, &st) != 0)
        return;
    qzNoteRefusal_("%s of %s is not a plain file, and a log goes only to one; remove it", path,
                   pathwalk::userText(st.st_uid).c_str());
}

// Two names as they are, a link itself not followed: false with errno.
bool statAsTheyAre(const char *a, const char *b, struct stat *sa, struct stat *sb)
{
    if (a == nullptr || b == nullptr) {
        errno = EINVAL;
        return false;
    }
    return fstatat(AT_FDCWD, a, sa, AT_SYMLINK_NOFOLLOW) == 0 &&
           fstatat(AT_FDCWD, b, sb, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace

extern "C" {

size_t portFolderPartLength_(const char *path)
{
    size_t end = strlen(path);
    while (end > 0 && path[end - 1] != '/')
        --end;
    while (end > 1 && path[end - 1] == '/')
        --end;
    return end;
}

unsigned portGetLastError_(void)
{
    return lastError;
}

void portSetLastError_(unsigned code)
{
    lastError = code;
}

int portThreadId_(void)
{
    return static_cast<int>(syscall(SYS_gettid));
}

const char *portSystemMessage_(unsigned code, char *buf, size_t size)
{
    if (buf == nullptr || size == 0)
        return nullptr;
    // GNU strerror_r may return a static text instead of filling buf.
    const char *text = strerror_r(static_cast<int>(code), buf, size);
    if (text == nullptr)
        return nullptr;
    if (text != buf)
        snprintf(buf, size, "%s", text);
    return buf;
}

int portHostName_(char *buf, size_t size)
{
    if (buf == nullptr || size == 0 || gethostname(buf, size) != 0)
        return -1;
    buf[size - 1] = '\0';
    return 0;
}

const char *getSysRootDir(void)
{
    const char *root = getenv("SYSTEMROOT");
    // An empty value names no directory.
    return root != nullptr && *root != '\0' ? root : "/etc";
}

const char *portSystemDir_(void)
{
    return getSysRootDir();
}

int getBinaryPathByPid(int pid, char *dest)
{
    if (dest == nullptr)
        return 0;
    char link[64];
    snprintf(link, sizeof link, "/proc/%d/exe", pid);
    const ssize_t n = readlink(link, dest, PORT_BINARY_PATH_MAX);
    if (n >= PORT_BINARY_PATH_MAX)
        errno = ENAMETOOLONG;
    if (n < 0 || n >= PORT_BINARY_PATH_MAX)
        return 0;
    dest[n] = '\0';
    return 1;
}

int portPutEnv_(char *entry)
{
    if (entry == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // glibc's putenv keeps "NAME=" as an empty value; the library's callers expect removal.
    const char *eq = strchr(entry, '=');
    if (eq != nullptr && eq[1] == '\0') {
        char *name = strndup(entry, static_cast<size_t>(eq - entry));
        if (name == nullptr)
            return -1;
        const int rc = unsetenv(name);
        free(name);
        return rc;
    }
    return putenv(entry);
}

int portOpenPlainAppend_(const char *path, int create, int mode, FILE **fp, int *created)
{
    if (path == nullptr || fp == nullptr) {
        errno = EINVAL;
        return -1;
    }
    *fp = nullptr;
    // The path is walked with its links judged; a link at the name is refused, a missing file
    // created exclusively. Non-blocking so that a planted FIFO cannot hold the open.
    pathwalk::End end;
    struct stat st;
    const int fd = pathwalk::openJudged(path, false, O_WRONLY | O_APPEND | (create ? O_CREAT : 0),
                                        0644, &end, &st);
    if (fd < 0 && end.writeRefused) {
        errno = EPERM;
        return 1;
    }
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP)
            noteLinkAtName(path);
        else if (err == EACCES && !end.linkRefused)
            noteDenied(path);
        else if (err == EISDIR || err == ENXIO)
            noteNotPlain(path);
        errno = err;
        return err == ELOOP || end.linkRefused || err == ENXIO || err == EISDIR || err == EEXIST
                   ? 1
                   : -1;
    }
    const bool isNew = !end.exists;
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
        const std::string name = pathwalk::pathIn(end.folder, end.name);
        if (!S_ISREG(st.st_mode))
            qzNoteRefusal_("%s of %s is not a plain file, and a log goes only to one; remove it",
                           name.c_str(), pathwalk::userText(st.st_uid).c_str());
        else
            qzNoteRefusal_("%s of %s has %lu names, and a log goes only to a file with one; "
                           "remove the others",
                           name.c_str(), pathwalk::userText(st.st_uid).c_str(),
                           static_cast<unsigned long>(st.st_nlink));
        close(fd);
        errno = EINVAL;
        return 1;
    }
    // Another user's file in a folder others may write was put there to read what we write;
    // a log is not even the folder owner's.
    if (!isNew && st.st_uid != geteuid() && pathwalk::sharedFolder(end)) {
        pathwalk::noteShared("file", end, st, "written");
        close(fd);
        errno = EPERM;
        return 1;
    }
    fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
    if (mode >= 0)
        fchmod(fd, static_cast<mode_t>(mode));
    FILE *stream = fdopen(fd, "a");
    if (stream == nullptr) {
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    *fp = stream;
    if (created != nullptr)
        *created = isNew ? 1 : 0;
    return 0;
}

int portInSharedDir_(const char *path)
{
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // The folder itself, reached with its links judged: the name's last part may be missing.
    const std::string dir = folderPart(path);
    pathwalk::End end;
    if (!pathwalk::walk(dir.c_str(), true, &end))
        return -1;
    if (!end.exists || !S_ISDIR(end.st.st_mode)) {
        errno = end.exists ? ENOTDIR : ENOENT;
        return -1;
    }
    // The folder itself, held, for its access list: a walk that ended at a name holds the
    // folder above it.
    int fd = -1;
    int held = end.folder;
    if (end.name != ".") {
        struct stat st;
        fd = openat(end.folder, end.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const bool same = fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == end.st.st_dev &&
                          st.st_ino == end.st.st_ino;
        held = same ? fd : -1;
    }
    const bool shared = !pathwalk::folderWriters(held, end.st).empty();
    if (fd >= 0)
        close(fd);
    return shared ? 1 : 0;
}

int portFileGiveOwner_(FILE *fp, qz_uid_t uid, qz_gid_t gid)
{
    if (fp == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return fchown(fileno(fp), uid, gid);
}

int portFileInfo_(const char *path, portFileInfo *info)
{
    struct stat st;
    if (path == nullptr || info == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (stat(path, &st) != 0)
        return -1;
    info->isRegular = S_ISREG(st.st_mode) ? 1 : 0;
    info->nLinks = static_cast<int>(st.st_nlink);
    info->size = static_cast<long long>(st.st_size);
    info->uid = st.st_uid;
    info->gid = st.st_gid;
    info->mtime = static_cast<long long>(st.st_mtime);
    info->atime = static_cast<long long>(st.st_atime);
    info->mode = static_cast<unsigned>(st.st_mode & 0777);
    return 0;
}
int portNotThere_(int err, char *why, size_t size)
{
    // errno says it all here.
    if (why != nullptr && size > 0)
        why[0] = '\0';
    return err == ENOENT ? 1 : 0;
}

unsigned portSystemErrorOf_(int err)
{
    return static_cast<unsigned>(err);
}

int portRemove_(const char *path)
{
    return remove(path);
}

int portRename_(const char *from, const char *to)
{
    return rename(from, to);
}

int portRenameNoReplace_(const char *from, const char *to)
{
    // Through the system call itself: glibc's wrapper is younger than the systems it runs on.
    if (syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    // A kernel without the call cannot rename without replacing, as a file system without the
    // flag cannot.
    if (errno == ENOSYS)
        errno = EINVAL;
    return -1;
}

int portSameFile_(const char *path, const char *other)
{
    struct stat a;
    struct stat b;
    if (!statAsTheyAre(path, other, &a, &b))
        return errno == ENOENT ? 0 : -1;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino ? 1 : 0;
}

int portOwnedAlike_(const char *path, const char *live)
{
    struct stat st;
    struct stat liveSt;
    if (!statAsTheyAre(path, live, &st, &liveSt))
        return -1;
    return st.st_uid == liveSt.st_uid || st.st_uid == geteuid() ? 1 : 0;
}

int portOthersAddNames_(const char *path)
{
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // The folder the rotation's renames reach, as they reach it; its writers as the opens judge
    // them (a link on the way there is judged by the open of the live file itself).
    const int fd = open(folderPart(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat folder;
    if (fstat(fd, &folder) != 0) {
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    const bool others = (folder.st_uid != geteuid() && folder.st_uid != 0) ||
                        !pathwalk::folderWriters(fd, folder).empty();
    close(fd);
    return others ? 1 : 0;
}

int portAppendWhole_(FILE *fp, const char *data, size_t n, char *note, size_t noteSize)
{
    if (note != nullptr && noteSize > 0)
        *note = '\0'; // one write appends whole: no turns
    if (!portfile::appendReady(fp, data, n))
        return -1;
    // The descriptor appends (O_APPEND): one write lands whole at the end. Only a signal or a
    // full disk cuts it short, and then the rest follows.
    const int fd = fileno(fp);
    for (size_t done = 0; done < n;) {
        const ssize_t k = write(fd, data + done, n - done);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return -1;
        done += static_cast<size_t>(k);
    }
    return 0;
}

int portMayMove_(const char *path)
{
    // A rename asks only the folder, which the rename itself judges (the sticky rule, a folder
    // where a file must go): only what is not there is told here.
    struct stat st;
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (lstat(path, &st) == 0)
        return 1;
    return errno == ENOENT ? 0 : -1;
}

int portHoldEnds_(int err)
{
    // No one holds a name here.
    return portfile::failurePasses(err) ? 1 : 0;
}

void portMoveRefusal_(const char *path, int err, char *why, size_t size)
{
    if (why == nullptr || size == 0)
        return;
    struct stat st;
    const bool seen = path != nullptr && lstat(path, &st) == 0;
    const bool others = seen && st.st_uid != geteuid();
    std::string owner;
    if (others) {
        char buf[4096];
        struct passwd pw;
        struct passwd *found = nullptr;
        owner = getpwuid_r(st.st_uid, &pw, buf, sizeof buf, &found) == 0 && found != nullptr
                    ? found->pw_name
                    : "uid " + std::to_string(st.st_uid);
    }
    const char *kind = !seen                  ? "file"
                       : S_ISDIR(st.st_mode)  ? "folder"
                       : S_ISLNK(st.st_mode)  ? "symbolic link"
                       : S_ISFIFO(st.st_mode) ? "fifo"
                                              : "file";
    const unsigned long names = seen && !S_ISDIR(st.st_mode) ? st.st_nlink : 1;
    if (err == EEXIST)
        portfile::movedNothingText(why, size, others ? owner.c_str() : nullptr, kind, names);
    else if (err == ENAMETOOLONG)
        snprintf(why, size, "its name is too long for the file system");
    else if (err == EISDIR || err == ENOTDIR)
        snprintf(why, size, "it is a folder%s%s%s, where a log file must go",
                 others ? " (owned by " : "", owner.c_str(), others ? ")" : "");
    else if (others && (err == EPERM || err == EACCES))
        snprintf(
            why, size,
            "it is another user's %s (owned by %s) in a folder where only its owner may move it",
            kind, owner.c_str());
    else
        snprintf(why, size, "%s", strerror(err));
}

int portMkdir_(const char *path, int mode)
{
    return mkdir(path, static_cast<mode_t>(mode));
}

unsigned long portLastCharOf_(const char *text, size_t *bytes)
{
    // The characters of the locale's own encoding, one by one.
    const int saved = errno;
    mbstate_t state{};
    unsigned long last = 0;
    size_t lastBytes = 0;
    const size_t n = text != nullptr ? strlen(text) : 0;
    for (size_t at = 0; at < n;) {
        wchar_t c = 0;
        const size_t k = mbrtowc(&c, text + at, n - at, &state);
        if (k == 0 || k == static_cast<size_t>(-1) || k == static_cast<size_t>(-2)) {
            last = 0;
            lastBytes = 0;
            break;
        }
        last = static_cast<unsigned long>(c);
        lastBytes = k;
        at += k;
    }
    errno = saved;
    if (bytes != nullptr)
        *bytes = lastBytes;
    return last;
}
}
