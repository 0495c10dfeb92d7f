// The site's external programs: where each is found, the one gate every start passes (an
// absolute path in QZM_SERVERDIR, a file only the administrators may change, held open and
// started as held, script arguments that a command interpreter cannot take for commands), and the
// runs that feed a program or collect its whole output and read its exit status.
#include "base/ext/extprog.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/ext/extprog_seam.h"
#include "base/env/confenv.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/pathjoin.h"
#include "base/runtime/refusal.h"
#include "base/runtime/util.h"
#include "base/port/port.h"
#include "base/port/port_wait.h"

namespace
{

// Reads go in chunks of this size; the buffer keeps one byte more for the terminator.
constexpr int kChunk = 8192;
constexpr unsigned kEexecPipeSize = 8192;
constexpr int kUserNameSize = 40;

extprogCheckFn fileCheck = nullptr;
extprogStepFn gateStep = nullptr;

void stepDone(int step, const char *program)
{
    if (gateStep != nullptr)
        gateStep(step, program);
}

bool trace()
{
    return (LogClassBits[0] & LC_TRACE) != 0;
}

bool authTrace()
{
    return (LogClassBits[0] & (LC_TRACE | LC_AUTH)) != 0;
}

const char *serverDir()
{
    return baseConfParams[QZM_SERVERDIR].value;
}

// The child-end handler for the length of a run; the previous one comes back at the end.
class ChildEndHandler
{
  public:
    explicit ChildEndHandler(procSigHandler_t handler) : previous_(signal_(PORT_SIGCHLD, handler))
    {
    }
    ~ChildEndHandler() { signal_(PORT_SIGCHLD, previous_); }
    ChildEndHandler(const ChildEndHandler &) = delete;
    ChildEndHandler &operator=(const ChildEndHandler &) = delete;

  private:
    procSigHandler_t previous_;
};

bool endsWithNoCase(const char *text, const char *suffix)
{
    const size_t n = strlen(text);
    const size_t m = strlen(suffix);
    if (n < m)
        return false;
    for (size_t i = 0; i < m; ++i) {
        char c = text[n - m + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i])
            return false;
    }
    return true;
}

bool isScript(const char *path)
{
    return endsWithNoCase(path, ".bat") || endsWithNoCase(path, ".cmd");
}

// Characters through which text given to a command script could become a command of its own
// or more arguments than one.
bool scriptUnsafe(const char *arg)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(arg); *p != '\0'; ++p)
        if (*p < 0x20 || *p == 0x7f || strchr("\"&|<>^%!(),;=", *p) != nullptr)
            return true;
    return false;
}

// The folder a program is directly in, as named: a root keeps its separator, since "C:" is the
// drive's current folder and "\\?\C:" the volume, not the root's programs.
std::string parentOf(const char *path)
{
    return std::string(path, portFolderPartLength_(path));
}

int holdTrusted(const char *path, const char *fn, const procHandle_t *folder, procHandle_t *held,
                unsigned *met);

// A judge's line that ends with its verdict on a file.
constexpr char kVerdict[] = "refused";
bool endsWithVerdict(const char *why)
{
    const size_t n = strlen(why);
    const size_t m = sizeof kVerdict - 1;
    return n >= m && strcmp(why + n - m, kVerdict) == 0;
}

// The server folder as the system opens the setting: as it is written (the system drops a
// blank or a dot that ends a path's last name, which a separator joined would keep), but where
// the join changes the setting's own text (a "\\?\" folder's '/' end is no separator), as its
// programs are named in it.
std::string serverFolder(const char *dir)
{
    std::string joined;
    if (!qzJoinPath_(dir, "", &joined))
        return dir;
    const size_t n = strlen(dir);
    return joined.compare(0, n, dir) == 0 && joined.size() <= n + 1 ? std::string(dir) : joined;
}

