// Stand-in for raru: "raru <control socket> <mode>". Reads the caller's process id, answers
// with a two-byte call-back port, then serves control requests until told to stop or the
// connection ends. What it saw goes to the file RARU_STUB_LOG, one line per message;
// RARU_STUB_REFUSE makes it refuse the requests that can be refused.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <winsock2.h>
typedef SOCKET Sock;
#else
#include <sys/socket.h>
#include <unistd.h>
typedef int Sock;
#endif

namespace
{

Sock ctl;

void note(const std::string &text)
{
    // Without RARU_STUB_LOG nothing is recorded, and the requests are served just the same.
    const char *path = getenv("RARU_STUB_LOG");
    if (path == nullptr)
        return;
    // Opened and closed for each line, so what was noted is in the file even if the process is
    // killed later.
    FILE *f = fopen(path, "ab");
    if (f == nullptr)
        return;
    fprintf(f, "%s\n", text.c_str());
    fclose(f);
}

bool readAll(void *buf, int n)
{
    char *p = static_cast<char *>(buf);
    // A stream socket may hand over fewer bytes than asked for, so this loops until n are in; a
    // close and an error both give false.
    while (n > 0) {
        int k = static_cast<int>(recv(ctl, p, n, 0));
        if (k <= 0)
            return false;
        p += k;
        n -= k;
    }
    return true;
}

bool writeAll(const void *buf, int n)
{
    const char *p = static_cast<const char *>(buf);
    while (n > 0) {
        int k = static_cast<int>(send(ctl, p, n, 0));
        if (k <= 0)
            return false;
        p += k;
        n -= k;
    }
    return true;
}

bool reply(int32_t code, const std::vector<int32_t> &payload = {})
{
    // The second word counts the payload's bytes, not the header's: two ids go out as {5, 8, id,
    // id}, 16 bytes.
    std::vector<int32_t> m = {code, static_cast<int32_t>(payload.size() * 4)};
    m.insert(m.end(), payload.begin(), payload.end());
    return writeAll(m.data(), static_cast<int>(m.size() * 4));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
#if defined(_WIN32)
    WSADATA wsa;
    // Winsock must be started in this process before recv or send works, even on a socket it was
    // handed.
    WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
    ctl = static_cast<Sock>(strtoull(argv[1], nullptr, 10));
    bool refuse = getenv("RARU_STUB_REFUSE") != nullptr;
    int32_t pid;
    if (!readAll(&pid, 4))
        return 1;
    note("start mode " + std::string(argv[2]));
    unsigned char port[2] = {0x1f, 0x90};
    if (!writeAll(port, 2))
        return 1;
    // Gathers the ids of every op 4 request, refused ones too; op 5 sends back the whole list.
    std::vector<int32_t> stdinIds;
    for (;;) {
        int32_t head[2];
        // An end of the connection here is a normal finish (0); one inside a request's body gives
        // 1.
        if (!readAll(head, 8))
            return 0;
        std::string line = "op " + std::to_string(head[0]) + " " + std::to_string(head[1]);
        std::vector<int32_t> rest;
        // Only for these ops is the second word a body length; for others it is just logged, and
        // reading a body would swallow the next request.
        int32_t len = head[0] == 0 || head[0] == 8 || head[0] == 4 || head[0] == 5 ? head[1] : 0;
        // These two start with two fixed words that the length includes: an op 4 of length 16
        // leaves 8 bytes of tail, two ids.
        if (head[0] == 8 || head[0] == 4) {
            rest.resize(2);
            if (!readAll(rest.data(), 8))
                return 1;
            len -= 8;
        } else if (len > 0) {
            rest.resize(static_cast<size_t>(len / 4));
            if (!readAll(rest.data(), len))
                return 1;
            len = 0;
        }
        std::vector<char> tail(static_cast<size_t>(len > 0 ? len : 0));
        if (!tail.empty() && !readAll(tail.data(), len))
            return 1;
        for (int32_t v : rest)
            line += " " + std::to_string(v);
        if (head[0] == 8 && !tail.empty())
            line += " text " + std::string(tail.data());
        if (head[0] == 4)
            for (size_t i = 0; i + 4 <= tail.size(); i += 4) {
                int32_t id;
                memcpy(&id, &tail[i], 4);
                stdinIds.push_back(id);
                line += " " + std::to_string(id);
            }
        // Noted before the reply goes out, so a caller that has its answer finds the line already
        // in the log.
        note(line);
        bool ok = true;
        switch (head[0]) {
        case 0:
            break; // a new task: no reply
        case 2:
        case 3:
            ok = reply(3);
            break;
        case 6:
            reply(6);
            return 0;
        case 7:
            // Same reply code as op 6, but the loop goes on.
            ok = reply(6);
            break;
        case 9:
            ok = reply(refuse ? 9 : 10);
            break;
        case 8:
            ok = reply(refuse ? 7 : 8);
            break;
        case 4:
            ok = reply(refuse ? 4 : 5);
            break;
        case 5:
            ok = reply(5, stdinIds);
            break;
        default:
            ok = reply(99);
            break;
        }
        if (!ok)
            return 1;
    }
}
