// Removal of a Windows test's scratch folder whatever its length: the C runtime's and the
// standard library's calls stop at 260 characters.
#pragma once
#if defined(_WIN32)
#include <windows.h>

#include <string>

// Removes a folder and everything in it, by wide names of any length ("\\?\" paths); a link in
// it goes, not what it leads to.
inline void removeTree(const std::wstring &dir)
{
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring p = dir + L"\\" + name;
            // A link is removed, never followed: what it leads to is not the tree's.
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                RemoveDirectoryW(p.c_str());
            else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                removeTree(p);
            else
                DeleteFileW(p.c_str());
        } while (FindNextFileW(h, &found));
        FindClose(h);
    }
    RemoveDirectoryW(dir.c_str());
}
#endif