// The gate of every start: true with the program's file held open, the file that is then
// started and nothing put under its name since; false with *met the system error the program's
// open met, 0 for a refusal. The program is opened in the very folder whose identity was
// judged, through the handle it was judged by.
bool passesGate(char *const *argv, const char *fn, procHandle_t *held, unsigned *met)
{
    const char *program = argv[0];
    const char *dir = serverDir();
    *met = 0;
    qzClearRefusal_();
    procHandle_t folder{};
    const int same =
        extprogIsAbsolute_(program) && dir != nullptr && extprogIsAbsolute_(dir)
            ? extprogJudgeDir_(parentOf(program).c_str(), serverFolder(dir).c_str(), &folder)
            : 0;
    if (same == -2) {
        // The setting names no folder: said as such, before anything about the program.
        qz_logMsg(LOG_ERR, "%s: QZM_SERVERDIR %s; <%s> not run", fn, qzLastRefusal_(), program);
        return false;
    }
    if (same < 0) {
        // A name the system cannot take, or a folder whose identity cannot be read, says so, not
        // that the program is elsewhere.
        const char *why = qzLastRefusal_();
        if (endsWithVerdict(why))
            extprogSayNotRun_(fn, why);
        else
            qz_logMsg(LOG_ERR,
                      "%s: whether <%s> is a program of QZM_SERVERDIR <%s> cannot be told: %s; "
                      "not run",
                      fn, program, dir, why);
        return false;
    }
    if (same == 0) {
        qz_logMsg(LOG_ERR, "%s: <%s> is not a program of QZM_SERVERDIR <%s>; not run", fn, program,
                  dir != nullptr ? dir : "");
        return false;
    }
    stepDone(EXTPROG_FOLDER_JUDGED, program);
    const int rc = holdTrusted(program, fn, &folder, held, met);
    extprogClose_(folder); // held until the program's file is
    if (rc != 0)
        return false;
    for (int i = 1; isScript(program) && argv[i] != nullptr; ++i)
        if (scriptUnsafe(argv[i])) {
            qz_logMsg(LOG_ERR,
                      "%s: argument %d of <%s> holds characters a command script interprets; not "
                      "run",
                      fn, i, program);
            portHeldClose_(*held);
            return false;
        }
    stepDone(EXTPROG_GATE_PASSED, program);
    return true;
}

// passesGate, whose refusal is then the failure without a system error (its line said why, and
// an error an earlier call left must not be said as the cause), and whose failed open is the
// failure with the open's error.
bool mayRun(char *const *argv, const char *fn, procHandle_t *held)
{
    unsigned met = 0;
    if (passesGate(argv, fn, held, &met))
        return true;
    qzFailSys_(QZE_ESUB, static_cast<int>(met));
    return false;
}

extern "C" void extprogSayNotRun_(const char *fn, const char *why)
{
    // A judge's line that ends with its verdict says it as the gate's.
    if (endsWithVerdict(why))
        qz_logMsg(LOG_ERR, "%s: %.*snot run", fn,
                  static_cast<int>(strlen(why) - (sizeof kVerdict - 1)), why);
    else
        qz_logMsg(LOG_ERR, "%s: %s; not run", fn, why);
}

// extprogHoldTrusted_, with *met the system error where the file did not open, else 0; opened
// in folder (the program's folder, judged) where one is given, else by its name.
int holdTrusted(const char *path, const char *fn, const procHandle_t *folder, procHandle_t *held,
                unsigned *met)
{
    *met = 0;
    if (path == nullptr || !extprogIsAbsolute_(path)) {
        qz_logMsg(LOG_ERR, "%s: <%s> is not given by its full path; not run", fn,
                  path != nullptr ? path : "");
        qzerrno = QZE_SUDOERS_CONF;
        return -1;
    }
    // The port's judges note why they refuse a file; that line is said, not a guess at it.
    qzClearRefusal_();
    int rc = folder != nullptr ? extprogOpenIn_(*folder, path, held) : portOpenHeld_(path, held);
    const bool opened = rc == 0;
    if (!opened && qzerrno == QZE_SUDOERS_CONF)
        *met = portSystemErrorOf_(errno);
    if (opened) {
        stepDone(EXTPROG_FILE_OPENED, path);
        rc = fileCheck != nullptr ? fileCheck(path) : portCheckHeld_(*held, path);
        if (rc != 0)
            portHeldClose_(*held);
    }
    if (rc == 0)
        return 0;
    const char *why = qzLastRefusal_();
    if (*why != '\0')
        extprogSayNotRun_(fn, why);
    else if (!opened && qzerrno == QZE_SUDOERS_CONF)
        qz_logMsg(LOG_ERR, "%s: <%s> cannot be opened: %m; not run", fn, path);
    else
        qz_logMsg(LOG_ERR, "%s: <%s> may be changed by others than the administrators: %M; not run",
                  fn, path);
    return -1;
}

