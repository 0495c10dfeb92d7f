// One call per remaining kernel-daemon request: bodies of texts, numbers and text arrays or of
// the generic records, the exchange, and the reply decoded into the caller's record or a new
// one. Every decoded reply's error word is examined; only the raw forms (2, 113, 115) hand the
// bytes over as they came, error word and all, for callers that read them themselves.
#include <cstring>
#include <string>
#include <vector>

#include "orch/client/vemgeneric.h"
#include "orch/client/vemrec_util.h"
#include "orch/client/vemreq_internal.h"

using namespace vemreq;

namespace
{

// Returns -1 so that int callers can return the result directly; the calls that return pointers
// use it just to set vemerrno and then return nullptr themselves.
int fail(int err)
{
    vemerrno = err;
    return -1;
}

// How a failed exchange is reported: with the request loop's own number, or as 25 ("The
// cluster is not responding").
enum Failure { Own, Cluster };

// A body of texts, words and counted text arrays, in order.
struct Part {
    // Selects which of the fields below is meaningful: text for Text, word for Word, texts and
    // count for Texts. The pointers are borrowed, so the caller's strings and arrays must stay
    // alive until the body has been encoded.
    enum Kind { Text, Word, Texts } kind;
    const char *text = nullptr;
    int32_t word = 0;
    char **texts = nullptr; // Texts: NULL-terminated, or counted
    int count = -1;         // Texts: -1 means NULL-terminated
};
using Parts = std::vector<Part>;

// Writes the parts back to back in vector order, with no tags between them, so the order in which
// a caller lists its parts is the wire layout. It is an encoder: words and counts go through local
// copies, and nothing is stored back into a Part. The header argument is there to match vemCodec
// and is not used.
int partsCodec(XDR *x, void *r, vemHeader *)
{
    for (const Part &p : *static_cast<Parts *>(r)) {
        if (p.kind == Part::Text) {
            // A null text goes out as an empty string, which is why callers may pass optional
            // texts without checking them. The cast is needed because the string filter takes a
            // char **.
            char *t = const_cast<char *>(p.text != nullptr ? p.text : "");
            if (!xdr_vemString(x, &t))
                return 0;
        } else if (p.kind == Part::Word) {
            int32_t w = p.word;
            if (!xdr_int(x, &w))
                return 0;
        } else {
            // The element count precedes the elements, so a NULL-terminated list has to be walked
            // once before anything is written. A null list with count -1 counts as 0 and is sent
            // as an empty array.
            int32_t n = p.count;
            if (n < 0)
                for (n = 0; p.texts != nullptr && p.texts[n] != nullptr; n++) {
                }
            if (!xdr_int(x, &n))
                return 0;
            for (int i = 0; i < n; i++)
                if (!xdr_vemString(x, &p.texts[i]))
                    return 0;
        }
    }
    return 1;
}

// Adds up the body size by the same walk as partsCodec, and the two must change together. For
// {text, word, word, text}, the body of requests 88 and 90, it gives the two string sizes plus 8.
long long partsSize(const Parts &parts)
{
    long long n = 0;
    for (const Part &p : parts) {
        if (p.kind == Part::Text)
            n += xdrsize_vemString(p.text);
        else if (p.kind == Part::Word)
            n += 4;
        else {
            n += 4;
            // A negative count stops at the NULL entry, any other count stops at that index. A
            // null list adds nothing beyond the 4 bytes of its count.
            for (int i = 0;
                 p.texts != nullptr && (p.count < 0 ? p.texts[i] != nullptr : i < p.count); i++)
                n += xdrsize_vemString(p.texts[i]);
        }
    }
    return n;
}

Part text(const char *t)
{
    return Part{Part::Text, t};
}

Part word(int32_t w)
{
    Part p{Part::Word};
    p.word = w;
    return p;
}

// With the default count of -1 the list must end in a NULL entry, since that entry is what stops
// both the size walk and the encoder.
Part texts(char **list, int count = -1)
{
    Part p{Part::Texts};
    p.texts = list;
    p.count = count;
    return p;
}

// The exchange: the reply's body length (its body in *body), or -1.
int run(vemHandle *h, const Message &m, int replyCode, Failure how, bool examine, vemHeader *reply,
        char **body)
{
    // Both outputs are reset before the exchange, so a caller never looks at an uninitialised
    // header or body pointer, even when the call fails.
    initVemHeader(reply);
    *body = nullptr;
    int n = callvemkd(h, m.buf, m.len, reply, body, replyCode);
    // With Own, vemerrno stays as the request loop left it. With Cluster, it is replaced by
    // VEME_NO_MASTER, except for VEME_RECOVERING, which is kept so that callers can still tell a
    // recovery from a cluster that does not answer.
    if (n < 0)
        return how == Cluster && vemerrno != VEME_RECOVERING ? fail(VEME_NO_MASTER) : -1;
    // The exchange itself worked, but the daemon refused the request: its error word becomes
    // vemerrno. The body is freed and nulled here, so callers have nothing to release on this
    // path. With examine false the reply counts as a success whatever its error word says.
    if (examine && reply->error != 0) {
        free(*body);
        *body = nullptr;
        return fail(reply->error);
    }
    return n;
}

// A body of parts, no reply body expected.
int sendParts(vemHandle *h, int code, Parts parts, Failure how, long long size = -1)
{
    // A size of -1 means that partsSize computes it; vem_req80 passes its own figure instead. An
    // empty parts list still goes through partsCodec, which then writes nothing, and the size is
    // 0.
    Message m;
    if (!encode(m, code, &parts, partsCodec, size >= 0 ? size : partsSize(parts)))
        return -1;
    vemHeader reply;
    char *body = nullptr;
    // The reply code is the request code plus one, so request 65 expects reply 66. Requests whose
    // reply breaks this rule cannot use this helper.
    int n = run(h, m, code + 1, how, true, &reply, &body);
    free(body);
    return n < 0 ? -1 : 0;
}

// A body encoded by a record codec, no reply body expected.
int sendRecord(vemHandle *h, int code, void *rec, vemCodec codec, long long size, Failure how)
{
    // Works like sendParts for callers that have a record with its own codec. The caller computes
    // size, and it has to describe the same record that codec will write.
    Message m;
    if (!encode(m, code, rec, codec, size))
        return -1;
    vemHeader reply;
    char *body = nullptr;
    int n = run(h, m, code + 1, how, true, &reply, &body);
    free(body);
    return n < 0 ? -1 : 0;
}

// Sends parts (or nothing) and decodes the reply into rec.
template <class R>
int query(vemHandle *h, int code, int replyCode, Parts parts, R *rec, vemCodec codec, Failure how)
{
    Message m;
    // Without parts, both the record and the codec are null, which makes this a request with a
    // header and no body, as in vem_req41.
    if (!encode(m, code, parts.empty() ? nullptr : &parts, parts.empty() ? nullptr : partsCodec,
                partsSize(parts)))
        return -1;
    vemHeader reply;
    char *body = nullptr;
    if (run(h, m, replyCode, how, true, &reply, &body) < 0)
        return -1;
    // A reply that arrives but does not decode also ends in -1, so a return of 0 means that rec
    // was filled from the reply. The raw body is freed either way, once decoding is over.
    bool ok = decodeReply(body, &reply, rec, codec);
    free(body);
    return ok ? 0 : -1;
}

// The raw body of a body-less request; its error word is the caller's to judge.
char *rawRequest(vemHandle *h, int code)
{
    // Passing false for examine keeps run from turning the daemon's error word into a failure. The
    // body is returned undecoded and belongs to the caller, who releases it with free.
    Message m;
    if (!encode(m, code, nullptr, nullptr, 0))
        return nullptr;
    vemHeader reply;
    char *body = nullptr;
    if (run(h, m, code + 1, Own, false, &reply, &body) < 0)
        return nullptr;
    return body;
}

// True for a text with at least one character; null and the empty string are treated alike.
bool filled(const char *s)
{
    return s != nullptr && s[0] != '\0';
}

// A name pair then parts.
struct PairBody {
    // May be null, in which case pairBodyCodec sends a zeroed pair in its place. Requests that
    // need a real name check for it before building the body.
    vemNamePair *pair;
    Parts rest;
    // Optional, null when the request has no list. Although declared last, it is written between
    // the pair and the rest.
    vemStringList *list;
};

// Wire order is pair, list if there is one, then rest. Requests 146 and 148 therefore send the
// pair, the string list and the word, in that order.
int pairBodyCodec(XDR *x, void *r, vemHeader *h)
{
    auto *b = static_cast<PairBody *>(r);
    vemNamePair empty{};
    return xdr_vemNamePair(x, b->pair != nullptr ? b->pair : &empty, h) &&
           (b->list == nullptr || xdr_vemStringList(x, b->list, h)) && partsCodec(x, &b->rest, h);
}

// The list is counted under the same condition that makes pairBodyCodec write it; the two tests
// have to stay in step.
long long pairBodySize(const PairBody &b)
{
    return xdrsize_vemNamePair(b.pair) + 16 + partsSize(b.rest) +
           (b.list != nullptr ? xdrsize_vemStringList(b.list) : 0);
}

// L is the reply's list type, which must have items and count members, and E is its element type,
// deduced from out. Callers name L explicitly because it appears in no parameter.
template <class L, class E>
int pairQuery(vemHandle *h, int code, vemNamePair *pair, E **out, vemCodec codec)
{
    PairBody b{pair, {}, nullptr};
    Message m;
    if (!encode(m, code, &b, pairBodyCodec, pairBodySize(b)))
        return -1;
    vemHeader reply;
    char *body = nullptr;
    if (run(h, m, code + 1, Cluster, true, &reply, &body) < 0)
        return -1;
    // The list header is a local that starts zeroed; just its array passes to the caller, and the
    // count becomes the return value. On failure *out is not assigned.
    L list{};
    bool ok = decodeReply(body, &reply, &list, codec);
    free(body);
    if (!ok)
        return -1;
    *out = list.items;
    return list.count;
}

// count, then that many elements read by elem into a new array; a negative count is returned.
template <class E, class F> int countedReply(char *body, int length, E **out, F elem)
{
    // The result is the element count, 0 for an empty reply, or a negative number with vemerrno
    // set. *out is assigned on success alone, so callers must test the result before they use the
    // array.
    XDR x;
    xdrmem_create(&x, body, static_cast<uint32_t>(length), XDR_DECODE);
    int32_t n = 0;
    int rc = -1;
    if (!xdr_int(&x, &n)) {
        vemerrno = VEME_XDR;
    } else if (n < 0) {
        vemerrno = VEME_XDR;
        // The negative count itself is passed on, so a reply that starts with -3 yields -3 rather
        // than -1. Callers should test for a value below zero, not for -1.
        rc = n;
    } else if (n == 0) {
        *out = nullptr;
        // An empty reply is a success with a null array, so there is nothing to free.
        rc = 0;
    } else if (!vemrec::countFits(&x, n, 4)) {
        vemerrno = VEME_XDR;
    } else {
        // The count comes from the wire, so the allocation happens after countFits has accepted it
        // against the stream; a refused count never reaches the allocator.
        auto *arr = static_cast<E *>(vemCalloc_(static_cast<size_t>(n), sizeof(E)));
        if (arr == nullptr) {
            vemerrno = VEME_NO_MEM;
        } else {
            int i = 0;
            while (i < n && elem(&x, &arr[i]))
                i++;
            // Decoding stopped early, so the finished elements must give back what they own before
            // the array goes. If element 2 of 5 fails, i is 2 and elements 0 and 1 are run through
            // elem again with an XDR_FREE stream. The failed element is not in that pass, so elem
            // has to clean up after its own failure.
            if (i < n) {
                XDR fx;
                xdrmem_create(&fx, nullptr, 0, XDR_FREE);
                for (int j = 0; j < i; j++)
                    elem(&fx, &arr[j]);
                XDR_DESTROY(&fx);
                free(arr);
                vemerrno = VEME_XDR;
            } else {
                *out = arr;
                rc = n;
            }
        }
    }
    XDR_DESTROY(&x);
    return rc;
}

// Adapts xdr_vemIdName to the element callback that xdr_vemLenRecord takes; the last argument is
// not needed and is ignored.
int idNameElem(XDR *x, void *r, vemHeader *h, void *)
{
    return xdr_vemIdName(x, static_cast<vemIdName *>(r), h);
}

} // namespace

