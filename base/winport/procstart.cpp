// Process start on Windows: the command line and environment block of a start, the child's
// redirections given through its own start-up data (an explicit list of the handles it
// inherits; the caller's standard handles are never touched), priorities, and the hand-over
// of a job start to the job-control thread.
#include "base/winport/proctable.h"

#include <winternl.h>

#include <cwchar>
#include <cwctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/ext/extprog_seam.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/winport/childstart.h"
#include "base/winport/jobctl.h"
#include "base/winport/pathjudge.h"
#include "base/winport/secdesc.h"
#include "base/winport/winproc.h"

namespace
{

constexpr DWORD kJobStartWaitMs = 150000;
constexpr unsigned kJobThreadStack = 4096;
// How long the system may take to say which file a new process runs.
constexpr DWORD kImageWordMs = 30000;

// A test's call at the start's own steps.
extprogStepFn startStep = nullptr;

void startStepDone(int step, const std::wstring &program)
{
    if (startStep != nullptr)
        startStep(step, codePageOf_(program).c_str());
}

bool traceOn()
{
    return (LogClassBits[0] & LC_TRACE) != 0;
}

void logNoMemory()
{
    qz_logMsg(LOG_ERR, "%s: no memory for the start", "procStart_");
}

// Cmd.exe reads at most this many characters of a line, and of a script's name its MAX_PATH.
constexpr size_t kCmdLineMax = 8191;
constexpr size_t kCmdNameMax = MAX_PATH - 1;

void logBadText(const std::string &what)
{
    childLogBadText_("procStart_", what.c_str());
}

// The one line of a start that failed at step (the call or check that failed, said up to the
// program's name), with the system's error once.
void logStartFailed(const char *caller, const char *step, const std::wstring &program, DWORD err,
                    const char *hint = nullptr)
{
    const std::string shown = codePageOf_(program);
    SetLastError(err);
    qz_logMsg(LOG_ERR, "%s: %s <%s> failed: %N%s%s", caller, step, shown.c_str(),
              hint != nullptr ? " " : "", hint != nullptr ? hint : "");
    SetLastError(err);
}

// Appends one argument as the C runtime's command-line parser reads it back. The quoting is
// done on characters, not bytes: a second byte 0x5C of a double-byte character is no
// backslash, and a lone first byte can no longer take the closing quote with it.
void appendArg(std::wstring &out, const std::wstring &arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        out += arg;
        return;
    }
    out += L'"';
    size_t slashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\'); // the closing quote stays a quote
    out += L'"';
}

// A percent sign in cmd.exe's line is followed by an empty substring of a variable that always
// exists, which keeps it from naming one.
void appendGuarded(std::wstring &out, wchar_t c)
{
    if (c == L'%')
        out += L"%%cd:~,";
    out += c;
}

// Appends one argument of a command script: cmd.exe reads the line before the script's C
// runtime does, so anything but a plain word is quoted, a quote is doubled and a percent sign
// guarded. The line ends are refused before this.
void appendScriptArg(std::wstring &out, const std::wstring &arg)
{
    static const wchar_t plain[] = L"#$*+-./:?@\\_";
    bool quote = arg.empty() || arg.back() == L'\\';
    for (size_t i = 0; i < arg.size() && !quote; ++i) {
        const wchar_t c = arg[i];
        quote = c < 0x80 && !iswalnum(c) && wcschr(plain, c) == nullptr;
    }
    if (quote)
        out += L'"';
    size_t slashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
        } else {
            if (c == L'"') {
                out.append(slashes, L'\\');
                out += L'"';
            }
            slashes = 0;
        }
        appendGuarded(out, c);
    }
    if (quote) {
        out.append(slashes, L'\\');
        out += L'"';
    }
}

// The command line of a command script, run by the system's own interpreter with extensions
// on (the percent guard needs them), delayed expansion off and no start-up commands. 0, or
// QZE_INTERNAL (bad arguments) when the script or an argument cannot be passed safely.
int scriptCmdLine(const std::wstring &script, char *const *argv, std::wstring *line)
{
    const std::string shown = codePageOf_(script);
    if (script.find(L'"') != std::wstring::npos || script.back() == L'\\') {
        qz_logMsg(LOG_ERR, "%s: command script name <%s> can't be passed safely", "procStart_",
                  shown.c_str());
        return QZE_INTERNAL;
    }
    std::wstring cmd = L"cmd.exe /e:ON /v:OFF /d /c \"\"";
    for (const wchar_t c : script)
        appendGuarded(cmd, c);
    cmd += L'"';
    std::wstring arg;
    for (int i = 1; argv[i] != nullptr; ++i) {
        if (!wideFromCodePage_(argv[i], &arg)) {
            logBadText("argument " + std::to_string(i) + " of command script <" + shown + ">");
            return QZE_INTERNAL;
        }
        if (arg.find_first_of(L"\r\n") != std::wstring::npos) {
            qz_logMsg(LOG_ERR, "%s: argument %d of command script <%s> holds a line end; refused",
                      "procStart_", i, shown.c_str());
            return QZE_INTERNAL;
        }
        cmd += L' ';
        appendScriptArg(cmd, arg);
    }
    cmd += L'"';
    // A longer line is cut where cmd.exe reads it: the script would run with what is left.
    if (cmd.size() > kCmdLineMax) {
        qz_logMsg(LOG_ERR,
                  "%s: the command line of command script <%s> is %lu characters, over the "
                  "interpreter's %lu; refused",
                  "procStart_", shown.c_str(), static_cast<unsigned long>(cmd.size()),
                  static_cast<unsigned long>(kCmdLineMax));
        return QZE_INTERNAL;
    }
    *line = std::move(cmd);
    return 0;
}

// The system's command interpreter by its full path.
std::wstring commandInterpreter()
{
    wchar_t dir[MAX_PATH];
    const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return std::wstring();
    return std::wstring(dir) + L"\\cmd.exe";
}

