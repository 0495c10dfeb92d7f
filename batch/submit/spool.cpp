// Spool-file copying: the copy of one input or command file into a fresh directory under the
// spool directory, locally or on a spool host, its removal, and the spool-host list.
#include "batch/submit/spool.h"

#include <sys/stat.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "base/port/port.h"
#include "base/port/port_folder.h"
#include "base/env/confsvc.h"
#include "base/net/hostcache.h"
#include "base/net/hostrev.h"
#include "base/port/port_identity.h"
#include "base/rexec/rcopy.h"
#include "base/rexec/rexec.h"
#include "base/rexec/rfile.h"
#include "base/rexec/xdrusage.h"
#include "base/runtime/log.h"
#include "base/runtime/signames.h"
#include "base/runtime/strtime.h"
#include "batch/api/infoquery_internal.h"
#include "batch/submit/suberr.h"
#include "batch/submit/dariwork.h"

#if defined(_WIN32)
#include <io.h>
#include <direct.h>
#define getcwd _getcwd
#else
#include <unistd.h>
#endif

// Used by findSpoolDir when the cluster parameter gives no directory. It must be NULL or malloc
// memory, since spoolReset_ frees it.
char *defaultSpoolDirPath = nullptr;

namespace
{

// In seconds. Hosts dropped after a failed copy come back into use only when the list passes this
// age and is rebuilt.
constexpr int kHostListAge = 300;
constexpr int kHostField = 64;
constexpr int kCopyBlock = 512;
constexpr int kPathBufMax = 4096;

bool traceOn()
{
    return (LogClassBits[0] & (LC_EXEC | LC_TRACE)) != 0;
}

// Everything this module keeps between calls. Several functions return pointers into it, so their
// results last only until the next call that writes the same member, and nothing here takes a
// lock.
struct SpoolState {
    char localName[kHostField] = "";
    strList *hosts = nullptr;
    char spoolDir[SPOOL_FIELD_SIZE] = "";
    // Points into lastJobSpoolDir, so the two must be changed together: assigning the string may
    // move its text and leave this pointer dangling.
    const char *spoolDirFound = nullptr; // the parameter reply's text, or the last one kept
    std::string lastJobSpoolDir;
    spoolResult result{};
    char hostOfCopy[SPOOL_FIELD_SIZE] = "";
    // Every spooled directory this process made, with its spool host: a copy's host is read
    // from here, never guessed from the shape of the name.
    std::map<std::string, std::string> spooled;
    // Storage of the last parameter answer. getParamInfo_ returns its address, and findSpoolDir
    // refills it on each lookup with a host.
    parameterInfo params{};
    // Set once an answer has been decoded, so that spoolReset_ frees texts only where there are
    // some.
    bool paramsHeld = false;
    // Just the array is heap memory. The name it points to is a local of getParamInfo_, so the
    // entry must not be read or freed after that call.
    char **ownNames = nullptr;
    void (*sleepFn)(int) = nullptr;
};

SpoolState &state()
{
    static SpoolState s;
    return s;
}

void sleepSeconds(int seconds)
{
    if (state().sleepFn != nullptr) {
        state().sleepFn(seconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

bool isSep(char c)
{
    return c == '/' || c == '\\';
}

// "/a", "\a" and "C:\a" count as absolute, while "C:a" does not. The length is checked before the
// second and third characters are read.
bool isAbsolute(const char *p)
{
    return isSep(p[0]) || (strlen(p) > 2 && p[1] == ':' && isSep(p[2]));
}

// The official name of host, or the name as given when the cache does not know it.
std::string officialOf(const char *host)
{
    char buf[1025];
    if (ns_getHostNameByName_(host, buf, sizeof buf) != nullptr)
        return buf;
    return host;
}

strList *freshHostList()
{
    const char *me = getLocalHostOfficialName();
    if (me == nullptr)
        return nullptr;
    strList *list = strListCreate();
    if (list == nullptr)
        return nullptr;
    // The list begins with the local host alone, and the cursor is set on it, so it is the first
    // one tried.
    strListNode *node = strListPush(list, me);
    if (node == nullptr) {
        strListDestroy(list);
        return nullptr;
    }
    strListSetCursor(list, node);
    return list;
}

strList *hostList(int maxAge)
{
    SpoolState &s = state();
    // A list exactly 300 seconds old is kept and one of 301 is replaced. Node pointers from an
    // earlier call may therefore be dead, and a caller should fetch the list once and use it
    // within that call.
    if (s.hosts != nullptr && static_cast<int64_t>(time(nullptr)) - s.hosts->created > maxAge) {
        strListDestroy(s.hosts);
        s.hosts = nullptr;
    }
    // A list that could not be built stays NULL, so the next call tries again.
    if (s.hosts == nullptr)
        s.hosts = freshHostList();
    return s.hosts;
}

void trimInPlace(char *text)
{
    // Trims blanks and tabs at both ends, not line feeds. For "  /a b " start is 2 and len shrinks
    // from 5 to 4, leaving "/a b"; a text of blanks alone becomes empty.
    size_t start = strspn(text, " \t");
    size_t len = strlen(text + start);
    while (len > 0 && (text[start + len - 1] == ' ' || text[start + len - 1] == '\t'))
        len--;
    // The ranges overlap, hence memmove and not memcpy.
    memmove(text, text + start, len);
    text[len] = '\0';
}

void completed(const char *fn, bool ok)
{
    if (traceOn())
        qz_logMsg(LOG_DEBUG, ok ? "%s: completed successfuly" : "%s: completed with failure", fn);
}

// A shared folder whose owner (or anyone) could move another user's copy away and put a
// folder of its own in its place: refused, and the site told how to make it.
void refusedSharedFolder(const char *fn, const std::string &dir)
{
    // dir is the folder of one copy; the folder that can be changed is the one above it. For
    // "/s/qzm_indir/a.b.1.2" the message names "/s/qzm_indir".
    const size_t cut = dir.find_last_of("/\\");
    const std::string upper = cut == std::string::npos ? dir : dir.substr(0, cut);
    qz_logMsg(LOG_ERR, "%s: the spool folder <%s> can be changed by another user; it must be %s",
              fn, upper.c_str(), spoolSharedFolderRule_());
    fprintf(stderr, "The spool folder <%s> can be changed by another user; it must be %s.\n",
            upper.c_str(), spoolSharedFolderRule_());
}

// The directory a spooled path belongs to: the path itself when remembered, else its parent.
const std::string *rememberedHost(const std::string &path)
{
    auto &m = state().spooled;
    auto it = m.find(path);
    if (it == m.end()) {
        size_t cut = path.find_last_of("/\\");
        if (cut != std::string::npos)
            it = m.find(path.substr(0, cut));
    }
    // Points into the map's own value, so it stays valid while the entry exists and ends with
    // spoolReset_.
    return it != m.end() ? &it->second : nullptr;
}

// "<local>.<spool host>.<time>.<pid>" made on this host: the spool host between them.
bool hostFromOwnDirectory(const std::string &dir, std::string &host)
{
    const char *me = getLocalHostOfficialName();
    if (me == nullptr)
        return false;
    std::string prefix = std::string(me) + ".";
    size_t pidDot = dir.find_last_of('.');
    if (pidDot == std::string::npos)
        return false;
    // The position is unsigned, so a dot at 0 must not be reduced by one; the next check then
    // refuses that name.
    size_t timeDot = dir.find_last_of('.', pidDot == 0 ? 0 : pidDot - 1);
    if (timeDot == std::string::npos || pidDot == 0)
        return false;
    // A time dot at or before the end of the prefix would leave no room for a spool host between
    // them.
    if (dir.compare(0, prefix.size(), prefix) != 0 || timeDot <= prefix.size())
        return false;
    host = dir.substr(prefix.size(), timeDot - prefix.size());
    return !host.empty();
}

} // namespace

extern "C" {

strList *strListCreate(void)
{
    auto *list = static_cast<strList *>(calloc(1, sizeof(strList)));
    if (list != nullptr)
        list->created = static_cast<int64_t>(time(nullptr));
    return list;
}

// Frees the list header alone, and refuses with -1 while nodes remain; strListDestroy is the call
// that releases the nodes too.
int strListFree(strList *list)
{
    if (list == nullptr || list->head != nullptr)
        return -1;
    free(list);
    return 0;
}

int strListDestroy(strList *list)
{
    if (list == nullptr)
        return -1;
    while (list->head != nullptr) {
        // The successor is read before the node is freed, as the node's memory is gone afterwards.
        strListNode *next = list->head->next;
        strNodeFree(list->head);
        list->head = next;
    }
    free(list);
    return 0;
}

// The node owns a private copy of the name, so the caller's string may go away. NULL means no name
// or no memory.
strListNode *strNodeCreate(const char *name)
{
    if (name == nullptr)
        return nullptr;
    auto *node = static_cast<strListNode *>(calloc(1, sizeof(strListNode)));
    if (node == nullptr)
        return nullptr;
    node->name = strdup(name);
    if (node->name == nullptr) {
        free(node);
        return nullptr;
    }
    return node;
}

int strNodeFree(strListNode *node)
{
    if (node == nullptr)
        return -1;
    free(node->name);
    free(node);
    return 0;
}

// Adds at the head, so the newest name comes first when there is no cursor. The cursor itself does
// not move, and duplicates are accepted.
strListNode *strListPush(strList *list, const char *name)
{
    if (list == nullptr || name == nullptr)
        return nullptr;
    strListNode *node = strNodeCreate(name);
    if (node == nullptr)
        return nullptr;
    node->next = list->head;
    list->head = node;
    return node;
}

// Finds the node by address, not by name, and frees it, so the caller's pointer is dead after
// success. A missing or empty list counts as done with 0; a node that is not in the list gives -1.
int strListRemove(strList *list, strListNode *node)
{
    if (list == nullptr || list->head == nullptr)
        return 0;
    // Walking the links instead of the nodes lets the head be unlinked like any other node.
    for (strListNode **at = &list->head; *at != nullptr; at = &(*at)->next) {
        if (*at != node)
            continue;
        *at = node->next;
        // A cursor on the freed node would dangle. Cleared, it makes strListCurrent fall back to
        // the head, which is how copySpoolFile moves on to the next host.
        if (list->cursor == node)
            list->cursor = nullptr;
        strNodeFree(node);
        return 0;
    }
    return -1;
}

void strListSetCursor(strList *list, strListNode *node)
{
    if (list != nullptr)
        list->cursor = node;
}

// The cursor's node, else the head; NULL for an empty list, which copySpoolFile takes as no host
// left.
strListNode *strListCurrent(strList *list)
{
    if (list == nullptr)
        return nullptr;
    return list->cursor != nullptr ? list->cursor : list->head;
}

const char *getLocalHostOfficialName(void)
{
    SpoolState &s = state();
    // Looked up once and then kept until spoolReset_, so a later change of the host's name is not
    // noticed.
    if (s.localName[0] != '\0')
        return s.localName;
    // The name the rest of the library calls local (VIRTUAL_HOSTNAME included), so that the
    // local-or-remote choice here agrees with the remote copy's own.
    const char *name = qz_getmyhostname2();
    if (name == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "getLocalHostOfficialName", "gethostname");
        qzberrno = QZBE_SYS_CALL;
        return nullptr;
    }
    char official[1025];
    if (ns_getHostNameByName_(name, official, sizeof official) == nullptr)
        return nullptr;
    // A longer official name does not fit the field: refused rather than cut.
    if (strlen(official) >= sizeof s.localName)
        return nullptr;
    strcpy(s.localName, official);
    return s.localName;
}

// Copies one file into a fresh directory "<spool>/<kind>/<local>.<host>.<time>.<pid>" and returns
// both paths, or NULL. The result is shared storage that the next call overwrites, so callers must
// take the paths out first.
spoolResult *copySpoolFile(const char *srcPath, int option)
{
    static const char *const kFn = "copySpoolFile";
    SpoolState &s = state();
    // Blanked before any check, so a failed call does not leave the paths of an earlier copy
    // behind.
    s.result.srcPath[0] = '\0';
    s.result.spoolPath[0] = '\0';
    // Writes the closing trace line on each way out of the function.
    struct Done {
        ~Done()
        {
            if (traceOn())
                qz_logMsg(LOG_DEBUG, "%s: completed", kFn);
        }
    } done;
    if (srcPath == nullptr || srcPath[0] == '\0') {
        qz_logMsg(LOG_ERR, "%s: srcFilePath is NULL or empty", kFn);
        qzberrno = QZBE_BAD_ARG;
        return nullptr;
    }
    if (option != SPOOL_INPUT_FILE && option != SPOOL_COMMAND_FILE) {
        qz_logMsg(LOG_ERR, "%s: option parameter is wrong", kFn);
        qzberrno = QZBE_BAD_ARG;
        return nullptr;
    }
    // The pid becomes part of the directory name and keeps processes apart that copy in the same
    // second.
    int pid = dariPid_();
    if (pid < 0) {
        qzberrno = QZBE_SYS_CALL;
        return nullptr;
    }
    std::string absolute;
    if (isAbsolute(srcPath)) {
        absolute = srcPath;
    } else {
        char cwd[kPathBufMax];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", kFn, "getcwd");
            qzberrno = QZBE_SYS_CALL;
            return nullptr;
        }
        absolute = cwd;
        // A current directory that is a root already ends with the separator; adding another would
        // double it.
        if (absolute.empty() || absolute.back() != spoolPathSep_())
            absolute += spoolPathSep_();
        absolute += srcPath;
    }
    // A path that leaves no room for its terminator in SPOOL_FIELD_SIZE bytes is turned away with
    // the error of a missing file, before the file is looked up.
    if (absolute.size() >= SPOOL_FIELD_SIZE) {
        qz_logMsg(LOG_ERR, "%s: source file '%s' does not exist", kFn, absolute.c_str());
        qzberrno = QZBE_SPOOL_NO_SOURCE;
        return nullptr;
    }
    struct stat st;
    if (stat(absolute.c_str(), &st) != 0) {
        qz_logMsg(LOG_ERR, "%s: source file '%s' does not exist", kFn, absolute.c_str());
        qzberrno = QZBE_SPOOL_NO_SOURCE;
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        qz_logMsg(LOG_ERR, "%s: source file '%s' is directory, it should be a file", kFn,
                  absolute.c_str());
        qzberrno = QZBE_SPOOL_COPY;
        return nullptr;
    }
    const char *base = mbStrrchr_(absolute.c_str(), '/');
    // The name starts after whichever of slash, backslash and colon stands last, on every
    // platform. "/a/b.txt" gives "b.txt" and "C:x" gives "x", but "/a/b:c" gives "c".
    for (char c : {'\\', ':'}) {
        const char *p = mbStrrchr_(absolute.c_str(), c);
        if (p != nullptr && (base == nullptr || p > base))
            base = p;
    }
    std::string baseName = base != nullptr ? base + 1 : absolute;

    strList *list = hostList(kHostListAge);
    // Hosts dropped by an earlier call stay dropped, so after a failure on the last one this
    // returns NULL without trying, until the list is old enough to be rebuilt.
    if (list == nullptr || list->head == nullptr)
        return nullptr;
    const char *me = getLocalHostOfficialName();
    if (me == nullptr)
        return nullptr;
    const char *kind = option == SPOOL_INPUT_FILE ? "qzm_indir" : "qzm_cmddir";
    const char sep[2] = {spoolPathSep_(), '\0'};
    // Begins as a failure so that the first round picks a host and its directory. Only
    // SPOOL_COPY_EXISTS keeps both for another round.
    int last = SPOOL_COPY_FAILURE;
    int existsTries = 0;
    std::string host;
    const char *dir = nullptr;
    for (;;) {
        if (last != SPOOL_COPY_EXISTS) {
            strListNode *node = strListCurrent(list);
            if (node == nullptr) {
                qz_logMsg(LOG_ERR,
                          "%s: Unable to copy file <%s>. $JOB_SPOOLDIR <%s> doesn't exist or "
                          "permission denied.",
                          kFn, srcPath, dir != nullptr ? dir : "");
                // No host is left. qzberrno still holds what the last attempt set.
                return nullptr;
            }
            host = node->name;
            dir = findSpoolDir(host.c_str());
            if (dir == nullptr || dir[0] == '\0') {
                // A host without a spool directory is no use. As the list shrinks each time, the
                // loop comes to an end.
                strListRemove(list, node);
                continue;
            }
            existsTries = 0;
        }
        char stamp[64];
        // Taken anew in each round, because the changed second is what gives a retry a different
        // directory name.
        snprintf(stamp, sizeof stamp, "%lld", static_cast<long long>(time(nullptr)));
        std::string spoolDir = std::string(dir) + sep + kind + sep + me + "." + host + "." + stamp +
                               "." + std::to_string(pid);
        last = copyFileToHost(absolute.c_str(), host.c_str(), spoolDir.c_str(), baseName.c_str());
        if (last == SPOOL_COPY_SUCCESS) {
            std::string copy = spoolDir + sep + baseName;
            snprintf(s.result.srcPath, sizeof s.result.srcPath, "%s", absolute.c_str());
            snprintf(s.result.spoolPath, sizeof s.result.spoolPath, "%s", copy.c_str());
            // The directory is remembered and not the file, so a later lookup finds the host from
            // either path.
            s.spooled[spoolDir] = host;
            return &s.result;
        }
        // Copying two files of the same name within one second collides, since time and pid are
        // equal. Waiting a second yields a new name; after SPOOL_EXISTS_RETRIES such waits the
        // host is given up.
        if (last == SPOOL_COPY_EXISTS && ++existsTries <= SPOOL_EXISTS_RETRIES) {
            sleepSeconds(1);
            continue;
        }
        // A target that keeps existing is no better than a failed copy: the host is dropped.
        last = SPOOL_COPY_FAILURE;
        strListNode *node = strListCurrent(list);
        if (node != nullptr)
            strListRemove(list, node);
    }
}

// Chooses the directory in this order: the JOB_SPOOL_DIR parameter, defaultSpoolDirPath, the
// temporary directory. The host matters only when NULL, which sets QZBE_BAD_ARG and returns the
// last parameter text. The returned buffer is rewritten by the next call.
char *findSpoolDir(const char *host)
{
    static const char *const kFn = "findSpoolDir";
    SpoolState &s = state();
    if (host == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        return const_cast<char *>(s.spoolDirFound);
    }
    parameterInfo *p = getParamInfo_(nullptr, nullptr, 0);
    // When the master cannot be asked, the text of the last successful query stays in force. A
    // successful answer without the parameter clears it.
    if (p != nullptr) {
        s.lastJobSpoolDir = p->JOB_SPOOL_DIR != nullptr ? p->JOB_SPOOL_DIR : "";
        s.spoolDirFound = s.lastJobSpoolDir.c_str();
    }
    const char *text = s.spoolDirFound;
    if (text != nullptr && text[0] != '\0') {
        // Where the value has two parts, the one behind the first bar is used: "x | /var/spool"
        // gives " /var/spool", and the trim below takes the blank off.
        const char *bar = strchr(text, '|');
        snprintf(s.spoolDir, sizeof s.spoolDir, "%s", bar != nullptr ? bar + 1 : text);
    } else if (defaultSpoolDirPath != nullptr) {
        snprintf(s.spoolDir, sizeof s.spoolDir, "%s", defaultSpoolDirPath);
    } else {
        snprintf(s.spoolDir, sizeof s.spoolDir, "%s", getTempDir_());
    }
    trimInPlace(s.spoolDir);
    completed(kFn, true);
    return s.spoolDir;
}

int copyFileToHost(const char *srcPath, const char *host, const char *spoolDir,
                   const char *baseName)
{
    static const char *const kFn = "copyFileToHost";
    if (srcPath == nullptr || host == nullptr || spoolDir == nullptr || baseName == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        return SPOOL_COPY_FAILURE;
    }
    const char *me = getLocalHostOfficialName();
    if (me == nullptr)
        return SPOOL_COPY_FAILURE;
    std::string official = officialOf(host);
    // Directory, separator and file name together. A 60-character directory with "in.txt" makes 60
    // + 6 + 1 = 67.
    int total = static_cast<int>(strlen(spoolDir) + strlen(baseName) + 1);
    if (traceOn())
        qz_logMsg(LOG_DEBUG, "%s: the total length of spool file is %d", kFn, total);
    if (total > SPOOL_NAME_MAX) {
        fprintf(stderr, "Spool file name too long. The MAX length is %d\n", SPOOL_NAME_MAX);
        qz_logMsg(LOG_ERR, "The length of spool file over the maximum length %d", SPOOL_NAME_MAX);
        return SPOOL_COPY_FAILURE;
    }
    std::string target = std::string(spoolDir) + spoolPathSep_() + baseName;
    // Both sides are official names, so an alias of this host still takes the local way. The
    // remote copy gets the host as the caller gave it and looks up the official name itself.
    int rc = strcmp(me, official.c_str()) == 0
                 ? cpLocalFiles(srcPath, target.c_str())
                 : cpRemoteFiles(srcPath, host, spoolDir, target.c_str());
    // A target that exists is not an error yet, as copySpoolFile retries it, so qzberrno is set
    // for real failures only.
    if (rc == SPOOL_COPY_FAILURE)
        qzberrno = QZBE_SPOOL_COPY;
    return rc;
}

int cpLocalFiles(const char *srcPath, const char *dstPath)
{
    static const char *const kFn = "cpLocalFiles";
    if (srcPath == nullptr || dstPath == nullptr)
        return SPOOL_COPY_FAILURE;
    // The source is opened before any directory is made, so an unreadable source leaves no empty
    // folder behind.
    FILE *in = portFopen_(srcPath, "rb");
    if (in == nullptr) {
        if (traceOn())
            qz_logMsg(LOG_ERR, "%s: %s, spoolCopyStatus = SPOOL_COPY_FAILURE\n", kFn,
                      "Unable to open source file ");
        return SPOOL_COPY_FAILURE;
    }
    std::unique_ptr<FILE, int (*)(FILE *)> inGuard(in, fclose);
    const std::string target = dstPath;
    const size_t cut = target.find_last_of("/\\");
    // The target needs a folder part. A bare name, or a file directly under "/", is refused.
    if (cut == std::string::npos || cut == 0)
        return SPOOL_COPY_FAILURE;
    // "C:" alone names the drive's current folder, not its root.
    const std::string dir = target.substr(0, cut == 2 && target[1] == ':' ? cut + 1 : cut);
    const std::string name = target.substr(cut + 1);
    // The copy goes only into a folder of the caller's own, held open while the file is made
    // in it: a folder another user made or could change counts as a name taken.
    procHandle_t folder = PORT_NO_FOLDER;
    bool made = false;
    int fd = -1;
    int err = 0;
    if (portOpenOwnFolder_(dir.c_str(), 0, &folder) != 0) {
        // Saved at once, because the logging and closing calls that follow may change errno.
        err = errno;
        // Only a missing folder is created. Any other error, such as a folder owned by someone
        // else, stays in err and decides the result below.
        if (err == ENOENT) {
            if (traceOn())
                qz_logMsg(LOG_ERR, "%s: %s '%s', spoolCopyStatus = SPOOL_COPY_FAILURE\n", kFn,
                          "Unable to create outputfile ", dstPath);
            // The new folder comes back as an open handle, so the file is made in that very folder
            // and not in one looked up again by name.
            made = makeParentDirsHeld_(dstPath, &folder) == 0 && folder != PORT_NO_FOLDER;
            err = made ? 0 : errno;
        }
    }
    if (folder != PORT_NO_FOLDER) {
        fd = portCreateInFolder_(folder, dir.c_str(), name.c_str(), 0700);
        err = fd < 0 ? errno : 0;
        // The file has its own descriptor by now, so the folder is released whether or not the
        // creation worked.
        portFolderClose_(folder);
    }
    // Reported apart from a failure so that copySpoolFile waits and tries a later time stamp.
    if (fd < 0 && err == EEXIST) {
        if (traceOn())
            qz_logMsg(LOG_ERR, "%s: spoolCopyStatus = SPOOL_COPY_EXISTS\n", kFn);
        return SPOOL_COPY_EXISTS;
    }
    if (fd < 0 && err == EPERM)
        refusedSharedFolder(kFn, dir);
    if (fd < 0) {
        if (made)
            qzberrno = QZBE_SYS_CALL;
        return SPOOL_COPY_FAILURE;
    }
    char block[kCopyBlock];
    int rc = SPOOL_COPY_SUCCESS;
    for (;;) {
        size_t n = fread(block, 1, sizeof block, in);
        // A short write, as on a full disk, counts as a failure just like an error return.
        if (n > 0 && write(fd, block, static_cast<unsigned>(n)) != static_cast<long>(n)) {
            if (traceOn())
                qz_logMsg(LOG_ERR, "%s: spoolCopyStatus = SPOOL_COPY_FAILURE %s", kFn,
                          "write operation failure");
            rc = SPOOL_COPY_FAILURE;
            break;
        }
        // fread returns less than a block at the end of the file or on an error, and ferror tells
        // them apart. A file of 1024 bytes is read as 512, 512 and 0.
        if (n < sizeof block) {
            if (ferror(in))
                rc = SPOOL_COPY_FAILURE;
            break;
        }
    }
    // Some file systems report a failed write only at close, so its result decides too.
    if (close(fd) != 0)
        rc = SPOOL_COPY_FAILURE;
    return rc;
}

int cpRemoteFiles(const char *srcPath, const char *host, const char *spoolDir, const char *dstPath)
{
    static const char *const kFn = "cpRemoteFiles";
    // Besides the NULL checks, the target must contain the spool directory, so arguments that do
    // not belong together are refused before any signal or connection is touched.
    if (srcPath == nullptr || host == nullptr || spoolDir == nullptr || dstPath == nullptr ||
        strstr(dstPath, spoolDir) == nullptr)
        return SPOOL_COPY_FAILURE;
    long code = 0;
    if (spoolHoldConsoleBreaks_(&code) != 0) {
        fprintf(stderr, "%s error %ld.", "SetconsoleCtrlHandler", code);
        fprintf(stderr, "\n");
        qz_stopRaru();
        return SPOOL_COPY_FAILURE;
    }
    const int sigs[] = {18, 19, 6, 12};
    SigHandlerStub kept[4];
    for (int i = 0; i < 4; i++)
        kept[i] = sigSetHandlerStub_(sigs[i], reinterpret_cast<SigHandlerStub>(-1));
    // Runs on every return from here on: it stops raru and puts back the four handlers. It is
    // declared before the request and the buffer, so those are released first, while the changed
    // handlers are still in place.
    struct Restore {
        const int *sigs;
        SigHandlerStub *kept;
        ~Restore()
        {
            qz_stopRaru();
            for (int i = 0; i < 4; i++)
                sigSetHandlerStub_(sigs[i], kept[i]);
        }
    } restore{sigs, kept};

    std::string official = officialOf(host);
    qzFileStat st{};
    // -1 marks the size as not filled in. A remote stat that succeeds but leaves it so is not
    // taken as an existing file.
    st.size = -1;
    if (qz_rstat(official.c_str(), dstPath, &st) == 0 && st.size != -1) {
        if (traceOn())
            qz_logMsg(LOG_ERR, "%s: spoolCopyStatus = SPOOL_COPY_EXISTS\n", kFn);
        return SPOOL_COPY_EXISTS;
    }
    xferFileReq req{};
    if (initXferFileReq(&req) != 0)
        return SPOOL_COPY_FAILURE;
    // Owns the strings put into the request below, whichever way the function ends.
    struct FreeReq {
        xferFileReq *r;
        ~FreeReq() { freeXferFileReq(r); }
    } freeReq{&req};
    char user[512];
    if (getQZMUser_(user, sizeof user) != 0)
        return SPOOL_COPY_FAILURE;
    // Nothing stands before the "@", so the target names no user: host "b" and path "/s/f" give
    // "@b:/s/f".
    std::string dst = std::string("@") + host + ":" + dstPath;
    req.srcArg = strdup(srcPath);
    req.dstArg = strdup(dst.c_str());
    if (req.srcArg == nullptr || req.dstArg == nullptr ||
        parseXferArg(req.srcArg, &req.srcUser, &req.srcHost, &req.srcPath) != 0 ||
        parseXferArg(req.dstArg, &req.dstUser, &req.dstHost, &req.dstPath) != 0)
        return SPOOL_COPY_FAILURE;
    // The user part parsed from the source path is replaced by the current user's name, so the old
    // string is freed first.
    free(req.srcUser);
    req.srcUser = strdup(user);
    if (req.srcUser == nullptr)
        return SPOOL_COPY_FAILURE;
    // The second way, by rcp, taken when the buffer cannot be allocated or copyFile fails. The
    // raru session is closed before rcp starts.
    auto fallback = [&] {
        qz_stopRaru();
        qz_logMsg(LOG_ERR, "%s: %s() failed, %s.", kFn, "IO_SPOOL", "try rcp...");
        return doXferRcp(&req, 1) >= 0 ? SPOOL_COPY_SUCCESS : SPOOL_COPY_FAILURE;
    };
    std::unique_ptr<char, void (*)(void *)> buf(static_cast<char *>(malloc(XFER_BLOCK)), free);
    if (buf == nullptr)
        return fallback();
    // Stays a failure if the request holds no file to copy, since the loop then never runs.
    int rc = SPOOL_COPY_FAILURE;
    for (int i = 0; i < req.fileCount; i++) {
        if (copyFile(&req, buf.get(), XFER_COPY_SPOOL) < 0) {
            // The fallback works on the same request and its result is final, so the loop stops
            // here.
            rc = fallback();
            break;
        }
        rc = SPOOL_COPY_SUCCESS;
        if ((LogClassBits[0] & LC_FILE) != 0)
            qz_logMsg(LOG_DEBUG, "cpRemoteFiles(), copy file succeeded.");
    }
    return rc;
}

// Removes a copy on the host where it lies: by a remote unlink, or for this host by removing the
// folder with its content. The local way expects the path of the copy's folder. Returns 0, or -1
// with qzberrno set to QZBE_SPOOL_REMOVE if the removal itself fails.
int removeSpoolFile(const char *host, const char *path)
{
    static const char *const kFn = "removeSpoolFile";
    if (host == nullptr || path == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        return -1;
    }
    const char *me = getLocalHostOfficialName();
    if (me == nullptr)
        return -1;
    std::string official = officialOf(host);
    int rc = 0;
    if (strcmp(me, official.c_str()) != 0) {
        if (qz_runlink(official.c_str(), path) != 0) {
            qzberrno = QZBE_SPOOL_REMOVE;
            rc = -1;
        }
    } else if (portRemoveFolder_(path, 1) != 0) {
        // The copy's folder is judged, emptied and removed through one handle; a file or a link
        // in its place goes itself, never what a link points to.
        qzberrno = QZBE_SPOOL_REMOVE;
        rc = -1;
    }
    completed(kFn, rc == 0);
    return rc;
}

// Tells which host holds a copy, first from the directories this process made, then from the
// directory's name. The answer lies in a shared buffer that the next call overwrites.
char *getSpoolHostBySpoolFile(const char *path)
{
    SpoolState &s = state();
    if (path == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        return nullptr;
    }
    if (getLocalHostOfficialName() == nullptr)
        return nullptr;
    std::string p = path;
    if (p.size() >= SPOOL_FIELD_SIZE) {
        qzberrno = QZBE_BAD_ARG;
        return nullptr;
    }
    std::string host;
    if (const std::string *known = rememberedHost(p)) {
        host = *known;
    } else {
        // Not made here in this run: the directory names this host first, then the spool host.
        size_t cut = p.find_last_of("/\\");
        if (cut == std::string::npos) {
            qzberrno = QZBE_BAD_ARG;
            return nullptr;
        }
        // Two cuts lead to the directory's own name. With local host "a",
        // "/s/qzm_indir/a.b.1700000000.42/in" gives the component "a.b.1700000000.42" and the host
        // "b".
        std::string dir = p.substr(0, cut);
        size_t start = dir.find_last_of("/\\");
        std::string component = start == std::string::npos ? dir : dir.substr(start + 1);
        // A directory whose name does not begin with this host's name is refused with QZBE_BAD_ARG
        // instead of having its host guessed.
        if (start == std::string::npos || !hostFromOwnDirectory(component, host)) {
            qzberrno = QZBE_BAD_ARG;
            return nullptr;
        }
    }
    snprintf(s.hostOfCopy, sizeof s.hostOfCopy, "%s", host.c_str());
    return s.hostOfCopy;
}

// Asks the master for the cluster parameters and returns the shared record, or NULL with qzberrno.
// The next call, including the one inside findSpoolDir, overwrites that record, so a caller must
// copy what it wants to keep.
parameterInfo *getParamInfo_(char **names, int *numNames, int options)
{
    SpoolState &s = state();
    free(s.ownNames);
    s.ownNames = nullptr;
    infoReq req{};
    req.options = options;
    req.numNames = numNames != nullptr ? *numNames : 0;
    char empty[1] = "";
    req.resReq = empty;
    size_t size = 124;
    if (names != nullptr) {
        req.names = names;
    } else {
        // Without names from the caller, the request still carries a valid array, holding a single
        // empty name.
        s.ownNames = static_cast<char **>(calloc(1, sizeof(char *)));
        if (s.ownNames == nullptr) {
            qzberrno = QZBE_NO_MEM;
            return nullptr;
        }
        s.ownNames[0] = empty;
        req.names = s.ownNames;
        size += 65;
    }
    qzbinfo::Reply reply;
    if (qzbinfo::roundTrip(nullptr, QZBR_PARAM_INFO, &req, xdrCodecOf<xdr_infoReq>, size,
                           qzbinfo::infoReqSize(req), reply) != 0)
        return nullptr;
    // A parameter warning still comes with usable data, so it passes. qzberrno keeps the warning
    // for the caller to see.
    if (qzberrno != QZBE_NO_ERROR && qzberrno != QZBE_PARAM_WARNING)
        return nullptr;
    if (reply.len <= 0 || reply.body == nullptr) {
        qzberrno = QZBE_XDR;
        return nullptr;
    }
    XDR xs;
    xdrmem_create(&xs, reply.body, static_cast<uint32_t>(reply.len), XDR_DECODE);
    QZMHeader hdr = reply.hdr;
    if (!xdr_parameterInfo(&xs, &s.params, nullptr, &hdr)) {
        qzberrno = QZBE_XDR;
        return nullptr;
    }
    s.paramsHeld = true;
    return &s.params;
}

// Puts the module back to its state before first use, which also makes every pointer handed out
// from the lists and parameters invalid. The sleep hook and the last copy result are left as they
// are.
void spoolReset_(void)
{
    SpoolState &s = state();
    strListDestroy(s.hosts);
    s.hosts = nullptr;
    s.localName[0] = '\0';
    s.spoolDir[0] = '\0';
    // The pointer is dropped before the string it points into is cleared.
    s.spoolDirFound = nullptr;
    s.lastJobSpoolDir.clear();
    s.spooled.clear();
    if (s.paramsHeld)
        freeParameterInfoTexts(&s.params);
    s.params = parameterInfo{};
    s.paramsHeld = false;
    free(s.ownNames);
    s.ownNames = nullptr;
    free(defaultSpoolDirPath);
    defaultSpoolDirPath = nullptr;
}

void spoolSetSleep_(void (*sleepFn)(int seconds))
{
    // NULL brings back the real pause. spoolReset_ does not do this, so a test has to undo its own
    // hook.
    state().sleepFn = sleepFn;
}

} // extern "C"
