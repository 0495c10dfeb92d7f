// The path walk on Linux: openat with O_PATH|O_NOFOLLOW, one name at a time.
#include "base/posix/pathwalk.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <deque>

#include "base/port/port_acl.h"
#include "base/posix/acl.h"
#include "base/runtime/refusal.h"

namespace pathwalk
{
namespace
{

constexpr int kMaxLinks = 40; // as the kernel's own limit
constexpr int kMaxTries = 4;  // walks of one open when the name keeps changing under it

int openFolder(const char *path)
{
    return open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The names of path in order, "" and "." left out; mustBeFolder when it ends in "/" or ".".
void splitInto(const std::string &path, std::deque<std::string> *names, bool atFront,
               bool *mustBeFolder)
{
    std::deque<std::string> found;
    size_t from = 0;
    while (from <= path.size()) {
        size_t slash = path.find('/', from);
        if (slash == std::string::npos)
            slash = path.size();
        std::string name = path.substr(from, slash - from);
        if (!name.empty() && name != ".")
            found.push_back(std::move(name));
        from = slash + 1;
    }
    *mustBeFolder = path.empty() || path.back() == '/' ||
                    (path.size() >= 2 && path.compare(path.size() - 2, 2, "/.") == 0) ||
                    path == ".";
    if (atFront)
        names->insert(names->begin(), found.begin(), found.end());
    else
        names->insert(names->end(), found.begin(), found.end());
}

bool failWith(int err, int a = -1, int b = -1)
{
    if (a >= 0)
        close(a);
    if (b >= 0)
        close(b);
    errno = err;
    return false;
}

// The text of the link held by fd (an O_PATH descriptor of the link itself).
bool linkText(int fd, std::string *text)
{
    char buf[PATH_MAX + 1];
    const ssize_t n = readlinkat(fd, "", buf, sizeof buf);
    if (n < 0)
        return false;
    if (static_cast<size_t>(n) >= sizeof buf) {
        errno = ENAMETOOLONG;
        return false;
    }
    text->assign(buf, static_cast<size_t>(n));
    return true;
}

// Fills the end of a walk at name in folder at (which the end then owns); st is the entry's,
// NULL when nothing has the name.
bool endAt(End *end, int at, const std::string &name, const struct stat *st, bool viaLink)
{
    end->folder = at;
    end->name = name;
    end->exists = st != nullptr;
    if (st != nullptr)
        end->st = *st;
    end->viaLink = viaLink;
    if (fstat(at, &end->folderSt) != 0) {
        end->reset();
        return false;
    }
    return true;
}

} // namespace

End::~End()
{
    reset();
}

void End::reset()
{
    if (folder >= 0)
        close(folder);
    folder = -1;
    name.clear();
    exists = false;
    viaLink = false;
    writers.forget(); // a new open asks again: the list may have been mended
}

std::string userText(uid_t uid)
{
    char buf[4096];
    struct passwd pw;
    struct passwd *found = nullptr;
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found != nullptr)
        return std::string("user ") + found->pw_name;
    return "user " + std::to_string(uid);
}

std::string groupText(gid_t gid)
{
    char buf[4096];
    struct group gr;
    struct group *found = nullptr;
    if (getgrgid_r(gid, &gr, buf, sizeof buf, &found) == 0 && found != nullptr)
        return std::string("group ") + found->gr_name;
    return "group " + std::to_string(gid);
}

bool GroupClass::read(int fd, const struct stat &st, Held held)
{
    mode_ = st.st_mode;
    error_ = 0;
    openError_ = 0;
    list_.clear();
    if (!maskWrites())
        return true; // no entry of the group class writes, whatever the list says
    int rc = -1;
    errno = EBADF;
    if (fd >= 0 && held == kReadable) {
        rc = portacl::portReadAccessList_(fd, &list_);
    } else if (fd >= 0) {
        const int readFd = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (readFd >= 0) {
            rc = portacl::portReadAccessList_(readFd, &list_);
            const int err = errno;
            close(readFd);
            errno = err;
        } else {
            // A caller that may only search the folder: /proc's name for the descriptor held,
            // which tells a folder without a list from one whose list is not known.
            openError_ = errno != 0 ? errno : EACCES;
            rc = posixacl::readThroughProc(fd, &list_);
        }
    }
    error_ = rc == 0 ? 0 : errno != 0 ? errno : EIO;
    errno = error_;
    return rc == 0;
}

std::string GroupClass::whyUnreadable() const
{
    if (openError_ == 0)
        return strerror(error_);
    return std::string("opening it for reading: ") + strerror(openError_) +
           ", through /proc: " + strerror(error_);
}

bool othersMayWrite(int fd, const struct stat &st, GroupClass::Held held)
{
    struct KeepErrno {
        int saved = errno;
        ~KeepErrno() { errno = saved; }
    } keep;
    if ((st.st_mode & S_IWOTH) != 0)
        return true;
    if ((st.st_mode & S_IWGRP) == 0)
        return false;
    GroupClass writers;
    if (!writers.read(fd, st, held) || writers.groupWrites())
        return true;
    bool named = false;
    writers.eachNamedWriter([&](const portacl::Entry &e) {
        named = named || e.tag == portacl::kGroup || (e.id != 0 && e.id != st.st_uid);
    });
    return named;
}

std::string folderWriters(int fd, const struct stat &folder, GroupClass::Held held)
{
    // Asked on the way to a successful open too: the caller's errno stays.
    struct KeepErrno {
        int saved = errno;
        ~KeepErrno() { errno = saved; }
    } keep;
    if ((folder.st_mode & S_IWOTH) != 0)
        return "others";
    // The group bits are the mask where there is a list: without its write, no entry writes.
    if ((folder.st_mode & S_IWGRP) == 0)
        return std::string();
    GroupClass writers;
    if (!writers.read(fd, folder, held)) {
        // Whom it names is not known: the owning group may be among them.
        const std::string why = writers.whyUnreadable();
        return (folder.st_gid != 0 ? groupText(folder.st_gid) + " or " : std::string()) +
               "whoever its access list lets write (its access list could not be read: " + why +
               ")";
    }
    constexpr size_t kNamed = 3; // a line stays readable; the rest are counted
    std::string text;
    size_t count = 0;
    auto add = [&](const std::string &who) {
        if (++count <= kNamed)
            text += (text.empty() ? "" : ", ") + who;
    };
    const bool groupWrites = writers.groupWrites() && folder.st_gid != 0;
    if (groupWrites)
        add(groupText(folder.st_gid));
    writers.eachNamedWriter([&](const portacl::Entry &e) {
        if (e.id == 0)
            return;
        if (e.tag == portacl::kUser && e.id != folder.st_uid)
            add(userText(e.id) + " (through its access list)");
        else if (e.tag == portacl::kGroup && !(groupWrites && e.id == folder.st_gid))
            add(groupText(e.id) + " (through its access list)");
    });
    if (count > kNamed)
        text += " and " + std::to_string(count - kNamed) + " more";
    return text;
}

const std::string &FolderWriters::of(int fd, const struct stat &folder)
{
    if (!known_ || dev_ != folder.st_dev || ino_ != folder.st_ino) {
        text_ = folderWriters(fd, folder,
                              fd == readable_ ? GroupClass::kReadable : GroupClass::kFolder);
        dev_ = folder.st_dev;
        ino_ = folder.st_ino;
        known_ = true;
    }
    return text_;
}

bool sharedFolder(const End &end)
{
    return !end.writers.of(end.folder, end.folderSt).empty();
}

bool mayFollow(const struct stat &link, int folderFd, const struct stat &folder,
               FolderWriters *writers)
{
    return link.st_uid == geteuid() || link.st_uid == folder.st_uid ||
           writers->of(folderFd, folder).empty();
}

bool mayWrite(const struct stat &file, const End &end)
{
    return file.st_uid == geteuid() || file.st_uid == end.folderSt.st_uid || !sharedFolder(end);
}

// The name the system gives what fd holds now, "" without /proc.
static std::string procPath(int fd)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buf[PATH_MAX + 1];
    const ssize_t n = readlink(link, buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf)
        return std::string();
    return std::string(buf, static_cast<size_t>(n));
}

