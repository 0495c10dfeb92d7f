// Sets or (NULL) removes an environment variable, on either build.
#ifndef QZ_TESTS_ORCH_ENVVAR_H
#define QZ_TESTS_ORCH_ENVVAR_H

#include <cstdlib>

inline void setEnv(const char *name, const char *value)
{
#ifdef _WIN32
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

#endif
