// Stand-in for a site's zavoz. Without settings it prints its name and arguments. Under the
// submission tests the environment tells it what to do: ZAVOZ_STUB_COPY names where to copy
// the parameter file ($QZB_SUB_PARM_FILE); ZAVOZ_STUB_MODIFY and ZAVOZ_STUB_ENVMOD name files
// whose bytes it writes into $QZB_SUB_MODIFY_FILE and $QZB_SUB_MODIFY_ENVFILE; ZAVOZ_STUB_SHOW
// names a file for the values of those four variables; ZAVOZ_STUB_PRINT is printed instead of
// the name; ZAVOZ_STUB_EXIT is the exit code.
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

std::string readAll(const char *path)
{
    std::string data;
    if (FILE *f = fopen(path, "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            data.append(buf, n);
        fclose(f);
    }
    return data;
}

bool writeAll(const char *path, const std::string &data)
{
    FILE *f = fopen(path, "wb");
    if (f == nullptr)
        return false;
    const bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    return fclose(f) == 0 && ok;
}

// Copies the file named by the variable from into the file named by the variable to.
bool copyVar(const char *from, const char *to)
{
    const char *src = getenv(from);
    const char *dst = getenv(to);
    if (src == nullptr || dst == nullptr)
        return true;
    return writeAll(dst, readAll(src));
}

std::string envLine(const char *name)
{
    const char *v = getenv(name);
    return std::string(name) + "=" + (v != nullptr ? v : "<unset>") + "\n";
}

} // namespace

int main(int argc, char **argv)
{
    if (!copyVar("QZB_SUB_PARM_FILE", "ZAVOZ_STUB_COPY") ||
        !copyVar("ZAVOZ_STUB_MODIFY", "QZB_SUB_MODIFY_FILE") ||
        !copyVar("ZAVOZ_STUB_ENVMOD", "QZB_SUB_MODIFY_ENVFILE"))
        return 3;
    if (const char *show = getenv("ZAVOZ_STUB_SHOW")) {
        const std::string text = envLine("QZB_SUB_PARM_FILE") + envLine("QZB_SUB_ABORT_VALUE") +
                                 envLine("QZB_SUB_MODIFY_FILE") + envLine("QZB_SUB_MODIFY_ENVFILE");
        if (!writeAll(show, text))
            return 3;
    }
    if (const char *text = getenv("ZAVOZ_STUB_PRINT")) {
        fputs(text, stdout);
    } else {
        printf("zavoz");
        for (int i = 1; i < argc; ++i)
            printf(" %s", argv[i]);
    }
    fflush(stdout);
    const char *code = getenv("ZAVOZ_STUB_EXIT");
    return code != nullptr ? atoi(code) : 0;
}
