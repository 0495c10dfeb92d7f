// Helpers of the port layer's tests: log capture, scratch directories, environment and
// registry set-up through the system's own reg program.
#ifndef QZ_TESTS_WINPORT_TESTUTIL_H
#define QZ_TESTS_WINPORT_TESTUTIL_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"
#include "base/winport/winport.h"
#include "tests/logdump.h"
#include "tests/removetree.h"

namespace winport_test
{

// Log lines written while it lives, at every level, with the given debug classes.
class LogCapture
{
  public:
    explicit LogCapture(int classes = 0) : savedClasses(LogClassBits[0])
    {
        logResetState_();
        qz_logOpen("winport_test", nullptr, 1, "LOG_DEBUG");
        LogClassBits[0] = classes;
        ::testing::internal::CaptureStderr();
    }
    ~LogCapture()
    {
        if (!taken)
            messages();
        printLogIfFailed(seen);
        LogClassBits[0] = savedClasses;
        logResetState_();
    }
    // The messages, each without the time stamp and level that lead the line.
    std::vector<std::string> messages()
    {
        taken = true;
        std::istringstream in(::testing::internal::GetCapturedStderr());
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            out.push_back(line);
        }
        seen = out;
        return out;
    }
    static size_t count(const std::vector<std::string> &lines, const std::string &part)
    {
        size_t n = 0;
        for (const std::string &line : lines)
            if (line.find(part) != std::string::npos)
                n++;
        return n;
    }

  private:
    int savedClasses;
    bool taken = false;
    std::vector<std::string> seen;
};

// A fresh directory under the system's temporary directory, removed with its files.
class ScratchDir
{
  public:
    ScratchDir()
    {
        char base[MAX_PATH];
        GetTempPathA(sizeof base, base);
        path = std::string(base) + "qzport" + std::to_string(GetCurrentProcessId()) + "_" +
               std::to_string(counter()++);
        CreateDirectoryA(path.c_str(), nullptr);
    }
    ~ScratchDir()
    {
        for (const std::string &f : files)
            DeleteFileA(f.c_str());
        RemoveDirectoryA(path.c_str());
    }
    std::string file(const std::string &name)
    {
        std::string p = path + "\\" + name;
        HANDLE h = CreateFileA(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        files.push_back(p);
        return p;
    }
    std::string path;

  private:
    static int &counter()
    {
        static int n = 0;
        return n;
    }
    std::vector<std::string> files;
};

// Sets (or, with NULL, removes) a variable of the system's environment and restores it.
class SystemEnv
{
  public:
    SystemEnv(const char *name, const char *value) : name(name)
    {
        char buf[32768];
        const DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
        had = n > 0 && n < sizeof buf;
        if (had)
            old = buf;
        SetEnvironmentVariableA(name, value);
    }
    ~SystemEnv() { SetEnvironmentVariableA(name.c_str(), had ? old.c_str() : nullptr); }
    static std::string get(const char *name)
    {
        std::vector<char> buf(GetEnvironmentVariableA(name, nullptr, 0) + 1);
        const DWORD n = GetEnvironmentVariableA(name, buf.data(), static_cast<DWORD>(buf.size()));
        return std::string(buf.data(), n);
    }

  private:
    std::string name;
    std::string old;
    bool had = false;
};

// Starts one of the system's own programs to set up a test (never the code under test). false
// with the start's error.
inline bool startSystemProgram(const std::string &cmd, PROCESS_INFORMATION *pi, DWORD *error)
{
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back('\0');
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                       nullptr, &si, pi))
        return true;
    *error = GetLastError();
    return false;
}

// Runs the system's reg program with the arguments; its exit code. A start that keeps failing
// fails the test: its 0xFFFFFFFF must not pass for reg's own "not found".
inline DWORD runReg(const std::string &args)
{
    PROCESS_INFORMATION pi = {};
    DWORD error = 0;
    if (!startSystemProgram("reg.exe " + args, &pi, &error)) {
        ADD_FAILURE() << "reg.exe " << args << " could not be started: error " << error;
        return 0xFFFFFFFF;
    }
    WaitForSingleObject(pi.hProcess, 30000);
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

} // namespace winport_test

#endif
