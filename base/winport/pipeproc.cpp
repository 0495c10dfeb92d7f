// A command whose standard output and error are read as a stream (the port layer's popen), and
// the text of a process's main module.
#include "base/winport/winproc.h"

#include <fcntl.h>
#include <io.h>
#include <psapi.h>

#include <cstdio>

#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/winport/childstart.h"

namespace
{

// Runs a command with its output and error going into an anonymous pipe, and hands the caller the
// read end as a stdio stream. The open keeps the process and thread handles here, and the close
// waits on them for the exit code. With one slot and no lock, each open needs its close before the
// next open. A separate helper writes the path of a process's main module.
PROCESS_INFORMATION pipeProc{}; // the one pipe process

} // namespace

extern "C" {

FILE *pipeProcOpen_(const char *cmdLine)
{
    static const char fn[] = "pipeProcOpen_";
    if (cmdLine == nullptr) {
        qz_logMsg(LOG_ERR, "%s: no command; start refused", fn);
        qzerrno = QZE_FORK;
        return nullptr;
    }
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) {
        qz_logMsg(LOG_ERR, "%s: CreatePipe failed: %N", fn);
        qzerrno = QZE_MISC_SYS;
        return nullptr;
    }
    // Every way out below that gives no stream has logged one line.
    PROCESS_INFORMATION pi{};
    BOOL started = FALSE;
    // An exception must not skip the handle cleanup below or leave through the C interface.
    try {
        ChildStart cs;
        cs.caller = fn;
        cs.shown = cmdLine;
        cs.creation = CREATE_NEW_CONSOLE;
        cs.show = SW_HIDE;
        const HANDLE chosen[3] = {nullptr, writeEnd, writeEnd};
        if (!wideFromCodePage_(cmdLine, &cs.cmd))
            childLogBadText_(fn, "the command line");
        else if (cs.giveStd(chosen) >= 0)
            qz_logMsg(LOG_ERR, "%s: the pipe cannot be handed to the command: %N", fn);
        else
            started = cs.create(0, &pi);
    } catch (...) {
        qz_logMsg(LOG_ERR, "%s: no memory for the start", fn);
        started = FALSE;
    }
    // The stream reaches end of file only when no write handle is left, so ours must go before
    // anyone reads.
    CloseHandle(writeEnd);
    FILE *stream = nullptr;
    if (started) {
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(readEnd), _O_RDONLY);
        stream = fd >= 0 ? _fdopen(fd, "r") : nullptr;
        if (stream == nullptr) {
            qz_logMsg(LOG_ERR, "%s: the pipe cannot be read as a stream, %m.", fn);
            // Once made, the descriptor owns readEnd, and _close closes both.
            if (fd >= 0)
                _close(fd);
            else
                CloseHandle(readEnd);
        }
    } else {
        CloseHandle(readEnd);
    }
    if (stream == nullptr) {
        if (started) {
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
        qzerrno = QZE_FORK;
        return nullptr;
    }
    pipeProc = pi;
    return stream;
}

int pipeProcClose_(FILE *stream)
{
    // Closed before the wait: a command blocked on a full pipe then gets a write error instead of
    // holding us forever.
    if (stream != nullptr)
        fclose(stream);
    if (pipeProc.hProcess == nullptr)
        return -1;
    // As pclose: the command's code once it has ended, not the "still running" mark.
    DWORD code = 0;
    const bool ok = WaitForSingleObject(pipeProc.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                    GetExitCodeProcess(pipeProc.hProcess, &code);
    CloseHandle(pipeProc.hProcess);
    CloseHandle(pipeProc.hThread);
    pipeProc = PROCESS_INFORMATION{};
    // An exit code of 0xFFFFFFFF also comes out as -1.
    return ok ? static_cast<int>(code) : -1;
}

void getProcCmdText_(int pid, char *buf)
{
    if (buf == nullptr)
        return;
    HANDLE h =
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, static_cast<DWORD>(pid));
    if (h == nullptr)
        return;
    char path[MAX_PATH];
    // buf must hold 276 bytes (260 + 16); on failure it stays untouched.
    if (GetModuleFileNameExA(h, nullptr, path, sizeof path) != 0)
        snprintf(buf, sizeof path + 16, "CommandLine: %s", path);
    CloseHandle(h);
}

} // extern "C"
