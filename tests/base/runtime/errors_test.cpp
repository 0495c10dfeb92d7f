// Error texts: every row of the table, the composed forms, socket texts and qz_perror.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/runtime/errors.h"
#include "base/runtime/avuswitch.h"
#include "base/runtime/errors.h"
#include "base/port/port.h"

namespace
{

// Pins the wording of error messages by comparing tables of expected texts with what qz_sysmsg,
// qzSysErrText_ and qz_perror produce. qz_sysmsg takes no argument but reads shared state: qzerrno
// selects the text, limMasterDown_ alters one of them, and the part after the colon comes from the
// last error or from the one kept by qzFailSys_ and qzFailFrom_. Tests therefore set that state
// before reading a text and must not leave it behind for the next test. Row pairs a number with
// its text, for error numbers and socket codes alike.
struct Row {
    int number;
    const char *text;
};

// Every number and its text; the numbers marked in systemCall get the system's text after it.
const Row rows[] = {
    {0, "Error 0"},
    {1, "XDR operation error"},
    {2, "Failed in sending/receiving a message"},
    {3, "Bad arguments"},
    {4, "Cannot locate master LIM now, try later"},
    {5, "LIM is down; try later"},
    {6, "LIM protocol error"},
    {7, "A socket operation has failed"},
    {8, "Failed in an accept system call"},
    {9, "Bad QZM task configuration file format"},
    {10, "Not enough host(s) currently eligible"},
    {11, "No host is eligible"},
    {12, "Communication time out"},
    {13, "Raru has not been started"},
    {14, "Operation permission denied by LIM"},
    {15, "Operation ignored by LIM"},
    {16, "Host name not recognizable by LIM"},
    {17, "Host already locked"},
    {18, "Host was not locked"},
    {19, "Unknown host model"},
    {20, "A signal related system call failed"},
    {21, "Bad resource requirement syntax"},
    {22, "No remote child"},
    {23, "Memory allocation failed"},
    {24, "Unable to open file qzm.conf"},
    {25, "Bad configuration environment, something missing in qzm.conf?"},
    {26, "Lim is not a registered service"},
    {27, "Res is not a registered service"},
    {28, "RES is serving too many connections"},
    {29, "Bad user ID"},
    {30, "Root user rejected"},
    {31, "User permission denied"},
    {32, "Bad operation code"},
    {33, "Protocol error with RES"},
    {34, "RES callback fails; see RES error log for more details"},
    {35, "RES malloc fails"},
    {36, "Fatal error in RES; check RES error log for more details"},
    {37, "RES cannot alloc pty"},
    {38, "RES cannot allocate socketpair as stdin/stdout/stderr for task"},
    {39, "RES fork fails"},
    {40, "Running out of privileged socks"},
    {41, "getwd failed"},
    {42, "Connection is lost"},
    {43, "No such remote child"},
    {44, "Permission denied"},
    {45, "Ptymode inconsistency on qz_rtask"},
    {46, "Bad host name"},
    {47, "RARU protocol error"},
    {48, "A wait system call failed"},
    {49, "Bad parameters for setstdin"},
    {50, "Insufficient list length for returned rpids"},
    {51, "Invalid cluster name"},
    {52, "Incompatible versions of tty params"},
    {53, "Failed in a execv() system call"},
    {54, "No such directory"},
    {55, "Directory may not be accessible"},
    {56, "Invalid service Id"},
    {57, "Request from a non-QZM host rejected"},
    {58, "Unknown resource name"},
    {59, "Unknown resource value"},
    {60, "Task already exists"},
    {61, "Task does not exist"},
    {62, "Task table is full"},
    {63, "A resource limit system call failed"},
    {64, "Bad index name list"},
    {66, "LIM malloc failed"},
    {67, "NIO not initialized"},
    {68, "Bad syntax in qzm.conf"},
    {69, "File operation failed"},
    {70, "A connect sys call failed"},
    {71, "A select system call failed"},
    {72, "End of file"},
    {73, "Bad qzm accounting record format"},
    {74, "Bad time specification"},
    {75, "Unable to fork child"},
    {76, "Failed to setup pipe"},
    {77, "Unable to access dari/eexec file"},
    {78, "Failed to execute DCE task"},
    {79, "External authentication failed"},
    {80, "Cannot open file"},
    {81, "Out of communication channels"},
    {82, "Bad communication channel"},
    {83, "Internal library error"},
    {84, "Protocol error with server"},
    {85, "A thread system call failed"},
    {86, "A system call failed"},
    {87, "Failed to logon user"},
    {88, "Failed to get rusage"},
    {89, "No shared resources"},
    {90, "Bad resource name"},
    {91, "Failed to contact RES parent"},
    {92, "Failed to get user password. Use the qzpasswd command to register user password"},
    {93, "Unable to open qzm.sudoers"},
    {94, "qzm.sudoers must only be readable by root"},
    {95, "i18n setlocale failed"},
    {96, "i18n catopen failed"},
    {97, "i18n malloc failed"},
    {98, "Cannot allocate memory"},
    {99, "A registry system call failed"},
    {100, "Close a NULL-FILE pointer"},
    {101, "Slave LIM configuration is not ready yet"},
    {102, "Master LIM is down; try later"},
    {103, "Requested label is not valid"},
    {104, "Requested label is above your allowed range"},
    {105, "Request label rejected by /etc/rhost.conf"},
    {106, "Request label doesn't dominate current label"},
    {108, "The network location cannot be reached. For information about network "
          "troubleshooting, see Windows Help"},
    {109, "Failed to get configuration information from hosts specified by the QZM_SERVER_HOSTS "
          "parameter in qzm.conf"},
    {110, "Failed to initialize terminal service session."},
    {111, "Dynamic addHost denied."},
    {113, "Unable to open file avu.conf"},
    {114, "There is either a configuration error in avu.conf or some mandatory parameters are "
          "missing in avu.conf or in one or more environment variables."},
    {115, "Bad syntax in avu.conf"},
    {116, "Failed to get configuration information from hosts specified by the AVU_MASTER_LIST "
          "parameter in avu.conf"},
    {117, "Failed to lookup hostname from Name server"},
    {118, "User password incorrect."},
    {119, "User name is not in password database."},
    {120, "The host is not a Windows host."},
    {121, "The host is not a master candidate host."},
    {122, "Bad string syntax."},
    {123, "Permission denied. This command must be issued from a master, master candidate or "
          "local host."},
    {124, "AVU_DISABLE_UNRESOLVABLE_HOST is configured, master will ingore unresolvable host."},
    {125, "Resource is not consumable."},
    {126, "Host is in exiting loop for rejected by clusters."},
    {127, "Fail to persist live reconfig in master LIM."},
    {128, "Live reconfig operation is failed in LIM."},
    {129, "The host type can not be recognized. Please check QZM_WINDOWS_HOST_TYPES, and assure "
          "the host types defined by QZM_WINDOWS_HOST_TYPES also be defined in qzm.shared."},
};

// Tells whether the text of number n is followed by a system error text. This list is separate
// from the rows, so a number that gains or loses the suffix has to be changed here too, or the
// table test builds the wrong expectation. For example 7 is listed and 3 is not, so only 7 expects
// ": Connection refused".
bool systemCall(int n)
{
    for (int s : {2, 7, 8, 20, 48, 53, 63, 69, 70, 71, 76, 77, 86, 99})
        if (s == n)
            return true;
    return false;
}

// Returns the message for one number under a chosen last error. The result is copied into a
// string, so it no longer depends on the memory qz_sysmsg returned, and qzerrno is then set back
// to 0.
std::string sysmsgOf(int number, unsigned lastError)
{
    // qzerrno is assigned directly instead of through qzFailSys_, so no system error is kept with
    // it and the last error is the one to be quoted.
    qzerrno = number;
    // Set immediately before the message is read, so that no other call can replace it in between.
    portSetLastError_(lastError);
    std::string text = qz_sysmsg();
    qzerrno = 0;
    return text;
}

// Restores the shared variables after each test, even after a failed assertion. It does not drop a
// failure kept by qzFailSys_; tests that keep one clear it themselves with qzFailSys_(-1, 0).
class ErrorTexts : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        qzerrno = 0;
        limMasterDown_ = 0;
    }
};

