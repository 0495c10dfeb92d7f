// Roots that a Windows test makes for itself and lets go at its end: a drive letter and a share
// of this host, each naming a scratch folder. Under wine a letter is the prefix's (a link in its
// dosdevices, made through the mount manager as winecfg makes one) and a share is a folder of
// dosdevices\unc\localhost; on Windows the letter is the logon session's (DefineDosDevice) and
// the share the drive's administrative one. What a killed test program left of either is taken
// back by the next program that makes one.
#pragma once
#if defined(_WIN32)
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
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

// The temporary folder's test scratch area: a letter or a share that leads there, to an entry
// whose name begins with "qz", and that no live program holds, was left by a killed test
// program. `area` is the temporary folder with its separator at its end; names are compared
// without case where the system does.
inline bool inScratchArea(const std::wstring &path, const std::wstring &area, bool ignoreCase)
{
    const auto same = [ignoreCase](const std::wstring &a, const std::wstring &b) {
        return a.size() == b.size() &&
               (ignoreCase ? CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL
                           : a == b);
    };
    if (area.empty() || (area.back() != L'\\' && area.back() != L'/') ||
        path.size() <= area.size() || !same(path.substr(0, area.size()), area) ||
        !same(path.substr(area.size(), 2), L"qz"))
        return false;
    // No step out of it.
    size_t from = area.size();
    while (from <= path.size()) {
        const size_t to = std::min(path.find_first_of(L"\\/", from), path.size());
        if (path.compare(from, to - from, L"..") == 0)
            return false;
        from = to + 1;
    }
    return true;
}

// A named mutex that tells whether a live program holds a name: it lasts while a process has
// it open, and a killed holder's goes with the holder. Null when a live program holds it (or it
// could not be made); `own` makes it ours to wait on, so that a program taking back a name for
// a moment is waited for, not taken for its holder.
inline HANDLE claimName(const std::wstring &name, bool own)
{
    HANDLE claim = CreateMutexW(nullptr, own, name.c_str());
    if (claim != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(claim);
        return nullptr;
    }
    return claim;
}

// The name's mutex, owned: where another program owns it, waited for (a minute at most), as
// that program's hold ends; null when it did not.
inline HANDLE takeName(const std::wstring &name)
{
    HANDLE claim = CreateMutexW(nullptr, TRUE, name.c_str());
    if (claim == nullptr || GetLastError() != ERROR_ALREADY_EXISTS)
        return claim;
    const DWORD got = WaitForSingleObject(claim, 60000);
    if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED)
        return claim;
    CloseHandle(claim);
    return nullptr;
}

inline void letClaimGo(HANDLE claim, bool owned)
{
    if (owned)
        ReleaseMutex(claim);
    CloseHandle(claim);
}

