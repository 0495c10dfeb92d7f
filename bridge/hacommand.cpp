// Running avush for the execution users' passwords: bounded, read while it runs, masked.
#include "bridge/hacommand.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/ext/extprog.h"
#include "base/port/port.h"
#include "base/port/port_wait.h"
#include "bridge/hatext.h"
#include "orch/client/vemclient.h"
#include "base/runtime/pathjoin.h"

namespace
{

// Registers an execution user's password by running the command shell twice, first for the
// administrator's logon, then for the password itself. ha_set_passwords finds the shell through
// avu.conf and hands each command to run_command, which holds the checked program file, starts it
// on pipes and watches output and exit until a deadline. Exit code and printed phrases both decide
// the result, so a run that ends with 0 can still count as failed. The printed text passes through
// haMaskSecrets before it is logged. The second command is sent only after the logon succeeded.
constexpr int kDefaultTimeoutMs = 30000;
constexpr size_t kOutputMax = 1023;
std::atomic<int> timeoutMs{kDefaultTimeoutMs};

constexpr char kMask[] = "********";
constexpr char kNotTrusted[] =
    "is not given by its full path, or others than the administrators may change it";

// The command line as the debug line shows it: the argument after "-x" carries a password and
// is masked whole; nothing else is touched.
std::string maskedLine(const std::string &program, const std::vector<std::string> &args)
{
    std::string line = program;
    // The test i > 0 guards args[i - 1] at the first argument. The arguments "-u", "bob", "-x",
    // "pw" show as "-u bob -x ********".
    for (size_t i = 0; i < args.size(); i++)
        line += " " + (i > 0 && args[i - 1] == "-x" ? std::string(kMask) : args[i]);
    return line;
}

} // namespace

std::string haMaskSecrets(const std::string &text, const std::vector<std::string> &secrets,
                          size_t bound)
{
    // Every place a secret covers, whole or (at the cut) begun, then overlapping and touching
    // places joined: masking one secret after another would leave the rest of an overlapping
    // one shown.
    std::vector<std::pair<size_t, size_t>> spans;
    const bool cut = text.size() >= bound;
    for (const std::string &s : secrets) {
        // An empty secret would match at every position, and s.size() - 1 below would wrap round
        // to a huge number.
        if (s.empty())
            continue;
        // Stepping on by one character, not by the secret's length, also finds places that overlap
        // each other: "aa" in "aaa" gives the spans 0 to 2 and 1 to 3.
        for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 1))
            spans.emplace_back(at, at + s.size());
        // Looks for the longest unfinished beginning of the secret at the end of a cut text. For
        // the secret "secret" and a text ending in "-sec", k falls from 5 to 3 and the last three
        // characters become a span.
        for (size_t k = std::min(s.size() - 1, text.size()); cut && k > 0; --k)
            if (text.compare(text.size() - k, k, s, 0, k) == 0) {
                spans.emplace_back(text.size() - k, text.size());
                break;
            }
    }
    std::sort(spans.begin(), spans.end());
    std::string out;
    size_t shown = 0;
    // The spans are sorted by their start, so one forward pass joins them: 0 to 4, 2 to 6 and 6 to
    // 8 become 0 to 8 and print a single mask. shown is the end of the last masked span, where
    // plain text goes on.
    for (size_t i = 0; i < spans.size();) {
        size_t end = spans[i].second;
        size_t j = i + 1;
        for (; j < spans.size() && spans[j].first <= end; ++j)
            end = std::max(end, spans[j].second);
        out.append(text, shown, spans[i].first - shown);
        out += kMask;
        shown = end;
        i = j;
    }
    out.append(text, shown, std::string::npos);
    return out;
}

