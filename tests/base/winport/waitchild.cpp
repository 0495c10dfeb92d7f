// The child side of the wait and job tests, run before main when the program is started with
// "--qz-child=".
#include "waitchild.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace waitchild
{
namespace
{

// Turns the test program into its own helper child. During static initialisation childChecked
// searches the command line for this flag and, if it is there, passes the text behind it to
// runChild, which does not return. On the parent's side start builds that command line and finish
// waits for the child and closes its handles. A Release owns the named events that such children
// open.
const char kFlag[] = "--qz-child=";

void spin(DWORD ms)
{
    DWORD start = GetTickCount();
    volatile unsigned long long x = 0;
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32 ms.
    while (GetTickCount() - start < ms)
        x = x + 1;
}

// Waits (two minutes at most) for the test to set the named event: exit 0, or 3 without it.
[[noreturn]] void awaitEvent(const char *name)
{
    HANDLE ev = OpenEventA(SYNCHRONIZE, FALSE, name);
    // Exit code 4 tells a missing event apart from a wait that ran out, which gives 3.
    if (ev == nullptr)
        ExitProcess(4);
    ExitProcess(WaitForSingleObject(ev, 120000) == WAIT_OBJECT_0 ? 0 : 3);
}

[[noreturn]] void runChild(const char *what)
{
    if (strncmp(what, "await:", 6) == 0)
        awaitEvent(what + 6);
    if (strncmp(what, "ready:", 6) == 0) {
        HANDLE ready =
            OpenEventA(EVENT_MODIFY_STATE, FALSE, (std::string(what + 6) + ".ready").c_str());
        if (ready == nullptr || !SetEvent(ready))
            ExitProcess(4);
        awaitEvent(what + 6);
    }
    if (strncmp(what, "spawnready:", 11) == 0) {
        PROCESS_INFORMATION pi;
        // The 130 s outlast the grandchild's own 120 s wait, so it normally ends first. The exit
        // code is 5 even if the start failed.
        if (start(std::string("ready:") + (what + 11), 0, &pi))
            finish(&pi, 130000);
        ExitProcess(5);
    }
    // Base 0 accepts prefixes: "exit:0x10" exits with 16, "exit:010" with 8.
    if (strncmp(what, "exit:", 5) == 0)
        ExitProcess(static_cast<UINT>(strtoul(what + 5, nullptr, 0)));
    if (strncmp(what, "sleep:", 6) == 0) {
        Sleep(static_cast<DWORD>(atoi(what + 6)));
        ExitProcess(0);
    }
    if (strncmp(what, "spin:", 5) == 0) {
        spin(static_cast<DWORD>(atoi(what + 5)));
        ExitProcess(0);
    }
    if (strncmp(what, "spawn:", 6) == 0) {
        PROCESS_INFORMATION pi;
        if (start(std::string("sleep:") + (what + 6), 0, &pi))
            finish(&pi);
        ExitProcess(5);
    }
    if (strcmp(what, "crash") == 0) {
        volatile int *p = nullptr;
        *p = 1;
    }
    ExitProcess(99);
}

// Runs before the tests: a child never reaches them.
const bool childChecked = [] {
    const char *cmd = GetCommandLineA();
    const char *flag = strstr(cmd, kFlag);
    if (flag != nullptr) {
        std::string what(flag + sizeof kFlag - 1);
        // The order ends at the first space or quote, so it cannot contain either; without one,
        // npos takes the rest.
        size_t end = what.find_first_of(" \"");
        runChild(what.substr(0, end).c_str());
    }
    return true;
}();

} // namespace

std::string selfPath()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    return std::string(path, n);
}

std::string childArg(const std::string &what)
{
    return kFlag + what;
}

std::string commandLine(const std::string &what)
{
    return "\"" + selfPath() + "\" " + kFlag + what;
}

bool start(const std::string &what, DWORD flags, PROCESS_INFORMATION *pi)
{
    std::string cmd = commandLine(what);
    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    return CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                          &si, pi) != 0;
}

Release::Release()
{
    static std::atomic<int> serial{0};
    // The process id separates test programs running at once, the serial separates objects within
    // one.
    name_ = "qzWaitTest." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(++serial);
    // Manual reset keeps the event set, so one set() releases several children, even one that
    // starts waiting later.
    h_ = CreateEventA(nullptr, TRUE, FALSE, name_.c_str());
    ready_ = CreateEventA(nullptr, TRUE, FALSE, (name_ + ".ready").c_str());
}

Release::~Release()
{
    set();
    CloseHandle(h_);
    CloseHandle(ready_);
}

void Release::set()
{
    SetEvent(h_);
}

bool Release::awaitReady()
{
    return WaitForSingleObject(ready_, 60000) == WAIT_OBJECT_0;
}

DWORD finish(PROCESS_INFORMATION *pi, DWORD timeoutMs)
{
    // This value remains after a timeout; the child is not ended then, only its handles are
    // closed.
    DWORD code = ~0u;
    if (WaitForSingleObject(pi->hProcess, timeoutMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(pi->hProcess, &code);
    CloseHandle(pi->hThread);
    CloseHandle(pi->hProcess);
    return code;
}

} // namespace waitchild