// Wine's name of a Windows path (UTF-8, as wine gives it), empty when it has none.
inline std::wstring unixName(const std::wstring &path)
{
    using ToUnix = char *(CDECL *)(const wchar_t *);
    const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    char *name = toUnix != nullptr ? toUnix(path.c_str()) : nullptr;
    if (name == nullptr)
        return L"";
    const int n = MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
    std::wstring out(n > 0 ? n : 1, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, name, -1, out.data(), n);
    out.resize(out.size() - 1);
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

// A letter of its own for an existing folder; letter() is 0 when none was free. A named mutex
// per letter keeps the other tests of the same prefix (or session) off the letter while it is
// held. A letter of P to Y that leads into the scratch area and that no live program holds was
// left by a killed test program: each program takes back every such letter it meets.
class ScratchDrive
{
  public:
    explicit ScratchDrive(const std::wstring &folder) : folder_(folder)
    {
        // Each process starts at a letter of its own: a letter another test program has just
        // let go may still lead to its folder for a moment in processes that looked it up.
        const int first = static_cast<int>(GetCurrentProcessId() % 10);
        const std::wstring area = scratchArea();
        for (int i = 0; i < 10; ++i) {
            const wchar_t l = static_cast<wchar_t>(L'P' + (first + i) % 10);
            // One program at a time judges a letter, so that the claim a judge makes for a
            // moment never turns another program away from a letter it could have had.
            HANDLE judging = takeName(claimOf(l) + L"-judged");
            if (judging == nullptr)
                continue;
            take(l, area);
            letClaimGo(judging, true);
        }
    }
    ~ScratchDrive()
    {
        if (letter_ != 0)
            unmap(letter_, mapped_);
        if (claim_ != nullptr)
            CloseHandle(claim_);
    }
    ScratchDrive(const ScratchDrive &) = delete;
    ScratchDrive &operator=(const ScratchDrive &) = delete;

    wchar_t letter() const { return letter_; }

    // Maps the letter to another folder, as whoever may map it could between two looks at a
    // path: true when its root is then that folder.
    bool repoint(const std::wstring &folder)
    {
        if (letter_ == 0)
            return false;
        unmap(letter_, mapped_);
        folder_ = folder;
        const bool done = map(letter_);
        if (isWine())
            Sleep(1100); // as after the first map: the serial numbers of its folders settle
        return done;
    }

    // Whether a live program holds the letter.
    static bool held(wchar_t l)
    {
        HANDLE claim = OpenMutexW(SYNCHRONIZE, FALSE, claimOf(l).c_str());
        if (claim == nullptr)
            return GetLastError() != ERROR_FILE_NOT_FOUND;
        CloseHandle(claim);
        return true;
    }

  private:
    static std::wstring claimOf(wchar_t l) { return L"qzm-test-drive-" + std::wstring(1, l); }

    // Takes back the letter where a killed program left it, and takes it where it is free and
    // no letter is had yet.
    void take(wchar_t l, const std::wstring &area)
    {
        // Claimed before it is judged: a program that is taking the letter claims it before it
        // maps it, so what is found here is no live program's.
        HANDLE claim = claimName(claimOf(l), false);
        if (claim == nullptr)
            return;
        const std::wstring was = mapping(l);
        if (!was.empty() && inScratchArea(was, area, !isWine()))
            unmap(l, was);
        if (letter_ == 0 && isFree(l)) {
            if (map(l)) {
                claim_ = claim;
                letter_ = l;
                // Wine gives a folder the volume serial number of the deepest drive whose root
                // holds it, from a list of drives it reads again when the clock's second turns:
                // until then a folder below the new letter has the serial of the drive above.
                if (isWine())
                    Sleep(1100);
                return;
            }
            // The letter was free under our claim: what stands there now is our try's.
            const std::wstring tried = mapping(l);
            if (!tried.empty())
                unmap(l, tried);
        }
        CloseHandle(claim);
    }

    // Wine's mount manager request and answer: the letter, its type and the Unix folder it
    // names.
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

    // The temporary folder as a letter's target names it: under wine its Unix name, on Windows
    // the object name that DefineDosDevice gives a path.
    static std::wstring scratchArea()
    {
        wchar_t tmp[MAX_PATH];
        const DWORD n = GetTempPathW(MAX_PATH, tmp);
        if (n == 0 || n >= MAX_PATH)
            return L"";
        return isWine() ? unixName(tmp) : L"\\??\\" + std::wstring(tmp, n);
    }

    static bool isFree(wchar_t l)
    {
        return (GetLogicalDrives() & (1u << (l - L'A'))) == 0 && mapping(l).empty();
    }

    // What the letter leads to (under wine the Unix folder, on Windows the object name), empty
    // when it is no drive.
    static std::wstring mapping(wchar_t l)
    {
        const std::wstring drive = {l, L':'};
        if (!isWine()) {
            std::vector<wchar_t> to(32768, L'\0');
            if (QueryDosDeviceW(drive.c_str(), to.data(), static_cast<DWORD>(to.size())) == 0)
                return L"";
            return to.data();
        }
        std::vector<char> answer(sizeof(UnixDrive) + 4 * MAX_PATH, '\0');
        UnixDrive ask{};
        ask.size = sizeof ask;
        ask.letter = static_cast<WCHAR>(l - L'A' + L'a');
        DWORD got = 0;
        HANDLE manager = mountManager();
        if (manager == INVALID_HANDLE_VALUE)
            return L"";
        const BOOL done = DeviceIoControl(
            manager, CTL_CODE('m', 33, METHOD_BUFFERED, FILE_READ_ACCESS), &ask, sizeof ask,
            answer.data(), static_cast<DWORD>(answer.size()), &got, nullptr);
        CloseHandle(manager);
        const UnixDrive *d = reinterpret_cast<const UnixDrive *>(answer.data());
        if (!done || got < sizeof(UnixDrive) || d->mountPointOffset == 0 ||
            d->mountPointOffset >= got)
            return done ? L"?" : L""; // a drive, of a kind that is not ours
        const std::string to(
            answer.data() + d->mountPointOffset,
            strnlen(answer.data() + d->mountPointOffset, got - d->mountPointOffset));
        const int n =
            MultiByteToWideChar(CP_UTF8, 0, to.data(), static_cast<int>(to.size()), nullptr, 0);
        std::wstring out(static_cast<size_t>(n), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, to.data(), static_cast<int>(to.size()), out.data(), n);
        return out;
    }

    static HANDLE mountManager()
    {
        return CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    }

    // Maps the letter to the folder; true when its root is then the folder itself. Under a loaded
    // wine a map now and then does not take: what was seen is said on the standard error, and
    // the map is made again (three tries).
    bool map(wchar_t l)
    {
        for (int tries = 1;; ++tries) {
            const std::string missed = mapOnce(l);
            if (missed.empty())
                return true;
            if (!isWine())
                return false;
            std::fprintf(stderr, "drive %c: not mapped to its folder (try %d): %s\n",
                         static_cast<char>(l), tries, missed.c_str());
            if (tries == 3)
                return false;
            unmap(l, mapped_);
            Sleep(1100); // the drive list read again without the letter
        }
    }

    // One map: empty once the letter's root is the folder, else what was seen.
    std::string mapOnce(wchar_t l)
    {
        const std::wstring drive = {l, L':'};
        bool done = false;
        DWORD err = 0;
        if (!isWine()) {
            done = DefineDosDeviceW(0, drive.c_str(), folder_.c_str()) != 0;
            err = done ? 0 : GetLastError();
        } else {
            const std::wstring unixFolder = unixName(folder_);
            const int n = WideCharToMultiByte(CP_UTF8, 0, unixFolder.c_str(), -1, nullptr, 0,
                                              nullptr, nullptr);
            if (unixFolder.empty() || n <= 0)
                return "the folder has no Unix name";
            std::vector<char> request(sizeof(UnixDrive) + static_cast<size_t>(n), '\0');
            WideCharToMultiByte(CP_UTF8, 0, unixFolder.c_str(), -1,
                                request.data() + sizeof(UnixDrive), n, nullptr, nullptr);
            UnixDrive *d = reinterpret_cast<UnixDrive *>(request.data());
            d->size = static_cast<ULONG>(request.size());
            d->type = DRIVE_FIXED;
            d->letter = static_cast<WCHAR>(l - L'A' + L'a');
            d->mountPointOffset = sizeof(UnixDrive);
            done = askManager(request);
            err = done ? 0 : GetLastError();
        }
        mapped_ = done ? mapping(l) : L"";
        if (!done)
            return "the map was refused: error " + std::to_string(err);
        // Under wine the root is the folder by identity only once wine has read its list of
        // drives again (when the clock's second turns; later on a loaded machine).
        for (int i = 0; isWine() && i < 100 && !sameFolder(drive + L"\\", folder_); ++i)
            Sleep(100);
        if (sameFolder(drive + L"\\", folder_))
            return "";
        return "its root is " + identityOf(drive + L"\\") + ", the folder " + identityOf(folder_) +
               ", the letter leads to " +
               (mapped_.empty() ? std::string("nothing") : narrow(mapped_));
    }
    // Removes the letter's mapping; on Windows only the definition that leads to `to`.
    static void unmap(wchar_t l, const std::wstring &to)
    {
        const std::wstring drive = {l, L':'};
        if (!isWine()) {
            DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION |
                                 DDD_EXACT_MATCH_ON_REMOVE,
                             drive.c_str(), to.c_str());
            return;
        }
        std::vector<char> request(sizeof(UnixDrive), '\0');
        UnixDrive *d = reinterpret_cast<UnixDrive *>(request.data());
        d->size = static_cast<ULONG>(request.size());
        d->type = DRIVE_NO_ROOT_DIR;
        d->letter = static_cast<WCHAR>(l - L'A' + L'a');
        askManager(request);
    }

    static bool askManager(std::vector<char> &request)
    {
        HANDLE manager = mountManager();
        if (manager == INVALID_HANDLE_VALUE)
            return false;
        DWORD got = 0;
        const BOOL done = DeviceIoControl(
            manager, CTL_CODE('m', 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS),
            request.data(), static_cast<DWORD>(request.size()), nullptr, 0, &got, nullptr);
        CloseHandle(manager);
        return done != 0;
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

    static std::string identityOf(const std::wstring &name)
    {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!identify(name, &info))
            return "not open (error " + std::to_string(GetLastError()) + ")";
        char text[64];
        std::snprintf(text, sizeof text, "serial %08lx index %08lx%08lx",
                      static_cast<unsigned long>(info.dwVolumeSerialNumber),
                      static_cast<unsigned long>(info.nFileIndexHigh),
                      static_cast<unsigned long>(info.nFileIndexLow));
        return text;
    }
    static std::string narrow(const std::wstring &w)
    {
        const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::string out(n > 0 ? n : 1, '\0');
        WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, out.data(), n, nullptr, nullptr);
        out.resize(n > 0 ? n - 1 : 0);
        return out;
    }

    std::wstring folder_;
    std::wstring mapped_;
    HANDLE claim_ = nullptr;
    wchar_t letter_ = 0;
};

