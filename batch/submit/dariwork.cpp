// The dari work directory of the submission under way: made under the temporary directory
// with a random name, holding the modification files the program may write, removed whole at
// the end.
#include "batch/submit/dariwork.h"

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

#include "base/env/confsvc.h"
#include "base/runtime/log.h"
#include "base/port/port.h"
#include "base/runtime/pathjoin.h"

namespace
{

// One submission at a time per process.
struct DariWork {
    std::string dir;
    std::string modFile;
    std::string envFile;
};
DariWork work;

constexpr int kNameTries = 8;
constexpr size_t kModPathMax = 1023;

std::string randomHex()
{
    std::random_device rd;
    char buf[17];
    snprintf(buf, sizeof buf, "%08x%08x", static_cast<unsigned>(rd()), static_cast<unsigned>(rd()));
    return buf;
}

// Its trailing separator stays: the join adds none after it, and in a double-byte code page
// the last 0x5C may be a character's second byte.
std::string tempBase()
{
    return getTempDir_();
}

bool makeDir()
{
    const std::string base = tempBase();
    for (int i = 0; i < kNameTries; ++i) {
        std::string dir;
        if (!qzJoinPath_(base.c_str(), (".qzbsub." + randomHex()).c_str(), &dir))
            break;
        if (dariMakePrivateDir_(dir.c_str()) == 0) {
            work.dir = dir;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    qz_logMsg(LOG_ERR, "%s: %s(%s) failed, %m.", "dariWorkBegin_", "mkdir", base.c_str());
    return false;
}

bool createEmpty(const std::string &path)
{
    if (path.size() > kModPathMax) {
        errno = ENAMETOOLONG;
        return false;
    }
    FILE *f = dariCreateFile_(path.c_str());
    if (f == nullptr)
        return false;
    return fclose(f) == 0;
}

void removeFile(std::string &path)
{
    if (!path.empty())
        remove(path.c_str());
    path.clear();
}

const char *orNull(const std::string &s)
{
    return s.empty() ? nullptr : s.c_str();
}

} // namespace

extern "C" {

int dariWorkBegin_(int modFiles)
{
    dariWorkEnd_();
    try {
        if (!makeDir())
            return -1;
        if (!modFiles)
            return 0;
        const int pid = dariPid_();
        const int uid = static_cast<int>(getuid());
        char tail[64];
        snprintf(tail, sizeof tail, ".qzbsubdeltaparm.%d.%d", pid, uid);
        if (!qzJoinPath_(work.dir.c_str(), tail, &work.modFile))
            return -1;
        snprintf(tail, sizeof tail, ".qzbsubdeltaenv.%d.%d", pid, uid);
        if (!qzJoinPath_(work.dir.c_str(), tail, &work.envFile))
            return -1;
        for (const std::string *path : {&work.modFile, &work.envFile})
            if (!createEmpty(*path)) {
                qz_logMsg(LOG_ERR, "%s: %s(%s) failed, %m.", "dariWorkBegin_", "open",
                          path->c_str());
                dariWorkEnd_();
                return -1;
            }
    } catch (...) {
        dariWorkEnd_();
        return -1;
    }
    return 0;
}

int dariWorkEnsure_(void)
{
    return work.dir.empty() ? dariWorkBegin_(0) : 0;
}

const char *dariWorkDir_(void)
{
    return orNull(work.dir);
}

const char *dariWorkModFile_(void)
{
    return orNull(work.modFile);
}

const char *dariWorkEnvFile_(void)
{
    return orNull(work.envFile);
}

void dariWorkEnd_(void)
{
    removeFile(work.modFile);
    removeFile(work.envFile);
    if (!work.dir.empty() && dariRemoveDir_(work.dir.c_str()) != 0)
        qz_logMsg(LOG_WARNING, "%s: %s(%s) failed, %m.", "dariWorkEnd_", "rmdir", work.dir.c_str());
    work.dir.clear();
}

} // extern "C"