extern "C" {

// Like the next two calls, sends no body and fills the caller's record through query, leaving
// vemerrno as the request loop set it when the exchange fails.
int vem_req41(vemHandle *h, vemReply42 *reply)
{
    if (h == nullptr || reply == nullptr)
        return fail(VEME_BAD_ARGS);
    return query(h, 41, 42, {}, reply, vemCodecOf<xdr_vemReply42>, Own);
}

int vem_req37(vemHandle *h, vemReply38 *reply)
{
    if (h == nullptr || reply == nullptr)
        return fail(VEME_BAD_ARGS);
    return query(h, 37, 38, {}, reply, vemCodecOf<xdr_vemReply38>, Own);
}

int vem_req39(vemHandle *h, vemStringList *reply)
{
    if (h == nullptr || reply == nullptr)
        return fail(VEME_BAD_ARGS);
    return query(h, 39, 40, {}, reply, vemCodecOf<xdr_vemReply40>, Own);
}

int vem_req215(vemHandle *h, int value, vemIdStringList *reply)
{
    if (h == nullptr || reply == nullptr)
        return fail(VEME_BAD_ARGS);
    return query(h, 215, 216, {word(value)}, reply, vemCodecOf<xdr_vemIdStringList>, Cluster);
}

// Does not go through query because its decoder returns a new record instead of filling one passed
// in. The caller gets the record, or null with vemerrno set.
vemReply1 *vem_req0(vemHandle *h)
{
    if (h == nullptr) {
        fail(VEME_BAD_ARGS);
        return nullptr;
    }
    char *body = nullptr;
    Message m;
    if (!encode(m, 0, nullptr, nullptr, 0))
        return nullptr;
    vemHeader reply;
    int n = run(h, m, 1, Own, true, &reply, &body);
    if (n < 0)
        return nullptr;
    XDR x;
    // The stream is bounded by the body length that run returned, so decoding cannot read past the
    // received bytes.
    xdrmem_create(&x, body, static_cast<uint32_t>(n), XDR_DECODE);
    vemReply1 *r = xdr_vemReply1(&x, &reply);
    XDR_DESTROY(&x);
    free(body);
    if (r == nullptr)
        fail(VEME_XDR);
    return r;
}

// Sends the same request as vem_req2raw but examines the error word and decodes the body. The
// array is the return value and its length goes to *count.
vemGroupInfo *vem_req2(vemHandle *h, int *count)
{
    if (h == nullptr || count == nullptr) {
        fail(VEME_BAD_ARGS);
        return nullptr;
    }
    char *body = nullptr;
    Message m;
    if (!encode(m, 2, nullptr, nullptr, 0))
        return nullptr;
    vemHeader reply;
    int n = run(h, m, 3, Own, true, &reply, &body);
    if (n < 0)
        return nullptr;
    XDR x;
    xdrmem_create(&x, body, static_cast<uint32_t>(n), XDR_DECODE);
    vemGroupInfo *groups = xdr_vemGroupInfoList(&x, count, &reply);
    XDR_DESTROY(&x);
    free(body);
    // Any null from the decoder is reported as VEME_XDR here, without a look at the count;
    // vem_req12 differs on this point.
    if (groups == nullptr)
        fail(VEME_XDR);
    return groups;
}

vemReply13Entry *vem_req12(vemHandle *h, int *count)
{
    if (h == nullptr || count == nullptr) {
        fail(VEME_BAD_ARGS);
        return nullptr;
    }
    char *body = nullptr;
    Message m;
    if (!encode(m, 12, nullptr, nullptr, 0))
        return nullptr;
    vemHeader reply;
    int n = run(h, m, 13, Own, true, &reply, &body);
    if (n < 0)
        return nullptr;
    XDR x;
    xdrmem_create(&x, body, static_cast<uint32_t>(n), XDR_DECODE);
    vemReply13Entry *entries = xdr_vemReply13(&x, count, &reply);
    XDR_DESTROY(&x);
    free(body);
    // A null array with a count of 0 is an empty list, not a failure, so vemerrno is left alone
    // and null is returned.
    if (entries == nullptr && *count != 0)
        fail(VEME_XDR);
    return entries;
}

// Returns the number of records, with the array in *array. *array is cleared before the request is
// sent, so it is null after a failed exchange.
int vem_req82(vemHandle *h, vemTextRec5 **array)
{
    if (h == nullptr || array == nullptr)
        return fail(VEME_BAD_ARGS);
    *array = nullptr;
    vemTextRec5List list{};
    if (query(h, 82, 83, {}, &list, vemCodecOf<xdr_vemTextRec5List>, Cluster) != 0)
        return -1;
    *array = list.items;
    return list.count;
}

int vem_req192(vemHandle *h, int *count, vemTextPair **array)
{
    if (h == nullptr || count == nullptr || array == nullptr)
        return fail(VEME_BAD_ARGS);
    Message m;
    if (!encode(m, 192, nullptr, nullptr, 0))
        return -1;
    vemHeader reply;
    char *body = nullptr;
    // The reply carries the request's own code, 192, not the usual code plus one, which is why the
    // exchange is written out here.
    int n = run(h, m, 192, Cluster, true, &reply, &body);
    if (n < 0)
        return -1;
    vemTextPair *pairs = nullptr;
    // An element is two strings, text1 then text2. The inner function is also what runs when
    // countedReply releases elements, so it has to name every string that the pair owns.
    int got = countedReply(body, n, &pairs, [](XDR *x, vemTextPair *p) {
        return vemrec::inPlace(x, p, nullptr, [](XDR *xx, vemTextPair *q, vemHeader *) {
            return xdr_vemString(xx, &q->text1) && xdr_vemString(xx, &q->text2);
        });
    });
    free(body);
    // Unlike requests 84 and 86, which return countedReply's result as it is, this call reports 0
    // or -1, and any negative result becomes VEME_XDR. *count and *array are written on success
    // alone.
    if (got < 0)
        return fail(VEME_XDR);
    *count = got;
    *array = pairs;
    return 0;
}

char *vem_req2raw(vemHandle *h)
{
    // The comma expression sets vemerrno and still gives the conditional a null pointer as its
    // value.
    return h != nullptr ? rawRequest(h, 2) : (fail(VEME_BAD_ARGS), nullptr);
}

char *vem_req113raw(vemHandle *h)
{
    return h != nullptr ? rawRequest(h, 113) : (fail(VEME_BAD_ARGS), nullptr);
}

char *vem_req115raw(vemHandle *h)
{
    return h != nullptr ? rawRequest(h, 115) : (fail(VEME_BAD_ARGS), nullptr);
}

int vem_req22(vemHandle *h)
{
    return h != nullptr ? sendParts(h, 22, {}, Own) : fail(VEME_BAD_ARGS);
}

int vem_req24(vemHandle *h)
{
    return h != nullptr ? sendParts(h, 24, {}, Own) : fail(VEME_BAD_ARGS);
}

int vem_req65(vemHandle *h, const char *t)
{
    return h != nullptr && t != nullptr ? sendParts(h, 65, {text(t)}, Own) : fail(VEME_BAD_ARGS);
}

int vem_req61(vemHandle *h, const char *t)
{
    return h != nullptr && t != nullptr ? sendParts(h, 61, {text(t)}, Own) : fail(VEME_BAD_ARGS);
}

// Just the first text is required; a null t2 is sent as an empty string.
int vem_req63(vemHandle *h, const char *t, const char *t2)
{
    return h != nullptr && t != nullptr ? sendParts(h, 63, {text(t), text(t2)}, Own)
                                        : fail(VEME_BAD_ARGS);
}

// The list must end in a NULL entry. A null list is refused here, whereas vem_req98 accepts one
// and sends a count of 0.
int vem_req59(vemHandle *h, const char *t, char **list)
{
    return h != nullptr && t != nullptr && list != nullptr
               ? sendParts(h, 59, {text(t), texts(list)}, Own)
               : fail(VEME_BAD_ARGS);
}

int vem_req80(vemHandle *h, const char *t)
{
    if (h == nullptr || t == nullptr)
        return fail(VEME_BAD_ARGS);
    // Gives encode a size derived from the text length instead of the sum from partsSize: a text
    // of 10 characters gives 4 * 10 + 32 = 72.
    return sendParts(h, 80, {text(t)}, Own, 4LL * static_cast<long long>(strlen(t)) + 32);
}

int vem_req138(vemHandle *h, const char *t)
{
    return h != nullptr && t != nullptr ? sendParts(h, 138, {text(t)}, Cluster)
                                        : fail(VEME_BAD_ARGS);
}

int vem_req121(vemHandle *h, const char *t)
{
    return h != nullptr && t != nullptr ? sendParts(h, 121, {text(t)}, Cluster)
                                        : fail(VEME_BAD_ARGS);
}

int vem_req98(vemHandle *h, char **list)
{
    return h != nullptr ? sendParts(h, 98, {texts(list)}, Cluster) : fail(VEME_BAD_ARGS);
}

// value is input, despite being a pointer: the number is copied into the request and never written
// back. The reply's text goes to *out.
int vem_req67(vemHandle *h, int32_t *value, char **out)
{
    if (h == nullptr || value == nullptr || out == nullptr)
        return fail(VEME_BAD_ARGS);
    return query(h, 67, 68, {word(*value)}, out, vemCodecOf<xdr_vemReplyText>, Cluster);
}

int vem_req102(vemHandle *h, const char *t, char **out)
{
    if (h == nullptr || t == nullptr || out == nullptr)
        return fail(VEME_BAD_ARGS);
    return query(h, 102, 103, {text(t)}, out, vemCodecOf<xdr_vemReplyText>, Cluster);
}

// t is read once and *t is left unchanged. t itself must not be null, but a null *t is sent as an
// empty text.
int vem_req111(vemHandle *h, char **t, char **out)
{
    if (h == nullptr || t == nullptr || out == nullptr)
        return fail(VEME_BAD_ARGS);
    return query(h, 111, 112, {text(*t)}, out, vemCodecOf<xdr_vemReplyText>, Cluster);
}

// Returns the element count, 0 with a null array for an empty reply, or a negative value.
int vem_req84(vemHandle *h, const char *t, vemIdName **array)
{
    if (h == nullptr || t == nullptr || array == nullptr)
        return fail(VEME_BAD_ARGS);
    Parts parts{text(t)};
    Message m;
    if (!encode(m, 84, &parts, partsCodec, partsSize(parts)))
        return -1;
    vemHeader reply;
    char *body = nullptr;
    int n = run(h, m, 85, Cluster, true, &reply, &body);
    if (n < 0)
        return -1;
    // Runs the exchange itself rather than through query because countedReply needs the body
    // length, which query does not hand on. The reply header is captured since the record decoder
    // takes it as an argument.
    int got = countedReply(body, n, array, [&](XDR *x, vemIdName *r) {
        return xdr_vemLenRecord(x, r, &reply, idNameElem, nullptr);
    });
    free(body);
    return got;
}

// A null *name is sent as an empty text. The decoder stores the array and the count separately,
// and the count becomes the return value.
int vem_req74(vemHandle *h, char **name, vemSlotPlanEntry **array)
{
    if (h == nullptr || name == nullptr || array == nullptr)
        return fail(VEME_BAD_ARGS);
    Parts parts{text(*name)};
    Message m;
    if (!encode(m, 74, &parts, partsCodec, partsSize(parts)))
        return -1;
    vemHeader reply;
    char *body = nullptr;
    int n = run(h, m, 75, Own, true, &reply, &body);
    if (n < 0)
        return -1;
    XDR x;
    xdrmem_create(&x, body, static_cast<uint32_t>(n), XDR_DECODE);
    int count = 0;
    int ok = xdr_vemSlotPlanList(&x, array, &count, &reply);
    XDR_DESTROY(&x);
    free(body);
    return ok ? count : fail(VEME_XDR);
}

// Null arguments are reported differently: a null h gives VEME_BAD_ARGS, a null t gives VEME_XDR,
// and a null t2 is accepted and sent as an empty text.
int vem_req123(vemHandle *h, const char *t, const char *t2, vemInt4 *out)
{
    if (h == nullptr)
        return fail(VEME_BAD_ARGS);
    if (t == nullptr)
        return fail(VEME_XDR);
    // The header announces the computed size and the whole buffer goes out: the texts, then
    // zero bytes.
    Parts parts{text(t), text(t2 != nullptr ? t2 : "")};
    // The 8 bytes beyond the two texts are part of the announced length. The zeroed allocation
    // below supplies them, so the buffer must not come from an allocator that leaves old contents.
    const int bodyLength = xdrsize_vemString(t) + xdrsize_vemString(t2 != nullptr ? t2 : "") + 8;
    Message m;
    m.buf = static_cast<char *>(vemCalloc_(1, static_cast<size_t>(bodyLength) + VEM_HEADER_SIZE));
    if (m.buf == nullptr)
        return fail(VEME_NO_MEM);
    XDR x;
    xdrmem_create(&x, m.buf, static_cast<uint32_t>(bodyLength) + VEM_HEADER_SIZE, XDR_ENCODE);
    vemHeader hdr;
    initVemHeader(&hdr);
    hdr.code = 123;
    hdr.length = bodyLength;
    // The body is written first, behind the space kept for the header, and then the position goes
    // back to 0 for the header. hdr.length is already set at that point, so it does not depend on
    // how far the body encoder got.
    bool ok = XDR_SETPOS(&x, VEM_HEADER_SIZE) && partsCodec(&x, &parts, &hdr) &&
              XDR_SETPOS(&x, 0) && xdr_vemHeader(&x, &hdr);
    XDR_DESTROY(&x);
    if (!ok)
        return fail(VEME_XDR);
    m.len = bodyLength + VEM_HEADER_SIZE;
    vemHeader reply;
    char *body = nullptr;
    if (run(h, m, 124, Cluster, true, &reply, &body) < 0)
        return -1;
    // out is tested after the exchange, so with a null out the request has already been sent and
    // answered when the call returns -1.
    if (out == nullptr) {
        free(body);
        return fail(VEME_XDR);
    }
    bool decoded = decodeReply(body, &reply, out, vemCodecOf<xdr_vemWords4>);
    free(body);
    return decoded ? 0 : -1;
}

// Both texts must be non-empty; vem_req78 sends the same record type but insists on text1 alone.
int vem_req76(vemHandle *h, vemTextRec5 *rec)
{
    if (h == nullptr || rec == nullptr || !filled(rec->text1) || !filled(rec->text2))
        return fail(VEME_BAD_ARGS);
    return sendRecord(h, 76, rec, vemCodecOf<xdr_vemTextRec5>, xdrsize_vemTextRec5(rec), Own);
}

int vem_req78(vemHandle *h, vemTextRec5 *rec)
{
    if (h == nullptr || rec == nullptr || !filled(rec->text1))
        return fail(VEME_BAD_ARGS);
    return sendRecord(h, 78, rec, vemCodecOf<xdr_vemTextRec5>, xdrsize_vemTextRec5(rec), Own);
}

// A null rec is allowed and sent as a zeroed record. The reply is a counted array of strings, and
// the count, possibly 0, is the return value.
int vem_req86(vemHandle *h, vemIdName *rec, char ***out)
{
    if (h == nullptr || out == nullptr)
        return fail(VEME_BAD_ARGS);
    vemIdName empty{};
    vemIdName *r = rec != nullptr ? rec : &empty;
    Message m;
    if (!encode(m, 86, r, vemCodecOf<xdr_vemIdName>, xdrsize_vemIdName(r)))
        return -1;
    vemHeader reply;
    char *body = nullptr;
    int n = run(h, m, 87, Cluster, true, &reply, &body);
    if (n < 0)
        return -1;
    int got = countedReply(body, n, out, [](XDR *x, char **s) { return xdr_vemString(x, s); });
    free(body);
    return got;
}

int idNameTextRequest(vemHandle *h, int code, vemIdName rec, int32_t value, const char *t)
{
    if (h == nullptr || t == nullptr)
        return fail(VEME_BAD_ARGS);
    // The wire order differs from the parameter order: t first, then value, and the record's id
    // and name last. With both ids and values being plain words, swapping them would still encode
    // without an error.
    return sendParts(h, code, {text(t), word(value), word(rec.id), text(rec.name)}, Cluster);
}

int vem_req88(vemHandle *h, vemIdName rec, int32_t value, const char *t)
{
    return idNameTextRequest(h, 88, rec, value, t);
}

int vem_req90(vemHandle *h, vemIdName rec, int32_t value, const char *t)
{
    return idNameTextRequest(h, 90, rec, value, t);
}

// A null pair is accepted and goes out as a zeroed one, as in requests 140 and 142; requests 132,
// 144, 146 and 148 insist on a pair with a name.
int vem_req130(vemHandle *h, vemNamePair *pair, vemIdText3 **array)
{
    if (h == nullptr || array == nullptr)
        return fail(VEME_BAD_ARGS);
    return pairQuery<vemIdText3List>(h, 130, pair, array, vemCodecOf<xdr_vemIdText3List>);
}

int vem_req132(vemHandle *h, vemNamePair *pair, const char *t, const char *t2)
{
    if (h == nullptr || pair == nullptr || pair->name == nullptr || t == nullptr || t2 == nullptr)
        return fail(VEME_BAD_ARGS);
    PairBody b{pair, {text(t), text(t2)}, nullptr};
    Message m;
    if (!encode(m, 132, &b, pairBodyCodec, pairBodySize(b)))
        return -1;
    vemHeader reply;
    char *body = nullptr;
    if (run(h, m, 133, Cluster, true, &reply, &body) < 0)
        return -1;
    int32_t result = 0;
    bool ok = decodeReply(body, &reply, &result, vemCodecOf<xdr_vemWord>);
    free(body);
    // On success the return value is the word the daemon sent in its reply, not a fixed 0, so
    // callers must not treat every non-zero result as a failure.
    return ok ? result : -1;
}

// Shared by requests 134 and 136, which differ in the request code alone and expect replies 135
// and 137.
int idText3GroupRequest(vemHandle *h, int code, vemIdText3Group *group)
{
    if (h == nullptr || group == nullptr)
        return fail(VEME_BAD_ARGS);
    return sendRecord(h, code, group, vemCodecOf<xdr_vemIdText3Group>,
                      xdrsize_vemIdText3Group(group), Cluster);
}

int vem_req134(vemHandle *h, vemIdText3Group *group)
{
    return idText3GroupRequest(h, 134, group);
}

int vem_req136(vemHandle *h, vemIdText3Group *group)
{
    return idText3GroupRequest(h, 136, group);
}

int namePairGroupQuery(vemHandle *h, int code, vemNamePair *pair, vemIdText3Group **array)
{
    if (h == nullptr || array == nullptr)
        return fail(VEME_BAD_ARGS);
    return pairQuery<vemIdText3GroupList>(h, code, pair, array,
                                          vemCodecOf<xdr_vemIdText3GroupList>);
}

int vem_req140(vemHandle *h, vemNamePair *pair, vemIdText3Group **array)
{
    return namePairGroupQuery(h, 140, pair, array);
}

int vem_req142(vemHandle *h, vemNamePair *pair, vemIdText3Group **array)
{
    return namePairGroupQuery(h, 142, pair, array);
}

int vem_req144(vemHandle *h, vemNamePair *pair, char ***out)
{
    if (h == nullptr || pair == nullptr || pair->name == nullptr || out == nullptr)
        return fail(VEME_BAD_ARGS);
    PairBody b{pair, {}, nullptr};
    Message m;
    if (!encode(m, 144, &b, pairBodyCodec, pairBodySize(b)))
        return -1;
    vemHeader reply;
    char *body = nullptr;
    if (run(h, m, 145, Cluster, true, &reply, &body) < 0)
        return -1;
    // pairQuery does not fit here because it takes the array from a member called items, while
    // vemStringList keeps its array in texts.
    vemStringList list{};
    bool ok = decodeReply(body, &reply, &list, vemCodecOf<xdr_vemStringList>);
    free(body);
    if (!ok)
        return -1;
    *out = list.texts;
    return list.count;
}

// Here the pair, its name and the list are all required. An empty list is still sent as a list,
// since pairBodyCodec leaves it out just for a null pointer.
int namePairListRequest(vemHandle *h, int code, vemNamePair *pair, vemStringList *list,
                        int32_t value)
{
    if (h == nullptr || pair == nullptr || pair->name == nullptr || list == nullptr)
        return fail(VEME_BAD_ARGS);
    PairBody b{pair, {word(value)}, list};
    return sendRecord(h, code, &b, pairBodyCodec, pairBodySize(b), Cluster);
}

int vem_req146(vemHandle *h, vemNamePair *pair, vemStringList *list, int32_t value)
{
    return namePairListRequest(h, 146, pair, list, value);
}

int vem_req148(vemHandle *h, vemNamePair *pair, vemStringList *list, int32_t value)
{
    return namePairListRequest(h, 148, pair, list, value);
}

int vem_req96(vemHandle *h, vemSlotRuleRec *rec)
{
    if (h == nullptr || rec == nullptr)
        return fail(VEME_BAD_ARGS);
    vemSlotRuleRec *p = rec;
    // This record's codec takes the address of a pointer to the record, so &p is passed where the
    // other requests pass the record. The size is still computed from the record itself.
    auto codec = [](XDR *x, void *r, vemHeader *hd) -> int {
        return xdr_vemSlotRuleRec(x, static_cast<vemSlotRuleRec **>(r), hd);
    };
    return sendRecord(h, 96, &p, codec, xdrsize_vemSlotRuleRec(rec), Own);
}

// Refuses any code other than 117 and 119 before anything is encoded. The code comes last here,
// unlike in the other shared helpers.
int slotPlanRequest(vemHandle *h, vemSlotPlanRec *rec, int code)
{
    if (h == nullptr || rec == nullptr || (code != 117 && code != 119))
        return fail(VEME_BAD_ARGS);
    return sendRecord(h, code, rec, vemCodecOf<xdr_vemSlotPlanRec>, xdrsize_vemSlotPlanRec(rec),
                      Cluster);
}

int vem_req117(vemHandle *h, vemSlotPlanRec *rec)
{
    return slotPlanRequest(h, rec, 117);
}

int vem_req119(vemHandle *h, vemSlotPlanRec *rec)
{
    return slotPlanRequest(h, rec, 119);
}

int pairListRequest(vemHandle *h, int code, vemNameValueLists *lists)
{
    if (h == nullptr || lists == nullptr)
        return fail(VEME_BAD_ARGS);
    // Starts from 4 bytes and adds each name with its value, so a count of 3 gives 4 plus six
    // string sizes. If either array is null the loop does not run and the size stays 4.
    long long size = 4;
    for (int i = 0; i < lists->count && lists->names != nullptr && lists->values != nullptr; i++)
        size += xdrsize_vemString(lists->names[i]) + xdrsize_vemString(lists->values[i]);
    return sendRecord(h, code, lists, vemCodecOf<xdr_vemReq125>, size, Cluster);
}

int vem_req125(vemHandle *h, vemNameValueLists *lists)
{
    return pairListRequest(h, 125, lists);
}

int vem_req208(vemHandle *h, vemNameValueLists *lists)
{
    return pairListRequest(h, 208, lists);
}

// text1 is the one member checked here, and an empty string passes, since the test is for null and
// not for content.
int vem_req127(vemHandle *h, vemReq127 *req)
{
    if (h == nullptr || req == nullptr || req->text1 == nullptr)
        return fail(VEME_BAD_ARGS);
    return sendRecord(h, 127, req, vemCodecOf<xdr_vemReq127>, xdrsize_vemReq127(req), Own);
}
}
