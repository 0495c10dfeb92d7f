// Shared-resource query: the shared resources with their per-host instances, and the
// process-wide path buffer with the checked change of directory.
#include <cstdlib>
#include <cstring>

#include "base/wire/framing.h"
#include "base/lim/limclient.h"
#include "base/lim/limquery.h"
#include "base/lim/limquery_internal.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/port/port.h"

namespace
{

// Asks the LIM for shared resources and keeps the request and reply in one process-wide store,
// which also holds the path buffer. qz_sharedresourceinfo frees the previous request and reply
// before it checks its arguments, so an earlier result is gone even when the new call is refused.
// chdirChecked_ copies its path through pathCopyStatic_ and so overwrites any path returned from
// there.
constexpr size_t kResNameMax = 38; // a name of 39 characters or more is refused
constexpr size_t kHostNameMax = 63;
constexpr size_t kPathBufSize = 4096;

struct SharedStore {
    sharedResReq req{};
    sharedResReply reply{};
    QZMHeader replyHdr{};
    char path[kPathBufSize] = "";
};

SharedStore &store()
{
    static SharedStore *s = new SharedStore();
    return *s;
}

// The previous request's arrays and host copy (the names are the caller's), and the previous
// reply by its codec with the header it came with.
void releasePrevious()
{
    SharedStore &s = store();
    free(s.req.resourceNames);
    free(s.req.hostName);
    // The codec needs the header that came with the reply, so both are cleared only afterwards.
    // Clearing them makes a repeated release harmless.
    xdr_freeRecord(xdrCodecOf<xdr_sharedResReply>, &s.reply, &s.replyHdr);
    s.req = sharedResReq{};
    s.reply = sharedResReply{};
    s.replyHdr = QZMHeader{};
}

// Drive types a directory may be changed to: removable, fixed, remote, RAM disk.
bool usableDrive(int type)
{
    return type == 2 || type == 3 || type == 4 || type == 6;
}

} // namespace

namespace limquery
{

void resetSharedQueries()
{
    releasePrevious();
}

} // namespace limquery

extern "C" {

sharedResInfo *qz_sharedresourceinfo(char **resourceNames, int *numResources, const char *hostName)
{
    limquery::traceEntry("qz_sharedresourceinfo", LOG_DEBUG1);
    releasePrevious();
    if (numResources == nullptr || *numResources < 0 ||
        (*numResources > 0 && resourceNames == nullptr)) {
        qzerrno = QZE_BAD_ARGS;
        return nullptr;
    }
    SharedStore &s = store();
    static char allShared[] = "";
    const int count = *numResources;
    // No list and a count of 0 take one slot for the allShared entry. A list with a count of 0
    // sends no names, yet one slot is still allocated so that null means failure.
    const int slots = resourceNames != nullptr || count > 0 ? count : 1;
    s.req.resourceNames =
        static_cast<char **>(calloc(slots > 0 ? static_cast<size_t>(slots) : 1, sizeof(char *)));
    if (s.req.resourceNames == nullptr) {
        qzerrno = QZE_NO_MEM;
        return nullptr;
    }
    s.req.numResources = slots;
    if (resourceNames == nullptr && count == 0) {
        s.req.resourceNames[0] = allShared;
    } else {
        for (int i = 0; i < count; i++) {
            // The caller learns which name was refused: if the third one is bad, *numResources
            // becomes 2.
            if (resourceNames[i] == nullptr || strlen(resourceNames[i]) > kResNameMax) {
                *numResources = i;
                qzerrno = QZE_BAD_RESOURCE;
                return nullptr;
            }
            s.req.resourceNames[i] = resourceNames[i];
        }
    }

    char official[QZ_HOSTNAME_MAX + 1] = " ";
    if (hostName != nullptr) {
        if (strlen(hostName) > kHostNameMax || !limquery::officialName(hostName, official)) {
            qzerrno = limquery::kErrBadHost;
            return nullptr;
        }
    }
    // The request stays in the store after this function returns, so it needs its own copy of the
    // stack buffer.
    s.req.hostName = putstr_(official);
    if (s.req.hostName == nullptr) {
        qzerrno = QZE_NO_MEM;
        return nullptr;
    }

    if (callLim_(LIM_OP_SHARED_RES, &s.req, xdrCodecOf<xdr_sharedResReq>, &s.reply,
                 xdrCodecOf<xdr_sharedResReply>, nullptr, LIM_OPT_TCP, &s.replyHdr) != 0)
        return nullptr;
    *numResources = s.reply.count;
    // The array belongs to the stored reply and lasts until the next call or reset.
    return s.reply.resources;
}

char *pathCopyStatic_(const char *path)
{
    SharedStore &s = store();
    // The longest accepted path has 4095 characters, leaving one byte for the terminating zero.
    if (path == nullptr || strlen(path) >= sizeof s.path) {
        qzerrno = QZE_BAD_ARGS;
        return nullptr;
    }
    strcpy(s.path, path);
    return s.path;
}

int chdirChecked_(const char *path)
{
    if (path == nullptr)
        return -1;
    // Only a path that starts with a drive is checked, by its root: "D:\data" tests "D:\". The
    // first character is tested first so that an empty path is not read past its end.
    if (path[0] != '\0' && path[1] == ':') {
        const char root[] = {path[0], ':', '\\', '\0'};
        if (!usableDrive(portDriveType_(root)))
            return -1;
    }
    char *copy = pathCopyStatic_(path);
    if (copy == nullptr)
        return -1;
    return portChdir_(copy);
}
}