// The program as a path: looked up where the system would look for it, or left as given.
void resolveProgram(ChildStart &cs, const std::wstring &program)
{
    // A "\\?\" name that is there is taken as written: the search reads dots and blanks at its
    // end as they are read without the prefix, and would find another file.
    if (program.compare(0, 4, L"\\\\?\\") == 0 &&
        GetFileAttributesW(program.c_str()) != INVALID_FILE_ATTRIBUTES) {
        cs.app = program;
        return;
    }
    const DWORD need = SearchPathW(nullptr, program.c_str(), L".exe", 0, nullptr, nullptr);
    if (need > 0) {
        std::wstring found(need, L'\0');
        const DWORD n = SearchPathW(nullptr, program.c_str(), L".exe", need, found.data(), nullptr);
        if (n > 0 && n < need) {
            found.resize(n);
            cs.app = std::move(found);
            return;
        }
    }
    cs.app = program;
}

// A program the system runs through the command interpreter. The system drops dots and blanks
// at the end of a name, so "x.cmd." is that script too.
bool isCommandScript(const std::wstring &app)
{
    const size_t end = app.find_last_not_of(L". ");
    if (end == std::wstring::npos || end < 3)
        return false;
    const wchar_t *ext = app.c_str() + end - 3;
    return _wcsnicmp(ext, L".bat", 4) == 0 || _wcsnicmp(ext, L".cmd", 4) == 0;
}

// The name of a script as the interpreter's own calls take it: without a "\\?\" prefix, which
// it does not know. Empty, with why, when there is no such name: the path has no drive or
// share form, or without the prefix it would mean another file (dots and blanks at a name's
// end, "." and "..", device names and "/" count there, not after the prefix).
std::wstring interpreterForm(const std::wstring &path, const char **why)
{
    if (path.compare(0, 4, L"\\\\?\\") != 0)
        return path;
    const wchar_t drive = path.size() > 6 ? towupper(path[4]) : L'\0';
    std::wstring plain;
    if (drive >= L'A' && drive <= L'Z' && path[5] == L':' && path[6] == L'\\')
        plain = path.substr(4);
    else if (path.size() > 8 && _wcsnicmp(path.c_str() + 4, L"UNC\\", 4) == 0)
        plain = L"\\" + path.substr(7);
    if (plain.empty()) {
        *why = "it has no drive or share form the interpreter takes";
        return plain;
    }
    const DWORD need = GetFullPathNameW(plain.c_str(), 0, nullptr, nullptr);
    std::wstring full(need, L'\0');
    const DWORD n = need > 0 ? GetFullPathNameW(plain.c_str(), need, full.data(), nullptr) : 0;
    full.resize(n < need ? n : 0);
    if (full != plain) {
        *why = "without its \\\\?\\ prefix the name means another file";
        plain.clear();
    }
    return plain;
}

// The object manager's name of an open file, in a form the wide calls take: "\\??\" as
// "\\?\", a device's name through the global root. Empty with the system's error kept.
std::wstring objectNameOf(HANDLE file)
{
    using QueryObjectFn = LONG(NTAPI *)(HANDLE, int, PVOID, ULONG, PULONG);
    using DosErrorFn = ULONG(NTAPI *)(LONG);
    static const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    static const auto query = reinterpret_cast<QueryObjectFn>(
        reinterpret_cast<void *>(GetProcAddress(ntdll, "NtQueryObject")));
    static const auto dosError = reinterpret_cast<DosErrorFn>(
        reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    if (query == nullptr || dosError == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return std::wstring();
    }
    // OBJECT_NAME_INFORMATION: a counted name (a UNICODE_STRING) and room for the longest.
    std::vector<UNICODE_STRING> block(2 +
                                      (PATH_WIDE_MAX + 1) * sizeof(WCHAR) / sizeof(UNICODE_STRING));
    const ULONG size = static_cast<ULONG>(block.size() * sizeof(UNICODE_STRING));
    ULONG got = 0;
    const LONG status = query(file, 1 /* ObjectNameInformation */, block.data(), size, &got);
    const UNICODE_STRING &info = block[0];
    if (status < 0 || info.Buffer == nullptr) {
        SetLastError(status < 0 ? dosError(status) : ERROR_FILE_NOT_FOUND);
        return std::wstring();
    }
    const std::wstring name(info.Buffer, info.Length / sizeof(WCHAR));
    if (name.compare(0, 4, L"\\??\\") == 0)
        return L"\\\\?\\" + name.substr(4);
    if (name.compare(0, 8, L"\\Device\\") == 0)
        return L"\\\\?\\GLOBALROOT" + name;
    SetLastError(ERROR_BAD_PATHNAME);
    return std::wstring();
}

// The system's own name of the open file (its final path: links, junctions and mapped letters
// resolved), by its drive or share where it has one, else by its volume, else (where the system
// gives no final path of that length, as wine past 260 characters) as the object manager names
// it; empty with the system's error kept where it gives none.
std::wstring finalPathOf(HANDLE file)
{
    const DWORD forms[] = {FILE_NAME_NORMALIZED | VOLUME_NAME_DOS,
                           FILE_NAME_OPENED | VOLUME_NAME_DOS,
                           FILE_NAME_NORMALIZED | VOLUME_NAME_GUID};
    std::wstring name(PATH_WIDE_MAX + 1, L'\0');
    for (const DWORD form : forms) {
        const DWORD n =
            GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()), form);
        if (n > 0 && n < name.size()) {
            name.resize(n);
            return name;
        }
    }
    return objectNameOf(file);
}

