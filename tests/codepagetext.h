// A Windows test's text in the process's code page, for names given to the library as a
// configuration would give them.
#pragma once
#if defined(_WIN32)
#include <windows.h>

#include <string>

// The text in the process's code page, or "" when the code page has no such characters.
inline std::string inCodePageOrNone(const std::wstring &w)
{
    const int n = WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return std::string();
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, s.data(), n, nullptr, nullptr);
    s.resize(static_cast<size_t>(n - 1));
    std::wstring back(w.size() + 1, L'\0');
    const int m = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, s.c_str(), -1, back.data(),
                                      static_cast<int>(back.size()));
    return m > 0 && back.c_str() == w ? s : std::string();
}
#endif
