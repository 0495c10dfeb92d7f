// Stand-in for a site's zadaz. "-c host" prints a credential made of the host and the roles
// the caller set (nothing under ZADAZ_STUB_EMPTY). "-s" serves checks: one line, then as many
// credential bytes as its sixth field says, answered with the first byte of ZADAZ_STUB_ANSWER
// ("1" when unset); it ends after ZADAZ_STUB_MAX answers. Both modes append what they saw to
// the file ZADAZ_STUB_LOG.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace
{

const char *env(const char *name)
{
    const char *v = getenv(name);
    return v != nullptr ? v : "";
}

void note(const std::string &text)
{
    const char *path = getenv("ZADAZ_STUB_LOG");
    if (path == nullptr)
        return;
    FILE *f = fopen(path, "ab");
    if (f == nullptr)
        return;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

int client(const char *host)
{
    note(std::string("client ") + host + "\n");
    if (getenv("ZADAZ_STUB_EMPTY") != nullptr)
        return 0;
    printf("cred:%s:%s:%s", host, env("QZM_ZADAZ_CLIENT"), env("QZM_ZADAZ_SERVER"));
    return 0;
}

int serve()
{
    note("pid " + std::to_string(getpid()) + "\n");
    const char answer = getenv("ZADAZ_STUB_ANSWER") != nullptr ? env("ZADAZ_STUB_ANSWER")[0] : '1';
    const int max = atoi(env("ZADAZ_STUB_MAX"));
    for (int served = 0; max <= 0 || served < max; ++served) {
        std::string line;
        int c;
        while ((c = getchar()) != EOF && c != '\n')
            line += static_cast<char>(c);
        if (c == EOF)
            return 0;
        // The credential's length is the sixth word.
        int len = -1;
        unsigned uid, gid, port;
        char user[128], addr[128];
        if (sscanf(line.c_str(), "%u %u %127s %127s %u %d", &uid, &gid, user, addr, &port, &len) !=
                6 ||
            len < 0) {
            // An empty address leaves a word out.
            sscanf(line.c_str(), "%u %u %127s %u %d", &uid, &gid, user, &port, &len);
        }
        std::string cred;
        for (int i = 0; i < len && (c = getchar()) != EOF; ++i)
            cred += static_cast<char>(c);
        note("line " + line + "\ncred " + cred + "\n");
        putchar(answer);
        fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (argc == 3 && strcmp(argv[1], "-c") == 0)
        return client(argv[2]);
    if (argc == 2 && strcmp(argv[1], "-s") == 0)
        return serve();
    return 2;
}