// A share of this host by the name given (unique to the test), its folder made empty; root()
// is "\\localhost\name" or "\\localhost\C$\..." , empty when none could be made. Under wine the
// name is claimed (a named mutex) before its folder is made or removed: a folder at the name,
// or at a name of the same stem and a number ("qzgate" and a process number), that no live
// program claims was left by a killed program and is removed, if it is a folder and not a link.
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
            const std::wstring shares = unc + L"\\localhost";
            CreateDirectoryW(unc.c_str(), nullptr);
            CreateDirectoryW(shares.c_str(), nullptr);
            // (A program that takes back a left share holds its claim while it removes the
            // folder: that is waited for.)
            claim_ = takeName(claimOf(name));
            if (claim_ == nullptr)
                return;
            clearLeftBehind(shares, name);
            folder_ = shares + L"\\" + name;
            root_ = L"\\\\localhost\\" + name;
        } else {
            folder_ = elsewhere;
            root_ = L"\\\\localhost\\" + elsewhere.substr(0, 1) + L"$" + elsewhere.substr(2);
        }
        made_ = CreateDirectoryW(folder_.c_str(), nullptr) != 0;
        if (!made_ || GetFileAttributesW(root_.c_str()) == INVALID_FILE_ATTRIBUTES)
            root_.clear();
    }
    ~ScratchShare()
    {
        if (made_)
            removeTree(folder_);
        if (claim_ != nullptr)
            letClaimGo(claim_, true);
    }
    ScratchShare(const ScratchShare &) = delete;
    ScratchShare &operator=(const ScratchShare &) = delete;

    const std::wstring &root() const { return root_; }
    const std::wstring &folder() const { return folder_; }

  private:
    static std::wstring claimOf(const std::wstring &name) { return L"qzm-test-share-" + name; }

    // The stem of a name made of a stem and a number ("qzgate" of "qzgate1234x"); empty when
    // it has none.
    static std::wstring stemOf(const std::wstring &name)
    {
        const size_t digit = name.find_first_of(L"0123456789");
        return digit == std::wstring::npos || digit == 0 ? L"" : name.substr(0, digit);
    }

    // A real folder (not a link), as wine shows a Unix link as a reparse point.
    static bool realFolder(const std::wstring &path)
    {
        const DWORD a = GetFileAttributesW(path.c_str());
        return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
               (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    }

    // Removes the folders at the name (claimed by us) and at the names of its stem that no
    // live program claims.
    static void clearLeftBehind(const std::wstring &shares, const std::wstring &name)
    {
        if (realFolder(shares + L"\\" + name))
            removeTree(shares + L"\\" + name);
        const std::wstring stem = stemOf(name);
        if (stem.empty())
            return;
        std::vector<std::wstring> found;
        WIN32_FIND_DATAW entry;
        HANDLE h = FindFirstFileW((shares + L"\\" + stem + L"*").c_str(), &entry);
        if (h == INVALID_HANDLE_VALUE)
            return;
        do {
            const std::wstring other = entry.cFileName;
            if (other != name && other.size() > stem.size() &&
                other.compare(0, stem.size(), stem) == 0 && iswdigit(other[stem.size()]))
                found.push_back(other);
        } while (FindNextFileW(h, &entry));
        FindClose(h);
        for (const std::wstring &other : found) {
            HANDLE claim = claimName(claimOf(other), true);
            if (claim == nullptr)
                continue;
            if (realFolder(shares + L"\\" + other))
                removeTree(shares + L"\\" + other);
            letClaimGo(claim, true);
        }
    }

    std::wstring folder_;
    std::wstring root_;
    HANDLE claim_ = nullptr;
    bool made_ = false;
};

} // namespace qztest
#endif
