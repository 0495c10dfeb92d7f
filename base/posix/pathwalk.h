// Paths judged all the way down on Linux: walked one name at a time through folders held open,
// every link met at any level judged before it is followed, and the last name then used
// relative to the folder held, never looked up by name again.
#ifndef QZ_POSIX_PATHWALK_H
#define QZ_POSIX_PATHWALK_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "base/port/port_acl.h"

namespace pathwalk
{

// Who in its group class may write a file or folder, as the kernel judges it: without an access
// list the owning group, where the mode's group bits write; with one (whose mask the mode's
// group bits then are) the owning group by its own entry and each named user or group by its
// own, each under the mask. The list is read only where the mask writes: through a descriptor
// of the file itself (no /proc), or where the caller may only search a folder, through /proc's
// name for the descriptor held; a list that neither reads counts against the file. The walk's
// folders (folderWriters: group 0, root and the folder's owner never count) and the stricter spool
// and privileged-file checks (othersMayWrite: group 0 counts) judge by it.
class GroupClass
{
  public:
    // How fd holds what is judged.
    enum Held {
        kFolder,   // a folder, held with O_PATH or not: a read descriptor of it ("." in it, which
                   // is that folder whatever was renamed or mounted since) is opened for the
                   // list, and where the caller may not open one, /proc's name for fd is read
        kReadable, // open for reading (not O_PATH): the list is read through fd itself
    };
    // Of what fd holds (-1: nothing held), with st its facts. false with errno (and
    // unreadable()) where the mask writes but the list could not be read (no read descriptor
    // of the folder and no /proc, a list that kept changing size, ...): whom it lets write is
    // not known, and the callers count it against the file. A folder without a list that either
    // road reads is judged by its mode alone.
    bool read(int fd, const struct stat &st, Held held);

    bool maskWrites() const { return (mode_ & S_IWGRP) != 0; }
    bool unreadable() const { return error_ != 0; }
    // Why the list could not be read, for the line: the system's reason, and where the folder
    // could not be opened for reading, that one's too ("opening it for reading: ..., through
    // /proc: ...").
    std::string whyUnreadable() const;
    // The owning group may write: its own entry under the mask, or the mode's group bits.
    bool groupWrites() const
    {
        return !unreadable() && (list_.groupBits(mode_) & portacl::kWrite) != 0;
    }
    // Each named entry (kUser, kGroup) the mask lets write, root's and the owner's too.
    template <class Visit> void eachNamedWriter(Visit visit) const
    {
        if (unreadable() || !maskWrites())
            return;
        for (size_t i = 0; i < list_.count(); ++i) {
            const portacl::Entry e = list_.entry(i);
            if ((e.tag == portacl::kUser || e.tag == portacl::kGroup) &&
                (e.perm & list_.mask() & portacl::kWrite) != 0)
                visit(e);
        }
    }

  private:
    unsigned mode_ = 0;
    int error_ = 0;     // of the read that decided, 0 when the list was read
    int openError_ = 0; // of the open of a read descriptor of a folder, 0 when opened
    portacl::AccessList list_;
};

// The spool folders' and the privileged files' rule, stricter than folderWriters: anyone but
// the owner and root may write what fd holds (as held says), group 0 included; a list that
// could not be read where the mask writes counts as such a writer.
bool othersMayWrite(int fd, const struct stat &st, GroupClass::Held held);

// Who besides root and its owner may write a folder, asked of the system once per open: the
// folder met last is remembered by device and inode.
class FolderWriters
{
  public:
    // fd holds the folder (O_PATH will do), folder is its facts.
    const std::string &of(int fd, const struct stat &folder);
    // The walk holds fd open for reading: a list is read through it, no descriptor opened.
    void heldForReading(int fd) { readable_ = fd; }
    void forget()
    {
        known_ = false;
        readable_ = -1;
    }

  private:
    bool known_ = false;
    int readable_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    std::string text_;
};

// Where a walk ended: the folder holding the last name (a descriptor closed with the End: open
// for reading where the caller may read the folder, for its access list, else O_PATH) and that
// name, which is no link. A path ending in "/", "." or ".." ends at name ".".
struct End {
    int folder = -1;
    std::string name;
    struct stat folderSt {
    };
    bool exists = false; // something (no link) has the name; st holds its facts
    struct stat st {
    };
    bool viaLink = false;     // the path's own last name was a link, followed to here
    bool linkRefused = false; // the walk failed on a link the owner rule refuses (kept by reset)
    mutable bool writeRefused = false; // openEnd refused by mayWrite (kept by reset)
    mutable FolderWriters writers;     // of the folders judged on the way and at the end