extern "C" int extprogHoldTrusted_(const char *path, const char *fn, procHandle_t *held)
{
    unsigned met;
    return holdTrusted(path, fn, nullptr, held, &met);
}

// Start data that runs the held program file.
procStartInfo startFrom(procHandle_t held)
{
    procStartInfo si;
    memset(&si, 0, sizeof si);
    si.imageSet = 1;
    si.image = held;
    return si;
}

// dir's file of that name (the bare name where dir is NULL); false with errno EILSEQ where dir
// ends in the first byte of a character alone: path then names the file as it reads, to say so.
bool joinPath(const char *dir, const char *name, std::string &path)
{
    if (dir == nullptr) {
        path = name;
        return true;
    }
    return qzJoinPath_(dir, name, &path);
}

// A name the system cannot take: no text in the code page, or longer than it takes.
bool isUntakable(int err)
{
    return err == EILSEQ || err == ENAMETOOLONG;
}

// Why dir cannot be the folder of a program that was not found there: it ends in a blank, which
// is part of the name (Windows drops it from a path's last name alone, so the folder looks there
// while the names in it are not), or it names no folder (*err the errno); NULL where neither.
const char *folderFault(const char *dir, int *err)
{
    std::string folder;
    if (!qzJoinPath_(dir, "", &folder))
        return nullptr;
    const size_t end = strlen(dir) > 0 ? folder.size() - 1 : 0; // the separator joined
    if (end > 0 && (folder[end - 1] == ' ' || folder[end - 1] == '\t')) {
        *err = ENOENT;
        return "ends in a blank, which is part of the folder's name";
    }
    portFileInfo info;
    if (portFileInfo_(folder.c_str(), &info) == 0)
        return nullptr;
    *err = errno;
    return "is no folder";
}

// The first of names that exists in dir (NULL or empty: QZM_SERVERDIR; the current directory
// and the search path are never looked in): true with its path; false with errno and the path
// of the first name the system could not take, or else of the last tried, and *fault why the
// folder looked in cannot be one (folderFault, or a setting that is empty: joined, it would
// name the root's files).
bool locate(const char *dir, const char *const *names, int count, std::string &path,
            const char **fault = nullptr)
{
    if (fault != nullptr)
        *fault = nullptr;
    if (dir == nullptr || *dir == '\0')
        dir = serverDir();
    if (dir != nullptr && *dir == '\0') {
        path.clear();
        if (fault != nullptr)
            *fault = "is empty, which names no folder";
        errno = ENOENT;
        return false;
    }
    std::string untakable;
    int untakableErr = 0;
    for (int i = 0; i < count; ++i) {
        portFileInfo info;
        if (!joinPath(dir, names[i], path))
            ; // errno EILSEQ: never looked for under the name it would read as
        else if (dir == nullptr)
            errno = ENOENT;
        else if (portFileInfo_(path.c_str(), &info) == 0)
            return true;
        if (isUntakable(errno) && untakableErr == 0) {
            untakable = path;
            untakableErr = errno;
        }
    }
    if (untakableErr != 0) {
        path = untakable;
        errno = untakableErr;
    } else if (fault != nullptr && dir != nullptr) {
        const int err = errno;
        int faultErr = err;
        *fault = folderFault(dir, &faultErr);
        errno = *fault != nullptr ? faultErr : err;
    }
    return false;
}

