// Event log files: choosing the files of a time window, stepping from file to file, and the
// record readers of a stream or of one line.
#include "batch/events/evfile.h"

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <sys/stat.h>

#include "base/port/port.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/runtime/words.h"
#include "batch/api/qzberr.h"
#include "batch/events/evline_internal.h"
#include "batch/events/evplat.h"
#include "base/runtime/pathjoin.h"

namespace
{

// A record an entry point keeps until its next call, with the line it was read from.
struct Slot {
    logRec *rec = nullptr;
    evline::LineBuffer line;
    evline::TextArena texts; // the record's texts
};

Slot gGetEventRec;
Slot gGetEventRecord;
Slot gDecrypt;
Slot gByLine;
Slot gNewJobFromString;
eventLogHandle *gLatestHandle;

// The record zeroed by the C library's memset, which clears a block this size in wide stores;
// the compiler's own expansion of a fixed-size clear is a string store that is slow to start.
void clearRecord(logRec *rec)
{
    size_t size = sizeof(logRec);
#if defined(__GNUC__)
    __asm__("" : "+r"(size));
#endif
    memset(rec, 0, size);
}

bool renew(Slot &slot)
{
    // The record's memory serves again: only what its last record held is released.
    if (slot.rec != nullptr) {
        freeLogRec(slot.rec);
        slot.texts.reset();
        clearRecord(slot.rec);
        return true;
    }
    slot.rec = static_cast<logRec *>(calloc(1, sizeof(logRec)));
    if (slot.rec == nullptr)
        qzberrno = QZBE_NO_MEM;
    return slot.rec != nullptr;
}

bool tracing()
{
    return (LogClassBits[0] & LC_TRACE) != 0;
}

// The next record line of fp, comment lines skipped: as readEventLine.
int readRecordLine(FILE *fp, evline::LineBuffer &line)
{
    int rc;
    while ((rc = evline::readEventLine(fp, line)) == evline::LINE_READ && line.data[0] == '#')
        ;
    return rc;
}

// How a stream reader differs from the others.
struct ReadForm {
    char **heapCopy = nullptr; // receives a heap copy of each record line
    bool namedErrors = false;  // a bad header says which field failed
    bool timingReport = false; // the phase times logged at the end of the input
};

// The phase times of the archive reader; nothing adds to them, so they report zero.
void timingReport(const char *caller)
{
    static float times[4][2];
    static const char *const phases[] = {"readEvent", "freeLogRec", "calloc logRec",
                                         "getNextLine_"};
    for (int i = 0; i < 4; i++) {
        qz_logMsg(LOG_INFO, "%s: %s time u %4.2f s %4.2f", caller, phases[i],
                  static_cast<double>(times[i][0]), static_cast<double>(times[i][1]));
        times[i][0] = times[i][1] = 0;
    }
}

// Reads the next record of a file into the slot, as every stream reader does.
logRec *readPlain(FILE *fp, int *lineNum, Slot &slot, const char *caller, char *copy,
                  size_t copySize, const ReadForm &form = ReadForm())
{
    if (!renew(slot))
        return nullptr;
    if (lineNum != nullptr)
        ++*lineNum;
    if (fp == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        return nullptr;
    }
    const int got = readRecordLine(fp, slot.line);
    if (got != evline::LINE_READ) {
        qzberrno = evline::lineError(got);
        if (got == evline::LINE_END && form.timingReport && LogClassBits[1] > 0)
            timingReport(caller);
        return nullptr;
    }
    if (tracing())
        qz_logMsg(LOG_DEBUG2, "%s: line=%s", caller, slot.line.c_str());
    if (copy != nullptr && copySize > 0) {
        const size_t n = slot.line.size() < copySize ? slot.line.size() : copySize - 1;
        memcpy(copy, slot.line.c_str(), n);
        copy[n] = '\0';
    }
    if (form.heapCopy != nullptr) {
        free(*form.heapCopy);
        if ((*form.heapCopy = putstr_(slot.line.c_str())) == nullptr) {
            qzberrno = QZBE_NO_MEM;
            return nullptr;
        }
    }
    const char *fields = nullptr;
    int stage = 0;
    if (const int rc = readEventHeaderAt_(slot.line.c_str(), slot.rec, &fields, &stage); rc != 0) {
        if (form.namedErrors && rc == QZBE_EVENT_FORMAT) {
            // A name with nothing after it is the name's fault.
            std::string name(slot.line.size() + 1, '\0');
            const int nameEnd = getQuotedField_(slot.line.c_str(), name.data());
            const std::string_view rest(slot.line.c_str(), slot.line.size());
            if (stage == HEADER_VERSION && nameEnd >= 0 &&
                rest.find_first_not_of(' ', static_cast<size_t>(nameEnd)) == rest.npos)
                stage = HEADER_NAME;
            snprintf(eventErrText, sizeof eventErrText, "%s",
                     stage == HEADER_NAME   ? "bad eventName"
                     : stage == HEADER_TIME ? "bad eventTimeStamp"
                                            : "bad eventVersion");
        }
        qzberrno = rc;
        return nullptr;
    }
    if (tracing())
        qz_logMsg(LOG_DEBUG2, "%s: log.type=%x", caller, slot.rec->type);
    qzberrno = 0;
    evline::ArenaScope scope(slot.texts);
    evline::KnownLineScope known(slot.line.c_str(), slot.line.size());
    readEventRecord(fields, slot.rec);
    return qzberrno == 0 ? slot.rec : nullptr;
}

std::atomic<void (*)(bool)> gLookHook{nullptr};

// Before each look at a directory's names: a test's hook may move the files there.
void beforeLook(bool pause = false)
{
    if (void (*hook)(bool) = gLookHook.load())
        hook(pause);
}

bool fileExists(const char *path)
{
    beforeLook();
    struct stat st {
    };
    return stat(path, &st) == 0;
}

FILE *openLog(const char *path)
{
    beforeLook();
    return evline::openLogForReading(path);
}

// dir's "qzb.events" or "qzb.events.%d" into out; false when the path does not fit or names
// no file.
bool eventFilePath(char *out, const char *dir, int number)
{
    std::string name = "qzb.events";
    if (number != 0) {
        name += '.';
        name += std::to_string(number);
    }
    std::string path;
    if (!qzJoinPath_(dir, name.c_str(), &path) || path.size() >= EVENT_PATH_SIZE)
        return false;
    memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

// The time on the first line of a numbered copy ("#<time>"), or false for an old file.
bool copyFirstTime(FILE *fp, int64_t *when)
{
    char first[64];
    if (fgets(first, sizeof first, fp) == nullptr || first[0] != '#')
        return false;
    char *end = nullptr;
    const long long v = strtoll(first + 1, &end, 10);
    if (end == first + 1)
        return false;
    *when = v;
    return true;
}

} // namespace

// Positions the live file at its first record, as its first line says.
extern "C" void skipToFirstEventRecord_(FILE *fp, const char *path, int *lineNum,
                                        const char *caller, int level, const char *oldFormatText)
{
    char first[64];
    int64_t offset = 0;
    bool known = false;
    if (fgets(first, sizeof first, fp) != nullptr && first[0] == '#') {
        char *end = nullptr;
        const long long v = strtoll(first + 1, &end, 10);
        if (end != first + 1) {
            offset = v;
            known = true;
        }
    }
    if (known) {
        if (lineNum != nullptr)
            *lineNum = 1;
        countLineNum(fp, offset, lineNum);
    } else {
        qz_logMsg(level, oldFormatText, caller, path);
        offset = 0;
    }
    if (evline::streamSeek(fp, offset) != 0)
        qz_logMsg(LOG_ERR, "%s: %s(%d) failed, %m.", caller, "fseek", static_cast<int>(offset));
}

namespace
{

// The files newer than a handle's open file as it last saw them, oldest first, each with its
// number then (0: the live file): where the open file is removed, they tell where reading goes
// on and how many were lost with it. A handle is known by its address until it is released.
struct NewerFiles {
    std::vector<evline::FileIdentity> ids;
    std::vector<int> numbers;
    // Copies found missing right below the open file while it held its number: removed, and
    // with them what was next to it, however the switches fill the gap later.
    int missingNext = 0;
    evline::FileIdentity of; // the open file, where missingNext counts
    bool unknown = false;    // switches kept moving the files while they were to be noted
    std::optional<evline::FileIdentity> owner; // the file they are newer than
};
std::mutex gNewerLock;
std::map<const eventLogHandle *, NewerFiles> gNewer;

NewerFiles newerFilesOf(const eventLogHandle *handle)
{
    const std::lock_guard<std::mutex> hold(gNewerLock);
    const auto it = gNewer.find(handle);
    return it != gNewer.end() ? it->second : NewerFiles();
}

bool identityOfNumber(const std::string &dir, int number, evline::FileIdentity *id)
{
    char path[EVENT_PATH_SIZE];
    if (!eventFilePath(path, dir.c_str(), number))
        return false;
    beforeLook();
    return evline::pathFileIdentity(path, id);
}

// A switch renames the files one at a time, the oldest first, so one number is missing for a
// moment; a removed copy still held open keeps its name on Windows, past the gap its removal
// left. A scan of the files goes on past this many missing numbers in a row.
constexpr int kMissingPassed = 3;
// Files a switch is renaming are looked at again, after a short pause, at most this often.
constexpr int kLooks = 3;
// A number missing right below the open file, which keeps its own, is a switch's for a moment;
// it counts as removed once it stays missing through this many looks, each after a longer
// pause (under half a second in all), so that a daemon held up half way is waited for.
constexpr int kGapLooks = 10;

void pauseBeforeLook(int look = 0)
{
    if (gLookHook.load() != nullptr) {
        beforeLook(true);
        return;
    }
    const int ms = look <= 1 ? 2 : look >= 6 ? 64 : 2 << (look - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The files of an event directory by number, from from up, as one scan saw them.
struct Picture {
    int from = 0;
    std::vector<std::optional<evline::FileIdentity>> files; // none: the number was missing

    // The number the file held, or -1.
    int numberOf(const evline::FileIdentity &id) const
    {
        for (size_t i = 0; i < files.size(); i++)
            if (files[i] == id)
                return from + static_cast<int>(i);
        return -1;
    }
    const std::optional<evline::FileIdentity> &at(int number) const
    {
        static const std::optional<evline::FileIdentity> none;
        const int i = number - from;
        return i >= 0 && i < static_cast<int>(files.size()) ? files[static_cast<size_t>(i)] : none;
    }
    // The highest number present, or from - 1.
    int highest() const { return from + static_cast<int>(files.size()) - 1; }
};

Picture scanNumbers(const std::string &dir, int from)
{
    Picture p;
    p.from = from;
    for (int n = from, missing = 0; missing < kMissingPassed; n++) {
        evline::FileIdentity id;
        const bool present = identityOfNumber(dir, n, &id);
        missing = present ? 0 : missing + 1;
        p.files.push_back(present ? std::optional(id) : std::nullopt);
    }
    while (!p.files.empty() && !p.files.back())
        p.files.pop_back();
    return p;
}

// The files from from up, scanned until two scans in a row agree: a scan that a switch
// overtakes sees a file twice or a number missing for a moment, and two scans that agree saw
// every file where it was in between. False where switches kept renaming them; the picture is
// then the last scan's.
bool steadyPicture(const std::string &dir, int from, Picture *picture)
{
    Picture seen = scanNumbers(dir, from);
    for (int look = 0; look < kLooks; look++) {
        if (look > 0)
            pauseBeforeLook();
        Picture again = scanNumbers(dir, from);
        const bool same = again.files == seen.files;
        seen = std::move(again);
        if (same) {
            *picture = std::move(seen);
            return true;
        }
    }
    *picture = std::move(seen);
    return false;
}

// The files noted as newer than the one before the open file (mine) that are newer than mine
// too, numbered as the handle numbers them, with those made since that picture (if any) holds:
// false where mine was not among them.
bool notedAfter(const eventLogHandle *handle, const evline::FileIdentity &mine,
                const Picture *picture, NewerFiles *out)
{
    NewerFiles before;
    {
        const std::lock_guard<std::mutex> hold(gNewerLock);
        const auto it = gNewer.find(handle);
        if (it == gNewer.end())
            return false;
        before = it->second;
    }
    size_t k = 0;
    while (k < before.ids.size() && !(before.ids[k] == mine))
        k++;
    if (k == before.ids.size())
        return false;
    const int shift = handle->curOpenFile - before.numbers[k];
    for (size_t i = k + 1; i < before.ids.size(); i++) {
        out->ids.push_back(before.ids[i]);
        out->numbers.push_back(before.numbers[i] + shift);
    }
    // Files made since are newer than the newest noted, wherever it stands now.
    const int newest =
        out->ids.empty() || picture == nullptr ? -1 : picture->numberOf(out->ids.back());
    const int by = newest >= 0 ? newest - out->numbers.back() : 0;
    for (int n = newest - 1; newest >= 0 && n - by >= 0; n--)
        if (const auto &id = picture->at(n)) {
            out->ids.push_back(*id);
            out->numbers.push_back(n - by);
        }
    return true;
}

// Whether the open file (mine) and the live file still stand where the notes kept put them,
// with no number missing right below the open file: then no switch has moved them since.
bool stillAsNoted(const eventLogHandle *handle, const evline::FileIdentity &mine,
                  const NewerFiles &kept)
{
    const std::string dir = evline::eventDirOf(handle->openFileName);
    evline::FileIdentity id;
    return !kept.ids.empty() && kept.numbers.back() == 0 &&
           kept.numbers.front() == handle->curOpenFile - 1 && identityOfNumber(dir, 0, &id) &&
           id == kept.ids.back() && identityOfNumber(dir, handle->curOpenFile, &id) && id == mine;
}

void moveHandleTo(eventLogHandle *handle, int number)
{
    const std::string dir = evline::eventDirOf(handle->openFileName);
    handle->curOpenFile = number;
    eventFilePath(handle->openFileName, dir.c_str(), number);
}

// Moves the handle to the number its open file has now; a reader of the live file follows it
// across the switch, into the new live file.
void followTo(eventLogHandle *handle, int now)
{
    const int cur = handle->curOpenFile;
    if (cur == 0)
        handle->lastOpenFile = 0;
    else if (handle->lastOpenFile > 0)
        handle->lastOpenFile += now - cur;
    moveHandleTo(handle, now);
}

// Notes the files newer than the open one (numbered below it) for the handle, numbered as the
// handle numbers them: as seen, the picture that the handle's numbers were just taken from.
void noteNewerFiles(eventLogHandle *handle, const Picture *seen = nullptr)
{
    NewerFiles newer;
    evline::FileIdentity mine;
    const bool known = handle->fp != nullptr && evline::streamFileIdentity(handle->fp, &mine);
    if (seen == nullptr && known && notedAfter(handle, mine, nullptr, &newer) &&
        stillAsNoted(handle, mine, newer)) {
        // The next file of the notes, with nothing moved since: they hold on.
        newer.owner = mine;
        const std::lock_guard<std::mutex> hold(gNewerLock);
        gNewer[handle] = std::move(newer);
        return;
    }
    newer = NewerFiles();
    Picture scanned;
    const bool steady =
        seen != nullptr || steadyPicture(evline::eventDirOf(handle->openFileName), 0, &scanned);
    const Picture &picture = seen != nullptr ? *seen : scanned;
    const int at = known && steady ? picture.numberOf(mine) : -1;
    if (at < 0 && known && seen == nullptr) {
        // Removed, or switches never rest: what was noted as newer than it still is. The numbers
        // of a scan made since no longer tell, as the open file is not there to count from.
        if (newerFilesOf(handle).owner == mine)
            return;
        if (!notedAfter(handle, mine, steady ? &picture : nullptr, &newer))
            newer.unknown = true;
        newer.owner = mine;
        const std::lock_guard<std::mutex> hold(gNewerLock);
        gNewer[handle] = std::move(newer);
        return;
    }
    // A switch has moved the open file since the handle last followed it: the handle follows
    // it, as the picture numbers them all. (Half way through a switch the newer files may not
    // have moved yet.)
    if (at > handle->curOpenFile)
        followTo(handle, at);
    int missing = 0;
    for (int n = (at >= 0 ? at : handle->curOpenFile) - 1; n >= 0; n--) {
        if (const auto &id = picture.at(n)) {
            newer.ids.push_back(*id);
            newer.numbers.push_back(n);
        } else if (n > 0 && newer.ids.empty()) {
            missing++;
        }
    }
    // Elsewhere a gap right below a file that has its name is a switch's, never a removal.
    if (missing > 0 && at == handle->curOpenFile && evline::removedOpenFilesKeepTheirNames()) {
        newer.of = mine;
        newer.missingNext = missing;
    }
    if (known)
        newer.owner = mine;
    const std::lock_guard<std::mutex> hold(gNewerLock);
    gNewer[handle] = std::move(newer);
}

void forgetNewerFiles(const eventLogHandle *handle)
{
    const std::lock_guard<std::mutex> hold(gNewerLock);
    gNewer.erase(handle);
}

void logRemovedFile(const std::string &gone, int skipped)
{
    static const char fn[] = "followEventFileSwitch_";
    if (skipped > 0)
        qz_logMsg(LOG_ERR,
                  "%s: event file <%s> was removed while it was read; %d newer event file(s) "
                  "of the window were removed before they were read and are skipped",
                  fn, gone.c_str(), skipped);
    else
        qz_logMsg(LOG_WARNING, "%s: event file <%s> was removed while it was read", fn,
                  gone.c_str());
}

// The oldest of the noted newer files still present in picture, with every newer one noted after
// it, as its index in the notes, with the shift of its number since in *shift; -1 where none is.
// A switch moves the older files first, so that notes or a picture taken half way through one
// shift some one further than others; but the files keep their order, which a removed file's
// identity given to a file made since would hardly keep.
int oldestNotedPresent(const NewerFiles &newer, const Picture &picture, int *shift)
{
    std::map<evline::FileIdentity, int> numbers;
    for (size_t i = 0; i < picture.files.size(); i++)
        if (const auto &id = picture.files[i])
            numbers.emplace(*id, picture.from + static_cast<int>(i));
    const auto numberOf = [&](const evline::FileIdentity &id) {
        const auto it = numbers.find(id);
        return it != numbers.end() ? it->second : -1;
    };
    for (size_t i = 0; i < newer.ids.size(); i++) {
        const int at = numberOf(newer.ids[i]);
        if (at < 0)
            continue;
        const int by = at - newer.numbers[i];
        bool holds = true;
        for (size_t j = i + 1, before = i; j < newer.ids.size() && holds; before = j++) {
            const int now = numberOf(newer.ids[j]);
            holds = now >= 0 && now < numberOf(newer.ids[before]);
        }
        if (holds) {
            *shift = by;
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The open file is under no number any more (removed by an archiver): picture, a steady one of
// the whole directory, holds it nowhere. It was read to its end through the open stream;
// reading goes on with the oldest file still present of those that were newer than it, and
// newer files of the window removed unread are reported: the read never passes over them
// silently. The change of the handle's number.
int followRemovedFile(eventLogHandle *handle, const Picture &picture)
{
    static const char fn[] = "followEventFileSwitch_";
    const int cur = handle->curOpenFile;
    const int last = cur == 0 ? 0 : handle->lastOpenFile; // the live file's reader reads on
    const std::string gone = handle->openFileName;
    if (last < 0)
        return 0; // reading ends with the open file: nothing newer is wanted
    if (picture.files.empty())
        return 0; // nothing to go on with yet
    const NewerFiles newer = newerFilesOf(handle);
    int shift = 0;
    const int oldest = oldestNotedPresent(newer, picture, &shift);
    int skipped = 0;
    for (int i = 0; i < (oldest >= 0 ? oldest : static_cast<int>(newer.ids.size())); i++)
        if (newer.numbers[static_cast<size_t>(i)] >= last)
            skipped++;
    int was = oldest >= 0 ? newer.numbers[static_cast<size_t>(oldest)] : -1;
    int target = oldest >= 0 ? was + shift : -1;
    const bool known = target >= 0;
    if (!known && last == 0) {
        // Every file it knew as newer is gone as well: what is left is newer still, and files
        // made since and removed with them cannot be counted.
        target = picture.highest() > 0 ? picture.highest() : 0;
        was = 0;
    }
    if (target >= 0 && was >= last) {
        handle->lastOpenFile = last > 0 ? last + target - was : 0;
        moveHandleTo(handle, target + 1);
    } else {
        handle->lastOpenFile = -1; // the rest of the window went with it
    }
    if (!known && last == 0)
        qz_logMsg(LOG_ERR,
                  "%s: event file <%s> was removed while it was read; newer event files of the "
                  "window removed before they were read (at least %d) are skipped",
                  fn, gone.c_str(), skipped);
    else
        logRemovedFile(gone, skipped);
    noteNewerFiles(handle, &picture);
    return handle->curOpenFile - cur;
}

// Where the open file is not to be found while switches keep renaming the files.
constexpr int kUnsettled = -2;

// The number the handle's open file holds now: -1 where a steady picture of the directory holds
// it nowhere, kUnsettled where switches kept renaming the files while they were looked at (a
// scan they overtake may see it twice). The picture, where one was taken, goes to picture.
int numberOfOpenFile(const eventLogHandle *handle, const std::string &dir,
                     Picture *picture = nullptr)
{
    evline::FileIdentity mine;
    evline::FileIdentity there;
    if (!evline::streamFileIdentity(handle->fp, &mine))
        return handle->curOpenFile; // no identity to follow
    if (identityOfNumber(dir, handle->curOpenFile, &there) && there == mine)
        return handle->curOpenFile;
    // Moved or removed: only a picture that holds still tells which.
    Picture seen;
    const bool steady = steadyPicture(dir, 0, &seen);
    const int at = seen.numberOf(mine);
    if (picture != nullptr)
        *picture = std::move(seen);
    // A file that still has a name was only moved, however the scans missed it.
    if (!steady || (at < 0 && evline::streamFileRemoved(handle->fp) == 0))
        return kUnsettled;
    return at;
}

// Whether fp is the file the handle noted as the newer one numbered number.
bool isNotedFile(const eventLogHandle *handle, FILE *fp, int number)
{
    const NewerFiles newer = newerFilesOf(handle);
    evline::FileIdentity id;
    for (size_t i = 0; i < newer.ids.size(); i++)
        if (newer.numbers[i] == number)
            return evline::streamFileIdentity(fp, &id) && id == newer.ids[i];
    return false;
}

// How many copies were found missing right below the open file fp while it held its number,
// now that next is the file next to it.
int missingNextTo(const eventLogHandle *handle, FILE *fp, FILE *next)
{
    const NewerFiles newer = newerFilesOf(handle);
    evline::FileIdentity id;
    if (newer.missingNext == 0 || !evline::streamFileIdentity(fp, &id) || !(id == newer.of))
        return 0;
    // A newer file moved into the gap while the open one kept its number: the gap was a
    // switch's, which had moved the open file already, and nothing was removed.
    for (const evline::FileIdentity &noted : newer.ids)
        if (evline::streamFileIdentity(next, &id) && id == noted)
            return 0;
    return newer.missingNext;
}

// With the open file at its number and number, the one below it, missing: where a steady picture
// holds the open file there and not the file noted next to it, that was removed, and the number
// of the oldest file below left (-1 for none); -2 where the noted file is there (a switch moves
// it next) or what stands where is not to be told.
int nextNotedGone(const eventLogHandle *handle, const std::string &dir, int number)
{
    const NewerFiles newer = newerFilesOf(handle);
    evline::FileIdentity mine;
    Picture picture;
    if (newer.ids.empty() || !evline::streamFileIdentity(handle->fp, &mine) ||
        newer.owner != mine || !steadyPicture(dir, 0, &picture) ||
        picture.numberOf(mine) != number + 1 || picture.at(number) ||
        picture.numberOf(newer.ids.front()) >= 0)
        return -2;
    for (int n = number - 1; n >= 0; n--)
        if (picture.at(n))
            return n;
    return -1;
}

// The oldest file still present that is newer than the one numbered number, or -1.
int oldestPresentBelow(const std::string &dir, int number)
{
    char path[EVENT_PATH_SIZE];
    for (int n = number - 1; n >= 0; n--)
        if (eventFilePath(path, dir.c_str(), n) && fileExists(path))
            return n;
    return -1;
}

// One walk over the numbered copies for a time window: the copy to start with and the last one
// to read, the copies it saw, and whether one lay past a missing number.
struct CopyWalk {
    int cur = 0;
    int last = -1;
    bool lastSet = false;
    char path[EVENT_PATH_SIZE] = ""; // the file numbered cur
    FILE *start = nullptr;           // copy cur, open, where cur > 0
    std::vector<std::pair<int, evline::FileIdentity>> seen;
    int ended = 0; // the missing number it ended at, or 0 where the window ended it
    std::optional<evline::FileIdentity> live; // the live file after the walk

    CopyWalk() = default;
    CopyWalk(const CopyWalk &) = delete;
    CopyWalk &operator=(const CopyWalk &) = delete;
    ~CopyWalk() { reset(); }
    void reset()
    {
        if (start != nullptr)
            fclose(start);
        start = nullptr;
        cur = 0;
        last = -1;
        lastSet = false;
        seen.clear();
        ended = 0;
        live.reset();
    }
};

// Walks the copies from number 1 up, past a few missing numbers, until one is as old as the
// window's beginning. A copy's time says when it ended: the first one that ended before the
// window did is the newest to read after the one next newer than it. False with qzberrno set.
bool walkCopies(const eventLogSpec *spec, CopyWalk *walk)
{
    static const char fn[] = "qzb_openelog";
    walk->reset();
    int newest = 0;     // the copy present last met, newer than the one looked at
    bool ended = false; // by the window or an old file
    int missing = 0;
    int n = 1;
    for (; missing < kMissingPassed && !ended; n++) {
        char path[EVENT_PATH_SIZE];
        if (!eventFilePath(path, spec->eventDir, n)) {
            qz_logMsg(LOG_ERR, "%s: event directory <%s> too long", fn, spec->eventDir);
            qzberrno = QZBE_SYS_CALL;
            return false;
        }
        FILE *fp = openLog(path);
        if (fp == nullptr) {
            if (errno != ENOENT && fileExists(path)) {
                qzberrno = QZBE_SYS_CALL;
                return false;
            }
            missing++;
            continue;
        }
        missing = 0;
        evline::FileIdentity id;
        if (evline::streamFileIdentity(fp, &id))
            walk->seen.emplace_back(n, id);
        int64_t t = 0;
        if (!copyFirstTime(fp, &t)) {
            qz_logMsg(LOG_ERR, "%s: fscanf(%s) failed: old event file format", fn, path);
            fclose(fp);
            ended = true; // as if it were missing
            break;
        }
        if (!walk->lastSet && t < spec->endTime) {
            walk->last = newest;
            walk->lastSet = true;
        }
        if (walk->start != nullptr)
            fclose(walk->start);
        walk->start = fp;
        newest = n;
        ended = !(spec->beginTime < t);
    }
    walk->cur = newest;
    if (!ended)
        walk->ended = n - missing;
    if (newest == 0 && walk->start != nullptr) {
        fclose(walk->start);
        walk->start = nullptr;
    }
    eventFilePath(walk->path, spec->eventDir, newest);
    return true;
}

// Whether a steady picture of the directory (to picture) holds fp, the file the walk chose, and
// no older file that the walk should have gone on to: then the walk's numbers are moved to where
// the picture has them.
bool walkSettled(const char *eventDir, FILE *fp, CopyWalk *walk, Picture *picture)
{
    evline::FileIdentity mine;
    if (!evline::streamFileIdentity(fp, &mine) || !steadyPicture(eventDir, 0, picture))
        return false;
    const int at = picture->numberOf(mine);
    if (at < 0 || (walk->ended != 0 && picture->highest() > at))
        return false;
    if (walk->lastSet && walk->last > 0) {
        // The last copy of the window, wherever it stands now.
        int lastAt = -1;
        for (const auto &[number, id] : walk->seen)
            if (number == walk->last)
                lastAt = picture->numberOf(id);
        if (lastAt < 0 || lastAt >= at)
            return false;
        walk->last = lastAt;
    } else if (walk->cur == 0 && at > 0) {
        // The live file chosen was switched away since: its reader goes on into the new one.
        walk->lastSet = true;
        walk->last = 0;
    }
    walk->cur = at;
    eventFilePath(walk->path, eventDir, at);
    return true;
}

// Notes for the handle the files newer than the copy it starts with, as the walk saw them.
void noteWalkedFiles(const eventLogHandle *handle, const CopyWalk &walk)
{
    NewerFiles newer;
    for (auto it = walk.seen.rbegin(); it != walk.seen.rend(); ++it)
        if (it->first < walk.cur) {
            newer.ids.push_back(it->second);
            newer.numbers.push_back(it->first);
        }
    if (walk.cur > 0 && walk.live) {
        newer.ids.push_back(*walk.live);
        newer.numbers.push_back(0);
    }
    const int missing = walk.cur - 1 - (newer.numbers.empty() ? 0 : newer.numbers.front());
    if (missing > 0 && evline::removedOpenFilesKeepTheirNames() &&
        evline::streamFileIdentity(handle->fp, &newer.of))
        newer.missingNext = missing;
    const std::lock_guard<std::mutex> hold(gNewerLock);
    gNewer[handle] = std::move(newer);
}

} // namespace

void evline::setLookHook(void (*hook)(bool pause))
{
    gLookHook = hook;
}

extern "C" {

void countLineNum(FILE *fp, int64_t offset, int *lineNum)
{
    if (fp == nullptr || offset <= 0)
        return;
    int64_t pos = evline::streamTell(fp);
    if (pos < 0)
        return;
    char block[1024];
    while (pos < offset) {
        const size_t want = static_cast<size_t>(offset - pos) < sizeof block
                                ? static_cast<size_t>(offset - pos)
                                : sizeof block;
        const size_t got = fread(block, 1, want, fp);
        if (lineNum != nullptr)
            for (size_t i = 0; i < got; i++)
                if (block[i] == '\n')
                    ++*lineNum;
        pos += static_cast<int64_t>(got);
        if (got < want)
            return; // the file ends before the offset
    }
}

eventLogHandle *qzb_openelog(const eventLogSpec *spec, int *lineNum)
{
    static const char fn[] = "qzb_openelog";
    if (spec == nullptr) {
        qz_logMsg(LOG_ERR, "%s: event directory is NULL", fn);
        qzberrno = QZBE_BAD_ARG;
        return nullptr;
    }
    // A switch met half way leaves a number missing below copies it has moved already, and one
    // that overtakes the walk moves a copy past it: the walk is made again until a steady picture
    // of the directory shows the file it chose and nothing older that it should have gone on to.
    // Where switches never rest, the last walk serves.
    CopyWalk walk;
    FILE *fp = nullptr;
    Picture picture;
    bool settled = false;
    for (int look = 0;; look++) {
        if (!walkCopies(spec, &walk))
            return nullptr;
        fp = walk.start;
        walk.start = nullptr;
        if (walk.cur == 0)
            fp = openLog(walk.path);
        if (fp == nullptr && errno != ENOENT)
            break;
        settled = fp != nullptr && walkSettled(spec->eventDir, fp, &walk, &picture);
        if (settled || look == kGapLooks - 1)
            break;
        if (fp != nullptr)
            fclose(fp);
        fp = nullptr;
        pauseBeforeLook(look);
    }
    const int cur = walk.cur;
    int last = walk.lastSet ? walk.last : cur;
    if (cur == last)
        last = -1;
    const char *path = walk.path;
    if (fp == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s(%s) failed, %m.", fn, "fopen", path);
        qzberrno = QZBE_SYS_CALL;
        return nullptr;
    }
    // A numbered copy is read from its start; its first line was read for its time.
    if (cur > 0 && evline::streamSeek(fp, 0) != 0) {
        qz_logMsg(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "fseek", 0);
        fclose(fp);
        qzberrno = QZBE_SYS_CALL;
        return nullptr;
    }
    auto *handle = static_cast<eventLogHandle *>(calloc(1, sizeof(eventLogHandle)));
    if (handle == nullptr) {
        fclose(fp);
        qzberrno = QZBE_NO_MEM;
        return nullptr;
    }
    if (cur == 0)
        skipToFirstEventRecord_(fp, path, lineNum, fn, LOG_WARNING,
                                "%s: fscanf(%s) failed: event file is old format");
    handle->fp = fp;
    memcpy(handle->openFileName, path, sizeof walk.path);
    handle->curOpenFile = cur;
    handle->lastOpenFile = last;
    gLatestHandle = handle;
    if (settled) {
        noteNewerFiles(handle, &picture);
    } else {
        // The walk's notes end with the live file.
        if (evline::FileIdentity live; identityOfNumber(spec->eventDir, 0, &live))
            walk.live = live;
        noteWalkedFiles(handle, walk);
    }
    return handle;
}

int openEventFileNumber_(eventLogHandle *handle, int number, int *lineNum, const char *caller,
                         int level, const char *oldFormatText)
{
    const std::string dir = evline::eventDirOf(handle->openFileName);
    char path[EVENT_PATH_SIZE];
    FILE *fp = nullptr;
    bool named = number >= 0 && eventFilePath(path, dir.c_str(), number);
    if (named)
        fp = openLog(path);
    int openErr = fp == nullptr ? errno : 0;
    // The next newer file is the one numbered next while the open one still holds its number,
    // not whatever holds that number after a switch renumbered them all.
    bool checked = !(handle->fp != nullptr && number == handle->curOpenFile - 1);
    int skipped = 0;  // newer files found removed
    int gapLooks = 0; // looks that found the next number missing below the open file at gapOf
    int gapOf = -1;
    for (int tries = 0; !checked && named && tries < kGapLooks + 2 * kLooks; tries++) {
        if (fp == nullptr && openErr != ENOENT) {
            checked = true;
            break;
        }
        // A switch renames the older files first: with the open file still where it was once
        // the next was opened, that is the next. Where the open file is gone, only the file
        // noted as next will do.
        const int at = numberOfOpenFile(handle, dir);
        if (fp != nullptr &&
            (at == handle->curOpenFile || (at < 0 && isNotedFile(handle, fp, number)))) {
            checked = true;
            if (at == handle->curOpenFile && skipped == 0)
                skipped = missingNextTo(handle, handle->fp, fp);
            break;
        }
        if (fp == nullptr && number == 0 && at == handle->curOpenFile)
            break; // the live file moved away and its successor not made yet
        if (fp != nullptr)
            fclose(fp);
        fp = nullptr;
        // Only a gap below the open file where it stays counts: each switch leaves one there
        // for a moment.
        if (at == handle->curOpenFile) {
            gapLooks = gapOf == at ? gapLooks + 1 : 1;
            gapOf = at;
        }
        // Where the system tells whether the open file lost its name, a gap below it while it
        // keeps one is a switch's as long as the file noted next to it is anywhere: a switch
        // moves the open file before the next one. Only that file gone is a removal, however
        // long a switch is held up half way.
        int older = -2;
        const bool told = at == handle->curOpenFile && evline::streamFileRemoved(handle->fp) == 0;
        if (told && (older = nextNotedGone(handle, dir, number)) == -2)
            break; // the end for now
        if (at == handle->curOpenFile && (told || gapLooks >= kGapLooks)) {
            // Removed (elsewhere: missing for longer than a switch takes, with the open file held
            // under its name, which Windows keeps until the file is closed). The oldest file left
            // goes on.
            const int last = handle->lastOpenFile;
            if (!told)
                older = oldestPresentBelow(dir, number);
            if (older < 0 || (last > 0 && older < last)) {
                if (last > 0) {
                    logRemovedFile(handle->openFileName, number - last + 1);
                    handle->lastOpenFile = -1; // the rest of the window is gone
                }
                break; // else the live file is being made anew: the end for now
            }
            skipped = number - older;
            number = older;
        } else {
            skipped = 0;
            if (tries > 0)
                pauseBeforeLook(at == handle->curOpenFile ? gapLooks : 0);
            followEventFileSwitch_(handle);
            number = handle->curOpenFile - 1;
        }
        named = number >= 0 && eventFilePath(path, dir.c_str(), number);
        if (!named)
            break;
        fp = openLog(path);
        openErr = fp == nullptr ? errno : 0;
    }
    if (checked && skipped > 0)
        logRemovedFile(handle->openFileName, skipped);
    if (named && handle->fp != nullptr && !checked) {
        // Switches keep renaming the files, or one has moved the live file and not yet made
        // the new one: the end for now, with the open file kept, and the next read looks again.
        if (fp != nullptr)
            fclose(fp);
        noteNewerFiles(handle);
        qzberrno = QZBE_EOF;
        return -1;
    }
    if (handle->fp != nullptr)
        fclose(handle->fp);
    handle->fp = nullptr;
    if (!named) {
        qzberrno = QZBE_SYS_CALL;
        return -1;
    }
    handle->curOpenFile = number;
    if (number == 0)
        handle->lastOpenFile = -1;
    memcpy(handle->openFileName, path, sizeof path);
    if (fp == nullptr) {
        errno = openErr;
        qz_logMsg(LOG_ERR, "%s: %s(%s) failed, %m.", caller, "fopen", path);
        qzberrno = QZBE_SYS_CALL;
        return -1;
    }
    if (number == 0)
        skipToFirstEventRecord_(fp, path, lineNum, caller, level, oldFormatText);
    handle->fp = fp;
    noteNewerFiles(handle);
    return 0;
}

int eventCopyTime_(const eventLogHandle *handle, int number, int64_t *when)
{
    const std::string dir = evline::eventDirOf(handle->openFileName);
    char path[EVENT_PATH_SIZE];
    if (number <= 0 || !eventFilePath(path, dir.c_str(), number))
        return -1;
    FILE *fp = openLog(path);
    if (fp == nullptr)
        return -1;
    const bool known = copyFirstTime(fp, when);
    fclose(fp);
    return known ? 0 : -1;
}

int eventCopyCount_(const eventLogHandle *handle)
{
    const std::string dir = evline::eventDirOf(handle->openFileName);
    char path[EVENT_PATH_SIZE];
    int n = 0;
    while (eventFilePath(path, dir.c_str(), n + 1) && fileExists(path))
        n++;
    return n;
}

int followEventFileSwitch_(eventLogHandle *handle)
{
    if (handle == nullptr || handle->fp == nullptr)
        return 0;
    const int saved = qzberrno;
    const int savedErrno = errno;
    const std::string dir = evline::eventDirOf(handle->openFileName);
    const int cur = handle->curOpenFile;
    int change = 0;
    // The open file is known by its identity: a stamp is no identity (two switches in one
    // second stamp two copies alike), and a number changes with every switch.
    Picture picture;
    const int now = numberOfOpenFile(handle, dir, &picture);
    if (now == -1) {
        change = followRemovedFile(handle, picture);
    } else if (now >= 0 && now != cur) {
        followTo(handle, now);
        noteNewerFiles(handle, &picture);
        change = now - cur;
    } else if (now == cur && newerFilesOf(handle).unknown) {
        noteNewerFiles(handle);
    }
    qzberrno = saved;
    errno = savedErrno;
    return change;
}

int openNextNewerEventFile_(eventLogHandle *handle, int *lineNum, const char *caller, int level,
                            const char *oldFormatText)
{
    return openEventFileNumber_(handle, handle->curOpenFile - 1, lineNum, caller, level,
                                oldFormatText);
}

logRec *qzb_getelogrec(eventLogHandle *handle, int *lineNum)
{
    static const char fn[] = "qzb_getelogrec";
    if (handle == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        return nullptr;
    }
    logRec *rec = nullptr;
    if (handle->fp != nullptr)
        rec = qzb_geteventrec_decrypt(handle->fp, lineNum);
    else
        qzberrno = QZBE_EOF;
    if (rec == nullptr && qzberrno == QZBE_EOF && followEventFileSwitch_(handle) != 0 &&
        handle->fp != nullptr) {
        // What was written to the file before it was switched away is read first.
        const int lines = lineNum != nullptr ? *lineNum : 0;
        rec = qzb_geteventrec_decrypt(handle->fp, lineNum);
        if (rec == nullptr && qzberrno == QZBE_EOF && lineNum != nullptr)
            *lineNum = lines;
    }
    // Only the end of a file moves on: a bad line is reported and reading goes on after it.
    if (rec != nullptr || handle->lastOpenFile < 0 || handle->lastOpenFile >= handle->curOpenFile ||
        qzberrno != QZBE_EOF)
        return rec;
    if (openNextNewerEventFile_(handle, lineNum, fn, LOG_ERR,
                                "%s: fscanf(%s) failed: old event file format") != 0)
        return nullptr;
    return qzb_geteventrec_decrypt(handle->fp, lineNum);
}

void qzb_closeelog(eventLogHandle *handle)
{
    // The handle stays the caller's: it may still be asked for records (and gives 47).
    if (handle == nullptr)
        return;
    if (handle->fp != nullptr)
        fclose(handle->fp);
    handle->fp = nullptr;
    // With no open file nothing is followed: what was noted of its newer files goes too.
    forgetNewerFiles(handle);
}

void qzb_freeelog(eventLogHandle *handle)
{
    if (handle == nullptr)
        return;
    qzb_closeelog(handle);
    if (gLatestHandle == handle)
        gLatestHandle = nullptr;
    free(handle);
}

logRec *qzb_geteventrec(FILE *fp, int *lineNum, char *lineCopy, size_t copySize)
{
    return readPlain(fp, lineNum, gGetEventRec, "qzb_geteventrec", lineCopy, copySize);
}

logRec *qzb_geteventrec_nocopy(FILE *fp, int *lineNum)
{
    return readPlain(fp, lineNum, gGetEventRec, "qzb_geteventrec", nullptr, 0);
}

logRec *qzb_geteventrec_decrypt(FILE *fp, int *lineNum)
{
    ReadForm form;
    form.timingReport = true;
    return readPlain(fp, lineNum, gDecrypt, "qzb_geteventrec_decrypt()", nullptr, 0, form);
}

logRec *qzb_geteventrecord(FILE *fp, int *lineNum, char **lineCopy)
{
    ReadForm form;
    form.heapCopy = lineCopy;
    form.namedErrors = true;
    return readPlain(fp, lineNum, gGetEventRecord, "qzb_geteventrecord()", nullptr, 0, form);
}

logRec *qzb_geteventrecord_nocopy(FILE *fp, int *lineNum)
{
    return qzb_geteventrecord(fp, lineNum, nullptr);
}

int qzb_geteventrecbyline(const char *line, logRec *rec)
{
    static const char fn[] = "qzb_geteventrecbyline()";
    if (!renew(gByLine)) {
        qz_logMsg(LOG_ERR, "%s: fail to allocate memory for event record struct", fn);
        return -1;
    }
    if (line == nullptr || rec == nullptr || line[0] == '#') {
        qzberrno = QZBE_EVENT_FORMAT;
        qz_logMsg(LOG_DEBUG2, "qzb_geteventrecbyline: readEventRecord fail");
        return -1;
    }
    // The line is kept until the next call, so that the record's columns stay valid with it.
    static std::string kept;
    kept = line;
    if (qzb_readeventrecord(kept.c_str(), gByLine.rec) != 0)
        return -1;
    *rec = *gByLine.rec; // shallow: what it points to stays the slot's until the next call
    return 0;
}

int64_t qzb_getAcctFileTime(const char *path)
{
    struct stat st {
    };
    if (path == nullptr || stat(path, &st) != 0)
        return -1;
    if (qzberrno == QZBE_EOF)
        qzberrno = 0;
    FILE *fp = portFopen_(path, "rb");
    if (fp == nullptr)
        return -1;
    int lineNum = 0;
    int records = 0;
    for (;;) {
        const logRec *rec = qzb_geteventrec_nocopy(fp, &lineNum);
        if (rec != nullptr) {
            const int64_t when = rec->eventTime;
            fclose(fp);
            return when;
        }
        if (qzberrno == QZBE_EOF || qzberrno == QZBE_NO_MEM || qzberrno == QZBE_BAD_ARG)
            break; // nothing more can be read
        if (LogClassBits[0] & LC_EXEC)
            qz_logMsg(LOG_DEBUG, "%s: Error in reading event file <%s> at line <%d>\n",
                      "qzb_getAcctFileTime", path, records);
        records++;
    }
    fclose(fp);
    return qzberrno == QZBE_EOF && st.st_size == 0 ? static_cast<int64_t>(st.st_mtime) : -1;
}

logRec *qzb_getnewjob_from_string(const char *line)
{
    static const char fn[] = "qzb_getnewjob_from_string";
    Slot &slot = gNewJobFromString;
    if (!renew(slot))
        return nullptr;
    const char *fields = nullptr;
    int stage = 0;
    const int rc = readEventHeaderAt_(line, slot.rec, &fields, &stage);
    if (rc == QZBE_EVENT_FORMAT && stage == HEADER_VERSION_VALUE)
        snprintf(eventErrText, sizeof eventErrText, "%s", "bad eventVersion");
    else if (rc == QZBE_EVENT_FORMAT && stage == HEADER_TIME)
        snprintf(eventErrText, sizeof eventErrText, "%s", "bad eventTimeStamp");
    if (rc != 0) {
        qzberrno = rc;
        return nullptr;
    }
    if (tracing())
        qz_logMsg(LOG_DEBUG3, "%s: log.type=%x, Event Sting = %s", fn, slot.rec->type, fields);
    const char *reader = nullptr;
    if (slot.rec->type == EVENT_JOB_NEW)
        reader = "readJobNew";
    else if (slot.rec->type == EVENT_JOB_ACCEPT)
        reader = "readJobAccept";
    if (reader == nullptr) {
        qz_logMsg(LOG_ERR, "%s: Unsupported Job Event in Child MBD%d", fn, slot.rec->type);
        qzberrno = QZBE_BAD_ARG;
        return nullptr;
    }
    qzberrno = 0;
    readEventRecord(fields, slot.rec);
    if (qzberrno != 0) {
        if (tracing())
            qz_logMsg(LOG_DEBUG3, "%s: %s() failed, %m.", fn, reader);
        return nullptr;
    }
    return slot.rec;
}

int qzb_readeventrecord(const char *line, logRec *rec)
{
    static const char fn[] = "qzb_readeventrecord";
    if (tracing())
        qz_logMsg(LOG_DEBUG2, "%s: Entering ...", fn);
    if (line == nullptr || rec == nullptr) {
        qz_logMsg(LOG_DEBUG2, "%s: line or logRec is NULL", fn);
        qzberrno = QZBE_BAD_ARG;
        return -1;
    }
    memset(rec, 0, sizeof *rec);
    const char *fields = nullptr;
    int stage = 0;
    const int rc = readEventHeaderAt_(line, rec, &fields, &stage);
    if (rc == QZBE_EVENT_FORMAT && stage == HEADER_TIME) {
        qz_logMsg(LOG_DEBUG2, "%s: get event time stamp fail", fn);
        qzberrno = QZBE_EVENT_FORMAT;
        return -1;
    }
    if (rc == QZBE_EVENT_FORMAT && stage == HEADER_VERSION_VALUE) {
        // This reader names the line before it judges the version.
        snprintf(eventErrText, sizeof eventErrText, "%s", eventHeaderText_());
        qz_logMsg(LOG_DEBUG2, "%s: get event version error", fn);
        qzberrno = QZBE_EVENT_FORMAT;
        return -1;
    }
    if (rc != 0) {
        qzberrno = rc;
        return -1;
    }
    qzberrno = 0;
    readEventRecord(fields, rec);
    if (qzberrno != 0) {
        qz_logMsg(LOG_DEBUG2, "%s: readEventRecord fail", fn);
        return -1;
    }
    return 0;
}

} // extern "C"
