// The client's live-reconfiguration request: checked locally, sent as request 136, and the
// daemon's messages settled into a result and condensed.
#include "batch/liveconf/licsend.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/runtime/log.h"
#include "base/wire/framing.h"
#include "base/wire/header.h"
#include "base/wire/xdrauth.h"
#include "batch/api/callmaster.h"
#include "batch/api/liveconfrec.h"
#include "batch/api/qzberr.h"
#include "batch/api/roadauth.h"
#include "batch/liveconf/lickvstring.h"

namespace
{

// Sends a live-reconfiguration request to the daemon and turns the answer into a return count, a
// code in qzberrno and a shortened message. qzb_sendLiveConfReq drives this: it checks the request
// locally, encodes and sends it if the checks pass, then calls LiC_settleResultCode and last
// LiC_condenseReplyMsg. qzberrno is shared state: checks and reply set it, and settling reads and
// rewrites it, so the order matters. LiC_reqResultKind reads it afterwards, so it belongs before
// the next request, which resets the code.
constexpr int kLiveConfRequest = 136;
// Shared by the whole process and kept across requests; a value of 1 makes LiC_reqResultKind
// return 0 whatever the outcome.
int gResultMode = 0;

// One message split into its fixed wording, with <%s> for each value taken out, and up to three
// values. merged is 0, or the 1-based position of the value into which other messages were joined.
struct ReplyMsg {
    std::string format;
    int merged = 0;
    std::vector<std::string> args;
};

struct Plural {
    const char *singular, *plural;
};

// The singular must equal the whole format, full stop included. Both forms need the same number of
// marks in the same order, as rebuild fills them by position.
const Plural kPlurals[] = {
    {"Unknown user <%s> cannot join the group", "Unknown users <%s> cannot join the group"},
    {"The user <%s> is not permitted in <%s> because the reserved word <%s> is already specified.",
     "The users <%s> are not permitted in <%s> because the reserved word <%s> is already "
     "specified."},
    {"<%s> is not a direct member of host group <%s>",
     "<%s> are not direct members of host group <%s>"},
};

// "Unknown user <a> cannot join the group" becomes the format "Unknown user <%s> cannot join the
// group" and the value a. An unclosed "<", or text after the third value, stays in the format as
// it is.
ReplyMsg toEntry(const std::string &segment)
{
    ReplyMsg m;
    size_t at = 0;
    while (at < segment.size()) {
        const size_t open = segment.find('<', at);
        const size_t close = open != std::string::npos ? segment.find('>', open + 1) : open;
        if (open == std::string::npos || close == std::string::npos || m.args.size() >= 3) {
            m.format += segment.substr(at);
            break;
        }
        m.format += segment.substr(at, open - at) + "<%s>";
        m.args.push_back(segment.substr(open + 1, close - open - 1));
        at = close + 1;
    }
    return m;
}

// The plural is used only if the first value was joined. Values go straight to the output and are
// not searched for marks, so a value containing <%s> does no harm to the order.
std::string rebuild(const ReplyMsg &m)
{
    std::string format = m.format;
    if (m.merged == 1)
        for (const Plural &p : kPlurals)
            if (format == p.singular)
                format = p.plural;
    std::string out;
    size_t arg = 0, at = 0;
    for (;;) {
        const size_t mark = format.find("<%s>", at);
        if (mark == std::string::npos || arg >= m.args.size()) {
            out += format.substr(at);
            return out;
        }
        out += format.substr(at, mark - at) + "<" + m.args[arg++] + ">";
        at = mark + 4;
    }
}

bool isWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

extern "C" {

// A null argument or identity gives -1 with no message and leaves qzberrno alone. An identity of
// "-" also sets 431 and fills errBuf.
int LiC_checkIdentity(const liveConfReq *req, char *errBuf)
{
    if (req == nullptr || errBuf == nullptr || req->identity == nullptr)
        return -1;
    if (strcmp(req->identity, "-") == 0) {
        LiC_appendErrMsg(LOG_DEBUG, "LiC_checkIdentity", errBuf,
                         "<%s> is not a vaild value for object <%s>", req->identity,
                         LiC_getObjectTypeName(req->objectType));
        qzberrno = 431;
        return -1;
    }
    return 0;
}

// Takes over keys and frees them on both paths, so the caller must not use them again. Codes 430
// and 432 stay as they are, as does the code when keys or message are missing. Otherwise a list
// without values gives 431; with at least one value, 431 stays and other codes become 430.
void LiC_settleResultCode(LiCKeyRow *keys, const char *msgText)
{
    if (keys == nullptr || msgText == nullptr || msgText[0] == '\0' || qzberrno == 432 ||
        qzberrno == 430) {
        LiC_freeKeyList(keys);
        return;
    }
    if (qzberrno != 431)
        qzberrno = 430;
    bool anyValue = false;
    for (LiCKeyRow *r = keys; r->key != nullptr; r++)
        anyValue = anyValue || r->value != nullptr;
    LiC_freeKeyList(keys);
    if (!anyValue)
        qzberrno = 431;
}

// Joins messages that differ in one value and drops repeats, in place. "Unknown user <a> cannot
// join the group; Unknown user <b> cannot join the group" becomes "Unknown users <a b> cannot join
// the group". If nothing can be joined or dropped, the text keeps its original spacing.
void LiC_condenseReplyMsg(char *msgText)
{
    if (msgText == nullptr || strchr(msgText, ';') == nullptr)
        return;
    std::vector<ReplyMsg> kept;
    bool changed = false;
    const std::string text(msgText);
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find(';', at);
        if (end == std::string::npos)
            end = text.size();
        std::string seg = text.substr(at, end - at);
        at = end + 1;
        size_t b = 0, e = seg.size();
        while (b < e && isWhite(seg[b]))
            b++;
        while (e > b && isWhite(seg[e - 1]))
            e--;
        ReplyMsg m = toEntry(seg.substr(b, e - b));
        auto earlier = std::find_if(kept.begin(), kept.end(),
                                    [&](const ReplyMsg &k) { return k.format == m.format; });
        if (earlier == kept.end()) {
            kept.push_back(m);
            continue;
        }
        const size_t n = std::min(earlier->args.size(), m.args.size());
        int differ = 0, which = 0;
        for (size_t i = 0; i < n; i++)
            if (earlier->args[i] != m.args[i]) {
                differ++;
                which = static_cast<int>(i) + 1;
            }
        // Once values were joined at one position, only that position may grow. Joining at another
        // would claim combinations that no message reported.
        if (differ == 1 && (earlier->merged == 0 || earlier->merged == which)) {
            earlier->args[static_cast<size_t>(which - 1)] +=
                " " + m.args[static_cast<size_t>(which - 1)];
            earlier->merged = which;
            changed = true;
        } else if (differ == 0) {
            changed = true;
        } else {
            kept.push_back(m);
        }
    }
    if (!changed)
        return;
    std::string out;
    for (const ReplyMsg &m : kept)
        out += (out.empty() ? "" : "; ") + rebuild(m);
    // Never longer than the text it replaces.
    const size_t room = strlen(msgText);
    // The old length is the only room known here, so a longer result would be cut to it.
    memcpy(msgText, out.c_str(), std::min(out.size(), room));
    msgText[std::min(out.size(), room)] = '\0';
}

// Outside mode 1, the result is 2 for code 430 or a message with text, and 1 otherwise.
int LiC_reqResultKind(const char *msgText)
{
    if (gResultMode == 1)
        return 0;
    return qzberrno == 430 || (msgText != nullptr && msgText[0] != '\0') ? 2 : 1;
}

int LiC_setResultMode(int mode)
{
    gResultMode = mode;
    return mode;
}

int LiC_getResultMode(void)
{
    return gResultMode;
}

// Compares the raw action, so action 5 does not count as a delete here, although the sender checks
// it as one.
int LiC_isUserGroupDelete(const liveConfReq *req)
{
    return req != nullptr && req->action == LIC_DELETE && req->objectType == LIC_OBJ_USERGROUP;
}

int LiC_isHostDelete(const liveConfReq *req)
{
    return req != nullptr && req->action == LIC_DELETE && req->objectType == LIC_OBJ_HOST;
}

int LiC_isGroupOrHostDelete(const liveConfReq *req)
{
    return LiC_isUserGroupDelete(req) || LiC_isHostDelete(req);
}

// Returns -1 on failure, 0 on success, or else the number of messages, while *msgText receives the
// heap text. For LIC_DISABLE no local buffer is set, so *msgText must come in as null or a heap
// pointer: it may be freed or read. The key-value string is trimmed in place.
int qzb_sendLiveConfReq(liveConfReq *req, char **msgText)
{
    qzberrno = 0;
    if (req == nullptr || msgText == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        return -1;
    }
    authRecord auth{};
    if (req->keyValueString != nullptr) {
        char *s = req->keyValueString;
        size_t skip = 0;
        while (s[skip] == ';' || isspace(static_cast<unsigned char>(s[skip])))
            skip++;
        // The ranges overlap, hence memmove, and the + 1 carries the terminator along: ";; a=b"
        // becomes "a=b".
        memmove(s, s + skip, strlen(s + skip) + 1);
    }
    const int action = req->action;
    // Action 5 goes through the local checks as a delete. The original number is put back before
    // encoding and on the early returns, so both daemon and caller see it unchanged.
    if (req->action == 5)
        req->action = LIC_DELETE;
    LiCKeyRow *keys = nullptr;
    char *buf = nullptr;
    char *reply = nullptr;
    int result = -1;
    bool send = true;
    if (action != LIC_DISABLE) {
        buf = static_cast<char *>(calloc(LIC_ERRBUF_SIZE, 1));
        if (buf == nullptr) {
            qzberrno = QZBE_NO_MEM;
            req->action = action;
            return -1;
        }
        *msgText = buf;
        if (LiC_checkIdentity(req, buf) < 0) {
            req->action = action;
            return -1;
        }
        // A refused request is not sent but still runs through the common ending below, so its
        // message is counted and condensed like a daemon's.
        if (!LiC_checkObjectActions(req, buf)) {
            qzberrno = 431;
            send = false;
        } else if (LiC_parseCheckKeyValues(req, &keys, 1, buf) < 0) {
            send = false;
        }
    }
    req->action = action;
    if (send) {
        if (authTicketTokens_(&auth, nullptr, nullptr) != 0) {
            LiC_freeKeyList(keys);
            qzberrno = QZBE_QZBLIB;
            return -1;
        }
        const int size = xdrsize_liveConfReq(req) + xdrsize_authRecord(&auth) + 128 + getHdrSize_();
        char *out = static_cast<char *>(calloc(static_cast<size_t>(size), 1));
        int length = 0;
        bool encoded = false;
        if (out == nullptr) {
            qzberrno = QZBE_NO_MEM;
        } else {
            XDR xdrs;
            xdrmem_create(&xdrs, out, static_cast<uint32_t>(size), XDR_ENCODE);
            QZMHeader hdr{};
            hdr.opCode = kLiveConfRequest;
            resetQZMHeader_(&hdr);
            encoded = xdr_encodeMsg(&xdrs, req, &hdr, xdrCodecOf<xdr_liveConfReq>, 0, &auth) != 0;
            if (!encoded)
                qzberrno = QZBE_XDR;
            length = static_cast<int>(XDR_GETPOS(&xdrs));
        }
        // The freeing pass releases what the credentials hold once encoding is over, whether or
        // not it worked.
        XDR fx;
        xdrmem_create(&fx, nullptr, 0, XDR_FREE);
        xdr_authRecord(&fx, &auth, nullptr);
        QZMHeader rhdr{};
        // A failed encoding skips the call but shares its error exit, with qzberrno already set
        // above.
        const int rc =
            encoded ? callmaster(nullptr, out, length, &reply, &rhdr, nullptr, 0, nullptr) : -1;
        free(out);
        if (rc < 0) {
            free(reply);
            LiC_freeKeyList(keys);
            return -1;
        }
        // The reply's opCode serves as the result code. Only 430, 431 and 432 are decoded for a
        // text; otherwise 0 means success and other codes give -1.
        qzberrno = rhdr.opCode;
        if (qzberrno == 430 || qzberrno == 431 || qzberrno == 432) {
            char *text = nullptr;
            XDR rx;
            xdrmem_create(&rx, reply, static_cast<uint32_t>(rc), XDR_DECODE);
            if (!xdr_liveConfReply(&rx, &text, &rhdr)) {
                free(reply);
                LiC_freeKeyList(keys);
                qzberrno = QZBE_XDR;
                return -1;
            }
            // The daemon's text replaces the local check buffer, which would otherwise be lost.
            free(*msgText);
            *msgText = text;
        } else {
            free(reply);
            LiC_freeKeyList(keys);
            return qzberrno == 0 ? 0 : -1;
        }
        free(reply);
    }
    // Messages are counted before condensing, which may join some: two semicolons give 3, even if
    // a single message is left afterwards.
    if (qzberrno == 432)
        result = 0;
    else if (*msgText == nullptr)
        result = -1;
    else
        result = 1 + static_cast<int>(std::count(*msgText, *msgText + strlen(*msgText), ';'));
    LiC_settleResultCode(keys, *msgText);
    LiC_condenseReplyMsg(*msgText);
    return result;
}

} // extern "C"
