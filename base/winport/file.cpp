// Files no child inherits, exclusive creation and whole-file replacement with Win32 calls.
#define _CRT_RAND_S // rand_s
#include <windows.h>

#include <aclapi.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include "base/port/port.h"
#include "base/port/port_acl.h"
#include "base/port/port_file_common.h"
#include "base/winport/childstart.h"
#include "base/winport/fileseam.h"
#include "base/winport/pathjudge.h"
#include "base/winport/secdesc.h"
#include "base/winport/sids.h"

namespace
{

// path in UTF-16 for the wide calls, as the judge asked about it; empty (which names nothing)
// when it is no text in the code page.
std::wstring wideOf(const char *path)
{
    std::wstring w;
    if (path == nullptr || !wideFromCodePage_(path, &w))
        w.clear();
    return w;
}

// A handle becomes a binary stream (a new file's for writing); no security attributes, so it is
// not inherited.
FILE *streamOfHandle(HANDLE h, bool forReading = false)
{
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h),
                                   (forReading ? _O_RDONLY : _O_WRONLY) | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        errno = EACCES;
        return nullptr;
    }
    FILE *fp = _fdopen(fd, forReading ? "rb" : "wb");
    if (fp == nullptr) {
        _close(fd);
        errno = EACCES;
    }
    return fp;
}

// Created with sd (NULL: the folder's inherited list) from its first moment: a list put on
// later leaves a time in which others may open it for its security (share modes do not cover
// READ_CONTROL, WRITE_DAC or WRITE_OWNER) and keep that handle.
HANDLE createNew(const char *path, DWORD access, DWORD share, PSECURITY_DESCRIPTOR sd)
{
    std::wstring wide;
    if (widePathOf_(path, &wide) != 0)
        return INVALID_HANDLE_VALUE;
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    HANDLE h = CreateFileW(wide.c_str(), access, share, sd != nullptr ? &sa : nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        errno = errnoOfSystem_(GetLastError());
    return h;
}

// The security of a file created new with the permission bits mode (see newFileSD_).
struct NewFileSecurity {
    PSECURITY_DESCRIPTOR sd = nullptr;
    ~NewFileSecurity() { free(sd); }
    bool make(int mode)
    {
        if (newFileSD_(mode, &sd) == 0)
            return true;
        errno = ENOMEM;
        return false;
    }
};

FILE *createStream(const char *path, int mode)
{
    NewFileSecurity security;
    if (!security.make(mode))
        return nullptr;
    HANDLE h = createNew(path, GENERIC_WRITE, FILE_SHARE_READ, security.sd);
    return h == INVALID_HANDLE_VALUE ? nullptr : streamOfHandle(h);
}

// Random letters for a temporary's name: nobody can create it in advance.
bool randomTag(std::string *tag)
{
    unsigned char bytes[12];
    for (unsigned char &b : bytes) {
        unsigned int r = 0;
        if (rand_s(&r) != 0) {
            errno = EIO;
            return false;
        }
        b = static_cast<unsigned char>(r);
    }
    *tag = portfile::tagOf(bytes, sizeof bytes);
    return true;
}

// The old file's owner and access list, to be given to its replacement as they are: the list's
// protection and its inherited entries stay what they were.
struct OldSecurity {
    PSECURITY_DESCRIPTOR sd = nullptr;
    ~OldSecurity()
    {
        if (sd != nullptr)
            LocalFree(sd);
    }
    bool read(const std::string &path)
    {
        return GetNamedSecurityInfoW(wideOf(path.c_str()).data(), SE_FILE_OBJECT,
                                     OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                     nullptr, nullptr, nullptr, nullptr, &sd) == ERROR_SUCCESS;
    }
    // The access list alone, for the temporary's creation: the old owner may be one the process
    // cannot give, and is put on after it.
    bool listOnly(SECURITY_DESCRIPTOR *out) const
    {
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL acl = nullptr;
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        const SECURITY_DESCRIPTOR_CONTROL kept = SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED;
        return GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted) &&
               GetSecurityDescriptorControl(sd, &control, &revision) &&
               InitializeSecurityDescriptor(out, SECURITY_DESCRIPTOR_REVISION) &&
               SetSecurityDescriptorDacl(out, present, acl, FALSE) &&
               SetSecurityDescriptorControl(out, kept, control & kept);
    }
    // The owner only where the process may give it; the access list again, as the old file has
    // it, whatever the creation added from the folder.
    bool applyTo(HANDLE h) const
    {
        SetKernelObjectSecurity(h, OWNER_SECURITY_INFORMATION, sd);
        return SetKernelObjectSecurity(h, DACL_SECURITY_INFORMATION, sd) != 0;
    }
};