namespace
{

void appendBounded(std::string *output, const char *data, int n)
{
    // Bytes past the limit are dropped here while drainReady goes on reading, so a talkative child
    // still finds room in the pipe.
    if (output->size() < kOutputMax)
        output->append(data, std::min(static_cast<size_t>(n), kOutputMax - output->size()));
}

// Reads what is there now without waiting; false at the end of the data or on an error.
bool drainReady(procHandle_t from, std::string *output)
{
    char buf[4096];
    // A wait of 0 ms only asks. It answers 1 at the end of the data too, and the read that then
    // returns 0 tells that end from real data.
    while (haPipeWait_(from, 0) == 1) {
        const int n = extprogRead_(from, buf, sizeof buf - 1);
        if (n <= 0)
            return false;
        appendBounded(output, buf, n);
    }
    return true;
}

int exitCode(int status)
{
    // Takes the second byte of the wait status: 0x0300 gives 3. The result lies between 0 and 255
    // and so cannot be mistaken for run_command's -1.
    return (status >> 8) & 0xFF;
}

} // namespace

void haSetCommandTimeout_(int ms)
{
    timeoutMs = ms > 0 ? ms : kDefaultTimeoutMs;
}

int run_command(const std::string &program, const std::vector<std::string> &args,
                std::string *output)
{
    // The shell is given passwords: only a file no one but the administrators can change runs,
    // and the file checked is the file started.
    procHandle_t held;
    if (extprogHoldTrusted_(program.c_str(), "run_command", &held) != 0) {
        printf("DEBUG: %s refused: %s", program.c_str(), kNotTrusted);
        fflush(stdout);
        return -1;
    }
    // Closes the checked file's handle on every return below, and not before, because si.image
    // refers to it when the child is started.
    struct Held {
        procHandle_t h;
        ~Held() { portHeldClose_(h); }
    } keep{held};
    printf("DEBUG: Creating Pipe");
    procHandle_t readEnd;
    procHandle_t writeEnd;
    procHandle_t inRead;
    procHandle_t inWrite;
    if (extprogPipe_(&readEnd, &writeEnd, 0) != 0) {
        printf("DEBUG: CreatePipe() Failed: %d", static_cast<int>(portGetLastError_()));
        fflush(stdout);
        return -1;
    }
    if (extprogPipe_(&inRead, &inWrite, 0) != 0) {
        printf("DEBUG: CreatePipe() Failed: %d", static_cast<int>(portGetLastError_()));
        fflush(stdout);
        extprogClose_(readEnd);
        extprogClose_(writeEnd);
        return -1;
    }
    // The shell reads nothing from us: its input ends at once.
    extprogClose_(inWrite);
    printf("DEBUG: running cmd: %s", maskedLine(program, args).c_str());
    printf("DEBUG: Creating Child Process");
    fflush(stdout);

    // argv only borrows the characters of program and args, which outlive procStart_; the null
    // entry ends the list.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // Two entries cover three descriptors: standard output and error share the write end and
    // arrive as one stream.
    int fds[2] = {PROC_FD_STDIN, PROC_FD_STDOUT | PROC_FD_STDERR};
    procHandle_t handles[2] = {inRead, writeEnd};
    procStartInfo si;
    memset(&si, 0, sizeof si);
    si.count = 2;
    si.fds = fds;
    si.handles = handles;
    si.priority = -1;
    si.imageSet = 1;
    si.image = held;
    procInfo info;
    memset(&info, 0, sizeof info);
    const int rc = procStart_(argv.data(), nullptr, PROC_NO_WINDOW, &si, &info);
    // The parent gives up its own copies of the child's ends. As long as it held writeEnd open
    // itself, the reader would never see the end of the data.
    extprogClose_(inRead);
    extprogClose_(writeEnd);
    if (rc != 0) {
        printf("DEBUG: CreateProcess() Failed: %d", rc);
        fflush(stdout);
        extprogClose_(readEnd);
        return -1;
    }

    // Read while it runs, so that a full pipe never stops it; look at its end in between.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs.load());
    bool open = true;
    int status = 0;
    bool ended = false;
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            break;
        // Waits 50 ms at most, or less near the deadline, so that the exit of a silent child is
        // noticed soon. Once the pipe has ended, the short sleep keeps the loop from spinning.
        if (open && haPipeWait_(readEnd, static_cast<int>(std::min<long long>(left, 50))) == 1)
            open = drainReady(readEnd, output);
        else if (!open)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ended = procWaitChld_(info.pid, &status, nullptr, PROC_OPT_NOWAIT) == info.pid;
    }
    if (ended) {
        printf("DEBUG: Reading command output");
        // What it wrote last; a child of its own that keeps the pipe open is not waited for.
        if (open)
            drainReady(readEnd, output);
    } else {
        // The blocking wait after the termination collects the child, so that it does not stay
        // behind as a zombie. Its status is not used, as a timed-out run returns -1.
        extprogTerminate_(&info);
        procWaitChld_(info.pid, &status, nullptr, 0);
    }
    extprogClose_(readEnd);
    if (!ended) {
        printf("DEBUG: set password timeout.");
        fflush(stdout);
        return -1;
    }
    fflush(stdout);
    return exitCode(status);
}