// The final path of the held file, which must lead back to it. Wine names a file by the deepest
// drive letter over it as its drive table last read them (once a second), so a letter just let go
// or mapped elsewhere can give a name that leads to another file or none: asked again once that
// has settled. 1 with *final; 0 where it still leads elsewhere (*final that name); -1 with the
// system's error where it gives no name or the identities cannot be read.
int heldFinalPath(HANDLE held, std::wstring *final)
{
    constexpr int kTries = 3;
    constexpr DWORD kSettleMs = 1100;
    for (int i = 0;; ++i) {
        *final = finalPathOf(held);
        if (final->empty())
            return -1;
        const HANDLE named = CreateFileW(final->c_str(), FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        const int same = named != INVALID_HANDLE_VALUE ? isHeldFile_(named, held) : 0;
        const DWORD err = GetLastError();
        if (named != INVALID_HANDLE_VALUE)
            CloseHandle(named);
        // Where the file system gives no identity to compare, the system's name is taken; an
        // identity that cannot be read is the start's failure.
        if (same == 1 || (same < 0 && err == ERROR_NOT_SUPPORTED))
            return 1;
        if (same < 0) {
            SetLastError(err);
            return -1;
        }
        if (i + 1 == kTries)
            return 0;
        Sleep(kSettleMs);
    }
}

// The name a held program is started by where the caller's no longer leads to it: its final
// path, without "\\?\" where the rest names the same file and fits every call.
std::wstring programForm(const std::wstring &final)
{
    const char *why = nullptr;
    std::wstring plain = interpreterForm(final, &why);
    return !plain.empty() && plain.size() < MAX_PATH ? plain : final;
}

// A held program is started by the caller's name, which becomes its own module name (a program
// finds its site's files beside it); where that name leads to another file or none by now, by the
// system's name of the held file. Either way the process is checked against the held file before
// it runs. QZE_FORK, with one line, where neither name serves.
int heldProgramName(ChildStart &cs, const std::wstring &program)
{
    const int same = heldFileAt_(cs.app.c_str(), cs.image);
    const DWORD err = GetLastError();
    // A name that cannot be looked at here (too long for the calls) is the system's to take or
    // refuse as it would any start's; the process is checked all the same.
    if (same == 1 || (same < 0 && err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND))
        return 0;
    std::wstring final;
    const int named = heldFinalPath(cs.image, &final);
    if (named < 0) {
        logStartFailed(cs.caller, "the system's name of the file held for", program,
                       GetLastError());
        return QZE_FORK;
    }
    if (named == 0) {
        qz_logMsg(LOG_ERR,
                  "%s: <%s>, the system's name of the file held for <%s>, leads to another "
                  "file; start refused",
                  cs.caller, codePageOf_(final).c_str(), codePageOf_(program).c_str());
        return QZE_FORK;
    }
    cs.app = programForm(final);
    return 0;
}

// A held script is read by its interpreter by the name it is given, the caller's, which must lead
// to the held file when the start is made: QZE_FORK, with one line, where it leads elsewhere or
// that cannot be told.
int heldScriptName(const ChildStart &cs, const std::wstring &name)
{
    const int same = heldFileAt_(name.c_str(), cs.image);
    const DWORD err = GetLastError();
    if (same == 1)
        return 0;
    if (same < 0 && err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND)
        logStartFailed(cs.caller, "the check of the script held as", name, err);
    else
        qz_logMsg(LOG_ERR, "%s: <%s> no longer leads to the script held; start refused", cs.caller,
                  codePageOf_(name).c_str());
    return QZE_FORK;
}

// The program, its command line and, for a command script, the interpreter that runs it, which
// is given the script by the caller's name.
int buildCommand(ChildStart &cs, char *const *argv)
{
    std::wstring program;
    if (!wideFromCodePage_(argv[0], &program)) {
        logBadText("the program name");
        return QZE_INTERNAL;
    }
    resolveProgram(cs, program);
    if (cs.image != nullptr && !isCommandScript(cs.app)) {
        const int rc = heldProgramName(cs, program);
        if (rc != 0)
            return rc;
    }
    if (isCommandScript(cs.app)) {
        // The interpreter would start for a script that is not there and end with its own
        // complaint: the start fails here as a missing program's does.
        const DWORD attrs = GetFileAttributesW(cs.app.c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES) {
            logStartFailed(cs.caller, "the existence check of", cs.app, GetLastError());
            return QZE_FORK;
        }
        if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            qz_logMsg(LOG_ERR, "%s: the existence check of <%s> found a folder, not a script",
                      cs.caller, codePageOf_(cs.app).c_str());
            return QZE_FORK;
        }
        cs.script = true;
        std::wstring name;
        const char *why = nullptr;
        if (!scriptNameForInterpreter_(cs.app, &name, &why)) {
            qz_logMsg(LOG_ERR, "%s: the command interpreter cannot run <%s>: %s; start refused",
                      cs.caller, codePageOf_(cs.app).c_str(), why);
            return QZE_FORK;
        }
        if (cs.image != nullptr && heldScriptName(cs, name) != 0)
            return QZE_FORK;
        const int rc = scriptCmdLine(name, argv, &cs.cmd);
        if (rc != 0)
            return rc;
        cs.app = commandInterpreter();
        if (cs.app.empty()) {
            qz_logMsg(LOG_ERR, "%s: GetSystemDirectory failed: %N", cs.caller);
            return QZE_MISC_SYS;
        }
    } else {
        const int bad = childCmdLine_(argv, &cs.cmd);
        if (bad >= 0) {
            logBadText("argument " + std::to_string(bad));
            return QZE_INTERNAL;
        }
    }
    cs.shown = codePageOf_(cs.cmd);
    return 0;
}

