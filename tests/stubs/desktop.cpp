// A Windows program that uses the desktop: it reads the desktop window and its owner, waits, and
// asks again. Wine brings up the desktop (explorer.exe /desktop) for the first program that needs
// it; the runner's test starts several of these on one prefix.
//   desktop MILLISECONDS
// Ends 0 where the desktop is the one it read, 4 where it is gone or another.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    HWND desktop = GetDesktopWindow();
    DWORD owner = 0;
    GetWindowThreadProcessId(desktop, &owner);
    std::printf("desktop of %lu\n", owner);
    std::fflush(stdout);
    Sleep(argc > 1 ? std::atoi(argv[1]) : 1000);
    DWORD now = 0;
    if (!IsWindow(desktop) || !GetWindowThreadProcessId(desktop, &now) || now != owner) {
        std::printf("desktop gone\n");
        return 4;
    }
    std::printf("desktop still there\n");
    return 0;
}
