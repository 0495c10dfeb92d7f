// Stand-in for a site's dari or zavoz (STUB_NAME): prints its name and arguments, or as
// DARI_STUB_MODE says: "big" 20000 bytes, "empty" nothing, "abort" a line and exit code 97,
// "killed" a line and an end by a kill. DARI_STUB_MARK, when set, names a file it creates.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#endif

#ifndef STUB_NAME
#define STUB_NAME "dari"
#endif

int main(int argc, char **argv)
{
    if (const char *mark = getenv("DARI_STUB_MARK")) {
        if (FILE *f = fopen(mark, "w"))
            fclose(f);
    }
    const char *mode = getenv("DARI_STUB_MODE");
    const std::string_view m = mode != nullptr ? mode : "";
    if (m == "big") {
        for (int i = 0; i < 20000; ++i)
            putchar('a' + i % 26);
        return 0;
    }
    if (m == "empty")
        return 0;
    printf("%s", STUB_NAME);
    for (int i = 1; i < argc; ++i)
        printf(" %s", argv[i]);
    fflush(stdout);
    if (m == "abort")
        return 97;
    if (m == "killed") {
#if defined(_WIN32)
        TerminateProcess(GetCurrentProcess(), 0x1000007);
#else
        raise(SIGKILL);
#endif
    }
    return 0;
}