std::string pathIn(int folder, const std::string &name)
{
    const std::string dir = procPath(folder);
    if (dir.empty() || name == ".")
        return dir.empty() ? name : dir;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

void noteShared(const char *kind, int folderFd, const std::string &name, const struct stat &what,
                const struct stat &folder, const std::string &writers, const char *refused)
{
    qzNoteRefusal_("%s %s of %s is not %s: its folder %s (%s's) may be written by %s; remove "
                   "the %s or make it %s's, or let only the folder's owner write it (chmod "
                   "go-w, no access-list entry that writes)",
                   kind, pathIn(folderFd, name).c_str(), userText(what.st_uid).c_str(), refused,
                   pathIn(folderFd, ".").c_str(), userText(folder.st_uid).c_str(),
                   writers.empty() ? "others" : writers.c_str(), kind, userText(geteuid()).c_str());
}

void noteShared(const char *kind, const End &end, const struct stat &what, const char *refused)
{
    noteShared(kind, end.folder, end.name, what, end.folderSt,
               end.writers.of(end.folder, end.folderSt), refused);
}

bool walk(const char *path, bool followLast, End *end)
{
    end->reset();
    end->linkRefused = false;
    end->writeRefused = false;
    qzClearRefusal_();
    if (path == nullptr || *path == '\0')
        return failWith(ENOENT);
    std::deque<std::string> left;
    bool mustBeFolder = false;
    splitInto(path, &left, false, &mustBeFolder);
    int at = openFolder(path[0] == '/' ? "/" : ".");
    if (at < 0)
        return false;
    int links = 0;
    bool lastWasLink = false;
    while (!left.empty()) {
        const std::string name = std::move(left.front());
        left.pop_front();
        const bool last = left.empty();
        if (name == "..") {
            const int up = openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
            close(at);
            end->writers.heldForReading(-1);
            if (up < 0)
                return false;
            at = up;
            if (last)
                mustBeFolder = true;
            continue;
        }
        // The folder that will hold the last name is opened for reading where it may be, so
        // that its access list is read through the walk's own descriptor; anything else (a
        // link, a file, a folder closed to reading) is held with O_PATH.
        int fd = -1;
        bool readable = false;
        if (left.size() == 1 && left.front() != "..") {
            fd = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            readable = fd >= 0;
        }
        if (fd < 0)
            fd = openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno != ENOENT || !last || mustBeFolder)
                return failWith(errno, at);
            return endAt(end, at, name, nullptr, lastWasLink);
        }
        struct stat st;
        if (fstat(fd, &st) != 0)
            return failWith(errno, fd, at);
        if (S_ISLNK(st.st_mode)) {
            struct stat folderSt;
            if (last && !followLast)
                return failWith(ELOOP, fd, at);
            if (++links > kMaxLinks)
                return failWith(ELOOP, fd, at);
            if (fstat(at, &folderSt) != 0)
                return failWith(errno, fd, at);
            if (!mayFollow(st, at, folderSt, &end->writers)) {
                end->linkRefused = true;
                noteShared("link", at, name, st, folderSt, end->writers.of(at, folderSt),
                           "followed");
                return failWith(EACCES, fd, at);
            }
            std::string target;
            if (!linkText(fd, &target))
                return failWith(errno, fd, at);
            close(fd);
            if (target.empty())
                return failWith(ENOENT, at);
            bool targetFolder = false;
            splitInto(target, &left, true, &targetFolder);
            if (last) {
                lastWasLink = true;
                mustBeFolder = mustBeFolder || targetFolder;
            }
            if (target[0] == '/') {
                close(at);
                end->writers.heldForReading(-1);
                at = openFolder("/");
                if (at < 0)
                    return false;
            }
            continue;
        }
        if (last && !(mustBeFolder && S_ISDIR(st.st_mode))) {
            if (mustBeFolder)
                return failWith(ENOTDIR, fd, at);
            close(fd);
            return endAt(end, at, name, &st, lastWasLink);
        }
        if (!S_ISDIR(st.st_mode))
            return failWith(ENOTDIR, fd, at);
        close(at);
        at = fd;
        end->writers.heldForReading(readable ? at : -1);
    }
    // The path names a folder: it is its own end, as ".".
    struct stat st;
    if (fstat(at, &st) != 0)
        return failWith(errno, at);
    return endAt(end, at, ".", &st, lastWasLink);
}