// Says, where the other refusals go, that a program was not found because the folder setting
// (or the folder given) cannot be its folder: a fault of the setup, not a program the site left
// out. errno is the fault's.
void sayFolderFault(const char *fn, const char *given, const char *program, const char *fault)
{
    if (given != nullptr && *given != '\0')
        qz_logMsg(LOG_ERR, "%s: the folder <%s> %s (%m); %s not found there, not run", fn, given,
                  fault, program);
    else
        qz_logMsg(LOG_ERR, "%s: QZM_SERVERDIR <%s> %s (%m); %s not found there, not run", fn,
                  serverDir(), fault, program);
}

// The level of the line of a program not found, -1 for none: traced, but said when the system
// could not take its name, since the site's program is then left out for a fault of the setup.
int notFoundLevel(int err)
{
    if (isUntakable(err))
        return LOG_ERR;
    return trace() ? LOG_DEBUG : -1;
}

// A NULL-terminated argument vector over the program's path and up to two words.
struct Args {
    std::vector<char *> v;
    Args(std::string &path, const char *a = nullptr, const char *b = nullptr)
    {
        v.push_back(path.data());
        if (a != nullptr) {
            v.push_back(const_cast<char *>(a));
            if (b != nullptr)
                v.push_back(const_cast<char *>(b));
        }
        v.push_back(nullptr);
    }
    char **get() { return v.data(); }
};

void emptyOutput(dariOutput *out)
{
    free(out->data);
    out->data = nullptr;
    out->length = 0;
}

// Reads the child's output to its end into out. False when memory ran out (qzerrno 23).
bool drain(procHandle_t from, const char *program, dariOutput *out)
{
    static const char fn[] = "getEData";
    char *buf = static_cast<char *>(malloc(kChunk + 1));
    if (buf == nullptr) {
        if (authTrace())
            qz_logMsg(LOG_DEBUG, "%s: malloc failed: %m", fn);
        qzFailSys_(QZE_NO_MEM, 0);
        return false;
    }
    int count = 0;
    int room = kChunk;
    for (;;) {
        const int n = extprogRead_(from, buf + count, room);
        if (n == 0)
            break;
        if (n < 0) {
            if (authTrace())
                qz_logMsg(LOG_DEBUG, "%s: read error: %m", fn);
            qz_logMsg(LOG_ERR, "%s: <%s> read(%d): %m", fn, program, room);
            break;
        }
        count += n;
        room -= n;
        if (room > 0)
            continue;
        // The count stays a 32-bit length.
        char *grown =
            count <= INT32_MAX - kChunk - 1
                ? static_cast<char *>(realloc(buf, static_cast<size_t>(count) + kChunk + 1))
                : nullptr;
        if (grown == nullptr) {
            if (authTrace())
                qz_logMsg(LOG_DEBUG, "%s: realloc failed: %m", fn);
            free(buf);
            qzFailSys_(QZE_NO_MEM, 0);
            return false;
        }
        buf = grown;
        room = kChunk;
    }
    buf[count] = '\0';
    out->data = buf;
    out->length = count;
    return true;
}

// Whether QZB_SUB_ABORT_VALUE makes this ending an abort: the exit code equal to its value, or
// an abnormal end.
bool asksAbort(int status)
{
    const char *value = getenv("QZB_SUB_ABORT_VALUE");
    if (value == nullptr)
        return false;
    const unsigned word = static_cast<unsigned>(status);
    if ((word & 0xff) != 0)
        return ((word >> 8) & 0xff) == 0;
    // Text that is no number matches no exit code.
    return isIntString_(value) && static_cast<long long>(word >> 8) == atoll(value);
}

int waitFor(const procInfo &info)
{
    int status = 0;
    procWaitChld_(info.pid, &status, nullptr, 0);
    return status;
}

