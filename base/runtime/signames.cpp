// Signal names: the signal-name table and conversions between indexes, local numbers and names.
#include "base/runtime/signames.h"

#include <cstdlib>
#include <cstring>

#include "base/runtime/util.h"

namespace
{

struct SigRow {
    const char *name;
    int deliveredAs; // the local number a signal of this index is sent as
    int recognised;  // the local number read back as this index; 0 when not deliverable here
};

// Signals with no local meaning are delivered as the local terminate signal (11).
const SigRow sigTable[SIGNAME_TABLE_SIZE] = {
    {"", 0, 0},        {"HUP", 4, 4},    {"INT", 6, 6},    {"QUIT", 9, 9},   {"ILL", 5, 5},
    {"TRAP", 11, 0},   {"IOT", 11, 0},   {"EMT", 11, 0},   {"FPE", 3, 3},    {"KILL", 7, 7},
    {"BUS", 11, 0},    {"SEGV", 10, 10}, {"SYS", 11, 0},   {"PIPE", 8, 8},   {"ALRM", 2, 2},
    {"TERM", 11, 11},  {"STOP", 16, 16}, {"TSTP", 17, 17}, {"CONT", 15, 15}, {"CHLD", 14, 14},
    {"TTIN", 18, 18},  {"TTOU", 19, 19}, {"IO", 11, 0},    {"XCPU", 11, 0},  {"XFSZ", 11, 0},
    {"VTALRM", 11, 0}, {"PROF", 11, 0},  {"WINCH", 11, 0}, {"LOST", 11, 0},  {"", 11, 0},
    {"USR1", 12, 12},  {"USR2", 13, 13},
};

const char *const supportedSignals[] = {
    "SIGABRT", "SIGALRM", "SIGFPE",  "SIGHUP",  "SIGILL",  "SIGINT",  "SIGKILL",
    "SIGPIPE", "SIGQUIT", "SIGSEGV", "SIGTERM", "SIGUSR1", "SIGUSR2", "SIGCHLD",
    "SIGCONT", "SIGSTOP", "SIGTSTP", "SIGTTIN", "SIGTTOU",
};

// Numbers given as text are taken as they are only below this bound.
constexpr int maxNumericSignal = 21;

} // namespace

extern "C" {

int sigIndexToLocal_(int index)
{
    if (index < 0 || index >= SIGNAME_TABLE_SIZE)
        return index;
    return sigTable[index].deliveredAs;
}

int sigLocalToIndex_(int local)
{
    if (local < 0)
        return local;
    for (int i = 0; i < SIGNAME_TABLE_SIZE; i++) {
        if (sigTable[i].recognised == local)
            return i;
    }
    return local < SIGNAME_TABLE_SIZE ? 0 : local;
}

int sigNameToLocal_(const char *text)
{
    if (text == nullptr || *text == '\0')
        return -1;
    if (isIntString_(text)) {
        int value = atoi(text);
        return value < maxNumericSignal ? value : -1;
    }
    const char *bare = strncmp(text, "SIG", 3) == 0 ? text + 3 : nullptr;
    for (const SigRow &row : sigTable) {
        if (strcmp(text, row.name) == 0 || (bare != nullptr && strcmp(bare, row.name) == 0))
            return row.deliveredAs;
    }
    return -1;
}

char *sigIndexToName_(int index)
{
    static char name[16];
    const char *text = index < 0 || index >= SIGNAME_TABLE_SIZE ? "UNKNOWN" : sigTable[index].name;
    strncpyTerminated_(name, text, sizeof name);
    return name;
}

char *sigSupportedList_(void)
{
    static char list[256];
    size_t used = 0;
    for (const char *name : supportedSignals) {
        size_t len = strlen(name);
        memcpy(list + used, name, len);
        list[used + len] = ' ';
        used += len + 1;
    }
    list[used] = '\0';
    return list;
}

SigHandlerStub sigSetHandlerStub_(int, SigHandlerStub handler)
{
    return handler;
}

int sigMaskStub_(int, void *)
{
    return 0;
}

} // extern "C"
