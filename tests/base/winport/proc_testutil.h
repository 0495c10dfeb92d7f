// Helpers of the Windows process tests: the stub child program, argument vectors, the
// threads of this process and the rows of the process table.
#ifndef QZ_TESTS_WINPORT_PROC_TESTUTIL_H
#define QZ_TESTS_WINPORT_PROC_TESTUTIL_H

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/winport/proctable.h"

namespace proctest
{

inline bool haveStub()
{
#if defined(QZ_STUB_PATH)
    return true;
#else
    return false;
#endif
}

inline std::string stubPath()
{
#if defined(QZ_STUB_PATH)
    return std::string("Z:") + QZ_STUB_PATH;
#else
    return "";
#endif
}

// False when the test set-up made a code page (QZ_EXPECT_ACP names it) and another is in use.
inline bool setUpCodePageInUse()
{
    const char *expect = getenv("QZ_EXPECT_ACP");
    return expect == nullptr || GetACP() == strtoul(expect, nullptr, 10);
}

// True under wine, which leaves some system behaviour out.
inline bool underWine()
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The handle values of this process that a child started with inheritance would take now.
inline std::vector<uintptr_t> inheritableNow()
{
    std::vector<uintptr_t> out;
    for (uintptr_t v = 4; v < 0x10000; v += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(v), &flags) &&
            (flags & HANDLE_FLAG_INHERIT))
            out.push_back(v);
    }
    return out;
}

// A NULL-terminated argument vector over its own copies of the words.
struct Argv {
    std::vector<std::string> words;
    std::vector<char *> ptrs;
    explicit Argv(std::vector<std::string> w) : words(std::move(w))
    {
        for (std::string &s : words)
            ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
    }
    char **get() { return ptrs.data(); }
};

inline Argv stubArgv(const std::vector<std::string> &args)
{
    std::vector<std::string> w{stubPath()};
    w.insert(w.end(), args.begin(), args.end());
    return Argv(w);
}

// Threads of this process now.
inline int threadCount()
{
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return -1;
    THREADENTRY32 te{};
    te.dwSize = sizeof te;
    int n = 0;
    for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te))
        if (te.th32OwnerProcessID == GetCurrentProcessId())
            ++n;
    CloseHandle(snap);
    return n;
}

// The state of the table row of pid, -1 when it has none.
inline int rowState(int pid)
{
    EnterCriticalSection(&procTable_.lock);
    int state = -1;
    for (int i = 0; i < procTable_.maxProc; ++i)
        if ((procTable_.rows[i].flags & PROC_STATE_MASK) != PROC_FREE &&
            procTable_.rows[i].pid == pid)
            state = procTable_.rows[i].flags & PROC_STATE_MASK;
    LeaveCriticalSection(&procTable_.lock);
    return state;
}

// Frees the rows of ended children (what a wait would collect).
inline void collectFinished()
{
    EnterCriticalSection(&procTable_.lock);
    for (int i = 0; i < procTable_.maxProc; ++i)
        if ((procTable_.rows[i].flags & PROC_STATE_MASK) == PROC_FINISHED)
            procRowRelease_(&procTable_.rows[i]);
    LeaveCriticalSection(&procTable_.lock);
}

// Reads what the child wrote into a pipe until it closes.
inline std::string drain(HANDLE readEnd)
{
    std::string out;
    char buf[256];
    DWORD n = 0;
    while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0)
        out.append(buf, n);
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    return out;
}

// What a start with its standard output into a pipe gave: procStart_'s result and, when it
// started, the child's output and exit code once it ended (30 s at most).
struct PipedStart {
    int rc = -1;
    std::string out;
    DWORD code = 99;
    procInfo info{};
};

inline PipedStart startPiped(char **argv, int flags, procStartInfo *si, char **envp = nullptr)
{
    PipedStart r;
    HANDLE rd = nullptr;
    HANDLE wr = nullptr;
    if (!CreatePipe(&rd, &wr, nullptr, 0))
        return r;
    int fds[] = {PROC_FD_STDOUT};
    HANDLE handles[] = {wr};
    procStartInfo local{};
    if (si == nullptr)
        si = &local;
    si->count = 1;
    si->fds = fds;
    si->handles = handles;
    r.rc = procStart_(argv, envp, flags, si, &r.info);
    si->count = 0;
    si->fds = nullptr;
    si->handles = nullptr;
    CloseHandle(wr);
    if (r.rc == 0) {
        r.out = drain(rd);
        if (WaitForSingleObject(r.info.hProcess, 30000) == WAIT_OBJECT_0)
            GetExitCodeProcess(r.info.hProcess, &r.code);
    }
    CloseHandle(rd);
    return r;
}

// The child of an unmanaged start ran and ended with code (30 s at most); its handles are closed.
inline void expectEndedWith(const procInfo &info, DWORD code)
{
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 30000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD got = 0;
    GetExitCodeProcess(info.hProcess, &got);
    EXPECT_EQ(got, code);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
}

} // namespace proctest

#endif