int ha_set_passwords(const char *confDir, const char *user, const char *userPassword,
                     const char *adminUser, const char *adminPassword, std::string *why)
{
    std::string conf;
    char *binDir = qzJoinPath_(confDir != nullptr ? confDir : "", "avu.conf", &conf)
                       ? getConfValue("AVU_BINDIR", conf.c_str())
                       : nullptr;
    // One branch serves a failed join, a missing value and an empty one, since free accepts null.
    if (binDir == nullptr || *binDir == '\0') {
        free(binDir);
        *why = "AVU_BINDIR is not set: avush cannot be found";
        return -1;
    }
    std::string shell;
    const bool named = qzJoinPath_(binDir, haShellName_(), &shell);
    free(binDir);
    if (!named) {
        *why = "avush refused: " + shell + " " + kNotTrusted;
        return -1;
    }
    procHandle_t held;
    // This check serves the message in why. The handle is closed again at once, and run_command
    // repeats the check and holds the file for each of the two runs.
    if (extprogHoldTrusted_(shell.c_str(), "ha_set_passwords", &held) != 0) {
        *why = "avush refused: " + shell + " " + kNotTrusted;
        return -1;
    }
    portHeldClose_(held);
    const std::vector<std::string> secrets = {adminPassword != nullptr ? adminPassword : "",
                                              userPassword != nullptr ? userPassword : ""};
    auto text = [](const char *s) { return std::string(s != nullptr ? s : ""); };

    std::string output;
    int rc = run_command(shell, {"user", "logon", "-u", text(adminUser), "-x", text(adminPassword)},
                         &output);
    printf("DEBUG: Exit code %d. Output from the command: %s", rc,
           haMaskSecrets(output, secrets, kOutputMax).c_str());
    fflush(stdout);
    // "Cannot logon" in the output is a failure even with exit code 0 and is then returned as -1;
    // a non-zero code is passed on unchanged.
    if (rc != 0 || output.find("Cannot logon") != std::string::npos) {
        *why = rc == -1  ? "avush did not run to its end"
               : rc != 0 ? "avush failed"
                         : "Cannot logon";
        return rc != 0 ? rc : -1;
    }
    // run_command appends to output, so the logon's text has to go first, or it would be searched
    // and logged again with the second command's.
    output.clear();
    rc = run_command(shell, {"avu", "execpasswd", "-u", text(user), "-x", text(userPassword)},
                     &output);
    printf("DEBUG: Exit code %d. Output from the command: %s", rc,
           haMaskSecrets(output, secrets, kOutputMax).c_str());
    fflush(stdout);
    if (rc == 0 && output.find("Cannot verify password") != std::string::npos) {
        *why = "Cannot verify password";
        return -1;
    }
    if (rc != 0)
        *why = rc == -1 ? "avush did not run to its end" : "avush failed";
    return rc;
}