// The creation flags, one for one from the start's flags.
const struct {
    int flag;
    DWORD creation;
} creationMap[] = {
    {PROC_NEW_PGROUP, CREATE_NEW_PROCESS_GROUP},
    {PROC_NEW_CONSOLE, CREATE_NEW_CONSOLE},
    {PROC_DEBUG, DEBUG_PROCESS},
    {PROC_SUSPENDED, CREATE_SUSPENDED},
    {PROC_DETACHED, DETACHED_PROCESS},
    {PROC_NO_WINDOW, CREATE_NO_WINDOW},
    {PROC_BREAKAWAY, CREATE_BREAKAWAY_FROM_JOB},
};

DWORD creationFlags(int flags)
{
    DWORD c = 0;
    for (const auto &m : creationMap)
        if (flags & m.flag)
            c |= m.creation;
    return c;
}

int callerPriority(DWORD *cls)
{
    *cls = GetPriorityClass(GetCurrentProcess());
    if (*cls == 0) {
        qz_logMsg(LOG_ERR, "%s: GetPriorityClass failed: %N", "procStart_");
        return QZE_MISC_SYS;
    }
    return 0;
}

const char *const stdNames[3] = {"STD_INPUT_HANDLE", "STD_OUTPUT_HANDLE", "STD_ERROR_HANDLE"};
const DWORD stdIds[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

// The child's standard handles: per stream the first redirection that serves it, else the
// caller's own.
int setRedirections(ChildStart &cs, const procStartInfo *si)
{
    HANDLE chosen[3];
    for (int s = 0; s < 3; ++s)
        chosen[s] = GetStdHandle(stdIds[s]);
    bool taken[3] = {false, false, false};
    for (int i = 0; i < si->count; ++i)
        for (int s = 0; s < 3; ++s)
            if ((si->fds[i] & (1 << s)) && !taken[s]) {
                chosen[s] = si->handles[i];
                taken[s] = true;
            }
    // The caller's own handle may be one that cannot be passed on: the child then has none.
    for (;;) {
        const int failed = cs.giveStd(chosen);
        if (failed < 0)
            return 0;
        if (failed > 2) {
            qz_logMsg(LOG_ERR, "%s: the child's handle list cannot be made: %N", "procStart_");
            return QZE_MISC_SYS;
        }
        if (taken[failed]) {
            qz_logMsg(
                LOG_ERR,
                (std::string("%s: SetStdHandle(") + stdNames[failed] + ", %d) failed: %N").c_str(),
                "procStart_", static_cast<int>(reinterpret_cast<intptr_t>(chosen[failed])));
            return QZE_MISC_SYS;
        }
        chosen[failed] = nullptr;
    }
}

void fillJobUsers(jobStartRec *rec, const procStartInfo *si)
{
    if (si->cntlUser1 != nullptr)
        strncpyTerminated_(rec->cntlUser1, si->cntlUser1, sizeof rec->cntlUser1);
    if (si->cntlUser2 != nullptr)
        strncpyTerminated_(rec->cntlUser2, si->cntlUser2, sizeof rec->cntlUser2);
}

// Hands the start to a job-control thread and waits for its word on the root process.
int startJob(ChildStart *cs, const procStartInfo *si, procInfo *info)
{
    auto *rec = static_cast<jobStartRec *>(calloc(1, sizeof(jobStartRec)));
    if (rec == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s(%d) failed, %m.", "procStart_", "calloc",
                  static_cast<int>(sizeof(jobStartRec)));
        delete cs;
        return QZE_NO_MEM;
    }
    rec->refs = 2;
    rec->evCreated = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (rec->evCreated == nullptr) {
        qz_logMsg(LOG_ERR, "%s: CreateEvent failed: %N", "procStart_");
        free(rec);
        delete cs;
        return QZE_MISC_SYS;
    }
    rec->idUpg = static_cast<int>(GetCurrentProcessId());
    fillJobUsers(rec, si);
    rec->cmdLine = cs->shown.c_str();
    rec->child = cs;
    info->idUpg = rec->idUpg;
    if (traceOn())
        qz_logMsg(LOG_DEBUG3, "procStart_: Create a job : idUpg = %d", info->idUpg);
    char idText[16];
    snprintf(idText, sizeof idText, "%d", rec->idUpg);
    setEnvVar_("QZM_ID_UPG", idText);

    HANDLE thread = startThread_(jobCntlThrd, kJobThreadStack, rec);
    if (thread == INVALID_HANDLE_VALUE) {
        qz_logMsg(LOG_ERR, "%s: cannot start the job-control thread: %N", "procStart_");
        jobStartRelease_(rec); // the thread's reference
        jobStartRelease_(rec);
        return QZE_MISC_SYS;
    }
    info->hCntlThread = thread;
    const DWORD wait = WaitForSingleObject(rec->evCreated, kJobStartWaitMs);
    int rc = 0;
    if (wait != WAIT_OBJECT_0) {
        qz_logMsg(LOG_ERR, "procStart_: Timeout of creating a job");
        rc = QZE_WAIT_SYS;
    } else if (rec->error != 0) {
        rc = rec->error; // the job-control thread has said why
    } else {
        info->hThread = rec->hThread;
        info->tid = static_cast<int32_t>(rec->tid);
        info->hProcess = rec->hProcess;
        info->pid = static_cast<int32_t>(rec->pid);
    }
    if (rc != 0) {
        CloseHandle(thread);
        info->hCntlThread = nullptr;
    }
    jobStartRelease_(rec);
    return rc;
}

