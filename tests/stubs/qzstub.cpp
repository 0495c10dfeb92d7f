// A small child program for the process tests: echoes its arguments, standard input, an
// environment variable or its working directory, writes to standard error, sleeps, exits with
// a given code, tells whether (also by its exit code) a handle or descriptor is open in it,
// waits for one signal on its process-control pipe (Windows) or for any signal (Linux), or
// stays alive until the test sets a named event (Windows) or closes the child's standard input
// (Linux); on Windows also prints its module's name and what it finds beside its folder, or the
// marks a debugger leaves in a process.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#include <direct.h>
#define getcwd _getcwd
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace
{

void pause(int ms)
{
#if defined(_WIN32)
    Sleep(static_cast<DWORD>(ms));
#else
    usleep(static_cast<useconds_t>(ms) * 1000);
#endif
}

bool handleOpen(const char *text)
{
#if defined(_WIN32)
    DWORD flags = 0;
    return GetHandleInformation(reinterpret_cast<HANDLE>(_strtoui64(text, nullptr, 10)), &flags);
#else
    return fcntl(atoi(text), F_GETFD) != -1;
#endif
}

// Serves one request on this process's control pipe: answers it and exits with the signal.
int serveSignal()
{
#if defined(_WIN32)
    char name[64];
    snprintf(name, sizeof name, "\\\\.\\pipe\\QZMPTCntl.%lu", GetCurrentProcessId());
    HANDLE pipe = CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 64, 64,
                                   30000, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        return 100;
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED)
        return 101;
    char msg[65] = "";
    DWORD n = 0;
    if (!ReadFile(pipe, msg, 64, &n, nullptr))
        return 102;
    int code = 0, sig = 0, arg = 0;
    if (sscanf(msg, "%d %d %d", &code, &sig, &arg) != 3)
        return 103;
    char reply[32];
    const int len = snprintf(reply, sizeof reply, "%d %d", 1025, sig);
    WriteFile(pipe, reply, static_cast<DWORD>(len + 1), &n, nullptr);
    FlushFileBuffers(pipe);
    return sig;
#else
    for (;;)
        pause(1000);
#endif
}

// Stays alive until the test sets the named event (two minutes at most): 0, or 3 when it never
// came. On Linux the name is not used: the child stays until its standard input ends (0).
int awaitEvent(const char *name)
{
#if defined(_WIN32)
    HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, name);
    if (event == nullptr) {
        fprintf(stderr, "OpenEvent(%s) failed: %lu\n", name, GetLastError());
        return 4;
    }
    const DWORD got = WaitForSingleObject(event, 120000);
    CloseHandle(event);
    return got == WAIT_OBJECT_0 ? 0 : 3;
#else
    (void)name;
    char buf[64];
    ssize_t n;
    while ((n = read(0, buf, sizeof buf)) != 0)
        if (n < 0 && errno != EINTR)
            return 3;
    return 0;
#endif
}

#if defined(_WIN32)
// Its own module's name, as a program finds its files by it, and whether ..\etc\conf.txt is
// beside its folder; then its arguments.
int printSelf(int argc, char **argv)
{
    wchar_t self[32768];
    const DWORD n = GetModuleFileNameW(nullptr, self, 32768);
    std::wstring conf(self, n);
    conf = conf.substr(0, conf.find_last_of(L'\\') + 1) + L"..\\etc\\conf.txt";
    char text[65536];
    const int len = WideCharToMultiByte(CP_UTF8, 0, self, static_cast<int>(n), text, sizeof text,
                                        nullptr, nullptr);
    printf("self:%.*s\n", len, text);
    printf("%s\n",
           GetFileAttributesW(conf.c_str()) != INVALID_FILE_ATTRIBUTES ? "conf" : "no conf");
    for (int i = 2; i < argc; ++i)
        printf("%zu:%s\n", strlen(argv[i]), argv[i]);
    return 0;
}

// What the process reads of a debugger: its debug flags (1 where children would not be
// debugged with it), port and object, and its block's debugged byte and global flags.
int printDebugMarks()
{
    using QueryFn = LONG(WINAPI *)(HANDLE, int, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<QueryFn>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess")));
    if (query == nullptr)
        return 5;
    HANDLE self = GetCurrentProcess();
    ULONG flags = 99;
    const LONG flagsStatus = query(self, 31 /* ProcessDebugFlags */, &flags, sizeof flags, nullptr);
    ULONG_PTR port = 99;
    const LONG portStatus = query(self, 7 /* ProcessDebugPort */, &port, sizeof port, nullptr);
    HANDLE object = nullptr;
    const LONG objectStatus =
        query(self, 30 /* ProcessDebugObjectHandle */, &object, sizeof object, nullptr);
    struct {
        LONG_PTR exitStatus;
        PBYTE peb;
        ULONG_PTR rest[4];
    } basic{};
    query(self, 0 /* ProcessBasicInformation */, &basic, sizeof basic, nullptr);
    const int beingDebugged = basic.peb != nullptr ? basic.peb[2] : -1;
    // The global flags a debugged start sets for the heap (tail and free checks, parameters).
    const ULONG global = basic.peb != nullptr ? *reinterpret_cast<ULONG *>(basic.peb + 0xBC) : 0;
    if (objectStatus >= 0)
        CloseHandle(object);
    printf("flags %lu (%08lx) port %llu (%08lx) object %s (%08lx) BeingDebugged %d "
           "heap flags %lx\n",
           flagsStatus >= 0 ? flags : 99, static_cast<unsigned long>(flagsStatus),
           static_cast<unsigned long long>(portStatus >= 0 ? port : 99),
           static_cast<unsigned long>(portStatus), objectStatus >= 0 ? "set" : "none",
           static_cast<unsigned long>(objectStatus), beingDebugged, global & 0x70);
    return 0;
}
#endif

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    const std::string mode = argv[1];
    if (mode == "args") {
        for (int i = 2; i < argc; ++i)
            printf("%zu:%s\n", strlen(argv[i]), argv[i]);
        return 0;
    }
    if (mode == "exit" && argc > 2)
        return atoi(argv[2]);
    if (mode == "cat") {
        int c;
        while ((c = getchar()) != EOF)
            putchar(c);
        return 0;
    }
    if (mode == "err" && argc > 2) {
        fprintf(stdout, "out:%s\n", argv[2]);
        fflush(stdout);
        fprintf(stderr, "err:%s\n", argv[2]);
        return 0;
    }
    if (mode == "env" && argc > 2) {
        const char *v = getenv(argv[2]);
        printf("%s\n", v != nullptr ? v : "<unset>");
        return 0;
    }
    if (mode == "cwd") {
        char buf[4096];
        printf("%s\n", getcwd(buf, sizeof buf) != nullptr ? buf : "?");
        return 0;
    }
    if (mode == "sleep" && argc > 2) {
        pause(atoi(argv[2]));
        return 0;
    }
    if (mode == "handle" && argc > 2) {
        const bool open = handleOpen(argv[2]);
        printf("%s\n", open ? "open" : "closed");
        return open ? 0 : 1;
    }
    if (mode == "signal")
        return serveSignal();
    if (mode == "await" && argc > 2)
        return awaitEvent(argv[2]);
#if defined(_WIN32)
    if (mode == "self")
        return printSelf(argc, argv);
    if (mode == "marks")
        return printDebugMarks();
#endif
    return 2;
}
