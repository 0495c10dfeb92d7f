// Codecs of the job-information requests: the body of request 2 with its overflow table, and
// the selected-field body of request 91.
#include "batch/api/jobquery.h"

#include <cstdlib>
#include <cstring>

#include "batch/api/subrec_internal.h"

using namespace subrec;

namespace
{

// Translates two job query request bodies to and from XDR, one function per body serving encoding,
// decoding and freeing according to the stream's direction. The peer's version in the header
// decides which later fields of jobInfoReq are on the wire, so both sides must apply the same
// gates in the same order. The description and the extension pairs travel last, in an id/value
// table built just for the call. Decoded texts and arrays belong to the record; a failed decode
// releases them, while a failed encode leaves the caller's record untouched.
constexpr int kIndexVersion = 8;
constexpr int kAppVersion = 17;
constexpr int kTableVersion = 23;
constexpr int kBaseSize = 76 + 12;

// A text that is empty when not given; decoding allocates.
bool codeText(XDR *x, char **sp)
{
    if (freeing(x)) {
        freeText(sp);
        return true;
    }
    if (decoding(x))
        *sp = nullptr;
    return xdr_stringOrEmpty(x, sp) != 0;
}

// The description under its id, then every extension pair under its own.
bool buildTable(const jobInfoReq *req, idValueTab *tab)
{
    tab->count = 0;
    // The description takes a row even when it is null: with no description and two extension
    // pairs the table holds three rows, the first an empty text.
    if (!idValueTab_add(tab, JOBQ_ID_DESCRIPTION,
                        req->jobDescription != nullptr ? req->jobDescription : ""))
        return false;
    const valuePairList *ext = req->submitExt;
    for (int i = 0; ext != nullptr && i < ext->count; i++) {
        if (!idValueTab_add(tab, ext->ids[i], ext->values[i]))
            return false;
    }
    return true;
}

// The decoded table back into the record; the texts of other ids are not kept.
bool takeTable(jobInfoReq *req, idValueTab *tab)
{
    bool ok = true;
    for (int i = 0; i < tab->count; i++) {
        idValueEnt &e = tab->entries[i];
        if (e.id == JOBQ_ID_DESCRIPTION) {
            free(req->jobDescription);
            // The text moves to the record, and the row is nulled so that idValueTab_free below
            // cannot free it too. If the id occurs twice, the later text replaces the earlier one.
            req->jobDescription = e.value;
            e.value = nullptr;
        } else if (e.id == JOBQ_ID_SUBMIT_EXT && e.value != nullptr) {
            // After a failed set the remaining pairs are skipped, but the loop still ends normally
            // so that the table is freed.
            ok = ok && valuePairList_set(&req->submitExt, e.id, e.value) == 0;
        }
    }
    idValueTab_free(tab);
    return ok;
}

// Below version 23 nothing is read or written, and a decoded record keeps the null description and
// extensions set by xdr_jobInfoReq.
bool codeTable(XDR *x, jobInfoReq *req, QZMHeader *hdr)
{
    if (peerVersion(hdr) < kTableVersion)
        return true;
    idValueTab tab{};
    if (encoding(x)) {
        bool ok = buildTable(req, &tab) && xdr_idValueTab(x, &tab);
        idValueTab_free(&tab);
        return ok;
    }
    bool ok = xdr_idValueTab(x, &tab) != 0;
    if (!ok) {
        idValueTab_free(&tab);
        return false;
    }
    return takeTable(req, &tab);
}

void releaseReq(jobInfoReq *req)
{
    freeText(&req->userName);
    freeText(&req->jobName);
    freeText(&req->queue);
    freeText(&req->hostList);
    freeText(&req->app);
    freeText(&req->jobDescription);
    valuePairList_free(&req->submitExt);
}

} // namespace

extern "C" {

int xdr_jobInfoReq(XDR *xdrs, jobInfoReq *req, QZMHeader *hdr)
{
    if (freeing(xdrs)) {
        releaseReq(req);
        return 1;
    }
    if (decoding(xdrs)) {
        // Nothing of a previous record is kept: a failure releases only what this one read.
        req->userName = req->jobName = req->queue = req->hostList = nullptr;
        req->app = req->jobDescription = nullptr;
        req->submitExt = nullptr;
    }
    JobIdHalves id(xdrs, &req->jobId);
    // The chain is the wire order and stops at the first failure. The job id is split: its number
    // comes second, its array index only after the job name.
    bool ok = codeText(xdrs, &req->userName) && id.number_(xdrs) && codeInt(xdrs, &req->options) &&
              codeText(xdrs, &req->queue) && codeText(xdrs, &req->hostList) &&
              codeText(xdrs, &req->jobName) && id.index_(xdrs, hdr, kIndexVersion);
    if (ok) {
        if (peerVersion(hdr) >= kAppVersion)
            ok = codeText(xdrs, &req->app);
        else if (decoding(xdrs))
            ok = setEmpty(&req->app);
    }
    ok = ok && codeTable(xdrs, req, hdr);
    if (!ok && decoding(xdrs))
        releaseReq(req);
    return ok ? 1 : 0;
}

// No header is passed, so the texts of version-gated fields count for older peers too.
int xdrsize_jobInfoReq(const jobInfoReq *req)
{
    return kBaseSize + round4(static_cast<int>(textLen(req->userName)) + 1) +
           textSize(req->jobName) + textSize(req->queue) + textSize(req->hostList) +
           textSize(req->app) + textSize(req->jobDescription) +
           xdrsize_valuePairList(req->submitExt);
}

int xdr_jobFieldQuery(XDR *xdrs, jobFieldQuery *query, QZMHeader *)
{
    if (freeing(xdrs)) {
        free(query->fields);
        query->fields = nullptr;
        query->numFields = 0;
        freeText(&query->query);
        return 1;
    }
    if (decoding(xdrs)) {
        query->fields = nullptr;
        query->query = nullptr;
    } else if (query->numFields < 0 || (query->numFields > 0 && query->fields == nullptr)) {
        return 0;
    }
    if (!codeInt(xdrs, &query->numFields))
        return 0;
    // The count comes from the peer, so it is checked at 4 bytes per field before it sizes an
    // allocation. On failure it is zeroed, leaving no count without an array.
    if (decoding(xdrs) &&
        (!countFits(xdrs, query->numFields, 4) || !allocItems(query->fields, query->numFields))) {
        query->numFields = 0;
        return 0;
    }
    bool ok = true;
    for (int i = 0; ok && i < query->numFields; i++)
        ok = codeInt(xdrs, &query->fields[i]);
    ok = ok && codeText(xdrs, &query->query);
    if (!ok && decoding(xdrs)) {
        free(query->fields);
        query->fields = nullptr;
        query->numFields = 0;
        freeText(&query->query);
    }
    return ok ? 1 : 0;
}
}