int startProcess(char **argv, char **envp, int flags, procStartInfo *si, procInfo *info)
{
    ChildStart *cs = new (std::nothrow) ChildStart;
    if (cs == nullptr) {
        logNoMemory();
        return QZE_NO_MEM;
    }
    if (si != nullptr && si->imageSet)
        cs->image = si->image;
    try {
        int rc = buildCommand(*cs, argv);
        if (rc == 0) {
            const int bad = childEnvBlock_(envp, &cs->env);
            if (bad >= 0 && envp[bad][0] == '\0') {
                qz_logMsg(LOG_ERR,
                          "%s: environment entry %d is empty, which would end the child's "
                          "environment there; start refused",
                          "procStart_", bad);
                rc = QZE_INTERNAL;
            } else if (bad >= 0) {
                logBadText("environment entry " + std::to_string(bad));
                rc = QZE_INTERNAL;
            }
        }
        if (rc == 0 && si != nullptr && si->cwd != nullptr &&
            !wideFromCodePage_(si->cwd, &cs->cwd)) {
            logBadText("the working directory");
            rc = QZE_INTERNAL;
        }
        if (rc == 0 && si != nullptr && si->desktop != nullptr &&
            !wideFromCodePage_(si->desktop, &cs->desktop)) {
            logBadText("the desktop name");
            rc = QZE_INTERNAL;
        }
        if (rc != 0) {
            delete cs;
            return rc;
        }
    } catch (...) {
        logNoMemory();
        delete cs;
        return QZE_NO_MEM;
    }
    cs->inherit = (flags & PROC_NO_INHERIT) ? FALSE : TRUE;
    cs->creation = creationFlags(flags);

    int rc = 0;
    DWORD cls = 0;
    if (si == nullptr) {
        rc = callerPriority(&cls);
        if (traceOn() && rc == 0)
            qz_logMsg(LOG_DEBUG2, "procStart_: simple case: before creating process cmd=%s",
                      cs->shown.c_str());
    } else {
        if (si->passOnSet && cs->inherit)
            cs->passOn = si->passOn;
        if ((si->count > 0 || si->passOnSet) && cs->inherit) {
            if (si->count > 0 && (si->fds == nullptr || si->handles == nullptr)) {
                qz_logMsg(LOG_ERR, "%s: %d redirections without their list; start refused",
                          "procStart_", si->count);
                rc = QZE_INTERNAL;
            } else {
                rc = setRedirections(*cs, si);
            }
        }
        if (rc == 0) {
            if (flags & PROC_CALLER_PRIO)
                rc = callerPriority(&cls);
            else
                cls = si->priority < 0 ? NORMAL_PRIORITY_CLASS : IDLE_PRIORITY_CLASS;
        }
    }
    if (rc != 0) {
        delete cs;
        return rc;
    }
    cs->creation |= cls;

    if (si != nullptr && (flags & PROC_JOB)) {
        rc = startJob(cs, si, info); // the record owns cs from here
        if (rc != 0)
            return rc;
        info->flags = PROC_RUNNING | PROC_IS_JOB;
        return 0;
    }
    PROCESS_INFORMATION pi{};
    const BOOL ok = cs->create(0, &pi);
    delete cs;
    if (!ok)
        return QZE_FORK;
    info->hProcess = pi.hProcess;
    info->hThread = pi.hThread;
    info->pid = static_cast<int32_t>(pi.dwProcessId);
    info->tid = static_cast<int32_t>(pi.dwThreadId);
    info->idUpg = 0;
    info->hCntlThread = nullptr;
    info->flags = PROC_RUNNING;
    return 0;
}

// The system's debugging calls below its wrappers, so that the start's events and the handles
// they carry are its own to close: the wrappers keep those handles for the thread (wine's keep
// them open for good once the process is let go of, two a start).
struct DebugCalls {
    using GetObjectFn = HANDLE(NTAPI *)();
    using SetObjectFn = void(NTAPI *)(HANDLE);
    using WaitFn = LONG(NTAPI *)(void *, LARGE_INTEGER *);
    using ConvertFn = LONG(NTAPI *)(void *, DEBUG_EVENT *);
    using ContinueFn = LONG(NTAPI *)(CLIENT_ID *, LONG);
    using StopFn = LONG(NTAPI *)(HANDLE);
    using DosErrorFn = ULONG(NTAPI *)(LONG);
    GetObjectFn getObject;
    SetObjectFn setObject;
    WaitFn wait;
    ConvertFn convert;
    ContinueFn resume;
    StopFn stop;
    DosErrorFn dosError;

    bool complete() const
    {
        return getObject != nullptr && setObject != nullptr && wait != nullptr &&
               convert != nullptr && resume != nullptr && stop != nullptr && dosError != nullptr;
    }
};

const DebugCalls &debugCalls()
{
    static const DebugCalls calls = [] {
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        auto find = [ntdll](const char *name) {
            return reinterpret_cast<void *>(GetProcAddress(ntdll, name));
        };
        return DebugCalls{
            reinterpret_cast<DebugCalls::GetObjectFn>(find("DbgUiGetThreadDebugObject")),
            reinterpret_cast<DebugCalls::SetObjectFn>(find("DbgUiSetThreadDebugObject")),
            reinterpret_cast<DebugCalls::WaitFn>(find("DbgUiWaitStateChange")),
            reinterpret_cast<DebugCalls::ConvertFn>(find("DbgUiConvertStateChangeStructure")),
            reinterpret_cast<DebugCalls::ContinueFn>(find("DbgUiContinue")),
            reinterpret_cast<DebugCalls::StopFn>(find("DbgUiStopDebugging")),
            reinterpret_cast<DebugCalls::DosErrorFn>(find("RtlNtStatusToDosError"))};
    }();
    return calls;
}

// The starting thread's own debug object, which the system keeps in the thread's block and makes
// at its first debugged start: set aside for a start checked by its debug event, which gets one of
// its own, closed after the check. The thread then debugs what it debugged before, with the
// settings it had (a kill on exit is a setting of the object), and a thread that debugged nothing
// is left with no object; what the thread debugs sends nothing to the start's.
class StartDebugObject
{
  public:
    StartDebugObject() = default;
    StartDebugObject(const StartDebugObject &) = delete;
    StartDebugObject &operator=(const StartDebugObject &) = delete;
    ~StartDebugObject() { end(); }

