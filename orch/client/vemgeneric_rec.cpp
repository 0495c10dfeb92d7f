// Codecs, size bounds and release routines of the remaining kernel-daemon records: text lists,
// five-text records, identifier records and groups, name pairs, slot plans and rules, and the
// replies to requests 0, 2 and 12.
#include <cstdlib>
#include <cstring>

#include "orch/client/vemgeneric.h"
#include "orch/client/vemrec_util.h"
#include "orch/foundation/vemhash.h"

using namespace vemrec;

namespace
{

template <class R, int (*F)(XDR *, R *, vemHeader *)>
int lenElem(XDR *x, void *r, vemHeader *h, void *)
{
    return F(x, static_cast<R *>(r), h);
}

template <class R, int (*F)(XDR *, R *, vemHeader *)> int framed(XDR *x, R *r, vemHeader *h)
{
    return xdr_vemLenRecord(x, r, h, lenElem<R, F>, nullptr);
}

int textListBody(XDR *x, vemStringList *l, vemHeader *h)
{
    return countedArray(x, &l->count, &l->texts, h, 4, textElem);
}

int reply38Body(XDR *x, vemReply38 *r, vemHeader *h)
{
    return xdr_vemString(x, &r->text1) && countedArray(x, &r->count, &r->texts, h, 4, textElem);
}

int idStringBody(XDR *x, vemIdStringList *l, vemHeader *h)
{
    return xdr_int(x, &l->word1) && countedArray(x, &l->count, &l->texts, h, 4, textElem);
}

// count, then (text, word) pairs into parallel arrays; a failed decode keeps the complete pairs
// counted so that the release frees them.
int parallelPairs(XDR *x, int32_t *count, char ***texts, int32_t **words)
{
    if (x->x_op == XDR_FREE) {
        if (*texts != nullptr)
            for (int i = 0; i < *count; i++)
                free((*texts)[i]);
        free(*texts);
        free(*words);
        *texts = nullptr;
        *words = nullptr;
        *count = 0;
        return 1;
    }
    int32_t n = *count;
    if (!xdr_int(x, &n))
        return 0;
    if (x->x_op == XDR_DECODE) {
        *count = 0;
        if (n < 0 || !countFits(x, n, 8))
            return 0;
        if (n == 0)
            return 1;
        *texts = static_cast<char **>(vemCalloc_(static_cast<size_t>(n), sizeof(char *)));
        *words = static_cast<int32_t *>(vemCalloc_(static_cast<size_t>(n), sizeof(int32_t)));
        if (*texts == nullptr || *words == nullptr)
            return 0;
    } else if (n > 0 && (*texts == nullptr || *words == nullptr)) {
        return 0;
    }
    for (int i = 0; i < n; i++) {
        if (!xdr_vemString(x, &(*texts)[i]) || !xdr_int(x, &(*words)[i])) {
            if (x->x_op == XDR_DECODE) {
                free((*texts)[i]);
                (*texts)[i] = nullptr;
            }
            return 0;
        }
        if (x->x_op == XDR_DECODE)
            *count = i + 1;
    }
    return 1;
}

int reply42Body(XDR *x, vemReply42 *r, vemHeader *)
{
    return xdr_int(x, &r->word1) && parallelPairs(x, &r->count, &r->texts, &r->words) &&
           parallelPairs(x, &r->count2, &r->texts2, &r->words2);
}

// count, then name and value in turn into the two parallel arrays.
int req125Body(XDR *x, vemNameValueLists *l, vemHeader *)
{
    if (x->x_op == XDR_FREE) {
        for (int i = 0; i < l->count; i++) {
            if (l->names != nullptr)
                free(l->names[i]);
            if (l->values != nullptr)
                free(l->values[i]);
        }
        free(l->names);
        free(l->values);
        l->names = l->values = nullptr;
        l->count = 0;
        return 1;
    }
    int32_t n = l->count;
    if (!xdr_int(x, &n))
        return 0;
    if (x->x_op == XDR_DECODE) {
        l->count = 0;
        if (n < 0 || !countFits(x, n, 8))
            return 0;
        if (n > 0) {
            l->names = static_cast<char **>(vemCalloc_(static_cast<size_t>(n), sizeof(char *)));
            l->values = static_cast<char **>(vemCalloc_(static_cast<size_t>(n), sizeof(char *)));
            if (l->names == nullptr || l->values == nullptr)
                return 0;
            l->count = n;
        }
    } else if (n > 0 && (l->names == nullptr || l->values == nullptr)) {
        return 0;
    }
    for (int i = 0; i < n; i++)
        if (!xdr_vemString(x, &l->names[i]) || !xdr_vemString(x, &l->values[i]))
            return 0;
    return 1;
}

int rec5Body(XDR *x, vemTextRec5 *r, vemHeader *)
{
    return xdr_vemString(x, &r->text1) && xdr_vemString(x, &r->text2) &&
           xdr_vemString(x, &r->text3) && xdr_vemString(x, &r->text4) &&
           xdr_vemString(x, &r->text5);
}

int rec5ListBody(XDR *x, vemTextRec5List *l, vemHeader *h)
{
    return countedArray(x, &l->count, &l->items, h, 4, framed<vemTextRec5, xdr_vemTextRec5>);
}

int idNameBody(XDR *x, vemIdName *r, vemHeader *)
{
    return xdr_int(x, &r->id) && xdr_vemString(x, &r->name);
}

int idText3Body(XDR *x, vemIdText3 *r, vemHeader *)
{
    return xdr_int(x, &r->id) && xdr_vemString(x, &r->text2) && xdr_vemString(x, &r->text1) &&
           xdr_vemString(x, &r->text3);
}

int idText3ListBody(XDR *x, vemIdText3List *l, vemHeader *h)
{
    return countedArray(x, &l->count, &l->items, h, 4, framed<vemIdText3, xdr_vemIdText3>);
}

int groupBody(XDR *x, vemIdText3Group *g, vemHeader *h)
{
    return xdr_vemString(x, &g->name) && xdr_vemString(x, &g->text) &&
           countedArray(x, &g->count, &g->items, h, 4, framed<vemIdText3, xdr_vemIdText3>);
}

int groupListBody(XDR *x, vemIdText3GroupList *l, vemHeader *h)
{
    return countedArray(x, &l->count, &l->items, h, 4,
                        framed<vemIdText3Group, xdr_vemIdText3Group>);
}

int req127Body(XDR *x, vemReq127 *r, vemHeader *)
{
    return xdr_vemString(x, &r->text1) && xdr_int(x, &r->word1) && xdr_int(x, &r->word2) &&
           xdr_vemString(x, &r->text2);
}

int slotItemBody(XDR *x, vemSlotItem *i, vemHeader *)
{
    return xdr_vemString(x, &i->text) && xdr_int(x, &i->word);
}

int planBody(XDR *x, vemSlotPlanRec *p, vemHeader *h)
{
    if (!xdr_vemString(x, &p->text1) || !xdr_vemString(x, &p->text2) || !xdr_int(x, &p->word1) ||
        !xdr_int(x, &p->flags) || !xdr_vemString(x, &p->text3) ||
        !countedArray(x, &p->itemCount, &p->items, h, 4, framed<vemSlotItem, xdr_vemSlotItem>))
        return 0;
    if (x->x_op != XDR_FREE && (p->flags & 2) == 0)
        return 1;
    return xdr_vemString(x, &p->text4);
}

int planPtr(XDR *x, vemSlotPlanRec **p, vemHeader *h)
{
    return pointerCodec(x, p, h, planBody, noInit);
}

int planEntryBody(XDR *x, vemSlotPlanEntry *e, vemHeader *h)
{
    return xdr_vemString(x, &e->text1) && xdr_vemString(x, &e->text2) && xdr_int(x, &e->word1) &&
           xdr_int(x, &e->word2) && planPtr(x, &e->plan, h);
}

int rulePairFields(XDR *x, vemSlotRulePair *p, vemHeader *)
{
    return xdr_vemString(x, &p->text1) && xdr_vemString(x, &p->text2);
}

int rulePairBody(XDR *x, vemSlotRulePair *p, vemHeader *h)
{
    return inPlace(x, p, h, rulePairFields);
}

int ruleBody(XDR *x, vemSlotRuleRec *r, vemHeader *h)
{
    return xdr_int(x, &r->kind) && xdr_int(x, &r->word1) && xdr_int(x, &r->word2) &&
           xdr_vemString(x, &r->text1) && xdr_vemString(x, &r->text2) &&
           xdr_vemString(x, &r->text3) &&
           countedArray(x, &r->pairCount, &r->pairs, h, 4, framed<vemSlotRulePair, rulePairBody>);
}

int statsBody(XDR *x, vemGroupStats *s, vemHeader *)
{
    return xdr_int(x, &s->word1) && xdr_double(x, &s->value1) && xdr_int(x, &s->word2) &&
           xdr_int(x, &s->word3) && xdr_int(x, &s->word4) && xdr_double(x, &s->value2) &&
           xdr_int(x, &s->word5) && xdr_int(x, &s->word6) && xdr_int(x, &s->word7) &&
           xdr_int(x, &s->word8) && xdr_int(x, &s->word9);
}

int memberFields(XDR *x, vemGroupMember *m, vemHeader *h)
{
    if (!xdr_vemString(x, &m->name) || !xdr_vemString(x, &m->text))
        return 0;
    if (x->x_op == XDR_FREE) {
        free(m->stats);
        m->stats = nullptr;
        return 1;
    }
    int present = m->stats != nullptr;
    if (!xdr_bool(x, &present))
        return 0;
    if (present && x->x_op == XDR_DECODE) {
        m->stats = static_cast<vemGroupStats *>(vemCalloc_(1, sizeof(vemGroupStats)));
        if (m->stats == nullptr)
            return 0;
    }
    return (!present || statsBody(x, m->stats, h)) && xdr_int(x, &m->word1);
}

// Elements of counted arrays release their own part when they fail.
int memberBody(XDR *x, vemGroupMember *m, vemHeader *h)
{
    return inPlace(x, m, h, memberFields);
}

int groupInfoFields(XDR *x, vemGroupInfo *g, vemHeader *h)
{
    return xdr_vemString(x, &g->name) && xdr_vemString(x, &g->text) && xdr_int(x, &g->word1) &&
           xdr_vemGroupMembers(x, g, h);
}

int groupInfoBody(XDR *x, vemGroupInfo *g, vemHeader *h)
{
    return inPlace(x, g, h, groupInfoFields);
}

int reply13Fields(XDR *x, vemReply13Entry *e, vemHeader *)
{
    return xdr_vemString(x, &e->text1) && xdr_vemString(x, &e->text2) && xdr_int(x, &e->word1) &&
           xdr_int(x, &e->word2) && xdr_int(x, &e->word3) && xdr_vemString(x, &e->text3) &&
           xdr_int(x, &e->word4);
}

int reply13Entry(XDR *x, vemReply13Entry *e, vemHeader *h)
{
    return inPlace(x, e, h, reply13Fields);
}

// A list record's size: 4, then each element's size and its length word.
template <class L, class F> int listSize(const L *l, F elemSize)
{
    if (l == nullptr)
        return 0;
    long long n = 4;
    for (int i = 0; l->items != nullptr && i < l->count; i++)
        n += static_cast<long long>(elemSize(l->items[i])) + 4;
    return clampSize(n);
}

long long textsSize(int count, char *const *texts)
{
    long long n = 0;
    for (int i = 0; texts != nullptr && i < count; i++)
        n += t(texts[i]);
    return n;
}

template <class R, class F> void clearWith(F body, R *r)
{
    if (r != nullptr)
        releaseWith(body, r, nullptr);
}

int textBlobBody(XDR *x, vemTextBlob *b, vemHeader *)
{
    if (!xdr_vemString(x, &b->text) || !xdr_int(x, &b->byteCount))
        return 0;
    if (x->x_op == XDR_FREE) {
        free(b->bytes);
        b->bytes = nullptr;
        return 1;
    }
    if (b->byteCount <= 0)
        return x->x_op == XDR_ENCODE ? 1 : 0;
    if (x->x_op == XDR_DECODE) {
        // The count from the wire sizes nothing beyond what the stream still holds.
        if (static_cast<uint32_t>(b->byteCount) > xdrRemaining_(x))
            return 0;
        b->bytes = static_cast<char *>(vemCalloc_(static_cast<size_t>(b->byteCount) + 1, 1));
        if (b->bytes == nullptr)
            return 0;
    } else if (b->bytes == nullptr) {
        return 0;
    }
    return xdr_opaque(x, b->bytes, static_cast<uint32_t>(b->byteCount));
}

// Runs fn over each value of the table, in its iteration order.
template <class V, class F> void eachValue(hashTab *tab, F fn)
{
    hashIter it;
    hashIterInit(tab, &it);
    for (void *v; (v = hashIterNext(&it)) != nullptr;)
        fn(static_cast<V *>(v));
}

void freeHostSlot(void *value)
{
    auto *slot = static_cast<vemHostSlot *>(value);
    free(slot->host);
    free(slot);
}

} // namespace

