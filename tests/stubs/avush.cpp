// Stand-in for the orchestrator's command shell avush: "user logon -u USER -x PASSWORD" and
// "avu execpasswd -u USER -x PASSWORD". Each call appends its arguments as one line to the
// file AVUSH_STUB_LOG. AVUSH_STUB_MODE: "badlogon" answers "Cannot logon", "badverify"
// "Cannot verify password", "exit3" ends with 3, "hang" never ends by itself (it waits for
// input that never comes, reading a pipe of its own), "flood" writes 1 MB before it ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace
{

void hang()
{
#if defined(_WIN32)
    HANDLE r;
    HANDLE w;
    if (CreatePipe(&r, &w, nullptr, 0)) {
        char c;
        DWORD n;
        ReadFile(r, &c, 1, &n, nullptr); // the write end stays open here: never returns
    }
#else
    int fds[2];
    if (pipe(fds) == 0) {
        char c;
        while (read(fds[0], &c, 1) != 0) {
        }
    }
#endif
}

} // namespace

int main(int argc, char **argv)
{
    std::string line;
    for (int i = 1; i < argc; i++)
        line += std::string(i > 1 ? " " : "") + argv[i];
    if (const char *log = getenv("AVUSH_STUB_LOG")) {
        if (FILE *f = fopen(log, "a")) {
            fprintf(f, "%s\n", line.c_str());
            fclose(f);
        }
    }
    const char *m = getenv("AVUSH_STUB_MODE");
    const std::string mode = m != nullptr ? m : "";
    const bool logon = argc > 2 && strcmp(argv[1], "user") == 0 && strcmp(argv[2], "logon") == 0;
    const bool execpw =
        argc > 2 && strcmp(argv[1], "avu") == 0 && strcmp(argv[2], "execpasswd") == 0;
    if (!logon && !execpw) {
        fprintf(stderr, "avush: unknown command: %s\n", line.c_str());
        return 1;
    }
    if (mode == "hang") {
        hang();
        return 0;
    }
    if (mode == "flood") {
        std::string block(1024, 'x');
        for (int i = 0; i < 1024; i++)
            fputs(block.c_str(), stdout);
    }
    if (mode == "exit3")
        return 3;
    if (logon && mode == "badlogon") {
        printf("Cannot logon: the password is wrong\n");
        return 0;
    }
    if (execpw && mode == "badverify") {
        printf("Cannot verify password for the user\n");
        return 0;
    }
    printf(logon ? "Logged on\n" : "Password set\n");
    return 0;
}
