// Under load, wine now and then fails a process start in its own start-up, before any of the
// new program ran: CreateProcess fails with its internal error (ERROR_INTERNAL_ERROR, 1359;
// wine reports so a child that died before its start-up was done). Every start of a Windows test
// program, the library's (a job's control thread included) and the tests' own, calls through
// this program's import table (the programs are linked statically): its two CreateProcess
// entries are replaced here, once, before main, by ones that try such a start once more and
// say so on stderr. Any other failure stands, and a program that started and then failed is
// the test's to judge: it is never started again.
#include "winestart.h"

#include <cstdio>
#include <string>
#include <vector>

// The import table's entries of the two functions, which every call in this program reads.
extern "C" {
extern decltype(&CreateProcessW) __imp_CreateProcessW;
extern decltype(&CreateProcessA) __imp_CreateProcessA;
}

namespace winestart
{

decltype(&CreateProcessW) tryStartW = nullptr;
decltype(&CreateProcessA) tryStartA = nullptr;
HANDLE sayTo = nullptr;

namespace
{

bool underWine()
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string shown(const char *text)
{
    return text != nullptr ? text : "";
}

std::string shown(const wchar_t *text)
{
    if (text == nullptr)
        return "";
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 1, '\0');
    if (n <= 0 || WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr) <= 0)
        return "?";
    out.resize(n - 1);
    return out;
}

void say(const std::string &what)
{
    const std::string line = what + "\n";
    DWORD n = 0;
    if (sayTo == nullptr ||
        !WriteFile(sayTo, line.data(), static_cast<DWORD>(line.size()), &n, nullptr))
        std::fputs(line.c_str(), stderr);
}

// One try, and a second where wine failed the first in its own start-up.
template <typename Try, typename Char, typename StartupInfo>
BOOL startOnceMore(Try start, const Char *app, Char *cmd, LPSECURITY_ATTRIBUTES pa,
                   LPSECURITY_ATTRIBUTES ta, BOOL inherit, DWORD flags, LPVOID env, const Char *cwd,
                   StartupInfo *si, LPPROCESS_INFORMATION pi)
{
    if (start(app, cmd, pa, ta, inherit, flags, env, cwd, si, pi))
        return TRUE;
    if (GetLastError() != ERROR_INTERNAL_ERROR)
        return FALSE;
    say("wine failed the start of <" + shown(cmd != nullptr ? cmd : app) +
        "> in its own start-up (error 1359): tried once more");
    return start(app, cmd, pa, ta, inherit, flags, env, cwd, si, pi);
}

BOOL WINAPI startW(LPCWSTR app, LPWSTR cmd, LPSECURITY_ATTRIBUTES pa, LPSECURITY_ATTRIBUTES ta,
                   BOOL inherit, DWORD flags, LPVOID env, LPCWSTR cwd, LPSTARTUPINFOW si,
                   LPPROCESS_INFORMATION pi)
{
    return startOnceMore(tryStartW, app, cmd, pa, ta, inherit, flags, env, cwd, si, pi);
}

BOOL WINAPI startA(LPCSTR app, LPSTR cmd, LPSECURITY_ATTRIBUTES pa, LPSECURITY_ATTRIBUTES ta,
                   BOOL inherit, DWORD flags, LPVOID env, LPCSTR cwd, LPSTARTUPINFOA si,
                   LPPROCESS_INFORMATION pi)
{
    return startOnceMore(tryStartA, app, cmd, pa, ta, inherit, flags, env, cwd, si, pi);
}

template <typename Fn> bool replace(Fn *entry, Fn with, Fn *was)
{
    DWORD old = 0;
    if (!VirtualProtect(entry, sizeof *entry, PAGE_READWRITE, &old))
        return false;
    *was = *entry;
    *entry = with;
    VirtualProtect(entry, sizeof *entry, old, &old);
    return true;
}

bool install()
{
    if (!underWine())
        return false;
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err != nullptr && err != INVALID_HANDLE_VALUE &&
        !DuplicateHandle(GetCurrentProcess(), err, GetCurrentProcess(), &sayTo, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        sayTo = nullptr;
    return replace(&__imp_CreateProcessW, &startW, &tryStartW) &&
           replace(&__imp_CreateProcessA, &startA, &tryStartA);
}

const bool done = install();

} // namespace

bool installed()
{
    return done;
}

namespace
{

// Wine's interpreter says it could not start a program in the locale's language: in English, and
// in Japanese, in code page 932, for the code page's own tests ("... をコマンド、バッチ スクリプト
// として認識できません。").
bool saysItCannotStart(const std::string &line)
{
    if (line.rfind("Can't recognize ", 0) == 0)
        return true;
    const int n = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, line.data(),
                                      static_cast<int>(line.size()), nullptr, 0);
    std::wstring w(n > 0 ? n : 0, L'\0');
    if (n <= 0 || MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, line.data(),
                                      static_cast<int>(line.size()), w.data(), n) != n)
        return false;
    return w.find(L"\u3068\u3057\u3066\u8a8d\u8b58\u3067\u304d\u307e\u305b\u3093") !=
           std::wstring::npos;
}

} // namespace

bool interpreterFailedStart(DWORD code, const std::vector<std::string> &said,
                            const std::string &script)
{
    if (!done || code != 9009)
        return false;
    for (const std::string &line : said) {
        if (saysItCannotStart(line)) {
            say("wine's command interpreter could not start a program of <" + script + "> (" +
                line + "): tried once more");
            return true;
        }
    }
    return false;
}

} // namespace winestart
