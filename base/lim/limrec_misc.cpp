// LIM codecs of the live-configuration request, the AFS token list and the records that have
// no sender in the library.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/ext/extauth.h"
#include "base/wire/framing.h"
#include "base/net/hostrev.h"
#include "base/lim/limrec.h"
#include "base/lim/limrec_codec.h"
#include "base/wire/xdrauth.h"
#include "base/wire/xdrmisc.h"
#include "base/port/port_identity.h"
#include "base/runtime/avuswitch.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/port/port_identity.h"

using namespace limrec;

namespace
{

// Codes live-configuration requests, AFS token lists and several small records, most of whose
// decoded texts and blocks are allocated for the caller. Tokens are held in memory as one packed
// blob: encoding takes it apart with readBlob and sends separate fields, and decoding collects the
// fields and rebuilds it with writeBlob. Decoders clear their pointers before reading, so that
// cleanup after a failure frees only what this decode allocated. Several of them clean up by
// running the free direction of a codec on a blank stream.
constexpr int kUserNameVersion = 9;

// The get-token blob: secret length L, L secret bytes, clear length, the clear token (handle,
// key, user id, begin, end), the primary flag, the cell name.
constexpr int32_t kClearTokenLen = 24;
constexpr uint32_t kKeyLen = 8;
// The sum is 4 + 4 + 24 + 4 = 36 bytes. It is 64 bits wide so that adding a secret length taken
// from a blob cannot overflow.
constexpr int64_t kFixedBlobBytes = 4 + 4 + kClearTokenLen + 4;
// A get-token result never comes near this; a larger length is refused before allocating.
constexpr int32_t kMaxBlobLen = 65536;
// An element is at least twelve words: its length, the fields and the lengths of key and cell.
constexpr uint64_t kMinTokenBytes = 48;

// The blob's fields without the secret bytes: only the secret's length passes through here.
struct TokenFields {
    int32_t secretLen;
    int32_t clearLen;
    int32_t handle;
    char key[kKeyLen];
    int32_t uid;
    int32_t begin;
    int32_t end;
    int32_t primary;
    char cell[QZ_CELLNAME_MAX + 1];
};

// Copies bytes rather than casting the pointer, because a secret of odd length leaves the words
// after it unaligned.
int32_t wordAt(const char *p)
{
    int32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

void putWordAt(char *p, int32_t v)
{
    memcpy(p, &v, sizeof v);
}

// Reads the fields the wire carries out of a blob; false when the blob does not hold them.
bool readBlob(const afsToken *token, TokenFields *f)
{
    // The smallest blob is 37 bytes: the fixed part, an empty secret and the terminator of an
    // empty cell name.
    if (token->blob == nullptr || token->blobLen < kFixedBlobBytes + 1)
        return false;
    const char *b = token->blob;
    f->secretLen = wordAt(b);
    // At least one byte must remain for the cell name. With a secret of 56 bytes and a blob of
    // 100, 36 + 56 = 92 passes and the name starts at byte 92.
    if (f->secretLen < 0 || kFixedBlobBytes + f->secretLen >= token->blobLen)
        return false;
    const char *c = b + 4 + f->secretLen;
    f->clearLen = wordAt(c);
    f->handle = wordAt(c + 4);
    memcpy(f->key, c + 8, kKeyLen);
    f->uid = wordAt(c + 16);
    f->begin = wordAt(c + 20);
    f->end = wordAt(c + 24);
    f->primary = wordAt(c + 28);
    const char *cell = c + 32;
    size_t room = static_cast<size_t>(token->blob + token->blobLen - cell);
    size_t len = strnlen(cell, room);
    // len equals room when no terminator lies inside the blob. With 8 bytes of room, the longest
    // accepted name has 7 characters.
    if (len == room || len > QZ_CELLNAME_MAX)
        return false;
    memcpy(f->cell, cell, len + 1);
    return true;
}

// Writes decoded fields into a zeroed blob; false when they do not fit it.
bool writeBlob(afsToken *token, const TokenFields *f)
{
    // Counts the terminator: a 7-character cell needs 8 bytes, which after a 56-byte secret
    // exactly fills a blob of 100.
    size_t cellLen = strlen(f->cell) + 1;
    if (f->secretLen < 0 ||
        kFixedBlobBytes + f->secretLen + static_cast<int64_t>(cellLen) > token->blobLen)
        return false;
    char *b = token->blob;
    putWordAt(b, f->secretLen);
    // The secret's span is skipped and stays zero from the allocation; the offsets behind it match
    // those in readBlob.
    char *c = b + 4 + f->secretLen;
    putWordAt(c, f->clearLen);
    putWordAt(c + 4, f->handle);
    memcpy(c + 8, f->key, kKeyLen);
    putWordAt(c + 16, f->uid);
    putWordAt(c + 20, f->begin);
    putWordAt(c + 24, f->end);
    putWordAt(c + 28, f->primary);
    memcpy(c + 32, f->cell, cellLen);
    return true;
}

int codeTokenFields(XDR *xdrs, TokenFields *f)
{
    // xdr_bytes and xdr_string take the address of a pointer. As key and cell already point into
    // f, decoding writes there and allocates nothing, and the limits keep it inside both arrays.
    char *key = f->key;
    uint32_t keyLen = kKeyLen;
    char *cell = f->cell;
    if (!xdr_int(xdrs, &f->secretLen) || !xdr_int(xdrs, &f->clearLen))
        return 0;
    // writeBlob uses fixed offsets for the clear token, so another length could not be laid out.
    if (decoding(xdrs) && f->clearLen != kClearTokenLen)
        return 0;
    return xdr_int(xdrs, &f->handle) && xdr_bytes(xdrs, &key, &keyLen, kKeyLen) &&
           xdr_int(xdrs, &f->uid) && xdr_int(xdrs, &f->begin) && xdr_int(xdrs, &f->end) &&
           xdr_int(xdrs, &f->primary) && xdr_string(xdrs, &cell, QZ_CELLNAME_MAX);
}

int codeTokenData(XDR *xdrs, afsToken *token)
{
    if (!xdr_int(xdrs, &token->dataLen) || token->dataLen < 0)
        return 0;
    // With no data, only the length is on the wire and the second length of xdr_bytes is absent;
    // both directions must stop here.
    if (token->dataLen == 0)
        return 1;
    uint32_t len = static_cast<uint32_t>(token->dataLen);
    if (decoding(xdrs)) {
        // One byte per item is the least the data can take, so a length beyond the remaining input
        // is refused before calloc.
        if (!countFits(xdrs, token->dataLen, 1))
            return 0;
        token->data = static_cast<char *>(calloc(1, len));
        if (token->data == nullptr)
            return 0;
    } else if (token->data == nullptr) {
        return 0;
    }
    return xdr_bytes(xdrs, &token->data, &len, len);
}

void releaseToken(afsToken *token)
{
    free(token->blob);
    free(token->data);
    token->blob = nullptr;
    token->data = nullptr;
}

// Clears the pointer and the count as well, so releasing the same list twice is harmless. The list
// struct itself is not freed.
void releaseTokens(afsTokenList *list)
{
    for (int32_t i = 0; list->tokens != nullptr && i < list->count; i++)
        releaseToken(&list->tokens[i]);
    free(list->tokens);
    list->tokens = nullptr;
    list->count = 0;
}

// codeKeyValues frees only the two arrays in its free direction, so the texts are released here
// through freeTextArray. That needs the count, which is therefore reset last.
void releaseLiveConf(limLiveConfReq *req)
{
    free(req->text);
    req->text = nullptr;
    freeTextArray(&req->keys, req->count);
    freeTextArray(&req->values, req->count);
    req->count = 0;
}

int codeBlock(XDR *xdrs, char **block, uint32_t *len)
{
    return xdr_bytes(xdrs, block, len, QZ_NAMEBLOCK_MAX);
}

int codeFloats(XDR *xdrs, float *values, int count)
{
    for (int i = 0; i < count; i++) {
        if (!xdr_float(xdrs, &values[i]))
            return 0;
    }
    return 1;
}

int codeVectorPair(XDR *xdrs, int32_t *value1, int32_t *value2, float *li1, float *li2)
{
    return xdr_int(xdrs, value1) && xdr_int(xdrs, value2) &&
           codeFloats(xdrs, li1, QZ_LOADVEC_SENT) && codeFloats(xdrs, li2, QZ_LOADVEC_SENT);
}

} // namespace

extern "C" {

int xdr_limLiveConfReq(XDR *xdrs, limLiveConfReq *req, QZMHeader *)
{
    if (freeing(xdrs)) {
        releaseLiveConf(req);
        return 1;
    }
    if (decoding(xdrs))
        req->text = nullptr;
    if (!xdr_enum(xdrs, &req->action) || !xdr_enum(xdrs, &req->target) ||
        !codeVarText(xdrs, &req->text))
        return 0;
    // On failure codeKeyValues has already released the texts and arrays it allocated, which
    // leaves only text to free below.
    if (codeKeyValues(xdrs, &req->count, &req->keys, &req->values))
        return 1;
    if (decoding(xdrs)) {
        free(req->text);
        req->text = nullptr;
    }
    return 0;
}

// Puts an auth record ahead of the request on the wire. Freeing goes straight to the plain
// request, because the auth record is a local that does not outlive the call.
int xdr_limLiveConfReqAuth(XDR *xdrs, limLiveConfReq *req, QZMHeader *hdr)
{
    if (xdrs == nullptr || req == nullptr || hdr == nullptr)
        return 0;
    if (freeing(xdrs))
        return xdr_limLiveConfReq(xdrs, req, hdr);
    authRecord auth;
    memset(&auth, 0, sizeof auth);
    if (encoding(xdrs)) {
        const char *host = qz_getmyhostname2();
        if (host == nullptr)
            return 0;
        setZadazClient_("user");
        setZadazServer_("lim");
        // When the host name or the auth cannot be had, encoding ends before anything is written.
        if (getAuth(&auth, host) != 0)
            return 0;
    }
    // The result is kept while the blank stream below releases whatever the record holds, so that
    // a failure does not skip the release.
    int ok = xdr_authRecord(xdrs, &auth, hdr);
    XDR release{};
    release.x_op = XDR_FREE;
    xdr_authRecord(&release, &auth, hdr);
    return ok && xdr_limLiveConfReq(xdrs, req, hdr);
}

void freeupQzmLiveConf(limLiveConfReq *req)
{
    if (req == nullptr)
        return;
    free(req->text);
    req->text = nullptr;
    // A request decoded with no entries has null arrays, so there is nothing more to free.
    if (req->count <= 0)
        return;
    if (req->keys == nullptr || req->values == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s %s", "invalid", "Parameter", "freeupQzmLiveConf");
        return;
    }
    // Frees the texts along with each array and nulls the array pointers. count keeps its value,
    // so a second call on the same request ends in the error branch above.
    freeTextArray(&req->keys, req->count);
    freeTextArray(&req->values, req->count);
}

int xdr_afsToken(XDR *xdrs, afsToken *token, QZMHeader *)
{
    if (freeing(xdrs)) {
        releaseToken(token);
        return 1;
    }
    TokenFields f;
    memset(&f, 0, sizeof f);
    // The blob is taken apart before anything is written, so a malformed one fails without this
    // codec having sent a word.
    if (encoding(xdrs))
        return readBlob(token, &f) && xdr_int(xdrs, &token->blobLen) && codeTokenFields(xdrs, &f) &&
               codeTokenData(xdrs, token);
    token->blob = nullptr;
    token->data = nullptr;
    // The length must exceed the 36 fixed bytes, since even an empty cell name needs its
    // terminator.
    bool ok = xdr_int(xdrs, &token->blobLen) && token->blobLen > kFixedBlobBytes &&
              token->blobLen <= kMaxBlobLen;
    if (ok) {
        token->blob = static_cast<char *>(calloc(1, static_cast<size_t>(token->blobLen)));
        // The blob is rebuilt only after all fields are read, because the position of each field
        // after the first depends on the secret length. The separate data comes last on the wire.
        ok = token->blob != nullptr && codeTokenFields(xdrs, &f) && writeBlob(token, &f) &&
             codeTokenData(xdrs, token);
    }
    if (!ok)
        releaseToken(token);
    return ok ? 1 : 0;
}

int xdr_afstokens(XDR *xdrs, afsTokenList *list, QZMHeader *hdr)
{
    if (freeing(xdrs)) {
        releaseTokens(list);
        return 1;
    }
    if (decoding(xdrs))
        list->tokens = nullptr;
    if (!xdr_int(xdrs, &list->count))
        return 0;
    if (decoding(xdrs)) {
        if (!countFits(xdrs, list->count, kMinTokenBytes)) {
            // The refused count is dropped, so a later release of the list has no entries to walk.
            list->count = 0;
            return 0;
        }
        if (list->count > 0) {
            list->tokens =
                static_cast<afsToken *>(calloc(static_cast<size_t>(list->count), sizeof(afsToken)));
            if (list->tokens == nullptr) {
                perror("xdr_afstokens: calloc tok");
                list->count = 0;
                return 0;
            }
        }
    } else if (list->count < 0 || (list->count > 0 && list->tokens == nullptr)) {
        return 0;
    }
    for (int32_t i = 0; i < list->count; i++) {
        if (!xdr_arrayElement(xdrs, &list->tokens[i], hdr, xdrElemOf<xdr_afsToken>, nullptr)) {
            if (decoding(xdrs)) {
                // The failed entry may already have been released, which is harmless since its
                // pointers are then null. Setting count to i makes releaseTokens cover just the
                // entries before it: a failure at entry 2 frees entries 0 and 1, then the array.
                releaseToken(&list->tokens[i]);
                list->count = i;
                releaseTokens(list);
            }
            return 0;
        }
    }
    return 1;
}

void freeAfsTokens_(afsTokenList *list)
{
    if (list == nullptr)
        return;
    // The list codec's release direction frees exactly what its decoder allocates.
    XDR release;
    memset(&release, 0, sizeof release);
    release.x_op = XDR_FREE;
    // No header is needed, as the free direction returns before using one.
    xdr_afstokens(&release, list, nullptr);
}

int xdrsize_afstokens(const afsTokenList *list)
{
    if (list == nullptr)
        return 0;
    // Allows 32 bytes per token on top of its blob and data: two tokens with blobs of 100 and 80
    // bytes and data of 0 and 20 give 64 + 200 = 264.
    int size = 32 * list->count;
    for (int32_t i = 0; list->tokens != nullptr && i < list->count; i++)
        size += list->tokens[i].blobLen + list->tokens[i].dataLen;
    return size;
}

int xdr_userTimeRec(XDR *xdrs, userTimeRec *rec, QZMHeader *hdr)
{
    if (freeing(xdrs))
        return 1;
    if (!xdr_int(xdrs, &rec->value) || !xdr_time32(xdrs, &rec->time) || !xdr_int(xdrs, &rec->uid))
        return 0;
    // Encoding sends the name to a peer of any version; only decoding from below version 9 looks
    // it up locally by uid.
    if (decoding(xdrs) && peerVersion(hdr) < kUserNameVersion) {
        // Older peers send no name: an unknown uid leaves it empty.
        if (getQZMUserByUid_(rec->uid, rec->userName, sizeof rec->userName) != 0)
            rec->userName[0] = '\0';
        return 1;
    }
    return codeText(xdrs, rec->userName, QZ_NAME_MAX);
}

int xdr_nameBlockPair(XDR *xdrs, nameBlockPair *rec, QZMHeader *)
{
    if (freeing(xdrs)) {
        free(rec->name);
        rec->name = nullptr;
        // In the free direction xdr_bytes releases the block and nulls its pointer.
        return codeBlock(xdrs, &rec->block1, &rec->len1) &&
               codeBlock(xdrs, &rec->block2, &rec->len2);
    }
    if (decoding(xdrs)) {
        rec->name = nullptr;
        // A null pointer makes xdr_bytes allocate the block; a stale one would be taken as a
        // buffer to write into.
        rec->block1 = rec->block2 = nullptr;
    }
    if (codeVarText(xdrs, &rec->name) && codeBlock(xdrs, &rec->block1, &rec->len1) &&
        codeBlock(xdrs, &rec->block2, &rec->len2))
        return 1;
    if (decoding(xdrs)) {
        XDR release{};
        release.x_op = XDR_FREE;
        // Items not yet reached are still null, so the free direction can run on a partly decoded
        // record.
        xdr_nameBlockPair(&release, rec, nullptr);
    }
    return 0;
}

// The auth record follows the pair here, and its storage must be supplied in rec->auth for all
// directions, freeing included.
int xdr_nameBlockPairAuth(XDR *xdrs, nameBlockPair *rec, QZMHeader *hdr)
{
    if (rec->auth == nullptr)
        return 0;
    if (!xdr_nameBlockPair(xdrs, rec, hdr))
        return 0;
    if (xdr_authRecord(xdrs, rec->auth, hdr))
        return 1;
    // The pair was decoded completely by now, so it has to be released before failure is reported.
    if (decoding(xdrs)) {
        XDR release{};
        release.x_op = XDR_FREE;
        xdr_nameBlockPair(&release, rec, hdr);
    }
    return 0;
}

int xdr_countField(XDR *xdrs, countFieldRec *rec, QZMHeader *)
{
    // Needs no test for freeing: xdr_int does nothing in that direction and reports success.
    return xdr_int(xdrs, &rec->count);
}

int xdr_stringPairField(XDR *xdrs, stringPairField *rec, QZMHeader *)
{
    if (freeing(xdrs)) {
        free(rec->text1);
        free(rec->text2);
        rec->text1 = rec->text2 = nullptr;
        return 1;
    }
    if (decoding(xdrs))
        rec->text1 = rec->text2 = nullptr;
    if (codeVarText(xdrs, &rec->text1) && codeVarText(xdrs, &rec->text2))
        return 1;
    if (decoding(xdrs)) {
        // text1 may have been read before text2 failed.
        free(rec->text1);
        rec->text1 = nullptr;
    }
    return 0;
}

int xdr_loadVectorPair(XDR *xdrs, loadVectorPair *rec, QZMHeader *)
{
    if (freeing(xdrs))
        return 1;
    // The number of floats is fixed at QZ_LOADVEC_SENT per vector and does not travel, so peers
    // must share the constant.
    return codeVectorPair(xdrs, &rec->value1, &rec->value2, rec->li1, rec->li2);
}

int xdr_loadVectorRec(XDR *xdrs, loadVectorRec *rec, QZMHeader *)
{
    if (freeing(xdrs))
        return 1;
    // Starts with the same layout as loadVectorPair; the triples follow one after another, then
    // the three texts.
    if (!codeVectorPair(xdrs, &rec->value1, &rec->value2, rec->li1, rec->li2))
        return 0;
    for (auto &triple : rec->triples) {
        for (int32_t &v : triple) {
            if (!xdr_int(xdrs, &v))
                return 0;
        }
    }
    return codeText(xdrs, rec->text1, QZ_HOSTNAME_MAX) &&
           codeText(xdrs, rec->text2, QZ_HOSTNAME_MAX) &&
           codeText(xdrs, rec->text3, QZ_RESDESC_MAX);
}

int xdr_stringListExt(XDR *xdrs, stringListExt *list, QZMHeader *)
{
    if (freeing(xdrs)) {
        freeTextArray(&list->strings, list->count);
        return 1;
    }
    // The maximum of -1 selects allocated texts of any length. Freeing relies on count still
    // matching the array.
    return xdr_int(xdrs, &list->count) && xdr_int(xdrs, &list->extra) &&
           codeTextArray(xdrs, &list->strings, list->count, -1, false);
}
}
