// Every Windows test program tries once more a process start that wine itself failed
// (winestart.cpp): the start functions it wraps, for the tests of the rule.
#pragma once
#if defined(_WIN32)
#include <windows.h>

#include <string>
#include <vector>

namespace winestart
{

// True when this program's starts go through the rule (under wine).
bool installed();
// The functions the rule calls for each try: the system's, or a test's fake in their place.
extern decltype(&CreateProcessW) tryStartW;
extern decltype(&CreateProcessA) tryStartA;
// Where a second try is said: this program's standard error as it was at its start, which a
// test's capture of stderr (the log's) does not take.
extern HANDLE sayTo;

// True, and said, where wine's command interpreter ran a script but ended 9009 because its own
// start of a program the script names failed ("Can't recognize ..." on its error output, or the
// same in Japanese): the start a test makes of that script is then tried once more. A script
// that names no such program fails the same way twice.
bool interpreterFailedStart(DWORD code, const std::vector<std::string> &said,
                            const std::string &script);

} // namespace winestart
#endif
