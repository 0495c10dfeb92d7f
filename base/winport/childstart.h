/* How the port layer creates a child process on Windows: program, command line, environment,
 * directory and desktop, and the child's standard handles handed over as duplicates that an
 * explicit handle list names and that are inheritable only during the child's creation, so
 * that the child inherits exactly those and the caller's own standard handles are never
 * touched. C++ only, for the port layer's units. */
#ifndef QZ_WINPORT_CHILDSTART_H
#define QZ_WINPORT_CHILDSTART_H

#if !defined(_WIN32) || !defined(__cplusplus)
#error "base/winport/childstart.h is for the Windows port layer's C++ units"
/* text in the process's code page as UTF-16; false when it is not valid text there. */
bool wideFromCodePage_(const char *text, std::wstring *out);
/* The command line of a program start: every argument quoted where it holds a blank or a
 * quote, or is empty, with quotes and backslashes escaped as the C runtime reads them back.
 * -1, or the index of an argument that is not valid text in the code page. */
int childCmdLine_(char *const *argv, std::wstring *line);
/* The environment block of envp: the texts with their NULs and one more NUL, or empty for an
 * empty envp. -1, or the index of an entry that is empty (its lone NUL would end the block) or
 * not valid text in the code page. */
int childEnvBlock_(char *const *envp, std::vector<wchar_t> *block);

#endif

#include <windows.h>

#include <string>
#include <vector>

/* Texts reach the system in UTF-16, converted strictly from the process's code page: a byte
 * sequence that is no character there is refused, never guessed at. */
struct ChildStart {
    std::wstring app; /* empty: the system takes the program from the command line */
    std::wstring cmd;
    std::vector<wchar_t> env; /* empty: the caller's environment */
    std::wstring cwd;
    std::wstring desktop;
    std::string shown;                 /* the command line in the code page, for messages */
    const char *caller = "procStart_"; /* for messages */
    BOOL inherit = TRUE;
    DWORD creation = 0;
    WORD show = 0;           /* a window-show state for the child, 0 for the default */
    HANDLE passOn = nullptr; /* also inherited under its own value (named on the command line) */
    HANDLE image = nullptr;  /* the program file held open: a child from another file is ended */
    bool script = false;     /* a command script, run by the command interpreter (app) */
    const char *deniedHint = nullptr; /* added to the line of a creation refused access */

    ChildStart() = default;
    ChildStart(const ChildStart &) = delete;
    ChildStart &operator=(const ChildStart &) = delete;
    ~ChildStart();

    /* Hands the child these standard handles (NULL or invalid: none); -1 when all went, the
     * index (0 input, 1 output, 2 error) of a stream whose handle could not be duplicated
     * (nothing is kept then), or 3 when the handle list could not be made. Without any
     * handle the child inherits nothing. */
    int giveStd(const HANDLE chosen[3]);
    /* Creates the child; FALSE with the system's last error, which is logged. */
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

/* text in the process's code page as UTF-16; false when it is not valid text there. */
bool wideFromCodePage_(const char *text, std::wstring *out);
/* UTF-16 text in the process's code page, for messages. */
std::string codePageOf_(const std::wstring &w);
/* The name under which the command interpreter runs the command script at path: path itself,
 * without a "\\?\" prefix, or its short form, the first that names the same file and fits the
 * interpreter's 259 characters. False, with why, when none does. */
bool scriptNameForInterpreter_(const std::wstring &path, std::wstring *name, const char **why);
/* The one line of a start refused because what is not valid text in the code page. */
void childLogBadText_(const char *caller, const char *what);
/* The command line of a program start: every argument quoted where it holds a blank or a
 * quote, or is empty, with quotes and backslashes escaped as the C runtime reads them back.
 * -1, or the index of an argument that is not valid text in the code page. */
int childCmdLine_(char *const *argv, std::wstring *line);
/* The environment block of envp: the texts with their NULs and one more NUL, or empty for an
 * empty envp. -1, or the index of an entry that is empty (its lone NUL would end the block) or
 * not valid text in the code page. */
int childEnvBlock_(char *const *envp, std::vector<wchar_t> *block);

#endif
