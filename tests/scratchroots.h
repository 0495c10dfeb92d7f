// Roots that a Windows test makes for itself and lets go at its end: a drive letter and a share
// of this host, each naming a scratch folder. Under wine a letter is the prefix's (a link in its
// dosdevices, made through the mount manager as winecfg makes one) and a share is a folder of
// dosdevices\unc\localhost; on Windows the letter is the logon session's (DefineDosDevice) and
// the share the drive's administrative one.
#pragma once
#if defined(_WIN32)
#include <windows.h>
#include <winioctl.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/removetree.h"

namespace qztest
{

inline bool isWine()
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A letter of its own for an existing folder; letter() is 0 when none was free. A named mutex
// per letter keeps the other tests of the same prefix (or session) off the letter while it is
// held.
class ScratchDrive
{
  public:
    explicit ScratchDrive(const std::wstring &folder) : folder_(folder)
    {
        const DWORD used = GetLogicalDrives();
        // Each process starts at a letter of its own: a letter another test program has just
        // let go may still lead to its folder for a moment in processes that looked it up.
        const int first = static_cast<int>(GetCurrentProcessId() % 10);
        for (int i = 0; i < 10 && letter_ == 0; ++i) {
            const wchar_t l = static_cast<wchar_t>(L'P' + (first + i) % 10);
            if ((used & (1u << (l - L'A'))) != 0)
                continue;
            HANDLE claim = CreateMutexW(nullptr, FALSE, claimName(l).c_str());
            if (claim == nullptr)
                continue;
            if (GetLastError() == ERROR_ALREADY_EXISTS || !define(l, true)) {
                CloseHandle(claim);
                continue;
            }
            claim_ = claim;
            letter_ = l;
        }
    }
    ~ScratchDrive()
    {
        if (letter_ != 0)
            define(letter_, false);
        if (claim_ != nullptr)
            CloseHandle(claim_);
    }
    ScratchDrive(const ScratchDrive &) = delete;
    ScratchDrive &operator=(const ScratchDrive &) = delete;

    wchar_t letter() const { return letter_; }

    // Whether a live program holds the letter.
    static bool held(wchar_t l)
    {
        HANDLE claim = OpenMutexW(SYNCHRONIZE, FALSE, claimName(l).c_str());
        if (claim == nullptr)
            return GetLastError() != ERROR_FILE_NOT_FOUND;
        CloseHandle(claim);
        return true;
    }

  private:
    static std::wstring claimName(wchar_t l) { return L"qzm-test-drive-" + std::wstring(1, l); }

    // Wine's mount manager request: the letter, its type and the Unix folder it names.
    struct UnixDrive {
        ULONG size;
        ULONG type;
        ULONG fsType;
        DWORD serial;
        ULONGLONG unixDev;
        WCHAR letter;
        USHORT mountPointOffset;
        USHORT deviceOffset;
        USHORT labelOffset;
    };

    bool define(wchar_t l, bool on)
    {
        const std::wstring drive = {l, L':'};
        if (!isWine())
            return on ? DefineDosDeviceW(0, drive.c_str(), folder_.c_str()) != 0
                      : DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE,
                                         drive.c_str(), folder_.c_str()) != 0;
        std::string unixPath;
        if (on) {
            using ToUnix = char *(CDECL *)(const wchar_t *);
            const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void (*)()>(
                GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
            char *name = toUnix != nullptr ? toUnix(folder_.c_str()) : nullptr;
            if (name == nullptr)
                return false;
            unixPath = name;
            HeapFree(GetProcessHeap(), 0, name);
        }
        std::vector<char> request(sizeof(UnixDrive) + unixPath.size() + 1, '\0');
        UnixDrive *d = reinterpret_cast<UnixDrive *>(request.data());
        d->size = static_cast<ULONG>(request.size());
        d->type = on ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR;
        d->letter = static_cast<WCHAR>(l - L'A' + L'a');
        if (on) {
            d->mountPointOffset = sizeof(UnixDrive);
            memcpy(request.data() + sizeof(UnixDrive), unixPath.c_str(), unixPath.size() + 1);
        }
        HANDLE manager =
            CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (manager == INVALID_HANDLE_VALUE)
            return false;
        DWORD got = 0;
        const BOOL done = DeviceIoControl(
            manager, CTL_CODE('m', 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS),
            request.data(), static_cast<DWORD>(request.size()), nullptr, 0, &got, nullptr);
        CloseHandle(manager);
        return done != 0 && (!on || sameFolder(drive + L"\\", folder_));
    }

    // The letter's root is the folder itself, not merely a folder.
    static bool sameFolder(const std::wstring &a, const std::wstring &b)
    {
        BY_HANDLE_FILE_INFORMATION ia{}, ib{};
        return identify(a, &ia) && identify(b, &ib) &&
               ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
               ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
    }
    static bool identify(const std::wstring &name, BY_HANDLE_FILE_INFORMATION *info)
    {
        HANDLE h =
            CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        const BOOL ok = GetFileInformationByHandle(h, info);
        CloseHandle(h);
        return ok != 0;
    }

    std::wstring folder_;
    HANDLE claim_ = nullptr;
    wchar_t letter_ = 0;
};

// A share of this host by the name given (unique to the test), its folder made empty; root()
// is "\\localhost\name" or "\\localhost\C$\..." , empty when none could be made.
class ScratchShare
{
  public:
    ScratchShare(const std::wstring &name, const std::wstring &elsewhere)
    {
        const char *prefix = getenv("WINEPREFIX");
        if (isWine() && prefix != nullptr) {
            // unc and localhost stay: another test program may be making its share there.
            std::wstring unc =
                L"\\\\?\\Z:" + std::wstring(prefix, prefix + strlen(prefix)) + L"\\dosdevices\\unc";
            for (wchar_t &c : unc)
                if (c == L'/')
                    c = L'\\';
            CreateDirectoryW(unc.c_str(), nullptr);
            CreateDirectoryW((unc + L"\\localhost").c_str(), nullptr);
            folder_ = unc + L"\\localhost\\" + name;
            root_ = L"\\\\localhost\\" + name;
        } else {
            folder_ = elsewhere;
            root_ = L"\\\\localhost\\" + elsewhere.substr(0, 1) + L"$" + elsewhere.substr(2);
        }
        if (!CreateDirectoryW(folder_.c_str(), nullptr) ||
            GetFileAttributesW(root_.c_str()) == INVALID_FILE_ATTRIBUTES)
            root_.clear();
    }
    ~ScratchShare()
    {
        if (!folder_.empty())
            removeTree(folder_);
    }
    ScratchShare(const ScratchShare &) = delete;
    ScratchShare &operator=(const ScratchShare &) = delete;

    const std::wstring &root() const { return root_; }
    const std::wstring &folder() const { return folder_; }

  private:
    std::wstring folder_;
    std::wstring root_;
};

} // namespace qztest
#endif
