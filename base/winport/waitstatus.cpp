// Wait statuses of processes that ended: exception codes read as deaths by signal, any other
// exit code as a normal exit with that code.
#include "base/winport/winport.h"

namespace
{

// The port layer's own signal numbers.
constexpr int kSigFpe = 3;
constexpr int kSigIll = 5;
constexpr int kSigInt = 6;
constexpr int kSigKill = 7;
constexpr int kSigSegv = 10;
constexpr int kSigTerm = 11;

// The code with which the library ends the processes of a job.
constexpr DWORD kJobKillCode = 0x01000007;

struct ExceptionSignal {
    DWORD first;
    DWORD last;
    int sig;
};

const ExceptionSignal exceptionSignals[] = {
    {kJobKillCode, kJobKillCode, kSigKill},
    {0x80000001, 0x80000004, kSigTerm}, // guard page, misalignment, breakpoint, single step
    {0xC0000006, 0xC0000006, kSigTerm}, // in-page error
    {0xC0000025, 0xC0000026, kSigTerm}, // non-continuable exception, invalid disposition
    {0xC000008C, 0xC000008C, kSigTerm}, // array bounds exceeded
    {0xC0000005, 0xC0000005, kSigSegv}, // access violation
    {0xC0000094, 0xC0000095, kSigSegv}, // integer divide by zero, integer overflow
    {0xC00000FD, 0xC00000FD, kSigSegv}, // stack overflow
    {0xC00002C9, 0xC00002C9, kSigSegv}, // register NaT consumption
    {0xC000001D, 0xC000001D, kSigIll},  // illegal instruction
    {0xC0000096, 0xC0000096, kSigIll},  // privileged instruction
    {0xC000008D, 0xC0000093, kSigFpe},  // floating-point faults
    {0xC00002B4, 0xC00002B5, kSigFpe},  // multiple floating-point faults and traps
    {0xC000013A, 0xC000013A, kSigInt},  // console control-C exit
};

} // namespace

extern "C" {

int exceptionToWaitStatus(DWORD exitCode)
{
    for (const ExceptionSignal &row : exceptionSignals)
        if (exitCode >= row.first && exitCode <= row.last)
            return row.sig;
    return static_cast<int>(exitCode << 8);
}

} // extern "C"