// dari and zavoz: their files, and the messages of their runners.
struct SubmitProgram {
    const char *fn;
    const char *names[3];
    int count;
    const char *found;
    const char *missing;
    const char *failed; // NULL: the failed run is not logged
};

const SubmitProgram dariProgram = {"runDari",
                                   {"dari.exe", "dari.bat", nullptr},
                                   2,
                                   "runDari(): dari=<%s>",
                                   "runDari: stat(%s) failed: %m",
                                   nullptr};
const SubmitProgram zavozProgram = {"runZAvoz_",
                                    {"zavoz.exe", "zavoz.bat", "zavoz.cmd"},
                                    3,
                                    "runZAvoz_(): zavoz=<%s>",
                                    "runZAvoz_(): stat(%s) failed: %m",
                                    "runZAvoz_(): runEClient <%s>"};

int runSubmitProgram(const SubmitProgram &prog, dariOutput *out, const char *dir)
{
    if (out == nullptr)
        return qzFailSys_(QZE_BAD_ARGS, 0);
    out->length = 0;
    out->data = nullptr;
    std::string path;
    const char *fault = nullptr;
    const bool found = locate(dir, prog.names, prog.count, path, &fault);
    const int err = errno;
    if (trace())
        qz_logMsg(LOG_DEBUG, prog.found, path.c_str());
    if (!found) {
        const int level = notFoundLevel(err);
        errno = err;
        if (fault != nullptr)
            sayFolderFault(prog.fn, dir, prog.names[0], fault);
        else if (level >= 0)
            qz_logMsg(level, prog.missing, path.c_str());
        return qzFailSys_(QZE_ESUB, static_cast<int>(portSystemErrorOf_(err)));
    }
    // A given directory, even an empty one, asks for the remote form.
    Args args(path, dir != nullptr ? "-r" : nullptr);
    if (runEClient(out, args.get()) != 0) {
        if (prog.failed != nullptr && trace())
            qz_logMsg(LOG_DEBUG, prog.failed, path.c_str());
        return -2;
    }
    return 0;
}

} // namespace