// The file a reparse point at path names, in a form MoveFileEx takes and the code page says
// exactly.
bool finalPathOf(const char *path, std::string *out)
{
    HANDLE h = CreateFileW(wideOf(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    std::wstring buf(PATH_WIDE_MAX + 1, L'\0');
    const DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                              FILE_NAME_NORMALIZED);
    CloseHandle(h);
    if (n == 0 || n >= buf.size())
        return false;
    buf.resize(n);
    // A drive's path short enough for every call is given without the prefix.
    if (buf.rfind(L"\\\\?\\", 0) == 0 && buf.size() > 6 && buf[5] == L':' &&
        buf.size() - 4 < MAX_PATH)
        buf.erase(0, 4);
    const std::string p = codePageOf_(buf);
    std::wstring back;
    if (!wideFromCodePage_(p.c_str(), &back) || back != buf)
        return false;
    *out = p;
    return true;
}

} // namespace

extern "C" {

FILE *portFopen_(const char *path, const char *mode)
{
    // Reparse points are judged at every folder on the way and at the name itself; the open
    // then takes the very name judged, through the wide call.
    if (path == nullptr || mode == nullptr || strlen(mode) > 8) {
        errno = EINVAL;
        return nullptr;
    }
    if (!linksAlongMayBeFollowed_(path, 1))
        return nullptr;
    std::wstring wide;
    if (widePathOf_(path, &wide) != 0)
        return nullptr;
    std::wstring how(mode, mode + strlen(mode));
    if (how.find(L'N') == std::wstring::npos)
        how += L'N';
    return _wfopen(wide.c_str(), how.c_str());
}

portTempCreatedFn portTempCreated_ = nullptr;

FILE *portCreateNew_(const char *path, int mode)
{
    if (path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    if (!linksAlongMayBeFollowed_(path, 0))
        return nullptr;
    return createStream(path, mode);
}

} // extern "C"

namespace
{

// existed, when given, tells whether there was a file to replace.
int beginReplace(const char *path, const char *tmpName, int newMode, portReplaceFile *rf,
                 bool *existed)
{
    if (path == nullptr || *path == '\0' || rf == nullptr) {
        errno = EINVAL;
        return -1;
    }
    *rf = portReplaceFile{};
    // The folders on the way first: a reparse point there steers the name as one at it does.
    if (!linksAlongMayBeFollowed_(path, 0))
        return -1;
    std::string dest(path);
    const DWORD attrs = GetFileAttributesW(wideOf(path).c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES) {
        if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !mayFollowLinkAt_(path)) {
            errno = EACCES;
            return -1;
        }
        if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !finalPathOf(path, &dest)) {
            errno = ENOENT;
            return -1;
        }
        if ((GetFileAttributesW(wideOf(dest.c_str()).c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            errno = EISDIR;
            return -1;
        }
    }
    OldSecurity security;
    const bool keepSecurity = attrs != INVALID_FILE_ATTRIBUTES;
    if (existed != nullptr)
        *existed = keepSecurity;
    if (keepSecurity && !security.read(dest)) {
        errno = EACCES;
        return -1;
    }
    // The temporary has the old file's list, or the new mode's, from its creation on.
    SECURITY_DESCRIPTOR oldList;
    NewFileSecurity newList;
    PSECURITY_DESCRIPTOR createWith = nullptr;
    if (keepSecurity) {
        if (!security.listOnly(&oldList)) {
            errno = EACCES;
            return -1;
        }
        createWith = &oldList;
    } else {
        if (!newList.make(newMode))
            return -1;
        createWith = newList.sd;
    }
    // Nobody else opens the temporary while it is written.
    const DWORD access = GENERIC_WRITE | WRITE_DAC | WRITE_OWNER | READ_CONTROL;
    std::string tmp;
    HANDLE h = INVALID_HANDLE_VALUE;
    if (tmpName != nullptr) {
        tmp = tmpName;
        h = createNew(tmpName, access, 0, createWith);
    } else {
        std::string tag;
        for (int tries = 0; tries < 100 && h == INVALID_HANDLE_VALUE; ++tries) {
            if (!randomTag(&tag))
                return -1;
            tmp = dest + "." + tag + ".tmp";
            h = createNew(tmp.c_str(), access, 0, createWith);
            if (h == INVALID_HANDLE_VALUE && errno != EEXIST)
                break;
        }
    }
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    if (portTempCreated_ != nullptr)
        portTempCreated_(h, tmp.c_str());
    if (keepSecurity && !security.applyTo(h)) {
        CloseHandle(h);
        DeleteFileW(wideOf(tmp.c_str()).c_str());
        errno = EACCES;
        return -1;
    }
    FILE *fp = streamOfHandle(h);
    if (fp == nullptr) {
        DeleteFileW(wideOf(tmp.c_str()).c_str());
        return -1;
    }
    rf->fp = fp;
    rf->tmpPath = strdup(tmp.c_str());
    rf->destPath = strdup(dest.c_str());
    if (rf->tmpPath == nullptr || rf->destPath == nullptr) {
        fclose(fp);
        rf->fp = nullptr;
        DeleteFileW(wideOf(tmp.c_str()).c_str());
        portfile::release(rf);
        errno = ENOMEM;
        return -1;
    }
    return 0;
}

} // namespace

extern "C" {

int portReplaceBegin_(const char *path, const char *tmpName, int newMode, portReplaceFile *rf)
{
    return beginReplace(path, tmpName, newMode, rf, nullptr);
}

// The replacement gives the old file's owner and access list itself: nothing is left to settle.
int portReplaceBeginOwn_(const char *path, const char *tmpName, int newMode, portReplaceFile *rf,
                         portReplacedFile *old)
{
    bool existed = false;
    const int rc = beginReplace(path, tmpName, newMode, rf, &existed);
    if (old != nullptr) {
        *old = portReplacedFile{};
        old->exists = rc == 0 && existed ? 1 : 0;
    }
    return rc;
}

FILE *portReplaceOld_(const portReplaceFile *rf)
{
    if (rf == nullptr || rf->destPath == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // destPath is the file judged, no reparse point: one put at it since is not followed, and
    // the folders on the way are judged again.
    if (!linksAlongMayBeFollowed_(rf->destPath, 0))
        return nullptr;
    HANDLE h = CreateFileW(wideOf(rf->destPath).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = errnoOfSystem_(GetLastError());
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!isPlainDiskFile_(h, &info)) {
        CloseHandle(h);
        errno = EAGAIN;
        return nullptr;
    }
    return streamOfHandle(h, true);
}

int portRemove_(const char *path)
{
    std::wstring wide;
    if (path == nullptr || !wideFromCodePage_(path, &wide)) {
        errno = path == nullptr ? EINVAL : EILSEQ;
        return -1;
    }
    if (DeleteFileW(wide.c_str()))
        return 0;
    errno = errnoOfSystem_(GetLastError());
    return -1;
}

namespace
{

// Whether the caller may open name for deletion now: its rights allow it and every handle on it
// shares deletion. A link is asked about itself.
bool mayDelete(const std::wstring &name)
{
    HANDLE h =
        CreateFileW(name.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}

// A rename's names for the wide calls: false with errno where one is missing or no text.
bool wideNames(const char *from, const char *to, std::wstring *wideFrom, std::wstring *wideTo)
{
    if (from != nullptr && to != nullptr && wideFromCodePage_(from, wideFrom) &&
        wideFromCodePage_(to, wideTo))
        return true;
    errno = from == nullptr || to == nullptr ? EINVAL : EILSEQ;
    return false;
}

// What is at a name itself (a link is not followed, a folder opens too), for its facts and its
// owner; INVALID_HANDLE_VALUE with errno (ENOENT where nothing is there).
HANDLE openAsItIs(const char *path, DWORD access)
{
    std::wstring wide;
    if (path == nullptr || !wideFromCodePage_(path, &wide)) {
        errno = path == nullptr ? EINVAL : EILSEQ;
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = CreateFileW(
        wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        errno = errnoOfSystem_(GetLastError());
    return h;
}

// The owner of what h holds (LocalFree *sd), or NULL.
PSID ownerOf(HANDLE h, PSECURITY_DESCRIPTOR *sd)
{
    PSID owner = nullptr;
    *sd = nullptr;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, sd) != ERROR_SUCCESS)
        return nullptr;
    return owner;
}

// Whether appends here are a look at the file's size and a write there, not one step of the
// system's: so under wine, which says so by an export of its ntdll. Windows appends through a
// handle that appends data only in one step.
bool appendIsTwoSteps()
{
    static const bool wine = [] {
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

// Where an append is two steps, two processes' lines would land on one another: their appends
// to one file take turns under a mutex named by its identity. Where the system appends in one
// step no turn is taken, so no other program can hold up our lines. The mutexes of the files
// written last stay open, so that a line does not open and close them. Each line waits for its
// turn two seconds at most, whatever an earlier line met. A line that missed it (another program
// held the turn past that) still lands on no other: every line also takes the late turn, so the
// lines that missed theirs take turns with each other and with the line that has the turn.
// Taken after the turn and never held while waiting for it, so no two lines wait on each other.
struct AppendTurn {
    DWORD serial = 0;
    DWORD high = 0;
    DWORD low = 0;
    HANDLE mutex = nullptr;
    HANDLE late = nullptr;
    int users = 0;
    unsigned long long used = 0;
    bool missed = false; // the last line here went without a turn: said already
};
constexpr int kKeptTurns = 8;
std::mutex turnsLock;
AppendTurn keptTurns[kKeptTurns];
unsigned long long turnClock = 0;

constexpr DWORD kTurnWait = 2000;
constexpr const char *kTurnNote =
    "another program of this user held the turn of appends to this log past 2 s (under wine two "
    "programs' appends to one file take turns): each line waits 2 s for it, then goes in the turn "
    "of the lines that missed theirs, until the turn is had again";

// The turns of the file h holds: its slot, or NULL where it is not kept (own then holds the
// line's own mutexes, to be closed) or no turn is taken.
AppendTurn *turnOf(HANDLE file, AppendTurn *own)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!appendIsTwoSteps() || !GetFileInformationByHandle(file, &info))
        return nullptr;
    std::lock_guard<std::mutex> hold(turnsLock);
    AppendTurn *free = nullptr;
    for (AppendTurn &t : keptTurns) {
        if (t.mutex != nullptr && t.serial == info.dwVolumeSerialNumber &&
            t.high == info.nFileIndexHigh && t.low == info.nFileIndexLow) {
            t.users++;
            t.used = ++turnClock;
            return &t;
        }
        if (t.users == 0 && (free == nullptr || t.used < free->used))
            free = &t;
    }
    char name[112];
    snprintf(name, sizeof name, "Local\\qzm-append-%08lx-%08lx%08lx",
             static_cast<unsigned long>(info.dwVolumeSerialNumber),
             static_cast<unsigned long>(info.nFileIndexHigh),
             static_cast<unsigned long>(info.nFileIndexLow));
    AppendTurn made{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    made.mutex = CreateMutexA(nullptr, FALSE, name);
    if (made.mutex == nullptr)
        return nullptr;
    const std::string late = std::string(name) + "-late";
    made.late = CreateMutexA(nullptr, FALSE, late.c_str());
    made.users = 1;
    made.used = ++turnClock;
    if (free == nullptr) {
        *own = made; // every kept one is in use: this line's alone
        return nullptr;
    }
    if (free->mutex != nullptr)
        CloseHandle(free->mutex);
    if (free->late != nullptr)
        CloseHandle(free->late);
    *free = made;
    return free;
}

bool takeTurn(HANDLE mutex)
{
    if (mutex == nullptr)
        return false;
    const DWORD waited = WaitForSingleObject(mutex, kTurnWait);
    return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

// One line's turns at the file h holds, taken on construction and let go on destruction;
// news: the line goes without one, and this file's lines had theirs until now.
class LineTurn
{
  public:
    explicit LineTurn(HANDLE file)
    {
        AppendTurn *at = turnOf(file, &own_);
        kept_ = at;
        if (at == nullptr)
            at = own_.mutex != nullptr ? &own_ : nullptr;
        if (at == nullptr)
            return;
        had_ = takeTurn(at->mutex);
        hadLate_ = takeTurn(at->late);
        const bool missed = !had_ || (at->late != nullptr && !hadLate_);
        std::lock_guard<std::mutex> hold(turnsLock);
        news = missed && !at->missed;
        at->missed = missed;
    }
    ~LineTurn()
    {
        AppendTurn *at = kept_ != nullptr ? kept_ : &own_;
        if (hadLate_)
            ReleaseMutex(at->late);
        if (had_)
            ReleaseMutex(at->mutex);
        if (kept_ != nullptr) {
            std::lock_guard<std::mutex> hold(turnsLock);
            kept_->users--;
            return;
        }
        if (own_.late != nullptr)
            CloseHandle(own_.late);
        if (own_.mutex != nullptr)
            CloseHandle(own_.mutex);
    }
    LineTurn(const LineTurn &) = delete;
    LineTurn &operator=(const LineTurn &) = delete;

    bool news = false;

  private:
    AppendTurn *kept_ = nullptr;
    AppendTurn own_;
    bool had_ = false;
    bool hadLate_ = false;
};

} // namespace

int portRename_(const char *from, const char *to)
{
    std::wstring wideFrom;
    std::wstring wideTo;
    if (!wideNames(from, to, &wideFrom, &wideTo))
        return -1;
    if (MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING))
        return 0;
    const DWORD err = GetLastError();
    // A plain file at to that another program has open, sharing its deletion, is not replaced
    // until it lets the file go: refused as denied, it is a hold that ends. Only where both
    // names may be deleted by the caller, so that a right refused (which lasts) is not waited on.
    const DWORD at = GetFileAttributesW(wideTo.c_str());
    errno = err == ERROR_ACCESS_DENIED && at != INVALID_FILE_ATTRIBUTES &&
                    (at & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0 &&
                    mayDelete(wideFrom) && mayDelete(wideTo)
                ? ETXTBSY
                : errnoOfSystem_(err);
    return -1;
}

int portRenameNoReplace_(const char *from, const char *to)
{
    std::wstring wideFrom;
    std::wstring wideTo;
    if (!wideNames(from, to, &wideFrom, &wideTo))
        return -1;
    // Without replacing, nothing open at to can be in the way: whatever is there is EEXIST.
    if (MoveFileExW(wideFrom.c_str(), wideTo.c_str(), 0))
        return 0;
    errno = errnoOfSystem_(GetLastError());
    return -1;
}

int portSameFile_(const char *path, const char *other)
{
    HANDLE a = openAsItIs(path, FILE_READ_ATTRIBUTES);
    if (a == INVALID_HANDLE_VALUE)
        return errno == ENOENT ? 0 : -1;
    HANDLE b = openAsItIs(other, FILE_READ_ATTRIBUTES);
    if (b == INVALID_HANDLE_VALUE) {
        CloseHandle(a);
        return errno == ENOENT ? 0 : -1;
    }
    const int same = isSameFile_(a, b) ? 1 : 0;
    CloseHandle(a);
    CloseHandle(b);
    return same;
}

int portOwnedAlike_(const char *path, const char *live)
{
    HANDLE a = openAsItIs(path, READ_CONTROL);
    if (a == INVALID_HANDLE_VALUE)
        return -1;
    HANDLE b = openAsItIs(live, READ_CONTROL);
    if (b == INVALID_HANDLE_VALUE) {
        CloseHandle(a);
        return -1;
    }
    PSECURITY_DESCRIPTOR sdA = nullptr;
    PSECURITY_DESCRIPTOR sdB = nullptr;
    PSID owner = ownerOf(a, &sdA);
    PSID liveOwner = ownerOf(b, &sdB);
    CloseHandle(a);
    CloseHandle(b);
    int alike = -1;
    if (owner != nullptr && liveOwner != nullptr)
        alike = EqualSid(owner, liveOwner) || isTrustedAccount_(owner) ? 1 : 0;
    else
        errno = EACCES;
    LocalFree(sdA);
    LocalFree(sdB);
    return alike;
}

int portOthersAddNames_(const char *path)
{
    // The folder's access list, as the opens judge it: the administrators and SYSTEM never count.
    return portInSharedDir_(path);
}

int portAppendWhole_(FILE *fp, const char *data, size_t n, char *note, size_t noteSize)
{
    if (note != nullptr && noteSize > 0)
        *note = '\0';
    if (!portfile::appendReady(fp, data, n))
        return -1;
    const int fd = _fileno(fp);
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    // A console, a pipe or a stream that turns line ends: through the C library, which knows
    // them. The logs' own handles append data only, so one WriteFile lands whole at the end.
    const int mode = _setmode(fd, _O_BINARY);
    if (mode != -1 && mode != _O_BINARY)
        _setmode(fd, mode);
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK || mode != _O_BINARY) {
        if (n > 0 && fwrite(data, 1, n, fp) != n)
            return -1;
        return fflush(fp) == 0 ? 0 : -1;
    }
    LineTurn turn(h);
    if (turn.news && note != nullptr && noteSize > 0)
        snprintf(note, noteSize, "%s", kTurnNote);
    for (size_t done = 0; done < n;) {
        const DWORD chunk = static_cast<DWORD>(n - done > 0x40000000 ? 0x40000000 : n - done);
        DWORD wrote = 0;
        if (!WriteFile(h, data + done, chunk, &wrote, nullptr) || wrote == 0) {
            errno = errnoOfSystem_(GetLastError());
            if (errno == 0)
                errno = EIO;
            return -1;
        }
        done += wrote;
    }
    return 0;
}

int portMayMove_(const char *path)
{
    std::wstring wide;
    if (path == nullptr || !wideFromCodePage_(path, &wide)) {
        errno = path == nullptr ? EINVAL : EILSEQ;
        return -1;
    }
    // Asking for deletion is refused exactly where a handle does not share it, as a rename or
    // a rename over the file would be; a link is asked about itself, as the rename moves it.
    HANDLE h =
        CreateFileW(wide.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        // A read-only file moves but can never be replaced, and a folder is no generation:
        // neither is a hold that ends.
        BY_HANDLE_FILE_INFORMATION info;
        const bool known = GetFileInformationByHandle(h, &info) != 0;
        CloseHandle(h);
        if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            errno = EISDIR;
            return -1;
        }
        if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
            errno = EACCES;
            return -1;
        }
        return 1;
    }
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND)
        return 0;
    errno = errnoOfSystem_(err);
    if (errno == 0)
        errno = EACCES;
    return -1;
}

int portHoldEnds_(int err)
{
    // The sharing violation, or a file open where a rename must replace it: its holder closes
    // the file some time.
    return err == EBUSY || err == ETXTBSY || portfile::failurePasses(err) ? 1 : 0;
}

void portMoveRefusal_(const char *path, int err, char *why, size_t size)
{
    if (why == nullptr || size == 0)
        return;
    std::wstring wide;
    const DWORD attributes = path != nullptr && wideFromCodePage_(path, &wide)
                                 ? GetFileAttributesW(wide.c_str())
                                 : INVALID_FILE_ATTRIBUTES;
    const bool seen = attributes != INVALID_FILE_ATTRIBUTES;
    if (err == EEXIST) {
        // What is there: its owner where it is another's, and its names.
        HANDLE h = openAsItIs(path, READ_CONTROL | FILE_READ_ATTRIBUTES);
        BY_HANDLE_FILE_INFORMATION info = {};
        PSECURITY_DESCRIPTOR sd = nullptr;
        PSID owner = nullptr;
        if (h != INVALID_HANDLE_VALUE) {
            GetFileInformationByHandle(h, &info);
            owner = ownerOf(h, &sd);
            CloseHandle(h);
        }
        std::string ownerName;
        if (owner != nullptr && !isTrustedAccount_(owner)) {
            char name[256];
            char domain[256];
            ownerName = accountOfSid_(owner, name, sizeof name, domain, sizeof domain)
                            ? std::string(domain) + "\\" + name
                            : "an unknown account";
        }
        LocalFree(sd);
        const DWORD attrs = info.dwFileAttributes;
        const char *kind = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0       ? "folder"
                           : (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? "symbolic link"
                                                                         : "file";
        portfile::movedNothingText(why, size, ownerName.empty() ? nullptr : ownerName.c_str(), kind,
                                   (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 1
                                                                           : info.nNumberOfLinks);
    } else if (err == ENAMETOOLONG)
        snprintf(why, size, "its name is too long for the file system");
    else if (err == EISDIR || err == ENOTDIR || (seen && (attributes & FILE_ATTRIBUTE_DIRECTORY)))
        snprintf(why, size, "it is a folder, where a log file must go");
    else if (seen && (attributes & FILE_ATTRIBUTE_READONLY))
        snprintf(why, size, "it is read-only");
    else
        snprintf(why, size, "%s", strerror(err));
}

int portMkdir_(const char *path, int)
{
    std::wstring wide;
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (widePathOf_(path, &wide) != 0)
        return -1;
    // After "\\?\" a '/' at the end would be part of the name.
    if (CreateDirectoryW(withoutEndSeparators_(wide).c_str(), nullptr))
        return 0;
    errno = errnoOfSystem_(GetLastError());
    return -1;
}

int portReplaceCommit_(portReplaceFile *rf)
{
    return portfile::commit(
        rf, [](FILE *fp) { return _commit(_fileno(fp)) != 0 ? (errno != 0 ? errno : EIO) : 0; },
        [](const char *from, const char *to) {
            return MoveFileExW(wideOf(from).c_str(), wideOf(to).c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                       ? 0
                       : errnoOfSystem_(GetLastError());
        },
        [](const char *path) { DeleteFileW(wideOf(path).c_str()); });
}

void portReplaceAbort_(portReplaceFile *rf)
{
    portfile::discard(rf, [](const char *path) { DeleteFileW(wideOf(path).c_str()); });
}

} // extern "C"

// Windows keeps its lists in security descriptors, which the judges read themselves: no file
// has a list of the Linux kind.
int portacl::portReadAccessList_(int, AccessList *list)
{
    list->clear();
    return 0;
}