    void begin()
    {
        const DebugCalls &dbg = debugCalls();
        saved_ = dbg.getObject();
        dbg.setObject(nullptr);
        active_ = true;
    }
    // Closes the start's object (its process detached or ended by now) and puts the thread's
    // back.
    void end()
    {
        if (!active_)
            return;
        const DebugCalls &dbg = debugCalls();
        const HANDLE made = dbg.getObject();
        if (made != nullptr)
            CloseHandle(made);
        dbg.setObject(saved_);
        active_ = false;
    }

  private:
    HANDLE saved_ = nullptr;
    bool active_ = false;
};

// The next event of the start's debug object within ms: 1, 0 when none came, -1 with the system's
// error. The handles it carries are the caller's to close (closeEventHandles).
int nextDebugEvent(DEBUG_EVENT *ev, DWORD ms)
{
    const DebugCalls &dbg = debugCalls();
    // DBGUI_WAIT_STATE_CHANGE, read only by the system's own conversion.
    alignas(16) unsigned char change[1024] = {};
    LARGE_INTEGER timeout;
    timeout.QuadPart = -static_cast<LONGLONG>(ms) * 10000;
    const ULONGLONG until = GetTickCount64() + ms;
    for (;;) {
        const LONG status = dbg.wait(change, &timeout);
        if (status == 0)
            break;
        constexpr LONG kTimeout = 0x102;
        if (status == kTimeout)
            return 0;
        constexpr LONG kAlerted = 0x101;
        constexpr LONG kUserApc = 0xC0;
        if (status != kAlerted && status != kUserApc) {
            SetLastError(dbg.dosError(status));
            return -1;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= until)
            return 0;
        timeout.QuadPart = -static_cast<LONGLONG>(until - now) * 10000;
    }
    const LONG converted = dbg.convert(change, ev);
    if (converted < 0) {
        SetLastError(dbg.dosError(converted));
        return -1;
    }
    return 1;
}

void closeEventHandles(const DEBUG_EVENT &ev)
{
    const HANDLE handles[] = {
        ev.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT ? ev.u.CreateProcessInfo.hFile : nullptr,
        ev.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT ? ev.u.CreateProcessInfo.hProcess
                                                          : nullptr,
        ev.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT ? ev.u.CreateProcessInfo.hThread
                                                          : nullptr,
        ev.dwDebugEventCode == CREATE_THREAD_DEBUG_EVENT ? ev.u.CreateThread.hThread : nullptr,
        ev.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT ? ev.u.LoadDll.hFile : nullptr};
    for (const HANDLE h : handles)
        if (h != nullptr && h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
}

void continueEvent(const DEBUG_EVENT &ev)
{
    CLIENT_ID id{};
    id.UniqueProcess = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(ev.dwProcessId));
    id.UniqueThread = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(ev.dwThreadId));
    debugCalls().resume(&id, DBG_CONTINUE);
}

// Lets go a debug event of a process other than the one being started: a child that died before
// CreateProcess returned (wine fails such a start after making the child, and the test programs
// try it once more within the call). A process still alive is detached, so that nothing waits on
// this thread, and the event's handles are closed.
void letGoOfOtherEvent(const DEBUG_EVENT &ev)
{
    continueEvent(ev);
    if (ev.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT)
        debugCalls().stop(ev.u.CreateProcessInfo.hProcess);
    closeEventHandles(ev);
}

// The new process's first debug event, within kImageWordMs; false with the system's error.
bool firstEventOf(const PROCESS_INFORMATION *pi, DEBUG_EVENT *ev, bool *resumed)
{
    const ULONGLONG until = GetTickCount64() + kImageWordMs;
    for (;;) {
        // Wine says it at once; Windows once the first thread starts, which waits there for us.
        int got = nextDebugEvent(ev, 0);
        if (got == 0) {
            if (!*resumed && ResumeThread(pi->hThread) == static_cast<DWORD>(-1))
                return false;
            *resumed = true;
            const ULONGLONG now = GetTickCount64();
            got = now < until ? nextDebugEvent(ev, static_cast<DWORD>(until - now)) : 0;
        }
        if (got == 0)
            SetLastError(ERROR_SEM_TIMEOUT);
        if (got <= 0)
            return false;
        if (ev->dwProcessId == pi->dwProcessId)
            return true;
        letGoOfOtherEvent(*ev);
    }
}

// Whether the process created (suspended, with the start's debug object) runs the held file, by
// the file the system opened for it, as its start's debug event hands it over: 1, with the
// process suspended and no longer debugged; 0, with the process ended before any of its code
// ran; -1 where the system gave no word (*err its error), the process ended too.
int runsHeldFile(const PROCESS_INFORMATION *pi, HANDLE held, DWORD *err)
{
    DEBUG_EVENT ev{};
    bool resumed = false;
    const bool got = firstEventOf(pi, &ev, &resumed);
    int same = -1;
    *err = got ? ERROR_INVALID_DATA : GetLastError();
    if (got && ev.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
        const HANDLE file = ev.u.CreateProcessInfo.hFile;
        same = file != nullptr ? isHeldFile_(file, held) : -1;
        *err = same >= 0 ? 0 : file != nullptr ? GetLastError() : ERROR_INVALID_HANDLE;
    }
    // Stopped again before it goes on, so that the rest of the check comes first.
    if (same == 1 && resumed && SuspendThread(pi->hThread) == static_cast<DWORD>(-1)) {
        *err = GetLastError();
        same = -1;
    }
    if (same != 1)
        TerminateProcess(pi->hProcess, 0xFFFFFFFF);
    if (got)
        continueEvent(ev);
    // A process still debugged would wait for this thread at each of its events.
    const LONG stopped = debugCalls().stop(pi->hProcess);
    if (stopped < 0 && same == 1) {
        *err = debugCalls().dosError(stopped);
        TerminateProcess(pi->hProcess, 0xFFFFFFFF);
        same = -1;
    }
    if (got)
        closeEventHandles(ev);
    if (same < 0 && *err == 0)
        *err = ERROR_INVALID_DATA;
    return same;
}

} // namespace

