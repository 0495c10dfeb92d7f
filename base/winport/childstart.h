/* How the port layer creates a child process on Windows: program, command line, environment,
 * directory and desktop, and the child's standard handles handed over as duplicates that an
 * explicit handle list names and that are inheritable only during the child's creation, so
 * that the child inherits exactly those and the caller's own standard handles are never
 * touched. C++ only, for the port layer's units. */
#ifndef QZ_WINPORT_CHILDSTART_H
#define QZ_WINPORT_CHILDSTART_H

#if !defined(_WIN32) || !defined(__cplusplus)
#error "base/winport/childstart.h is for the Windows port layer's C++ units"
#endif

#include <windows.h>

#include <string>
#include <vector>

struct ChildStart {
    std::string app; /* empty: the system takes the program from the command line */
    std::string cmd;
    std::vector<char> env; /* empty: the caller's environment */
    std::string cwd;
    std::string desktop;
    BOOL inherit = TRUE;
    DWORD creation = 0;
    WORD show = 0;           /* a window-show state for the child, 0 for the default */
    HANDLE passOn = nullptr; /* also inherited under its own value (named on the command line) */
    HANDLE image = nullptr;  /* the program file held open: a child from another file is ended */
    bool script = false;     /* a command script, run by the command interpreter (app) */

    ChildStart() = default;
    ChildStart(const ChildStart &) = delete;
    ChildStart &operator=(const ChildStart &) = delete;
    ~ChildStart();

    /* Hands the child these standard handles (NULL or invalid: none); -1 when all went, the
     * index (0 input, 1 output, 2 error) of a stream whose handle could not be duplicated
     * (nothing is kept then), or 3 when the handle list could not be made. Without any
     * handle the child inherits nothing. */
    int giveStd(const HANDLE chosen[3]);
    BOOL create(DWORD extraFlags, PROCESS_INFORMATION *pi);

  private:
    void lendBack(int count); /* the first count named handles not inheritable again */
    bool useStd = false;
    HANDLE std[3] = {nullptr, nullptr, nullptr};
    HANDLE list[3] = {nullptr, nullptr, nullptr};
    int nList = 0;
    HANDLE named[4] = {nullptr, nullptr, nullptr, nullptr}; /* list plus passOn, as handed over */
    std::vector<char> attrBlock;
    LPPROC_THREAD_ATTRIBUTE_LIST attrs = nullptr;
};

#endif
