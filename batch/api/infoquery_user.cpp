// The user query (request 17): the listed users, the calling user or all users.
#include <cstring>

#include "base/port/port_identity.h"
#include "batch/api/infoquery_internal.h"
#include "batch/api/qzberr.h"

using namespace qzbinfo;

namespace
{

constexpr size_t kUserLimit = 512;
constexpr int kErrBadUser = 16;

// Kept between calls: names may still point at me after a call, and the records returned to the
// caller live in reply until the next query.
struct UserQuery {
    NameArray names;
    userInfoReply reply{};
    char me[kUserLimit] = {};
};

UserQuery &state()
{
    static UserQuery q;
    return q;
}

} // namespace

extern "C" {

userInfoEnt *qzb_userinfo(char **users, int *numUsers)
{
    UserQuery &q = state();
    if (numUsers == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        return nullptr;
    }
    // The count is read before *numUsers is cleared, so a failure below reports 0 unless it stores
    // the position of a bad name or the daemon's badUser.
    int count = *numUsers;
    *numUsers = 0;
    // NULL users is accepted with count 0 (all users) and count 1 (the calling user).
    if (count < 0 || (count > 1 && users == nullptr)) {
        qzberrno = QZBE_BAD_ARG;
        return nullptr;
    }
    static char noResReq[] = "";
    infoReq req{};
    req.resReq = noResReq;
    // reset sets qzberrno itself. The 2 extra slots keep the array from being empty when count is
    // 0.
    if (!q.names.reset(static_cast<size_t>(count) + 2))
        return nullptr;
    req.names = q.names.get();
    if (count == 1 && users == nullptr) {
        if (getQZMUser_(q.me, sizeof q.me) != 0) {
            qzberrno = QZBE_QZMLIB;
            return nullptr;
        }
        req.names[0] = q.me;
        req.numNames = 1;
    } else {
        for (int i = 0; i < count; i++) {
            // 511 characters pass and 512 are refused, which is also what me can hold with its
            // terminator.
            if (users[i] == nullptr || strlen(users[i]) >= kUserLimit) {
                qzberrno = kErrBadUser;
                *numUsers = i;
                return nullptr;
            }
            req.names[i] = users[i];
        }
        req.numNames = count;
    }
    // A request without names is sized as if it had one: 513 + 124 = 637 bytes. Two names give
    // 1150.
    size_t size = 513 * static_cast<size_t>(req.numNames > 0 ? req.numNames : 1) + 124;

    Reply reply;
    if (roundTrip(nullptr, QZBR_USER_INFO, &req, xdrCodecOf<xdr_infoReq>, size, infoReqSize(req),
                  reply) != 0)
        return nullptr;
    int err = reply.hdr.opCode;
    // The bad-user answer goes on to be decoded, because badUser comes in its body.
    if (err != QZBE_NO_ERROR && err != kErrBadUser)
        return nullptr;
    q.reply.numUsers = 0;
    q.reply.badUser = 0;
    if (decodeReply(reply, &q.reply, xdrCodecOf<xdr_userInfoReply>) != 0) {
        q.reply.numUsers = 0;
        return nullptr;
    }
    if (err == kErrBadUser) {
        *numUsers = q.reply.badUser;
        return nullptr;
    }
    *numUsers = q.reply.numUsers;
    return q.reply.users;
}
}