ChildStart::~ChildStart()
{
    if (attrs != nullptr)
        DeleteProcThreadAttributeList(attrs);
    for (int i = 0; i < nList; ++i)
        CloseHandle(list[i]);
}

int ChildStart::giveStd(const HANDLE chosen[3])
{
    HANDLE self = GetCurrentProcess();
    HANDLE dups[3] = {nullptr, nullptr, nullptr};
    int n = 0;
    for (int s = 0; s < 3; ++s) {
        if (chosen[s] == nullptr || chosen[s] == INVALID_HANDLE_VALUE)
            continue;
        // Not inheritable until the child's own start: see create.
        if (!DuplicateHandle(self, chosen[s], self, &dups[s], 0, FALSE, DUPLICATE_SAME_ACCESS)) {
            for (HANDLE d : dups)
                if (d != nullptr)
                    CloseHandle(d);
            return s;
        }
        ++n;
    }
    useStd = true;
    for (int s = 0; s < 3; ++s) {
        std[s] = dups[s];
        if (dups[s] != nullptr)
            list[nList++] = dups[s];
    }
    int listed = nList;
    if (passOn != nullptr)
        ++listed;
    if (listed == 0) {
        inherit = FALSE; // nothing to hand over, and nothing else may go along
        return -1;
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attrBlock.resize(size);
    auto *a = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBlock.data());
    if (!InitializeProcThreadAttributeList(a, 1, 0, &size))
        return 3;
    attrs = a;
    // The handle passed on is the caller's own: listed, never closed here.
    for (int i = 0; i < nList; ++i)
        named[i] = list[i];
    if (passOn != nullptr)
        named[nList] = passOn;
    if (!UpdateProcThreadAttribute(a, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, named,
                                   listed * sizeof(HANDLE), nullptr, nullptr))
        return 3;
    return -1;
}

void ChildStart::lendBack(int count)
{
    for (int i = 0; i < count; ++i)
        SetHandleInformation(named[i], HANDLE_FLAG_INHERIT, 0);
}

BOOL ChildStart::create(DWORD extraFlags, PROCESS_INFORMATION *pi)
{
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si.StartupInfo;
    DWORD flags = creation | extraFlags;
    if (!env.empty())
        flags |= CREATE_UNICODE_ENVIRONMENT;
    if (useStd) {
        si.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = std[0];
        si.StartupInfo.hStdOutput = std[1];
        si.StartupInfo.hStdError = std[2];
    }
    if (show != 0) {
        si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
        si.StartupInfo.wShowWindow = show;
    }
    if (attrs != nullptr) {
        si.StartupInfo.cb = sizeof si;
        si.lpAttributeList = attrs;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    if (!desktop.empty())
        si.StartupInfo.lpDesktop = desktop.data();
    // Inheritance only through the explicit list: a start without redirections passes none of
    // the library's handles (sockets, files, pipes) to the child.
    const BOOL inheritListed = attrs != nullptr ? inherit : FALSE;
    // The listed handles are inheritable only for this call: any other start in the process
    // that inherits without a list (the JVM's own) would take them, and a pipe's write end
    // held by that child would keep our reader from ever seeing the end.
    const int nLent = inheritListed ? nList + (passOn != nullptr ? 1 : 0) : 0;
    int lent = 0;
    while (lent < nLent &&
           SetHandleInformation(named[lent], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
        ++lent;
    if (lent < nLent) {
        const DWORD err = GetLastError();
        lendBack(lent);
        logStartFailed(caller,
                       lent < nList ? "SetHandleInformation of a standard handle for"
                                    : "SetHandleInformation of the handle passed on to",
                       app.empty() ? cmd : app, err);
        return FALSE;
    }
    // A program started from a held file runs only once it is seen to be that file: by the file
    // the system opened for the new process (its start's debug event, where the start is not
    // one that debugs already), and by the name the system gives that process's program. A
    // command script's process is its interpreter, given a name just seen to lead to the file.
    const bool verify = image != nullptr && !script;
    const bool byFile = verify && (flags & (DEBUG_PROCESS | DEBUG_ONLY_THIS_PROCESS)) == 0 &&
                        debugCalls().complete();
    if (verify)
        flags |= CREATE_SUSPENDED;
    // Debugged with its children, as any debugged start: only-this-process would leave its
    // no-inherit mark in the process, which reads it as a debugger's. Suspended until the check
    // is done, it starts no child meanwhile.
    StartDebugObject debugObject;
    if (byFile) {
        flags |= DEBUG_PROCESS;
        debugObject.begin();
    }
    startStepDone(EXTPROG_PROCESS_STARTING, app);
    BOOL ok = CreateProcessW(app.empty() ? nullptr : app.c_str(), cmd.data(), nullptr, nullptr,
                             inheritListed, flags, env.empty() ? nullptr : env.data(),
                             cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, pi);
    DWORD err = GetLastError();
    lendBack(nLent);
    if (ok)
        startStepDone(EXTPROG_PROCESS_CREATED, app);
    if (!ok)
        logStartFailed(caller, "CreateProcess of", app.empty() ? cmd : app, err,
                       err == ERROR_ACCESS_DENIED ? deniedHint : nullptr);
    if (ok && verify) {
        const bool keepSuspended = ((creation | extraFlags) & CREATE_SUSPENDED) != 0;
        DWORD fileErr = 0;
        int same = byFile ? runsHeldFile(pi, image, &fileErr) : 1;
        debugObject.end();
        if (same == 1)
            same = isProcessImage_(pi->hProcess, image);
        else if (same < 0)
            SetLastError(fileErr);
        if (same == 0) {
            qz_logMsg(LOG_ERR, "%s: <%s> is not the program file that was checked; not run", caller,
                      codePageOf_(app).c_str());
            err = ERROR_ACCESS_DENIED;
        } else if (same < 0) {
            // The system would not tell which file the new process runs (its name or that file
            // could not be read): a start failure like any other, with the system's error.
            err = GetLastError() != 0 ? GetLastError() : ERROR_ACCESS_DENIED;
            logStartFailed(caller, "the check of the started program", app, err);
        }
        if (same != 1) {
            TerminateProcess(pi->hProcess, 0xFFFFFFFF);
            WaitForSingleObject(pi->hProcess, 10000);
            CloseHandle(pi->hThread);
            CloseHandle(pi->hProcess);
            ok = FALSE;
        } else if (!keepSuspended) {
            ResumeThread(pi->hThread);
        }
    }
    debugObject.end();
    SetLastError(err);
    return ok;
}

bool scriptNameForInterpreter_(const std::wstring &path, std::wstring *name, const char **why)
{
    *why = nullptr;
    *name = interpreterForm(path, why);
    if (!name->empty() && name->size() <= kCmdNameMax)
        return true;
    if (name->empty())
        return false;
    // Too long: the short form names the same file where the volume keeps short names.
    const DWORD need = GetShortPathNameW(path.c_str(), nullptr, 0);
    std::wstring shortForm(need, L'\0');
    const DWORD n = need > 0 ? GetShortPathNameW(path.c_str(), shortForm.data(), need) : 0;
    if (n > 0 && n < need) {
        shortForm.resize(n);
        const char *ignored = nullptr;
        *name = interpreterForm(shortForm, &ignored);
        if (!name->empty() && name->size() <= kCmdNameMax && isCommandScript(*name))
            return true;
    }
    name->clear();
    *why = "its name is longer than the interpreter's 259 characters, also in its short form";
    return false;
}

void childLogBadText_(const char *caller, const char *what)
{
    qz_logMsg(LOG_ERR, "%s: %s is not valid text in code page %u; start refused", caller, what,
              GetACP());
}

std::string codePageOf_(const std::wstring &w)
{
    if (w.empty())
        return std::string();
    const int n = WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                            nullptr);
    return out;
}

bool wideFromCodePage_(const char *text, std::wstring *out)
{
    out->clear();
    if (*text == '\0')
        return true;
    const int len = static_cast<int>(strlen(text));
    const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, len, nullptr, 0);
    if (n <= 0)
        return false;
    out->resize(static_cast<size_t>(n));
    return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, len, out->data(), n) == n;
}

