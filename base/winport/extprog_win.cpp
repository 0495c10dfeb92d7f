// The external programs' platform half on Windows: pipes whose handles no child inherits
// unless a start hands one over, reads that see a closed writer as the end, the kill of a
// child and the path tests.
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/ext/extprog.h"
#include "base/winport/childstart.h"
#include "base/winport/pathjudge.h"

namespace
{

bool isSep(char c)
{
    return c == '\\' || c == '/';
}

// A full path in the form the system opens it by: a plain drive or share path, which the system
// has already rid of ".", ".." and names ending in a dot or a blank, behind "\\?\" ("\\?\UNC\"
// for a share), as the system itself names it then. A "\\?\" path stays as it is: the system
// changes none of its names, so stripping its prefix could make another folder of it. So do
// device paths ("\\.\"), which match only themselves.
std::wstring systemForm(const std::wstring &full)
{
    const wchar_t c = full.empty() ? L'\0' : static_cast<wchar_t>(full[0] | 0x20);
    if (full.size() >= 3 && c >= L'a' && c <= L'z' && full[1] == L':' && full[2] == L'\\')
        return L"\\\\?\\" + full;
    const bool device = full.size() > 3 && (full[2] == L'?' || full[2] == L'.') && full[3] == L'\\';
    if (full.size() > 2 && full[0] == L'\\' && full[1] == L'\\' && full[2] != L'\\' && !device)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return full;
}

// Each name of path from at on, split at '\' and '/', given to step with whether it is the
// last; false as soon as step answers false.
template <typename Step> bool eachName(const std::wstring &path, size_t at, Step step)
{
    while (at < path.size()) {
        size_t end = path.find_first_of(L"\\/", at);
        if (end == std::wstring::npos)
            end = path.size();
        if (!step(path.substr(at, end - at), end >= path.size() - 1))
            return false;
        at = end + 1;
    }
    return true;
}

// Whether a "\\?\" path has a name that the system changes in a plain path: ".", "..", one
// that ends in a dot or a blank, or an empty one before its end.
bool hasNamesOnlyLiteralPathsKeep(const std::wstring &path)
{
    return !eachName(path, 4, [](const std::wstring &name, bool last) {
        return name.empty()
                   ? last
                   : name != L"." && name != L".." && name.back() != L'.' && name.back() != L' ';
    });
}

// Whether a path in system form is a drive's or a share's ("\\?\X:\...", "\\?\UNC\h\s\..."):
// the forms whose names have long and short forms to tell apart. Another device's path is
// compared as written.
bool isDriveOrShare(const std::wstring &path)
{
    if (path.compare(0, 4, L"\\\\?\\") != 0)
        return false;
    const wchar_t c = path.size() > 5 ? static_cast<wchar_t>(path[4] | 0x20) : L'\0';
    if (c >= L'a' && c <= L'z' && path[5] == L':')
        return true;
    return path.size() > 8 && _wcsnicmp(path.c_str() + 4, L"UNC", 3) == 0 && isSep(path[7]);
}

// Each name of a drive's or a share's path after its root in its long form, as its folder lists
// it, in the case the folder keeps: the folder finds a name by its short form too. This is
// GetLongPathNameW's own step; wine's gives a "\\?\" or a share's path back as it is. Empty
// where a name is not there, or could be a pattern.
std::wstring longNames(const std::wstring &path)
{
    const size_t root = pathRootLengthW_(path.c_str());
    std::wstring out = path.substr(0, root);
    const bool found = eachName(path, root, [&out](const std::wstring &name, bool) {
        if (name.empty())
            return true;
        if (name.find_first_of(L"*?<>\"") != std::wstring::npos)
            return false;
        if (!out.empty() && out.back() != L'\\' && out.back() != L'/')
            out += L'\\';
        WIN32_FIND_DATAW listed;
        const HANDLE h = FindFirstFileW((out + name).c_str(), &listed);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        FindClose(h);
        out += listed.cFileName;
        return true;
    });
    return found ? out : std::wstring();
}

bool isDirectory(const std::wstring &path)
{
    const DWORD attrs = GetFileAttributesW(path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The full, long form of an existing directory, as the system opens it (systemForm), with
// backslashes and no trailing separator (but for a root, which keeps its own), in UTF-16 and of
// any length the system takes; empty when it is none, and with *unusable set when the text
// cannot be a path here (the refusal noted).
std::wstring directoryForm(const char *path, bool *unusable)
{
    std::wstring given;
    if (path == nullptr || *path == '\0')
        return std::wstring();
    if (widePathOf_(path, &given) != 0) {
        *unusable = true;
        return std::wstring();
    }
    // A "\\?\" path is full as it is: the system takes it literally, and so is it compared (wine's
    // GetFullPathNameW would drop the ".." and trailing dots that its opens keep).
    const bool literal = given.compare(0, 4, L"\\\\?\\") == 0;
    std::wstring full = given;
    if (!literal) {
        full.assign(GetFullPathNameW(given.c_str(), 0, nullptr, nullptr), L'\0');
        const DWORD n =
            full.empty() ? 0 : GetFullPathNameW(given.c_str(), full.size(), full.data(), nullptr);
        if (n == 0 || n >= full.size())
            return std::wstring();
        full.resize(n);
        full = systemForm(full);
    }
    // What is compared is the folder the name opens.
    if (!isDirectory(full))
        return std::wstring();
    std::wstring longer = full;
    // Names that only a "\\?\" path keeps are no short names either: no long form may lose them.
    if (isDriveOrShare(full) && (!literal || !hasNamesOnlyLiteralPathsKeep(full))) {
        longer = longNames(full);
        if (longer.empty() || !isDirectory(longer))
            return std::wstring();
    }
    for (wchar_t &c : longer)
        if (c == L'/')
            c = L'\\';
    // A root is compared with its separator, whether it was written with one or not.
    return withoutEndSeparators_(longer + L'\\');
}

} // namespace

extern "C" {

int extprogPipe_(procHandle_t *readEnd, procHandle_t *writeEnd, unsigned size)
{
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    // No security attributes: neither end is inheritable; a start duplicates what it hands on.
    if (!CreatePipe(&r, &w, nullptr, size))
        return -1;
    *readEnd = r;
    *writeEnd = w;
    return 0;
}

void extprogClose_(procHandle_t h)
{
    if (h != nullptr && h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
}

int extprogRead_(procHandle_t h, char *buf, int n)
{
    DWORD got = 0;
    if (ReadFile(h, buf, static_cast<DWORD>(n), &got, nullptr))
        return static_cast<int>(got);
    const DWORD err = GetLastError();
    if (err == ERROR_BROKEN_PIPE)
        return 0;
    errno = EIO;
    SetLastError(err);
    return -1;
}

int extprogWrite_(procHandle_t h, const char *data, int n)
{
    int sent = 0;
    while (sent < n) {
        DWORD step = 0;
        if (!WriteFile(h, data + sent, static_cast<DWORD>(n - sent), &step, nullptr) || step == 0) {
            errno = EPIPE;
            break;
        }
        sent += static_cast<int>(step);
    }
    return sent;
}

int extprogTerminate_(const procInfo *info)
{
    if (info == nullptr || info->hProcess == nullptr)
        return -1;
    return TerminateProcess(info->hProcess, 0xFFFFFFFF) ? 0 : -1;
}

int extprogIsAbsolute_(const char *path)
{
    if (path == nullptr)
        return 0;
    const bool drive = ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                       path[1] == ':' && isSep(path[2]);
    const bool unc = isSep(path[0]) && isSep(path[1]) && path[2] != '\0' && !isSep(path[2]);
    return drive || unc;
}

int extprogSameDir_(const char *a, const char *b)
{
    bool unusable = false;
    const std::wstring fa = directoryForm(a, &unusable);
    const std::wstring fb = unusable ? std::wstring() : directoryForm(b, &unusable);
    if (unusable)
        return -1;
    // Case-blind as the file system is, beyond ASCII too.
    return !fa.empty() && CompareStringOrdinal(fa.c_str(), static_cast<int>(fa.size()), fb.c_str(),
                                               static_cast<int>(fb.size()), TRUE) == CSTR_EQUAL;
}
}
