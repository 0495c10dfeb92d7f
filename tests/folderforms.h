// The forms in which an administrator may write a folder setting: with its separator at its
// end and, on Windows, given with "\\?\" (with or without its '\' or '/'). Each comes with
// what a file's path in it starts with, before the one separator.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/runtime/pathjoin.h"

inline std::vector<std::pair<std::string, std::string>> folderForms(const std::string &dir)
{
    std::vector<std::pair<std::string, std::string>> forms = {{dir + QZ_PATH_SEP, dir}};
#if defined(_WIN32)
    for (const char *end : {"", "\\", "/"})
        forms.push_back({"\\\\?\\" + dir + end, "\\\\?\\" + dir});
#endif
    return forms;
}
