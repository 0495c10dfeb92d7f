// Stand-in for a site's eexec: writes its arguments and then all of its standard input to the
// file EEXEC_STUB_OUT; under EEXEC_STUB_NOREAD it reads nothing and ends at once.
#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char **argv)
{
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    const char *path = getenv("EEXEC_STUB_OUT");
    FILE *out = path != nullptr ? fopen(path, "wb") : nullptr;
    if (out == nullptr)
        return 2;
    fprintf(out, "args:");
    for (int i = 1; i < argc; ++i)
        fprintf(out, " %s", argv[i]);
    fprintf(out, "\n");
    if (getenv("EEXEC_STUB_NOREAD") == nullptr) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, stdin)) > 0)
            fwrite(buf, 1, n, out);
    }
    fclose(out);
    return 0;
}
