// A Windows program that fails on its first start only, printing nothing, as a program does
// that dies in a static initialiser; later starts print a passing run. The test command's rule
// for second runs is tried on it under wine.
//   firststart COUNTER abort|fastfail|none
// COUNTER is a file that counts the starts. Built as a library (with QZ_FIRSTSTART_DLL) it is
// the DLL that the program needsdll imports: that one prints a passing run where wine finds it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef QZ_FIRSTSTART_DLL
extern "C" __declspec(dllexport) int qz_needed()
{
    return 0;
}
#elif defined(QZ_NEEDS_DLL)
extern "C" __declspec(dllimport) int qz_needed();
int main()
{
    std::puts("[  PASSED  ] 1 test.");
    return qz_needed();
}
#else
namespace
{
int starts(const char *counter)
{
    FILE *f = std::fopen(counter, "a+");
    if (!f)
        return -1;
    std::fputs("x\n", f);
    std::fseek(f, 0, SEEK_SET);
    int n = 0;
    for (int c; (c = std::fgetc(f)) != EOF;)
        n += c == '\n';
    std::fclose(f);
    return n;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    if (starts(argv[1]) == 1) {
        if (!std::strcmp(argv[2], "abort"))
            std::abort();
        // The stack-cookie check's way out: no handler runs, nothing is printed.
        if (!std::strcmp(argv[2], "fastfail"))
            __asm__ volatile("int $0x29" ::"c"(7));
    }
    std::puts("[  PASSED  ] 1 test.");
    return 0;
}
#endif
