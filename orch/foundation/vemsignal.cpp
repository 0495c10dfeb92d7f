// The kernel daemon's signal table: the row index is the wire number.
#include "orch/foundation/vemsignal.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace
{

// Signals without a local equivalent share local number 11.
const sigTableEnt sigTable[VEM_NSIG_WIRE] = {
    {0, "", ""},
    {4, "SIGHUP", "HUP"},
    {6, "SIGINT", "INT"},
    {9, "SIGQUIT", "QUIT"},
    {5, "SIGILL", "ILL"},
    {11, "SIGTRAP", "TRAP"},
    {11, "SIGIOT", "IOT"},
    {11, "SIGEMT", "EMT"},
    {3, "SIGFPE", "FPE"},
    {7, "SIGKILL", "KILL"},
    {11, "SIGBUS", "BUS"},
    {10, "SIGSEGV", "SEGV"},
    {11, "SIGSYS", "SYS"},
    {8, "SIGPIPE", "PIPE"},
    {2, "SIGALRM", "ALRM"},
    {11, "SIGTERM", "TERM"},
    {16, "SIGSTOP", "STOP"},
    {17, "SIGTSTP", "TSTP"},
    {15, "SIGCONT", "CONT"},
    {14, "SIGCHLD", "CHLD"},
    {18, "SIGTTIN", "TTIN"},
    {19, "SIGTTOU", "TTOU"},
    {11, "SIGIO", "IO"},
    {11, "SIGXCPU", "XCPU"},
    {11, "SIGXFSZ", "XFSZ"},
    {11, "SIGVTALRM", "VTALRM"},
    {11, "SIGPROF", "PROF"},
    {11, "SIGWINCH", "WINCH"},
    {11, "SIGPWR", "PWR"},
    {11, "SIGLOST", "LOST"},
    {11, "SIGURG", "URG"},
    {12, "SIGUSR1", "USR1"},
    {13, "SIGUSR2", "USR2"},
};

// True for an empty string too, so sigNameToNum rejects that first. A sign is not a digit, so "-1"
// is looked up as a name.
bool allDigits(const char *text)
{
    for (const char *p = text; *p != '\0'; p++) {
        if (*p < '0' || *p > '9')
            return false;
    }
    return true;
}

} // namespace

extern "C" {

// The first matching row wins: 6 gives 2, and the shared 11 gives 5. Numbers below 33 that no row
// holds give 0, as 1 does; negative and larger ones pass through unchanged.
int sigToWireNum(int local)
{
    if (local < 0)
        return local;
    for (int wire = 0; wire < VEM_NSIG_WIRE; wire++) {
        if (sigTable[wire].localSignal == local)
            return wire;
    }
    return local < VEM_NSIG_WIRE ? 0 : local;
}

// Numbers outside the table pass through: 2 gives 6, but 40 stays 40.
int wireToSigNum(int wire)
{
    return wire >= 0 && wire < VEM_NSIG_WIRE ? sigTable[wire].localSignal : wire;
}

int sigNameToNum(const char *text)
{
    if (text == nullptr || *text == '\0')
        return -1;
    // A number is taken as local already and not looked up: "9" gives 9, while "KILL" gives 7.
    if (allDigits(text)) {
        // strtol sets errno on overflow but does not clear it on success. The INT_MAX test matters
        // where long is wider than int.
        errno = 0;
        long v = strtol(text, nullptr, 10);
        return errno == ERANGE || v > INT_MAX ? -1 : static_cast<int>(v);
    }
    for (const sigTableEnt &row : sigTable) {
        // The match is case-sensitive, and the empty names of row 0 cannot match here.
        if (strcmp(row.shortName, text) == 0 || strcmp(row.name, text) == 0)
            return row.localSignal;
    }
    return -1;
}

// Number 0 gives an empty string, not "UNKNOWN".
const char *wireSigName(int wire)
{
    return wire >= 0 && wire < VEM_NSIG_WIRE ? sigTable[wire].name : "UNKNOWN";
}
}
