// The fake master batch daemon's guaranteed resource pools: the request's names decoded, the
// pools built from the fixture and the reply encoded for the chosen version.
#include "tests/peers/fakembd_pools.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "batch/api/poolrec.h"
#include "tests/peers/fakembd_info.h"

namespace qzpeer
{

namespace
{

// Decodes the pool names a request asks for, picks the matching fixture entries and encodes them
// as one reply body. The names are copied out before the decoded request is released, and that
// list then drives the choice of pools. Each picked record points into an arena local to the call,
// so building and encoding must both finish before the call returns. The request is read at its
// own version, while the reply is written at the version the caller chose.
constexpr int kErrProtocol = 60;

const std::string *attr(const InfoEntry &e, const char *key)
{
    auto it = e.attrs.find(key);
    return it != e.attrs.end() ? &it->second : nullptr;
}

std::string text(const InfoEntry &e, const char *key)
{
    const std::string *v = attr(e, key);
    return v != nullptr ? *v : "";
}

char **textArray(const std::vector<std::string> &items, InfoArena &arena)
{
    char **out = arena.items<char *>(items.size());
    for (size_t i = 0; i < items.size(); i++)
        out[i] = arena.text(items[i]);
    return out;
}

// The record owns nothing: its texts and arrays belong to the arena and die with it.
void buildPool(const InfoEntry &e, InfoArena &arena, guaranteedPoolEnt &p)
{
    p = guaranteedPoolEnt{};
    p.poolName = arena.text(e.name);
    p.poolText1 = arena.text(text(e, "text1"));
    p.poolInt1 = intOf(text(e, "int1"));
    p.poolText2 = arena.text(text(e, "text2"));
    std::vector<std::string> ints = split(text(e, "ints"), ',');
    // Padding to six makes every index below valid: "5,6" fills the first two slots and leaves
    // four empty texts for intOf. Extra numbers are dropped.
    ints.resize(6);
    int32_t *slots[] = {&p.poolInt2, &p.poolInt3, &p.poolInt4,
                        &p.poolInt5, &p.poolInt6, &p.poolInt7};
    for (size_t i = 0; i < 6; i++)
        *slots[i] = intOf(ints[i]);
    std::vector<std::string> members = split(text(e, "members"), ',');
    p.numMembers = static_cast<int32_t>(members.size());
    p.members = arena.items<poolMemberEnt>(members.size());
    for (size_t i = 0; i < members.size(); i++) {
        std::vector<std::string> parts = split(members[i], '/');
        // The same padding lets a member such as "m1/4" leave out its trailing numbers.
        parts.resize(6);
        poolMemberEnt &m = p.members[i];
        m.memberName = arena.text(parts[0]);
        m.member1 = intOf(parts[1]);
        m.member2 = intOf(parts[2]);
        m.member3 = intOf(parts[3]);
        m.member4 = intOf(parts[4]);
        m.member5 = intOf(parts[5]);
    }
    p.poolText3 = arena.text(text(e, "text3"));
    p.poolText4 = arena.text(text(e, "text4"));
    std::vector<std::string> list1 = split(text(e, "list1"), ',');
    p.numList1 = static_cast<int32_t>(list1.size());
    p.list1 = textArray(list1, arena);
    p.poolInt8 = intOf(text(e, "int8"));
    p.poolInt9 = intOf(text(e, "int9"));
    std::vector<std::string> list2 = split(text(e, "list2"), ',');
    p.numList2 = static_cast<int32_t>(list2.size());
    p.list2 = textArray(list2, arena);
}

} // namespace

// These are the keys buildPool reads, so a new pool field has to be added in both places.
const std::vector<std::string> &poolKeys()
{
    static const std::vector<std::string> keys = {"text1",   "int1",  "text2", "ints",
                                                  "members", "text3", "text4", "list1",
                                                  "int8",    "int9",  "list2"};
    return keys;
}

BatchReply answerPools(const BatchSeen &seen, const std::vector<InfoEntry> &pools, int version,
                       std::vector<std::string> &asked)
{
    BatchReply reply;
    std::vector<char> body = seen.body;
    XDR xs;
    xdrmem_create(&xs, body.data(), static_cast<uint32_t>(body.size()), XDR_DECODE);
    QZMHeader hdr{};
    hdr.version = static_cast<uint8_t>(seen.version);
    poolNameList req{};
    bool ok = xdr_poolNameList(&xs, &req, &hdr) != 0;
    // Names are appended without clearing asked, and the choice below uses the whole list, so the
    // caller should pass it in empty.
    for (int32_t i = 0; ok && i < req.numNames; i++)
        asked.emplace_back(req.names[i]);
    XDR release{};
    release.x_op = XDR_FREE;
    xdr_poolNameList(&release, &req, &hdr);
    free(req.names);
    if (!ok) {
        reply.code = kErrProtocol;
        return reply;
    }
    InfoArena arena;
    std::vector<guaranteedPoolEnt> picked;
    for (const InfoEntry &e : pools) {
        // Replies follow fixture order, not the order of the request, and a name asked for twice
        // still yields its entry once.
        if (asked.empty() || std::find(asked.begin(), asked.end(), e.name) != asked.end()) {
            picked.emplace_back();
            buildPool(e, arena, picked.back());
        }
    }
    guaranteedPoolList list{static_cast<int32_t>(picked.size()), picked.data()};
    reply.body = encodeInfoBody(version, &list, xdrCodecOf<xdr_guaranteedPoolList>);
    return reply;
}

} // namespace qzpeer
