// The base library's error number qzerrno and the texts that qz_sysmsg and qz_perror give it.
#include "base/runtime/errors.h"

#include <cerrno>
#include <cstdio>

#include "base/port/port.h"

extern "C" {

// Keeps the library's current error number and turns it into text. A failing function reports
// through qzFailSys_, which records the number together with the system error behind it; qz_sysmsg
// later looks the number up in the table and, for failures of system calls, appends the system's
// own text. The record is kept per thread and is trusted only while qzerrno still holds the same
// number; otherwise the system's last error is used. qzFailFrom_ renames a failure without losing
// its cause, and qz_perror prints the result. The flag below replaces one text when it is 1.
int limMasterDown_ = 0;
int qzerrno = 0;
}

namespace
{

// Texts by number; the gaps (65, 107, 112) have no row.
const char *const qzErrMsgTable[] = {
    "Error 0",
    "XDR operation error",
    "Failed in sending/receiving a message",
    "Bad arguments",
    "Cannot locate master LIM now, try later",
    "LIM is down; try later",
    "LIM protocol error",
    "A socket operation has failed",
    "Failed in an accept system call",
    "Bad QZM task configuration file format",
    "Not enough host(s) currently eligible",
    "No host is eligible",
    "Communication time out",
    "Raru has not been started",
    "Operation permission denied by LIM",
    "Operation ignored by LIM",
    "Host name not recognizable by LIM",
    "Host already locked",
    "Host was not locked",
    "Unknown host model",
    "A signal related system call failed",
    "Bad resource requirement syntax",
    "No remote child",
    "Memory allocation failed",
    "Unable to open file qzm.conf",
    "Bad configuration environment, something missing in qzm.conf?",
    "Lim is not a registered service",
    "Res is not a registered service",
    "RES is serving too many connections",
    "Bad user ID",
    "Root user rejected",
    "User permission denied",
    "Bad operation code",
    "Protocol error with RES",
    "RES callback fails; see RES error log for more details",
    "RES malloc fails",
    "Fatal error in RES; check RES error log for more details",
    "RES cannot alloc pty",
    "RES cannot allocate socketpair as stdin/stdout/stderr for task",
    "RES fork fails",
    "Running out of privileged socks",
    "getwd failed",
    "Connection is lost",
    "No such remote child",
    "Permission denied",
    "Ptymode inconsistency on qz_rtask",
    "Bad host name",
    "RARU protocol error",
    "A wait system call failed",
    "Bad parameters for setstdin",
    "Insufficient list length for returned rpids",
    "Invalid cluster name",
    "Incompatible versions of tty params",
    "Failed in a execv() system call",
    "No such directory",
    "Directory may not be accessible",
    "Invalid service Id",
    "Request from a non-QZM host rejected",
    "Unknown resource name",
    "Unknown resource value",
    "Task already exists",
    "Task does not exist",
    "Task table is full",
    "A resource limit system call failed",
    "Bad index name list",
    nullptr,
    "LIM malloc failed",
    "NIO not initialized",
    "Bad syntax in qzm.conf",
    "File operation failed",
    "A connect sys call failed",
    "A select system call failed",
    "End of file",
    "Bad qzm accounting record format",
    "Bad time specification",
    "Unable to fork child",
    "Failed to setup pipe",
    "Unable to access dari/eexec file",
    "Failed to execute DCE task",
    "External authentication failed",
    "Cannot open file",
    "Out of communication channels",
    "Bad communication channel",
    "Internal library error",
    "Protocol error with server",
    "A thread system call failed",
    "A system call failed",
    "Failed to logon user",
    "Failed to get rusage",
    "No shared resources",
    "Bad resource name",
    "Failed to contact RES parent",
    "Failed to get user password. Use the qzpasswd command to register user password",
    "Unable to open qzm.sudoers",
    "qzm.sudoers must only be readable by root",
    "i18n setlocale failed",
    "i18n catopen failed",
    "i18n malloc failed",
    "Cannot allocate memory",
    "A registry system call failed",
    "Close a NULL-FILE pointer",
    "Slave LIM configuration is not ready yet",
    "Master LIM is down; try later",
    "Requested label is not valid",
    "Requested label is above your allowed range",
    "Request label rejected by /etc/rhost.conf",
    "Request label doesn't dominate current label",
    nullptr,
    "The network location cannot be reached. For information about network troubleshooting, "
    "see Windows Help",
    "Failed to get configuration information from hosts specified by the QZM_SERVER_HOSTS "
    "parameter in qzm.conf",
    "Failed to initialize terminal service session.",
    "Dynamic addHost denied.",
    nullptr,
    "Unable to open file avu.conf",
    "There is either a configuration error in avu.conf or some mandatory parameters are missing "
    "in avu.conf or in one or more environment variables.",
    "Bad syntax in avu.conf",
    "Failed to get configuration information from hosts specified by the AVU_MASTER_LIST "
    "parameter in avu.conf",
    "Failed to lookup hostname from Name server",
    "User password incorrect.",
    "User name is not in password database.",
    "The host is not a Windows host.",
    "The host is not a master candidate host.",
    "Bad string syntax.",
    "Permission denied. This command must be issued from a master, master candidate or local "
    "host.",
    "AVU_DISABLE_UNRESOLVABLE_HOST is configured, master will ingore unresolvable host.",
    "Resource is not consumable.",
    "Host is in exiting loop for rejected by clusters.",
    "Fail to persist live reconfig in master LIM.",
    "Live reconfig operation is failed in LIM.",
    "The host type can not be recognized. Please check QZM_WINDOWS_HOST_TYPES, and assure the "
    "host types defined by QZM_WINDOWS_HOST_TYPES also be defined in qzm.shared.",
};
constexpr int kTableSize = static_cast<int>(sizeof qzErrMsgTable / sizeof qzErrMsgTable[0]);
// The error number is the row index, so a row put in the middle shifts every later text, and an
// unused number needs its nullptr. The check catches a row added, a row lost or a missing comma
// that joins two texts, but not two rows exchanged.
static_assert(kTableSize == 130, "error texts run from 0 to 129");

// Numbers whose failure came from a system call: the system's text follows.
bool withSystemText(int n)
{
    // A number not listed here still gets its table text but never the system error: 5 gives its
    // plain text whatever the last error was. A new row for a failed system call needs its number
    // here as well.
    switch (n) {
    case 2:
    case 7:
    case 8:
    case 20:
    case 48:
    case 53:
    case 63:
    case 69:
    case 70:
    case 71:
    case 76:
    case 77:
    case 86:
    case 99:
        return true;
    default:
        return false;
    }
}

struct SocketText {
    unsigned code;
    const char *text;
};

// Searched from the top by exact code, so the gaps in the numbering do no harm; a code without a
// row, such as 10047, is printed as a number instead.
const SocketText socketTexts[] = {
    {10035, "Operation would block"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on non-socket"},
    {10039, "Destination address required"},
    {10040, "Message too long"},
    {10041, "Protocol wrong type for socket"},
    {10042, "Protocol not available"},
    {10043, "Protocol not supported"},
    {10044, "Socket type not supported"},
    {10045, "Operation not supported"},
    {10046, "Protocol family not supported"},
    {10048, "Address already in use"},
    {10049, "Can't assign requested address"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10052, "Network dropped connection on reset"},
    {10053, "Software caused connection abort"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Can't send after socket shutdown"},
    {10059, "Too many references: can't splice"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10062, "Too many levels of symbolic links"},
    {10063, "File name too long"},
    {10064, "Host is down"},
    {10065, "No route to host"},
    {10066, "Directory not empty"},
    {10067, "WSAEPROCLIM"},
    {10068, "WSAEUSERS"},
    {10069, "Disc quota exceeded"},
    {10070, "Stale NFS file handle"},
    {10071, "Too many levels of remote in path"},
    {10091, "Winsock not ready"},
    {10092, "Winsock version not supported"},
    {10093, "Winsock DLL not initialized"},
};

// One buffer each for the whole process: a text returned from here holds until the next call that
// writes the same buffer, so callers must copy what they want to keep.
char sysmsgBuf[256];
char sysErrBuf[128];

// The last failure qzFailSys_ reported in this thread, with its system error. It stands for the
// current failure while qzerrno still has its number; a failure set without reporting its error
// quotes the last error instead.
struct KeptFailure {
    // No failure has been kept yet. Starting at 0 would match the initial qzerrno of 0 and make
    // the empty record look like the current failure.
    int n = -1;
    unsigned sysErr = 0;
};
// Per thread, so that a failure reported elsewhere cannot replace the system error belonging to
// this thread's own.
thread_local KeptFailure kept;

// The system error of the current failure, 0 for none.
unsigned currentSysErr(unsigned lastError)
{
    // After qzFailSys_(7, 10061) the answer stays 10061 while qzerrno is 7, even if later calls
    // changed the last error. Once qzerrno is set to 8 directly, the kept record no longer applies
    // and lastError is returned. A kept 0 is returned as 0 and does not fall back.
    return kept.n == qzerrno ? kept.sysErr : lastError;
}

} // namespace

extern "C" {

const char *qzSysErrText_(unsigned code)
{
    // Codes from 10000 up are answered here and never reach the system's message lookup. A known
    // one returns the constant text of its row, an unknown one the shared buffer, so the caller
    // must not write to or free either.
    if (code >= 10000) {
        for (const SocketText &s : socketTexts)
            if (s.code == code)
                return s.text;
        snprintf(sysErrBuf, sizeof sysErrBuf, "winsock error %d", static_cast<int>(code));
        return sysErrBuf;
    }
    // Code 0 is no error: the system's "success" message would read as one.
    char message[sizeof sysErrBuf];
    // The message goes to a buffer of its own because it is then formatted into sysErrBuf, and
    // snprintf must not read from the buffer it writes. Without a message the bare number is
    // printed.
    const char *text = code != 0 ? portSystemMessage_(code, message, sizeof message) : nullptr;
    if (text != nullptr)
        snprintf(sysErrBuf, sizeof sysErrBuf, "error %d: %s", static_cast<int>(code), text);
    else
        snprintf(sysErrBuf, sizeof sysErrBuf, "error %d", static_cast<int>(code));
    return sysErrBuf;
}

char *qz_sysmsg(void)
{
    // Read before anything else, since the formatting and lookups below may change the system's
    // last error.
    unsigned lastError = portGetLastError_();
    int n = qzerrno;
    // The failure's own error when it was kept with it; later calls may have changed the last.
    // None (0) is no error to quote.
    unsigned sysErr = currentSysErr(lastError);
    // The range is tested before the table is indexed, and the gaps are caught last. Number 65
    // thus gives "Error 65", and so does the same pattern for any negative number or one from 130
    // up.
    if (n < 0 || n >= kTableSize || qzErrMsgTable[n] == nullptr) {
        snprintf(sysmsgBuf, sizeof sysmsgBuf, "Error %d", n);
    } else if (n == QZE_LIM_DOWN && limMasterDown_ == 1) {
        // With the master known to be down, the general text would mislead, so the one for the
        // master is given under the same qzerrno.
        snprintf(sysmsgBuf, sizeof sysmsgBuf, "%s", qzErrMsgTable[QZE_MASTER_LIM_DOWN]);
    } else if (withSystemText(n) && sysErr != 0) {
        // Number 7 with system error 10061 gives "A socket operation has failed: Connection
        // refused". A text longer than 255 characters is cut.
        snprintf(sysmsgBuf, sizeof sysmsgBuf, "%s: %s", qzErrMsgTable[n], qzSysErrText_(sysErr));
    } else {
        // A copy, so that no caller can write into the table.
        snprintf(sysmsgBuf, sizeof sysmsgBuf, "%s", qzErrMsgTable[n]);
    }
    // Puts back what was read on entry, so asking for the text does not disturb a caller that
    // examines the last error afterwards.
    portSetLastError_(lastError);
    return sysmsgBuf;
}

int qzFailSys_(int n, int sysErr)
{
    // Number and system error are stored together, which is what lets currentSysErr recognise the
    // pair later. The last error and errno are set too, for callers that look there instead of
    // calling qz_sysmsg.
    kept.n = n;
    kept.sysErr = static_cast<unsigned>(sysErr);
    portSetLastError_(static_cast<unsigned>(sysErr));
    errno = sysErr;
    qzerrno = n;
    // Constant, so that a failing function can report and return in a single statement.
    return -1;
}

int qzFailFrom_(int n)
{
    // The argument is worked out while qzerrno still has the old number, so the old failure's
    // system error is found before qzFailSys_ overwrites it. If 7 was kept with 10061,
    // qzFailFrom_(2) stores 2 with 10061, and the text becomes "Failed in sending/receiving a
    // message: Connection refused".
    return qzFailSys_(n, static_cast<int>(currentSysErr(portGetLastError_())));
}

void qz_perror(const char *prefix)
{
    // Taken before any output, because writing to stderr could itself change the last error that
    // the text may quote.
    const char *text = qz_sysmsg();
    if (prefix != nullptr)
        fprintf(stderr, "%s: %s\n", prefix, text);
    else
        fprintf(stderr, "%s\n", text);
}
}