// An open of name in folder with the walk's own flags (no link followed, never blocking, no
// terminal taken, close-on-exec), and the facts of what opened.
static int openWithFacts(int folder, const char *name, int flags, mode_t mode, struct stat *st)
{
    const int fd = openat(
        folder, name, (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd >= 0 && fstat(fd, st) != 0) {
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int openIn(int folder, const char *name, int flags, struct stat *st)
{
    return openWithFacts(folder, name, flags & ~(O_CREAT | O_EXCL), 0, st);
}

int openEnd(const End &end, int flags, mode_t mode, struct stat *st)
{
    if (!end.exists) {
        if ((flags & O_CREAT) == 0) {
            errno = ENOENT;
            return -1;
        }
        return openWithFacts(end.folder, end.name.c_str(), flags | O_CREAT | O_EXCL, mode, st);
    }
    if ((flags & O_EXCL) != 0) {
        errno = EEXIST;
        return -1;
    }
    const int fd = openIn(end.folder, end.name.c_str(), flags, st);
    if (fd < 0) {
        // A link put in its place, or the name gone: what was judged is not there.
        if (errno == ELOOP || errno == ENOENT)
            errno = EAGAIN;
        return -1;
    }
    int err = 0;
    if (st->st_dev != end.st.st_dev || st->st_ino != end.st.st_ino)
        err = EAGAIN;
    else if ((flags & O_ACCMODE) != O_RDONLY && !mayWrite(*st, end)) {
        end.writeRefused = true; // put there by another user to receive what we write
        noteShared("file", end, *st, "written");
        err = EACCES;
    }
    if (err != 0) {
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int openJudged(const char *path, bool followLast, int flags, mode_t mode, End *end, struct stat *st)
{
    for (int tries = 1;; ++tries) {
        if (!walk(path, followLast, end))
            return -1;
        const int fd = openEnd(*end, flags, mode, st);
        if (fd >= 0)
            return fd;
        const bool changed = errno == EAGAIN || (errno == EEXIST && !end->exists);
        if (!changed || tries >= kMaxTries) {
            const int err = errno;
            end->reset();
            errno = err;
            return -1;
        }
    }
}

std::string folderPath(const End &end)
{
    return procPath(end.folder);
}

bool eachFolderUp(const End &end, bool (*accept)(int fd, const struct stat &folder))
{
    int fd = openat(end.folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    for (;;) {
        if (fstat(fd, &st) != 0)
            break;
        if (!accept(fd, st)) {
            errno = 0;
            break;
        }
        const int up = openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat upSt;
        if (up < 0 || fstat(up, &upSt) != 0) {
            if (up >= 0) {
                const int err = errno;
                close(up);
                errno = err;
            }
            break;
        }
        close(fd);
        fd = up;
        if (upSt.st_dev == st.st_dev && upSt.st_ino == st.st_ino) {
            close(fd);
            return true; // ".." of the root is the root
        }
    }
    const int err = errno;
    close(fd);
    errno = err;
    return false;
}

} // namespace pathwalk