    End() = default;
    ~End();
    End(const End &) = delete;
    End &operator=(const End &) = delete;
    void reset();
};

// Who besides root and its owner may add names to the folder, for messages: "others" (every
// user), else the group if it is not root's, as logrotate counts it ("group adm"), and each user
// or group but root its access list lets write ("user bob (through its access list)"), a few
// named and the rest counted; "" when the folder is not shared. With a list the mode's group
// bits are its mask: the owning group and each named entry are judged by their own bits under
// it (GroupClass), and the list is read only where the mask writes. A list that cannot be read
// there shares the folder, and the text says so and which reads failed ("whoever its access list
// lets write (its access list could not be read: ...)"). fd holds the folder (O_PATH will do;
// held says which).
std::string folderWriters(int fd, const struct stat &folder,
                          GroupClass::Held held = GroupClass::kFolder);

// Others may add names to the folder of a walk's end (folderWriters, asked once per walk). A
// file with more links there may be another user's second name for a file they cannot read.
bool sharedFolder(const End &end);

// "user name", or "user 1234" where the system has no name; the same for groups.
std::string userText(uid_t uid);
std::string groupText(gid_t gid);

// The kernel's rule for links in shared folders (fs.protected_symlinks), kept whatever the
// sysctl says, also for folders without the sticky bit or shared through their group or access
// list: the link is the caller's or its folder owner's, or the folder is not shared.
// writers holds what was learnt of the folder's writers.
bool mayFollow(const struct stat &link, int folderFd, const struct stat &folder,
               FolderWriters *writers);

// The kernel's rule for files in shared folders (fs.protected_regular), kept whatever the
// sysctl says and for every open that writes, with O_CREAT or not: an existing file there is
// written only when it is the caller's or its folder owner's.
bool mayWrite(const struct stat &file, const End &end);

// Notes why a kind ("file", "link") named name in a shared folder is not used (refused:
// "written", "followed"), as one line for the caller that says it (base/runtime/refusal.h).
void noteShared(const char *kind, int folderFd, const std::string &name, const struct stat &what,
                const struct stat &folder, const std::string &writers, const char *refused);
// The same for the name a walk ended at.
void noteShared(const char *kind, const End &end, const struct stat &what, const char *refused);

// The path the system gives name in the folder fd holds ("." for the folder), else name.
std::string pathIn(int folder, const std::string &name);

// Walks path from the root or the current folder. Each link met is followed only where
// mayFollow lets it (else EACCES); followLast false refuses a link at the path's last name
// (ELOOP). A refusal is noted (base/runtime/refusal.h); the walk clears the note when it
// starts. false with errno: ENOENT for a missing folder or dangling link on the way,
// ENOTDIR, ELOOP, ENAMETOOLONG.
bool walk(const char *path, bool followLast, End *end);

// Opens what the walk judged: openat in its folder without following a link, non-blocking
// (a FIFO cannot hold the open; the caller clears it), O_TRUNC left to the caller, and the
// file opened must be the one judged (device and inode; else EAGAIN). With O_CREAT a missing
// name is created exclusively (EEXIST when someone was first). An open that writes an existing
// file mayWrite refuses fails with EACCES, the refusal noted. A descriptor with *st, or -1.
int openEnd(const End &end, int flags, mode_t mode, struct stat *st);

// name (no link, never "/" in it) opened in the folder held as openEnd opens a name that exists:
// without following a link at the name, never blocking on a FIFO, close-on-exec; st its facts.
// The descriptor, or -1 with errno (ELOOP: a link has the name).
int openIn(int folder, const char *name, int flags, struct stat *st);

// walk and openEnd, walked again when the name changed in between (a few times, then the
// last error): for every file the library opens by a path it did not make itself.
int openJudged(const char *path, bool followLast, int flags, mode_t mode, End *end,
               struct stat *st);

// The path of the walk's folder as the system names it now, for temporaries and messages.
std::string folderPath(const End &end);

// The walk's folder and every folder above it up to the root, each passed to accept (with an
// O_PATH descriptor of it) until it refuses one; walked by "..", so no name is looked up again.
// true when all were accepted; false with errno 0 when one was refused, else with the errno of
// the step that failed (a folder that could not be opened or read: nothing was judged).
bool eachFolderUp(const End &end, bool (*accept)(int fd, const struct stat &folder));

} // namespace pathwalk

#endif