TEST_F(ErrorTexts, EveryRowOfTheTable)
{
    for (const Row &r : rows) {
        std::string expected = r.text;
        // The same last error, 10061, is set for all rows, so the test also fails if a number
        // outside the list picks up a system text.
        if (systemCall(r.number))
            expected += ": Connection refused";
        EXPECT_EQ(sysmsgOf(r.number, 10061), expected) << "number " << r.number;
    }
}

TEST_F(ErrorTexts, NumbersWithoutRowGiveErrorNumber)
{
    // 65, 107 and 112 are gaps in the table and 130 is the first number past its end. The smallest
    // int is written as a subtraction because 2147483648 does not fit an int, and the list needs
    // elements of a single type.
    for (int n : {65, 107, 112, 130, 10005, 2147483647, -1, -3, -2147483647 - 1})
        EXPECT_EQ(sysmsgOf(n, 0), "Error " + std::to_string(n));
}

TEST_F(ErrorTexts, MasterDownChangesNumberFive)
{
    limMasterDown_ = 1;
    // With the flag at 1 only the "LIM is down" text changes; the next line shows that the "cannot
    // locate master" text stays the same.
    EXPECT_EQ(sysmsgOf(QZE_LIM_DOWN, 0), "Master LIM is down; try later");
    EXPECT_EQ(sysmsgOf(QZE_MASTR_UNKNW, 0), "Cannot locate master LIM now, try later");
    limMasterDown_ = 2; // only 1 means down
    EXPECT_EQ(sysmsgOf(QZE_LIM_DOWN, 0), "LIM is down; try later");
}

