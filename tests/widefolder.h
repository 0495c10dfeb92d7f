// Windows tests' folders and files by wide names of any length ("\\?\" paths), and the texts
// in the process's code page that the loggers are given: the C runtime's calls stop at 260
// characters.
#pragma once
#if defined(_WIN32)
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/codepagetext.h"

namespace qztest
{

// The text in the process's code page, or "" when the code page has no such characters.
inline std::string inCodePage(const std::wstring &w)
{
    return inCodePageOrNone(w);
}

// The lines of a file named in UTF-16, without their line ends; none when it does not open.
inline std::vector<std::string> readLines(const std::wstring &path)
{
    std::vector<std::string> lines;
    FILE *f = _wfopen(path.c_str(), L"rb");
    if (f == nullptr)
        return lines;
    std::string line;
    for (int c; (c = fgetc(f)) != EOF;) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    fclose(f);
    return lines;
}

inline bool endsWith(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The names in a folder, "." and ".." left out.
inline std::vector<std::wstring> namesIn(const std::wstring &dir)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return names;
}

// A folder of exactly length characters (the prefix counted) below top, a "\\?\" folder, made.
inline std::wstring folderOfLength(const std::wstring &top, size_t length)
{
    std::wstring p = top + L"\\" + std::to_wstring(length);
    CreateDirectoryW(p.c_str(), nullptr);
    while (p.size() + 1 + 200 < length - 20) {
        p += L"\\" + std::wstring(200, L'd');
        CreateDirectoryW(p.c_str(), nullptr);
    }
    p += L"\\" + std::wstring(length - p.size() - 1, L'e');
    CreateDirectoryW(p.c_str(), nullptr);
    return p;
}

} // namespace qztest
#endif
