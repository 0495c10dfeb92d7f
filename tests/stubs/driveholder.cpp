// A Windows program that takes a scratch drive letter and a share of this host as the Windows
// tests take them, for the test that kills such programs hard and looks at what they left.
//   driveholder hold RELEASE   takes a letter and the share qzhold<pid>, says "letter L" (or
//                              "no letter") and "share ok" (or "no share"), and keeps both until
//                              the file RELEASE is there (ten minutes at most); exits 0 when both
//                              still lead to its folders then
//   driveholder once SHARE     takes a letter and the share SHARE, writes through both, lets go;
//                              exits 0 when it had both
//   driveholder claims         says each letter that a live program holds
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/removetree.h"
#include "tests/scratchroots.h"

namespace
{

std::wstring wide(const char *s)
{
    return std::wstring(s, s + strlen(s));
}

std::wstring scratchFolder()
{
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    const std::wstring folder = tmp + (L"qzdrive." + std::to_wstring(GetCurrentProcessId()));
    removeTree(folder); // a killed program's of the same number
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

// A file written through the root reaches the folder.
bool writesThrough(const std::wstring &root, const std::wstring &folder)
{
    static int n = 0;
    const std::wstring name = L"through" + std::to_wstring(++n) + L".txt";
    HANDLE h = CreateFileW((root + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return GetFileAttributesW((folder + L"\\" + name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void say(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int hold(const char *release)
{
    const std::wstring folder = scratchFolder();
    int rc = 0;
    {
        const qztest::ScratchDrive drive(folder);
        const qztest::ScratchShare share(L"qzhold" + std::to_wstring(GetCurrentProcessId()),
                                         folder + L"\\share");
        say(drive.letter() != 0 ? "letter " + std::string(1, static_cast<char>(drive.letter()))
                                : "no letter");
        say(share.root().empty() ? "no share" : "share ok");
        for (int i = 0; i < 10 * 60 * 20; ++i) {
            if (GetFileAttributesA(release) != INVALID_FILE_ATTRIBUTES)
                break;
            Sleep(50);
        }
        // What it holds still leads to its own folders.
        const std::wstring root = {drive.letter(), L':'};
        if (drive.letter() == 0 || share.root().empty() || !writesThrough(root, folder) ||
            !writesThrough(share.root(), share.folder()))
            rc = 1;
    }
    removeTree(folder);
    return rc;
}

int once(const char *shareName)
{
    const std::wstring folder = scratchFolder();
    bool ok = false;
    {
        const qztest::ScratchDrive drive(folder);
        const qztest::ScratchShare share(wide(shareName), folder + L"\\share");
        const std::wstring root = {drive.letter(), L':'};
        const bool letter = drive.letter() != 0 && writesThrough(root, folder);
        const bool shared = !share.root().empty() && writesThrough(share.root(), share.folder());
        say(letter ? "letter " + std::string(1, static_cast<char>(drive.letter()))
                   : (drive.letter() == 0 ? "no letter" : "a letter that leads elsewhere"));
        say(shared ? "share ok"
                   : (share.root().empty() ? "no share" : "a share that leads elsewhere"));
        ok = letter && shared;
    }
    removeTree(folder);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    _setmode(_fileno(stdout), _O_BINARY); // lines for a shell script
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "hold" && argc == 3)
        return hold(argv[2]);
    if (mode == "once" && argc == 3)
        return once(argv[2]);
    if (mode == "claims" && argc == 2) {
        for (wchar_t l = L'P'; l <= L'Y'; ++l)
            if (qztest::ScratchDrive::held(l))
                say("held " + std::string(1, static_cast<char>(l)));
        return 0;
    }
    std::fprintf(stderr, "usage: driveholder hold RELEASE | once SHARE | claims\n");
    return 2;
}