TEST_F(ErrorTexts, ComposedFormUsesLastErrorNotedOnEntry)
{
    EXPECT_EQ(sysmsgOf(QZE_SOCK_SYS, 10054),
              "A socket operation has failed: Connection reset by peer");
    // 10047 has no text of its own, so the generic form with the number is quoted after the colon.
    EXPECT_EQ(sysmsgOf(QZE_FILE_SYS, 10047), "File operation failed: winsock error 10047");
    std::string withSystem = sysmsgOf(QZE_MISC_SYS, 2);
    // The text for code 2 comes from the system, so the expectation is built with qzSysErrText_
    // instead of a fixed string.
    EXPECT_EQ(withSystem, std::string("A system call failed: ") + qzSysErrText_(2));
    // Reading the text leaves the caller's last error alone.
    portSetLastError_(10060);
    qzerrno = QZE_SOCK_SYS;
    // The returned text is ignored; the call is made only to see whether it disturbs the last
    // error.
    qz_sysmsg();
    EXPECT_EQ(portGetLastError_(), 10060u);
}

// A failure kept without a system error (a refusal whose own line said why) quotes none, not the
// error an earlier call left; another number quotes the last error as before.
TEST_F(ErrorTexts, AFailureKeptWithoutSystemErrorQuotesNone)
{
    // This number normally quotes a system error. The 0 kept with it suppresses that, although the
    // last error is set to 10061 on the next line.
    qzFailSys_(QZE_ESUB, 0);
    portSetLastError_(10061);
    EXPECT_STREQ(qz_sysmsg(), "Unable to access dari/eexec file");
    // A direct assignment reports a different number from the one kept, so the kept 0 does not
    // apply and the last error 10061 is quoted.
    qzerrno = QZE_PIPE;
    EXPECT_STREQ(qz_sysmsg(), "Failed to setup pipe: Connection refused");
    qzFailSys_(-1, 0); // no number: the tests after see no failure kept
}

