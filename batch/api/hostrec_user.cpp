// The batch user record and the user reply: short names first, long names in a second group
// that only peers of version 22 and later know.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/wire/framing.h"
#include "base/wire/xdrtext.h"
#include "batch/api/hostrec.h"
#include "batch/api/qzbcodec_small.h"

using namespace qzbrec;

namespace
{

// A user element takes at least its length word, the name's length word and three words.
constexpr uint64_t kUserMinWire = 20;
constexpr size_t kNameBuf = QZB_USER_NAME_MAX + 1;
constexpr int32_t kOlderCount = -2147483647;
constexpr int kLongNameVersion = 22;

// The decoded users live here until the next decode of a user reply.
struct UserStore {
    userInfoEnt *recs = nullptr;
    int32_t count = 0; // records allocated
    char *names = nullptr;
};

UserStore &store()
{
    static UserStore s;
    return s;
}

void releaseStore(UserStore &s)
{
    free(s.recs);
    free(s.names);
    s.recs = nullptr;
    s.names = nullptr;
    s.count = 0;
}

// Record i names slot i of the block.
void setNames(UserStore &s)
{
    for (int32_t i = 0; i < s.count; i++)
        s.recs[i].userName = s.names + size_t(i) * kNameBuf;
}

// Room for n users, keeping the records decoded so far.
bool growStore(UserStore &s, int64_t n)
{
    if (n <= s.count)
        return true;
    size_t recBytes, nameBytes;
    if (n > INT32_MAX || !sizeOf(n, sizeof(userInfoEnt), &recBytes) ||
        !sizeOf(n, kNameBuf, &nameBytes))
        return false;
    auto *recs = static_cast<userInfoEnt *>(realloc(s.recs, recBytes));
    if (recs == nullptr)
        return false;
    s.recs = recs;
    auto *names = static_cast<char *>(realloc(s.names, nameBytes));
    if (names == nullptr)
        return false;
    s.names = names;
    size_t old = static_cast<size_t>(s.count);
    memset(s.recs + old, 0, (static_cast<size_t>(n) - old) * sizeof(userInfoEnt));
    memset(s.names + old * kNameBuf, 0, (static_cast<size_t>(n) - old) * kNameBuf);
    s.count = static_cast<int32_t>(n);
    // The name block may have moved.
    setNames(s);
    return true;
}

bool isShortName(const userInfoEnt &u)
{
    return u.userName == nullptr || strlen(u.userName) < QZB_USER_SHORT_NAME;
}

// count users into the store from index first on.
int decodeGroup(XDR *xdrs, QZMHeader *hdr, int32_t first, int32_t count)
{
    UserStore &s = store();
    if (!countFits(xdrs, count, kUserMinWire) || !growStore(s, int64_t{first} + count))
        return 0;
    for (int32_t i = 0; i < count; i++) {
        if (!xdr_arrayElement(xdrs, &s.recs[first + i], hdr, xdrElemOf<xdr_userInfoEnt>, nullptr))
            return 0;
    }
    return 1;
}

int encodeGroup(XDR *xdrs, QZMHeader *hdr, userInfoEnt *users, int32_t count)
{
    for (int32_t i = 0; i < count; i++) {
        if (!xdr_arrayElement(xdrs, &users[i], hdr, xdrElemOf<xdr_userInfoEnt>, nullptr))
            return 0;
    }
    return 1;
}

int decodeUsers(XDR *xdrs, userInfoReply *reply, QZMHeader *hdr)
{
    int32_t first = 0;
    int32_t further = 0;
    reply->numUsers = 0;
    reply->users = nullptr;
    // An encoder may have reordered the records in place since the last decode.
    setNames(store());
    if (!xdr_int(xdrs, &first) || !xdr_int(xdrs, &reply->badUser) ||
        !decodeGroup(xdrs, hdr, 0, first))
        return 0;
    if (hdrPeerVersion_(hdr) >= kLongNameVersion &&
        (!xdr_int(xdrs, &further) || !decodeGroup(xdrs, hdr, first, further)))
        return 0;
    reply->numUsers = first + further;
    reply->users = reply->numUsers > 0 ? store().recs : nullptr;
    return 1;
}

int encodeUsers(XDR *xdrs, userInfoReply *reply, QZMHeader *hdr)
{
    if (reply->numUsers < 0 || (reply->numUsers > 0 && reply->users == nullptr))
        return 0;
    userInfoEnt *end = reply->users + reply->numUsers;
    userInfoEnt *longOnes = std::stable_partition(reply->users, end, isShortName);
    int32_t numShort = static_cast<int32_t>(longOnes - reply->users);
    int32_t numLong = reply->numUsers - numShort;
    if (!xdr_int(xdrs, &numShort) || !xdr_int(xdrs, &reply->badUser) ||
        !encodeGroup(xdrs, hdr, reply->users, numShort))
        return 0;
    if (hdrPeerVersion_(hdr) < kLongNameVersion)
        return 1;
    return xdr_int(xdrs, &numLong) && encodeGroup(xdrs, hdr, longOnes, numLong);
}

} // namespace

extern "C" {

int xdr_userInfoEnt(XDR *xdrs, userInfoEnt *up, QZMHeader *hdr)
{
    if (up == nullptr)
        return 0;
    if (freeing(xdrs))
        return 1;
    if (!codeBoundText(xdrs, up->userName, QZB_USER_NAME_MAX) ||
        !xdr_float(xdrs, &up->jlPerProcessor) || !xdr_int(xdrs, &up->maxJobs) ||
        !xdr_int(xdrs, &up->numStartJobs))
        return 0;
    int v = hdrPeerVersion_(hdr);
    bool all = encoding(xdrs);
    for (int32_t *counter :
         {&up->numJobs, &up->numPend, &up->numRun, &up->numSsusp, &up->numUsusp}) {
        if (all || v >= 2) {
            if (!xdr_int(xdrs, counter))
                return 0;
        } else {
            *counter = kOlderCount;
        }
    }
    if (all || v >= 4) {
        if (!xdr_int(xdrs, &up->numReserve))
            return 0;
    } else {
        up->numReserve = kOlderCount;
    }
    if (all || v >= 14)
        return xdr_int(xdrs, &up->maxPendJobs);
    up->maxPendJobs = kOlderCount;
    return 1;
}

int xdr_userInfoReply(XDR *xdrs, userInfoReply *reply, QZMHeader *hdr)
{
    if (reply == nullptr)
        return 0;
    if (freeing(xdrs)) {
        releaseStore(store());
        reply->users = nullptr;
        reply->numUsers = 0;
        return 1;
    }
    return decoding(xdrs) ? decodeUsers(xdrs, reply, hdr) : encodeUsers(xdrs, reply, hdr);
}
}
