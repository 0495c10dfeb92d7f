// Child processes for the wait and job tests: the test program itself, started again with
// "--qz-child=<what>", does one simple thing and exits before the tests would run.
#ifndef QZ_TESTS_WINPORT_WAITCHILD_H
#define QZ_TESTS_WINPORT_WAITCHILD_H

#include <winsock2.h>
#include <windows.h>

#include <string>

namespace waitchild
{

// What a child can do: "exit:N" exits with N; "sleep:MS" sleeps then exits 0; "spin:MS" burns
// CPU then exits 0; "spawn:MS" starts a "sleep:MS" child, waits for it and exits 5;
// "crash" dies of an access violation; "await:NAME" waits for the event NAME, then exits 0;
// "ready:NAME" sets the event "NAME.ready" and then does as "await:NAME"; "spawnready:NAME"
// starts a "ready:NAME" child, waits for it and exits 5.
std::string commandLine(const std::string &what);
// This program's path and the argument that makes it a child doing what.
std::string selfPath();
std::string childArg(const std::string &what);

// Starts a child with the creation flags; false on failure.
bool start(const std::string &what, DWORD flags, PROCESS_INFORMATION *pi);

// Waits for the child and closes its handles; its exit code, or ~0u.
DWORD finish(PROCESS_INFORMATION *pi, DWORD timeoutMs = 20000);

// A named event the test sets to let its "await:"/"ready:" children go; set (and closed) when
// the scope ends, so that no child outlives a failed case.
class Release
{
  public:
    Release();
    ~Release();
    Release(const Release &) = delete;
    Release &operator=(const Release &) = delete;
    void set();
    const std::string &name() const { return name_; }
    // True once a "ready:" child said so (a minute at most).
    bool awaitReady();

  private:
    std::string name_;
    HANDLE h_;
    HANDLE ready_;
};

} // namespace waitchild

#endif