extern "C" {

void extprogSetFileCheck_(extprogCheckFn fn)
{
    fileCheck = fn;
}

void extprogSetGateStep_(extprogStepFn fn)
{
    gateStep = fn;
    extprogSetStartStep_(fn);
}

int extprogSameDir_(const char *a, const char *b)
{
    procHandle_t folder{};
    const int same = extprogJudgeDir_(a, b, &folder);
    if (same == 1)
        extprogClose_(folder);
    return same == -2 ? -1 : same;
}

void nullSigHandler_(int) {}

int createPipes(char **argv, procHandle_t *toChild, procHandle_t *fromChild, procInfo *info)
{
    static const char fn[] = "createPipes";
    if (argv == nullptr || argv[0] == nullptr || toChild == nullptr || fromChild == nullptr ||
        info == nullptr)
        return qzFailSys_(QZE_BAD_ARGS, 0);
    procHandle_t held;
    if (!mayRun(argv, fn, &held))
        return -1;
    procHandle_t in[2];  // the child's standard input: read end, write end
    procHandle_t out[2]; // its standard output
    if (extprogPipe_(&in[0], &in[1], 0) != 0) {
        const int err = static_cast<int>(portGetLastError_());
        qz_logMsg(LOG_ERR, "%s: CreatePipe failed error=%d", fn, err);
        portHeldClose_(held);
        return qzFailSys_(QZE_SOCK_SYS, err);
    }
    if (extprogPipe_(&out[0], &out[1], 0) != 0) {
        const int err = static_cast<int>(portGetLastError_());
        qz_logMsg(LOG_ERR, "%s: CreatePipe failed error=%d", fn, err);
        extprogClose_(in[0]);
        extprogClose_(in[1]);
        portHeldClose_(held);
        return qzFailSys_(QZE_SOCK_SYS, err);
    }
    int fds[2] = {PROC_FD_STDIN, PROC_FD_STDOUT};
    procHandle_t handles[2] = {in[0], out[1]};
    procStartInfo si = startFrom(held);
    si.count = 2;
    si.fds = fds;
    si.handles = handles;
    const int rc = procStart_(argv, nullptr, PROC_NO_WINDOW, &si, info);
    portHeldClose_(held);
    extprogClose_(in[0]);
    extprogClose_(out[1]);
    if (rc != 0) {
        const int err = static_cast<int>(portGetLastError_());
        qz_logMsg(LOG_ERR, "%s: procStart_ failed cc=%d error=%d", fn, rc, err);
        extprogClose_(in[1]);
        extprogClose_(out[0]);
        return qzFailSys_(QZE_FORK, err);
    }
    *toChild = in[1];
    *fromChild = out[0];
    return 0;
}

int areValidPipes(const procInfo *info)
{
    static const char fn[] = "areValidPipes";
    const int rc = info != nullptr ? procIsAlive_(info->pid) : -1;
    if (rc == 0) {
        if (authTrace())
            qz_logMsg(LOG_DEBUG, "%s: WaitForSingleObject returned cc=%d error=%d", fn, rc,
                      static_cast<int>(portGetLastError_()));
        return 0;
    }
    if (authTrace())
        qz_logMsg(LOG_DEBUG, "%s: got exception", fn);
    return -1;
}

int getEData(dariOutput *out, char **argv)
{
    static const char fn[] = "getEData";
    if (out == nullptr || argv == nullptr || argv[0] == nullptr)
        return qzFailSys_(QZE_BAD_ARGS, 0);
    out->length = 0;
    out->data = nullptr;
    ChildEndHandler handler(nullSigHandler_);
    procHandle_t toChild;
    procHandle_t fromChild;
    procInfo info;
    if (createPipes(argv, &toChild, &fromChild, &info) != 0) {
        qz_logMsg(LOG_ERR, "%s: %s() failed. %M.", fn, "createPipes");
        return qzFailFrom_(QZE_PIPE);
    }
    // The program reads the end of its input at once.
    extprogClose_(toChild);
    const bool drained = drain(fromChild, argv[0], out);
    extprogClose_(fromChild);
    if (!drained) {
        extprogTerminate_(&info);
        waitFor(info);
        emptyOutput(out);
        return -1;
    }
    if (asksAbort(waitFor(info))) {
        emptyOutput(out);
        return -1;
    }
    if (out->length == 0)
        emptyOutput(out);
    return 0;
}

int runEClient(dariOutput *out, char **argv)
{
    char user[kUserNameSize];
    if (getQZMUser_(user, sizeof user) != 0)
        return -1;
    return getEData(out, argv);
}

int runEexec(const char *option, int jobId, const dariOutput *data, const char *dir)
{
    static const char fn[] = "runEexec";
    static const char *const names[] = {"eexec.exe", "eexec.bat"};
    const bool remote = option != nullptr && strcmp(option, "-r") == 0;
    const bool quiet = option != nullptr && strcmp(option, "-p") == 0;
    const int length = data != nullptr && data->data != nullptr ? data->length : 0;
    std::string path;
    const char *fault = nullptr;
    const bool found = locate(remote ? dir : nullptr, names, 2, path, &fault);
    const int err = errno;
    if (trace())
        qz_logMsg(LOG_DEBUG,
                  "%s: eexec path, option and data length of job/task <%d> are <%s>, <%s> and "
                  "<%d>",
                  fn, jobId, path.c_str(), option != nullptr ? option : "", length);
    if (!found) {
        const int level = notFoundLevel(err);
        errno = err;
        if (fault != nullptr)
            sayFolderFault(fn, remote ? dir : nullptr, names[0], fault);
        else if (level >= 0)
            qz_logMsg(level, "%s: Job/task <%d> eexec will not be run, stat(%s) failed: %m", fn,
                      jobId, path.c_str());
        return qzFailSys_(QZE_ESUB, static_cast<int>(portSystemErrorOf_(err)));
    }
    Args args(path, remote ? "-r" : nullptr);
    procHandle_t held;
    if (!mayRun(args.get(), fn, &held))
        return -1;
    procHandle_t readEnd;
    procHandle_t writeEnd;
    if (extprogPipe_(&readEnd, &writeEnd, kEexecPipeSize) != 0) {
        const int err = static_cast<int>(portGetLastError_());
        portHeldClose_(held);
        return qzFailSys_(QZE_PIPE, err);
    }
    ChildEndHandler handler(PROC_SIG_DFL);
    int fds[1] = {PROC_FD_STDIN};
    procHandle_t handles[1] = {readEnd};
    procStartInfo si = startFrom(held);
    si.count = 1;
    si.fds = fds;
    si.handles = handles;
    procInfo info;
    const int rc = procStart_(args.get(), nullptr, PROC_BREAKAWAY, &si, &info);
    portHeldClose_(held);
    // Only the child holds the read end now: a program that stops reading breaks the pipe
    // instead of leaving the write blocked.
    extprogClose_(readEnd);
    if (rc != 0) {
        const int err = static_cast<int>(portGetLastError_());
        qz_logMsg(LOG_ERR, "%s: procStart_ failed cc=%d error=%d: %N", fn, rc, err);
        extprogClose_(writeEnd);
        return qzFailSys_(QZE_FORK, err);
    }
    if (length > 0 && extprogWrite_(writeEnd, data->data, length) != length && !quiet)
        qz_logMsg(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "b_write_fix", length);
    extprogClose_(writeEnd);
    waitFor(info);
    return 0;
}

char *runEGroup(const char *first, const char *second, char **errText)
{
    static const char fn[] = "runEGroup";
    static const char *const names[] = {"egroup.exe", "egroup.bat"};
    const char *manager = getenv("QZB_MANAGERID");
    char user[kUserNameSize];
    if (getuid() == 0 && manager != nullptr) {
        const int id = isIntString_(manager) ? atoi(manager) : -1;
        if (getQZMUserByUid_(id, user, sizeof user) != 0) {
            qz_logMsg(LOG_ERR, "%s: %s(%d) failed. %M.", fn, "getQZMUserByUid_", id);
            return nullptr;
        }
    } else if (getQZMUser_(user, sizeof user) != 0) {
        qz_logMsg(LOG_ERR, "%s: %s() failed. %M.", fn, "getQZMUser_");
        return nullptr;
    }
    std::string path;
    if (!locate(nullptr, names, 2, path)) {
        const int err = errno;
        // The message names the first file looked for.
        std::string exe;
        (void)joinPath(serverDir(), names[0], exe); // only named
        if (errText == nullptr) {
            qz_logMsg(LOG_ERR, "%s: <%s> failed: %m", fn, exe.c_str());
            return nullptr;
        }
        const char *why = strerror(err);
        const size_t size = exe.size() + strlen(why) + sizeof "Checking file , ";
        *errText = static_cast<char *>(malloc(size));
        if (*errText == nullptr) {
            if (authTrace())
                qz_logMsg(LOG_DEBUG, "%s: malloc failed: %m", fn);
            qzFailSys_(QZE_NO_MEM, 0);
            return nullptr;
        }
        snprintf(*errText, size, "Checking file %s, %s", exe.c_str(), why);
        return nullptr;
    }
    Args args(path, first, second);
    dariOutput out;
    if (getEData(&out, args.get()) != 0) {
        qz_logMsg(LOG_ERR, "%s: %s(%s) failed, %m.", fn, "getEData", path.c_str());
        return nullptr;
    }
    return out.data; // NULL when it printed nothing
}

int runDari(dariOutput *out, const char *dir)
{
    return runSubmitProgram(dariProgram, out, dir);
}

int runZAvoz_(dariOutput *out, const char *dir)
{
    return runSubmitProgram(zavozProgram, out, dir);
}

} // extern "C"