// The system error kept goes with the latest failure reported, whatever its number: a failure
// that follows from another keeps the error that one met (none where it met none), a later one
// under the same number quotes its own, and "no error" is never quoted as an error.
TEST_F(ErrorTexts, TheKeptSystemErrorFollowsTheLatestFailure)
{
    const std::string refused = std::string("Connection refused");
    const std::string notThere = qzSysErrText_(2);
    // The steps form one sequence and cannot be reordered or run alone, since a qzFailFrom_ step
    // takes over the error kept by the step before it. For instance, QZE_BAD_ARGS keeps 10061
    // without showing it, and the following QZE_FILE_SYS then quotes "Connection refused".
    const struct {
        const char *what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*fail)();
        const char *text;
        std::string quoted; // "" for none
    } steps[] = {
        {"a refusal", [] { qzFailSys_(QZE_ESUB, 0); }, "Unable to access dari/eexec file", ""},
        {"its caller's failure", [] { qzFailFrom_(QZE_PIPE); }, "Failed to setup pipe", ""},
        {"a later failure under the refusal's number", [] { qzFailSys_(QZE_ESUB, 2); },
         "Unable to access dari/eexec file", notThere},
        {"its caller's failure", [] { qzFailFrom_(QZE_PIPE); }, "Failed to setup pipe", notThere},
        {"a failure of a number without system text", [] { qzFailSys_(QZE_BAD_ARGS, 10061); },
         "Bad arguments", ""},
        {"a failure that follows from it", [] { qzFailFrom_(QZE_FILE_SYS); },
         "File operation failed", refused},
        {"a failure of no error number", [] { qzFailSys_(QZE_NO_ERR, 0); }, "Error 0", ""},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        // This value and the 10054 set after the failure are decoys, and neither may be quoted.
        // "Connection timed out" in a result would mean the failure call picked up the last error,
        // and "Connection reset by peer" that qz_sysmsg did.
        portSetLastError_(10060);
        s.fail();
        portSetLastError_(10054); // what a later call leaves
        // When nothing is to be quoted, the colon must be absent as well.
        const std::string expected =
            s.quoted.empty() ? std::string(s.text) : std::string(s.text) + ": " + s.quoted;
        EXPECT_EQ(qz_sysmsg(), expected);
    }
    // A failure set without its error quotes the last error, but never "no error".
    qzerrno = QZE_PIPE;
    // With a last error of 0 the message ends after its own text, without ": error 0".
    portSetLastError_(0);
    EXPECT_STREQ(qz_sysmsg(), "Failed to setup pipe");
    // Drops the kept failure, which TearDown leaves alone, so that later tests start without one.
    qzFailSys_(-1, 0);
}

TEST_F(ErrorTexts, SocketTextsKeepWindowsNumbering)
{
    // The numbers are fixed Winsock codes, so the texts must not depend on the platform's own
    // errno values. 10047 has no row here and is expected to take the generic form below.
    const Row socketRows[] = {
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
    for (const Row &r : socketRows)
        EXPECT_STREQ(qzSysErrText_(static_cast<unsigned>(r.number)), r.text) << r.number;
    // These codes sit around the edges of the table: 10034 just before the first row, 10047 in the
    // gap, 10072 and 10090 inside the jump from 10071 to 10091, and 10094 just after the last.
    for (unsigned code : {10000u, 10034u, 10047u, 10072u, 10090u, 10094u, 11001u})
        EXPECT_EQ(qzSysErrText_(code), "winsock error " + std::to_string(code));
}

TEST_F(ErrorTexts, SystemCodesBelowTenThousand)
{
    char message[128];
    const char *system = portSystemMessage_(2, message, sizeof message);
    // Stops the test on a null message, since appending a null pointer to a string in the next
    // check would be undefined behaviour.
    ASSERT_NE(system, nullptr);
    // Codes below 10000 take the system's own message behind an "error N: " prefix, so the
    // expectation is assembled from the same source.
    EXPECT_EQ(qzSysErrText_(2), std::string("error 2: ") + system);
    // No error has no message to quote.
    EXPECT_STREQ(qzSysErrText_(0), "error 0");
    // The system's wording varies, so only the length is checked: at most 127 characters, which
    // fit 128 bytes with the terminator.
    for (unsigned code : {1u, 5u, 87u, 9999u})
        EXPECT_LE(strlen(qzSysErrText_(code)), 127u);
}

TEST_F(ErrorTexts, PerrorWithAndWithoutPrefix)
{
    qzerrno = QZE_NO_MEM;
    // Capturing has to begin before the first call and ends when the text is fetched, so both
    // messages are compared as one string.
    testing::internal::CaptureStderr();
    qz_perror("qzload");
    // A null prefix drops the colon too. The repeated text also shows that the first call left
    // qzerrno unchanged.
    qz_perror(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "qzload: Memory allocation failed\nMemory allocation failed\n");
}

} // namespace