int childCmdLine_(char *const *argv, std::wstring *line)
{
    line->clear();
    std::wstring arg;
    for (int i = 0; argv[i] != nullptr; ++i) {
        if (!wideFromCodePage_(argv[i], &arg))
            return i;
        if (i > 0)
            *line += L' ';
        appendArg(*line, arg);
    }
    return -1;
}

int childEnvBlock_(char *const *envp, std::vector<wchar_t> *block)
{
    block->clear();
    if (envp == nullptr || envp[0] == nullptr)
        return -1;
    std::wstring entry;
    for (int i = 0; envp[i] != nullptr; ++i) {
        if (envp[i][0] == '\0' || !wideFromCodePage_(envp[i], &entry)) {
            block->clear();
            return i;
        }
        block->insert(block->end(), entry.begin(), entry.end());
        block->push_back(L'\0');
    }
    block->push_back(L'\0');
    return -1;
}

extern "C" {

void extprogSetStartStep_(extprogStepFn fn)
{
    startStep = fn;
}

BOOL jobStartCreate_(jobStartRec *rec, DWORD extraFlags, PROCESS_INFORMATION *pi)
{
    auto *cs = static_cast<ChildStart *>(rec->child);
    cs->deniedHint = "The job cannot run unless the execution user name has read and execute "
                     "permissions on cmd.exe.";
    return cs->create(extraFlags, pi);
}

void jobStartRelease_(jobStartRec *rec)
{
    if (rec == nullptr || InterlockedDecrement(&rec->refs) != 0)
        return;
    delete static_cast<ChildStart *>(rec->child);
    if (rec->evCreated != nullptr)
        CloseHandle(rec->evCreated);
    free(rec);
}

int procStart_(char **argv, char **envp, int flags, procStartInfo *startInfo, procInfo *info)
{
    if (argv == nullptr || info == nullptr || argv[0] == nullptr) {
        qz_logMsg(LOG_ERR, "%s: no %s; start refused", "procStart_",
                  info == nullptr ? "record for the child" : "program");
        return QZE_INTERNAL;
    }
    if (traceOn())
        qz_logMsg(LOG_DEBUG2, "%s: setting up cmd buffers", "procStart_");
    memset(info, 0, sizeof *info);
    const int table = procTableInit_();
    if (table != 0 && !(flags & PROC_UNMANAGED)) {
        if (table != QZE_MISC_SYS) // that failure has had its line
            qz_logMsg(LOG_ERR, "%s: the process table cannot be made (error %d); start refused",
                      "procStart_", table);
        return QZE_MISC_SYS;
    }
    const int rc = startProcess(argv, envp, flags, startInfo, info);
    if (rc != 0)
        return rc;
    if (flags & PROC_UNMANAGED) {
        if (traceOn())
            qz_logMsg(LOG_DEBUG, "procStart_: started unmanaged process %d..", info->pid);
        return 0;
    }
    // A job without start-up data is started as a plain process and watched as one.
    procTableAdd_(info, (info->flags & PROC_IS_JOB) ? PROC_JOB : 0);
    if (traceOn())
        qz_logMsg(LOG_DEBUG2, "procStart_: finished registering %d..", info->pid);
    return 0;
}

} // extern "C"
