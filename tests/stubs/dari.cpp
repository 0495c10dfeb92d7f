// Stand-in for a site's dari or zavoz (STUB_NAME): prints its name and arguments, or as
// DARI_STUB_MODE says: "big" 20000 bytes, "empty" nothing, "abort" a line and exit code 97,
// "killed" a line and an end by a kill, "beside" its module's name and whether etc\conf.txt is
// beside its folder (Windows). DARI_STUB_MARK, when set, names a file it creates.
#include <cstdio>
#include <cstdlib>
#include <string>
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
#if defined(_WIN32)
    if (m == "beside") {
        // As a program finds its site's files: by its own module name.
        char self[MAX_PATH];
        const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
        std::string conf(self, n);
        conf = conf.substr(0, conf.find_last_of('\\') + 1) + "..\\etc\\conf.txt";
        const bool found = GetFileAttributesA(conf.c_str()) != INVALID_FILE_ATTRIBUTES;
        printf("%s %s", self, found ? "conf" : "no conf");
        return 0;
    }
#endif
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
