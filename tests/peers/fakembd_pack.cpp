// The fake master batch daemon's answer to a job pack: the pack decoded with the library's
// codec, one answer per line from the line's job name and queue.
#include "tests/peers/fakembd_pack.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/wire/framing.h"
#include "base/wire/xdr.h"
#include "batch/api/submitrec.h"

namespace qzpeer
{

// Answers a job pack from the pack itself and keeps nothing between calls. The decoded lines are
// copied into plain strings before the codec's free pass releases the records, so the answer is
// worked out from copies alone. Records, errors and texts then grow in vectors matched by index
// and are encoded into one reply body. No lines come back both for another request code and for a
// body that does not decode.
std::vector<PackLineSeen> packLines(const BatchSeen &seen)
{
    std::vector<PackLineSeen> lines;
    if (seen.opCode != kPackSubmit)
        return lines;
    std::vector<char> body = seen.body;
    QZMHeader hdr{};
    hdr.version = QZM_HDR_VERSION;
    XDR xs;
    xdrmem_create(&xs, body.data(), static_cast<uint32_t>(body.size()), XDR_DECODE);
    packSubmitReq pack{};
    if (!xdr_packSubmitReq(&xs, &pack, &hdr))
        return lines;
    for (int i = 0; i < pack.numReqs; i++)
        lines.push_back(PackLineSeen{pack.reqs[i]->jobName != nullptr ? pack.reqs[i]->jobName : "",
                                     pack.reqs[i]->queue != nullptr ? pack.reqs[i]->queue : ""});
    XDR release;
    xdrmem_create(&release, nullptr, 0, XDR_FREE);
    xdr_packSubmitReq(&release, &pack, &hdr);
    return lines;
}

bool answerPack(const BatchSeen &seen, std::vector<BatchReply> &out)
{
    if (seen.opCode != kPackSubmit)
        return false;
    std::vector<PackLineSeen> lines = packLines(seen);
    std::vector<submitMbdReply> replies;
    std::vector<int> errors;
    std::vector<std::string> names, queues;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string &name = lines[i].jobName;
        // The answer is cut here: with "short" as the third line, only two records go back.
        if (name == "short")
            break;
        submitMbdReply a{};
        int err = 0;
        if (name.rfind("err", 0) == 0) {
            // atoi stops at the dash, so "err12-3" gives error 12 and bad index 3, and "err12"
            // gives index 0.
            err = atoi(name.c_str() + 3);
            size_t dash = name.find('-');
            a.badReqIndx = dash != std::string::npos ? atoi(name.c_str() + dash + 1) : 0;
        } else {
            a.jobId = kPackJobIdBase + static_cast<long long>(i);
        }
        names.push_back(err != 0 ? "Job <" + name + ">" : "");
        queues.push_back(!lines[i].queue.empty() ? lines[i].queue : "normal");
        replies.push_back(a);
        errors.push_back(err);
    }
    // Pointers are taken only once both text vectors are complete, since growing them moves the
    // strings and would leave earlier pointers dangling.
    for (size_t i = 0; i < replies.size(); i++) {
        replies[i].badJobName = names[i].data();
        replies[i].queue = queues[i].data();
    }
    QZMHeader hdr{};
    hdr.version = QZM_HDR_VERSION;
    packSubmitMbdReply answer{static_cast<int>(replies.size()), replies.data(), errors.data()};
    std::vector<char> buf(1 << 16);
    XDR enc;
    xdrmem_create(&enc, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
    if (!xdr_packSubmitMbdReply(&enc, &answer, &hdr))
        return false;
    buf.resize(XDR_GETPOS(&enc));
    out.push_back(BatchReply{0, 0, std::move(buf)});
    return true;
}

} // namespace qzpeer
