// Shows what the library can do so far: error texts of a few numbers.
#include <cstdio>
#include <initializer_list>

#include "base/runtime/errors.h"

int main()
{
    for (int n : {0, 5, 23, 42, 999}) {
        qzerrno = n;
        std::printf("qzerrno %3d: %s\n", n, qz_sysmsg());
    }
    return 0;
}
