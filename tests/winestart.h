// Every Windows test program tries once more a process start that wine itself failed
// (winestart.cpp): the start functions it wraps, for the tests of the rule.
#pragma once
#if defined(_WIN32)
#include <windows.h>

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

} // namespace winestart
#endif