extern "C" {

int xdr_vemReq67(XDR *xdrs, int32_t *word, vemHeader *)
{
    if (xdrs == nullptr || word == nullptr)
        return 0;
    if (xdrs->x_op != XDR_ENCODE)
        *word = 0;
    return xdrs->x_op == XDR_FREE ? 1 : xdr_int(xdrs, word);
}

int xdr_vemReq111(XDR *xdrs, char **text, vemHeader *)
{
    return xdrs != nullptr && text != nullptr && xdr_vemString(xdrs, text);
}

int xdr_vemReplyText(XDR *xdrs, char **text, vemHeader *hdr)
{
    return xdr_vemReq111(xdrs, text, hdr);
}

int xdr_vemText(XDR *xdrs, char **text, vemHeader *hdr)
{
    return xdr_vemReq111(xdrs, text, hdr);
}

int xdr_vemTextPairSlots(XDR *xdrs, char **text1, char **text2, vemHeader *)
{
    if (xdrs == nullptr || text1 == nullptr || text2 == nullptr)
        return 0;
    if (!xdr_vemString(xdrs, text1))
        return 0;
    if (xdr_vemString(xdrs, text2))
        return 1;
    if (xdrs->x_op == XDR_DECODE) {
        free(*text1);
        *text1 = nullptr;
    }
    return 0;
}

int xdr_vemTextBlob(XDR *xdrs, vemTextBlob *blob, vemHeader *hdr)
{
    return inPlace(xdrs, blob, hdr, textBlobBody);
}

int xdr_vemNestedTable(XDR *xdrs, hashTab *table, vemHeader *hdr)
{
    if (xdrs == nullptr || xdrs->x_op != XDR_ENCODE || table == nullptr || hdr == nullptr)
        return 0;
    int32_t outer = table->count;
    if (!xdr_int(xdrs, &outer))
        return 0;
    bool ok = true;
    eachValue<vemNestedOuter>(table, [&](vemNestedOuter *o) {
        int32_t inner = o->inner != nullptr ? o->inner->count : 0;
        ok = ok && xdr_vemString(xdrs, &o->text) && xdr_int(xdrs, &inner);
        if (ok && o->inner != nullptr)
            eachValue<vemNestedInner>(o->inner, [&](vemNestedInner *i) {
                ok = ok && xdr_vemString(xdrs, &i->text) && xdr_int(xdrs, &i->word);
            });
    });
    return ok ? 1 : 0;
}

int xdr_vemNone1(XDR *, void *, vemHeader *)
{
    return 0;
}

int xdr_vemNone2(XDR *, void *, vemHeader *)
{
    return 0;
}

int xdr_vemNone3(XDR *, void *, vemHeader *)
{
    return 0;
}

void xdr_vemNoneFree(void *) {}

int xdr_vemReq104(XDR *xdrs, vemTextPair *pair, vemHeader *)
{
    return xdrs != nullptr && pair != nullptr && xdr_vemString(xdrs, &pair->text1) &&
           xdr_vemString(xdrs, &pair->text2);
}

int xdr_vemNamePair(XDR *xdrs, vemNamePair *pair, vemHeader *)
{
    return xdrs != nullptr && pair != nullptr && xdr_vemString(xdrs, &pair->name) &&
           xdr_vemString(xdrs, &pair->text);
}

int xdr_vemSlotItem(XDR *xdrs, vemSlotItem *item, vemHeader *hdr)
{
    return inPlace(xdrs, item, hdr, slotItemBody);
}

int xdr_vemStringList(XDR *xdrs, vemStringList *list, vemHeader *hdr)
{
    return inPlace(xdrs, list, hdr, textListBody);
}

int xdr_vemReply40(XDR *xdrs, vemStringList *list, vemHeader *hdr)
{
    return xdr_vemStringList(xdrs, list, hdr);
}

int xdr_vemReply38(XDR *xdrs, vemReply38 *reply, vemHeader *hdr)
{
    return inPlace(xdrs, reply, hdr, reply38Body);
}

int xdr_vemIdStringList(XDR *xdrs, vemIdStringList *list, vemHeader *hdr)
{
    return inPlace(xdrs, list, hdr, idStringBody);
}

int xdr_vemReq125(XDR *xdrs, vemNameValueLists *lists, vemHeader *hdr)
{
    return inPlace(xdrs, lists, hdr, req125Body);
}

int xdr_vemReply42(XDR *xdrs, vemReply42 *reply, vemHeader *hdr)
{
    return inPlace(xdrs, reply, hdr, reply42Body);
}

int xdr_vemTextRec5(XDR *xdrs, vemTextRec5 *rec, vemHeader *hdr)
{
    return inPlace(xdrs, rec, hdr, rec5Body);
}

int xdr_vemTextRec5List(XDR *xdrs, vemTextRec5List *list, vemHeader *hdr)
{
    return hdr != nullptr && inPlace(xdrs, list, hdr, rec5ListBody);
}

int xdr_vemIdName(XDR *xdrs, vemIdName *rec, vemHeader *hdr)
{
    return inPlace(xdrs, rec, hdr, idNameBody);
}

int xdr_vemIdText3(XDR *xdrs, vemIdText3 *rec, vemHeader *hdr)
{
    return inPlace(xdrs, rec, hdr, idText3Body);
}

int xdr_vemIdText3List(XDR *xdrs, vemIdText3List *list, vemHeader *hdr)
{
    return hdr != nullptr && inPlace(xdrs, list, hdr, idText3ListBody);
}

int xdr_vemIdText3Group(XDR *xdrs, vemIdText3Group *group, vemHeader *hdr)
{
    return inPlace(xdrs, group, hdr, groupBody);
}

int xdr_vemIdText3GroupList(XDR *xdrs, vemIdText3GroupList *list, vemHeader *hdr)
{
    return hdr != nullptr && inPlace(xdrs, list, hdr, groupListBody);
}

int xdr_vemReq127(XDR *xdrs, vemReq127 *req, vemHeader *hdr)
{
    return inPlace(xdrs, req, hdr, req127Body);
}

int xdr_vemSlotPlanRec(XDR *xdrs, vemSlotPlanRec *rec, vemHeader *hdr)
{
    return hdr != nullptr && inPlace(xdrs, rec, hdr, planBody);
}

int xdr_vemSlotPlanEntry(XDR *xdrs, vemSlotPlanEntry *entry, vemHeader *hdr)
{
    return inPlace(xdrs, entry, hdr, planEntryBody);
}

int xdr_vemSlotPlanList(XDR *xdrs, vemSlotPlanEntry **array, int *count, vemHeader *hdr)
{
    if (xdrs == nullptr || array == nullptr || count == nullptr || hdr == nullptr)
        return 0;
    if (xdrs->x_op == XDR_DECODE)
        *array = nullptr;
    return countedArray(xdrs, count, array, hdr, 4, framed<vemSlotPlanEntry, xdr_vemSlotPlanEntry>);
}

int xdr_vemSlotRuleRec(XDR *xdrs, vemSlotRuleRec **rec, vemHeader *hdr)
{
    return hdr != nullptr && pointerCodec(xdrs, rec, hdr, ruleBody, noInit);
}

int xdr_vemGroupStats(XDR *xdrs, vemGroupStats *stats, vemHeader *hdr)
{
    return inPlace(xdrs, stats, hdr, statsBody);
}

int xdr_vemGroupMembers(XDR *xdrs, vemGroupInfo *group, vemHeader *hdr)
{
    if (xdrs == nullptr || group == nullptr)
        return 0;
    return countedArray(xdrs, &group->memberCount, &group->members, hdr, 12, memberBody);
}

vemReply1 *xdr_vemReply1(XDR *xdrs, vemHeader *hdr)
{
    if (xdrs == nullptr || xdrs->x_op != XDR_DECODE)
        return nullptr;
    // Out of memory is a failed decode here, never the end of the process.
    auto *r = static_cast<vemReply1 *>(vemCalloc_(1, sizeof(vemReply1)));
    if (r == nullptr)
        return nullptr;
    uint16_t port = 0;
    bool ok = xdr_vemString(xdrs, &r->text1) && xdr_vemString(xdrs, &r->text2) &&
              xdr_float(xdrs, &r->value) &&
              (hdr == nullptr || hdr->version < 4 || xdr_u_short(xdrs, &port));
    r->short1 = port;
    if (!ok) {
        freeReply1(r);
        return nullptr;
    }
    return r;
}

vemReply13Entry *xdr_vemReply13(XDR *xdrs, int *count, vemHeader *hdr)
{
    if (xdrs == nullptr || count == nullptr || xdrs->x_op != XDR_DECODE)
        return nullptr;
    *count = -1;
    vemReply13Entry *entries = nullptr;
    int n = 0;
    if (!countedArray(xdrs, &n, &entries, hdr, 8, reply13Entry))
        return nullptr;
    *count = n;
    return entries;
}

vemGroupInfo *xdr_vemGroupInfoList(XDR *xdrs, int *count, vemHeader *hdr)
{
    if (xdrs == nullptr || count == nullptr || xdrs->x_op != XDR_DECODE)
        return nullptr;
    int32_t n = 0;
    uint32_t start = XDR_GETPOS(xdrs);
    if (!xdr_int(xdrs, &n))
        return nullptr;
    if (n == 0) {
        *count = 0;
        return static_cast<vemGroupInfo *>(vemCalloc_(1, sizeof(vemGroupInfo)));
    }
    XDR_SETPOS(xdrs, start);
    vemGroupInfo *groups = nullptr;
    int got = 0;
    if (!countedArray(xdrs, &got, &groups, hdr, 16, groupInfoBody))
        return nullptr;
    *count = got;
    return groups;
}

int xdrsize_vemStringList(const vemStringList *l)
{
    return l == nullptr || l->count <= 0 ? 4 : clampSize(4 + textsSize(l->count, l->texts));
}

int xdrsize_vemReply38(const vemReply38 *r)
{
    return r == nullptr ? 0 : clampSize(t(r->text1) + 4 + textsSize(r->count, r->texts));
}

int xdrsize_vemReply42(const vemReply42 *r)
{
    if (r == nullptr)
        return 0;
    return clampSize(12 + textsSize(r->count, r->texts) + 4LL * r->count +
                     textsSize(r->count2, r->texts2) + 4LL * r->count2);
}

int xdrsize_vemTextRec5(const vemTextRec5 *r)
{
    return r == nullptr ? 0 : t(r->text1) + t(r->text2) + t(r->text3) + t(r->text4) + t(r->text5);
}

int xdrsize_vemIdName(const vemIdName *r)
{
    return r == nullptr ? 0 : t(r->name) + 12;
}

int xdrsize_vemIdText3(const vemIdText3 *r)
{
    return r == nullptr ? 0 : t(r->text1) + t(r->text2) + t(r->text3) + 12;
}

int xdrsize_vemIdText3Group(const vemIdText3Group *g)
{
    if (g == nullptr)
        return 0;
    long long n = 4 + t(g->name) + t(g->text);
    for (int i = 0; g->items != nullptr && i < g->count; i++)
        n += t(g->items[i].text1) + t(g->items[i].text2) + t(g->items[i].text3) + 8;
    return clampSize(n);
}

int xdrsize_vemNamePair(const vemNamePair *p)
{
    return p == nullptr ? 0 : t(p->name) + t(p->text);
}

int xdrsize_vemNamePair2(const vemNamePair *p)
{
    return xdrsize_vemNamePair(p);
}

int xdrsize_vemReq67(const int32_t *)
{
    return 4;
}

int xdrsize_vemReq111(const char *text)
{
    return t(text);
}

int xdrsize_vemReq74(const char *text)
{
    return t(text);
}

int xdrsize_vemTextBlob(const vemTextBlob *b)
{
    if (b == nullptr)
        return 0;
    return clampSize(static_cast<long long>(b->byteCount > 0 ? b->byteCount : 0) + t(b->text) + 12);
}

int xdrsize_vemNestedTable(hashTab *table)
{
    if (table == nullptr)
        return 0;
    long long n = 4;
    eachValue<vemNestedOuter>(table, [&](vemNestedOuter *o) {
        n += t(o->text) + 4;
        if (o->inner != nullptr)
            eachValue<vemNestedInner>(o->inner, [&](vemNestedInner *i) { n += t(i->text) + 4; });
    });
    return clampSize(n);
}

int xdrsize_vemReq127(const vemReq127 *r)
{
    return r == nullptr ? 0 : t(r->text1) + t(r->text2) + 16;
}

int xdrsize_vemSlotPlanRec(const vemSlotPlanRec *p)
{
    if (p == nullptr)
        return 0;
    long long n = t(p->text1) + t(p->text2) + t(p->text3) + t(p->text4) + 12 + 4;
    for (int i = 0; p->items != nullptr && i < p->itemCount; i++)
        n += t(p->items[i].text) + 8;
    return clampSize(n);
}

int xdrsize_vemReply40(const vemStringList *l)
{
    return xdrsize_vemStringList(l);
}

int xdrsize_vemTextRec5List(const vemTextRec5List *l)
{
    return listSize(l, [](const vemTextRec5 &r) { return xdrsize_vemTextRec5(&r); });
}

int xdrsize_vemIdNameList(const vemIdName *items, int count)
{
    long long n = 4;
    for (int i = 0; items != nullptr && i < count; i++)
        n += t(items[i].name) + 8;
    return clampSize(n);
}

int xdrsize_vemIdText3List(const vemIdText3List *l)
{
    return listSize(l,
                    [](const vemIdText3 &r) { return t(r.text1) + t(r.text2) + t(r.text3) + 4; });
}

int xdrsize_vemIdText3GroupList(const vemIdText3GroupList *l)
{
    return listSize(l, [](const vemIdText3Group &g) { return xdrsize_vemIdText3Group(&g); });
}

int xdrsize_vemSlotPlanEntry(const vemSlotPlanEntry *e)
{
    if (e == nullptr)
        return 0;
    return clampSize(static_cast<long long>(t(e->text1)) + t(e->text2) +
                     xdrsize_vemSlotPlanRec(e->plan) + 12);
}

int xdrsize_vemSlotRuleRec(const vemSlotRuleRec *r)
{
    if (r == nullptr)
        return 0;
    long long n = t(r->text1) + t(r->text2) + t(r->text3) + 16;
    for (int i = 0; r->pairs != nullptr && i < r->pairCount; i++)
        n += t(r->pairs[i].text1) + t(r->pairs[i].text2) + 4;
    return clampSize(n);
}

void clearTextRec5(vemTextRec5 *rec)
{
    clearWith(rec5Body, rec);
}

void freeTextRec5List(vemTextRec5List *list)
{
    clearWith(rec5ListBody, list);
}

void clearIdName(vemIdName *rec)
{
    clearWith(idNameBody, rec);
    if (rec != nullptr)
        rec->id = 0;
}

void freeIdNameArray(vemIdName **array, int count)
{
    if (array == nullptr || *array == nullptr || count == 0)
        return;
    for (int i = 0; i < count; i++)
        clearIdName(&(*array)[i]);
    free(*array);
    *array = nullptr;
}

void clearIdText3(vemIdText3 *rec)
{
    clearWith(idText3Body, rec);
    if (rec != nullptr)
        rec->id = 0;
}

void freeIdText3List(vemIdText3List *list)
{
    clearWith(idText3ListBody, list);
}

void clearNamePair(vemNamePair *pair)
{
    if (pair == nullptr)
        return;
    free(pair->name);
    free(pair->text);
    pair->name = pair->text = nullptr;
}

void clearIdText3Group(vemIdText3Group *group)
{
    clearWith(groupBody, group);
}

void freeIdText3GroupList(vemIdText3GroupList *list)
{
    clearWith(groupListBody, list);
}

void clearStringList(vemStringList *list)
{
    clearWith(textListBody, list);
}

void freeVemStringArray(char ***array, int count)
{
    if (array == nullptr || *array == nullptr || count == 0)
        return;
    for (int i = 0; i < count; i++)
        free((*array)[i]);
    free(*array);
    *array = nullptr;
}

void clearIdStringList(vemIdStringList *list)
{
    if (list == nullptr)
        return;
    int32_t count = list->count;
    clearWith(idStringBody, list);
    list->count = count;
}

void freeSlotPlanRec(vemSlotPlanRec *rec)
{
    if (rec == nullptr)
        return;
    clearWith(planBody, rec);
    free(rec);
}

void freeSlotPlanList(vemSlotPlanEntry *array, int count)
{
    if (array == nullptr)
        return;
    for (int i = 0; i < count; i++)
        releaseWith(planEntryBody, &array[i], nullptr);
    free(array);
}

void clearSlotRuleRec(vemSlotRuleRec *rec)
{
    if (rec == nullptr)
        return;
    clearWith(ruleBody, rec);
    rec->kind = 1;
    rec->word1 = rec->word2 = 0;
    rec->pairCount = 0;
}

void clearReq127(vemReq127 *req)
{
    clearWith(req127Body, req);
    if (req != nullptr)
        req->word2 = 0;
}

void clearTextPair16(vemTextPair *pair)
{
    if (pair == nullptr)
        return;
    free(pair->text1);
    free(pair->text2);
    pair->text1 = pair->text2 = nullptr;
}

void clearReply42(vemReply42 *reply)
{
    clearWith(reply42Body, reply);
}

void clearReply38(vemReply38 *reply)
{
    clearWith(reply38Body, reply);
}

void freeReply1(vemReply1 *reply)
{
    if (reply == nullptr)
        return;
    free(reply->text1);
    free(reply->text2);
    free(reply);
}

void freeReply13(vemReply13Entry *entries, int count)
{
    if (entries == nullptr)
        return;
    for (int i = 0; i < count; i++)
        releaseWith(reply13Entry, &entries[i], nullptr);
    free(entries);
}

void freeSlotTable(vemSlotTable *entry)
{
    if (entry == nullptr)
        return;
    if (entry->hosts != nullptr)
        hashDestroy(entry->hosts, freeHostSlot);
    free(entry);
}
}
