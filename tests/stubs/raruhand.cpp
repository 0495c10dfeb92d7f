// Stand-in for raru as an interactive submission hands over to it: notes its arguments, the
// job id it was given and what it holds of the socket "-N" names in RARU_HAND_LOG, one line
// per run, and exits with the next code of RARU_HAND_CODES (comma-separated, by run; the last
// one repeats). The socket note is "sock=<listening port>" when the descriptor is an open
// listening stream socket, "sock=bad"; then "others=" the descriptors it holds beyond the
// standard three and that socket (Linux), and "foreign=" those of RARU_HAND_FOREIGN (socket
// handles of the submitter) that are sockets here.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
typedef SOCKET Sock;
#else
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
typedef int Sock;
#endif

namespace
{

int lastError()
{
#if defined(_WIN32)
    return WSAGetLastError();
#else
    return errno;
#endif
}

bool isStreamSocket(Sock s)
{
    int type = 0;
    socklen_t len = sizeof type;
    return getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char *>(&type), &len) == 0 &&
           type == SOCK_STREAM;
}

std::string socketNote(const char *text)
{
    Sock s = static_cast<Sock>(strtoull(text, nullptr, 10));
    int listening = 0;
    socklen_t len = sizeof listening;
    struct sockaddr_storage addr {
    };
    socklen_t alen = sizeof addr;
    if (!isStreamSocket(s))
        return "sock=bad:type:" + std::to_string(lastError());
    if (getsockopt(s, SOL_SOCKET, SO_ACCEPTCONN, reinterpret_cast<char *>(&listening), &len) != 0 ||
        listening == 0)
        return "sock=bad:listening:" + std::to_string(lastError());
    if (getsockname(s, reinterpret_cast<struct sockaddr *>(&addr), &alen) != 0)
        return "sock=bad:name:" + std::to_string(lastError());
    unsigned port = addr.ss_family == AF_INET6
                        ? ntohs(reinterpret_cast<struct sockaddr_in6 *>(&addr)->sin6_port)
                        : ntohs(reinterpret_cast<struct sockaddr_in *>(&addr)->sin_port);
    return "sock=" + std::to_string(port);
}

// The descriptors open beyond 0, 1, 2 and the one handed over.
std::string others(const char *given)
{
    std::string out;
#if !defined(_WIN32)
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr)
        return "unknown";
    for (struct dirent *e; (e = readdir(d)) != nullptr;) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || name == "0" || name == "1" || name == "2" ||
            name == given || atoi(name.c_str()) == dirfd(d))
            continue;
        out += name + ",";
    }
    closedir(d);
#else
    (void)given;
#endif
    return out;
}

std::string foreign()
{
    const char *list = getenv("RARU_HAND_FOREIGN");
    std::string out;
    std::stringstream in(list != nullptr ? list : "");
    for (std::string v; std::getline(in, v, ',');)
        if (!v.empty() && isStreamSocket(static_cast<Sock>(strtoull(v.c_str(), nullptr, 10))))
            out += v + ",";
    return out;
}

} // namespace

int main(int argc, char **argv)
{
#if defined(_WIN32)
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
    const char *log = getenv("RARU_HAND_LOG");
    int runs = 0;
    if (log != nullptr) {
        std::string sock = "sock=none";
        std::string held, alien;
        for (int i = 1; i + 1 < argc; i++)
            if (std::string(argv[i]) == "-N") {
                sock = socketNote(argv[i + 1]);
                held = others(argv[i + 1]);
                alien = foreign();
            }
        std::ifstream in(log);
        for (std::string l; std::getline(in, l);)
            runs++;
        std::ofstream out(log, std::ios::app);
        for (int i = 1; i < argc; i++)
            out << argv[i] << ' ';
        const char *id = getenv("QZB_JOBID");
        const char *die = getenv("QZM_RARU_DIE_CMD");
        out << "job=" << (id != nullptr ? id : "") << " die=" << (die != nullptr ? die : "") << " "
            << sock << " others=" << held << " foreign=" << alien << '\n';
    }
    std::vector<int> codes;
    std::stringstream list(getenv("RARU_HAND_CODES") != nullptr ? getenv("RARU_HAND_CODES") : "0");
    for (std::string c; std::getline(list, c, ',');)
        codes.push_back(atoi(c.c_str()));
    if (codes.empty())
        return 0;
    return codes[static_cast<size_t>(runs) < codes.size() ? static_cast<size_t>(runs)
                                                          : codes.size() - 1];
}
