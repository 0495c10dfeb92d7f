// The working directory that job submission and remote execution send: the shell's idea of it
// (PWD or CWD) unless QZM_USE_PWD_WIN says no, else the runtime's, in its network form.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/env/confenv.h"
#include "base/conf/tasklist.h"
#include "base/port/port_netdrive.h"

namespace
{

bool isNo(const char *value)
{
    return value != nullptr && (value[0] == 'n' || value[0] == 'N') && value[1] == '\0';
}

// Copies text whole into buffer; false (buffer untouched) when it does not fit.
bool copyWhole(char *buffer, const char *text)
{
    size_t len = strnlen(text, CURRENT_DIR_SIZE);
    if (len >= CURRENT_DIR_SIZE)
        return false;
    memcpy(buffer, text, len + 1);
    return true;
}

} // namespace

extern "C" {

char *getCurrentDir_(char *buffer)
{
    if (buffer == nullptr)
        return nullptr;
    const char *shell = nullptr;
    if (!isNo(baseConfParams[QZM_USE_PWD_WIN].value)) {
        shell = getenv("PWD");
        if (shell == nullptr)
            shell = getenv("CWD");
    }
    // A shell directory too long for the buffer is not cut: the runtime's is taken instead.
    if (shell == nullptr || !copyWhole(buffer, shell)) {
        static char cwd[CURRENT_DIR_SIZE];
        if (getcwd(cwd, sizeof cwd) == nullptr || !copyWhole(buffer, cwd))
            return nullptr;
    }
    return getUNCPath(buffer);
}
}
