// Job-keyed and text records of the information codecs that the library carries for its peers.
#include "batch/api/inforec_more.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/port/port_identity.h"
#include "batch/api/subrec_internal.h"

using namespace subrec;

namespace
{

// Used as the version gate for the index half of a job id in the job-keyed records, and again for
// text2 in xdr_twoTextRec, so changing it moves both formats.
constexpr int kIndexVersion = 8;
constexpr int kUserVersion = 9;
constexpr size_t kUserBuf = 60;

// A bounded text that a decode points at buf (maximum + 1 bytes of process-wide storage).
bool codeIntoShared(XDR *x, char **field, char *buf, uint32_t maximum)
{
    // Decoding overwrites the caller's pointer with the shared buffer, so the record never owns
    // this text and the freeing branches leave it alone.
    if (decoding(x))
        *field = buf;
    return codeFixed(x, field, maximum);
}

// A bounded text in a char array of the record.
bool codeArrayText(XDR *x, char *area, size_t size, uint32_t maximum)
{
    // A name that fills the array without a terminator is refused, because coding it as a string
    // would read past the array.
    if (encoding(x) && strnlen(area, size) == size)
        return false;
    // codeFixed wants the address of a pointer, which an array cannot give; the local pointer
    // makes it work in place on the array.
    char *p = area;
    return codeFixed(x, &p, maximum);
}

// A var string that an older peer does not send: the empty text (decode only).
bool codeTextFrom(XDR *x, char **sp, const QZMHeader *hdr, int gate, bool anyDirection)
{
    // Decoding follows the peer version. Encoding sends the text to every peer unless anyDirection
    // is set, which applies the gate both ways. With gate 13, peer 12 and anyDirection true, an
    // encode writes nothing and still succeeds.
    if (peerVersion(hdr) >= gate || (encoding(x) && !anyDirection))
        return xdr_var_string(x, sp) != 0;
    return !decoding(x) || setEmpty(sp);
}

// Same gating as codeTextFrom, with older as the value a decode stores when the peer is below the
// gate. Encoding to such a peer leaves the field untouched.
bool codeIntFrom(XDR *x, int *v, const QZMHeader *hdr, int gate, bool anyDirection, int older)
{
    if (peerVersion(hdr) >= gate || (encoding(x) && !anyDirection))
        return codeInt(x, v);
    if (decoding(x))
        *v = older;
    return true;
}

// The user name of jobUserRec and jobUserRec2: sent from version 9, else mapped from uid.
bool codeJobUser(XDR *x, char **user, int uid, const QZMHeader *hdr, bool emptyWhenUnknown)
{
    if (peerVersion(hdr) >= kUserVersion || encoding(x))
        return xdr_var_string(x, user) != 0;
    if (!decoding(x))
        return true;
    *user = static_cast<char *>(calloc(kUserBuf, 1));
    if (*user == nullptr)
        return false;
    // A return of 0 means the uid was mapped. Otherwise the buffer stays attached as an empty
    // text, to be released with the record, and emptyWhenUnknown decides whether the decode goes
    // on.
    if (getQZMUserByUid_(uid, *user, static_cast<int>(kUserBuf)) == 0)
        return true;
    (*user)[0] = '\0';
    return emptyWhenUnknown;
}

} // namespace

extern "C" {

int xdr_jobIdRecGated(XDR *xdrs, jobId64 *jobId, QZMHeader *hdr)
{
    if (freeing(xdrs))
        return 1;
    JobIdHalves id(xdrs, jobId);
    return id.number_(xdrs) && id.index_(xdrs, hdr, kIndexVersion);
}

int xdr_twoTextRec(XDR *xdrs, twoTextRec *rec, QZMHeader *hdr)
{
    // Room for 256 characters and the terminator.
    static char text1[257];
    if (freeing(xdrs)) {
        freeText(&rec->text2);
        return 1;
    }
    // text2 is cleared before anything is read, so a decode that fails at text1 leaves null there
    // and not a stray pointer for a later freeing pass.
    if (decoding(xdrs))
        rec->text2 = nullptr;
    return codeIntoShared(xdrs, &rec->text1, text1, 256) &&
           codeTextFrom(xdrs, &rec->text2, hdr, kIndexVersion, false);
}

int xdr_intNameTextRec(XDR *xdrs, intNameTextRec *rec, QZMHeader *hdr)
{
    static char name[65];
    if (freeing(xdrs)) {
        freeText(&rec->text);
        return 1;
    }
    if (decoding(xdrs))
        rec->text = nullptr;
    // The last argument gates text in both directions: a peer below 13 is neither sent the text
    // nor expected to send it.
    return codeInt(xdrs, &rec->val) && codeIntoShared(xdrs, &rec->name, name, 64) &&
           codeTextFrom(xdrs, &rec->text, hdr, 13, true);
}

int xdr_jobNameRec(XDR *xdrs, jobNameRec *rec, QZMHeader *hdr)
{
    if (freeing(xdrs))
        return 1;
    JobIdHalves id(xdrs, &rec->jobId);
    // The index half goes after the name, at the end, so what comes before it has the same layout
    // for peers on both sides of the gate. The name is limited to 60 characters although the array
    // holds 64.
    return id.number_(xdrs) && codeArrayText(xdrs, rec->name, sizeof rec->name, 60) &&
           id.index_(xdrs, hdr, kIndexVersion);
}

int xdr_intJobIntRec(XDR *xdrs, intJobIntRec *rec, QZMHeader *hdr)
{
    if (freeing(xdrs))
        return 1;
    JobIdHalves id(xdrs, &rec->jobId);
    return codeInt(xdrs, &rec->val1) && id.number_(xdrs) && codeInt(xdrs, &rec->val2) &&
           id.index_(xdrs, hdr, kIndexVersion);
}

int xdr_textListRec(XDR *xdrs, textListRec *rec, QZMHeader *hdr)
{
    if (freeing(xdrs)) {
        freeText(&rec->text1);
        freeText(&rec->text2);
        freeText(&rec->text3);
        freeTexts(rec->numStrs, rec->strs);
        rec->numStrs = 0;
        return 1;
    }
    if (decoding(xdrs)) {
        rec->text1 = rec->text2 = rec->text3 = nullptr;
        rec->strs = nullptr;
    }
    // The wire order is not the order of the struct: numStrs comes before val2, and text2 before
    // text1. Reordering these calls breaks the exchange with peers.
    if (!codeInt(xdrs, &rec->val1) || !codeInt(xdrs, &rec->numStrs) || !codeInt(xdrs, &rec->val2) ||
        !xdr_var_string(xdrs, &rec->text2) || !xdr_var_string(xdrs, &rec->text1) ||
        !xdr_var_string(xdrs, &rec->text3))
        return 0;
    if (!codeTexts(xdrs, rec->numStrs, rec->strs)) {
        // If no array came into being, the count just read describes nothing and is reset. If an
        // array exists, the count stays so that a freeing pass can release its texts.
        if (decoding(xdrs) && rec->strs == nullptr)
            rec->numStrs = 0;
        return 0;
    }
    // The field's own value serves as the older value, so decoding from a peer below 5 keeps what
    // the caller had in val3 and val4. Set them before the decode if such peers are possible.
    return codeIntFrom(xdrs, &rec->val3, hdr, 5, false, rec->val3) &&
           codeIntFrom(xdrs, &rec->val4, hdr, 5, false, rec->val4);
}

int xdr_intListRec(XDR *xdrs, intListRec *rec, QZMHeader *)
{
    if (freeing(xdrs)) {
        free(rec->ints);
        rec->ints = nullptr;
        rec->numInts = 0;
        return 1;
    }
    if (decoding(xdrs))
        rec->ints = nullptr;
    if (!codeInt(xdrs, &rec->numInts))
        return 0;
    // The array must exist before the loop stores into it; 4 is the XDR size of one int.
    if (!prepareItems(xdrs, rec->numInts, rec->ints, 4))
        return 0;
    for (int i = 0; i < rec->numInts; i++) {
        // A failure here leaves the array attached to the record, so the caller still has to run
        // the freeing pass.
        if (!codeInt(xdrs, &rec->ints[i]))
            return 0;
    }
    return 1;
}

int xdr_oneText(XDR *xdrs, oneText *rec, QZMHeader *)
{
    // The text codec is called in every mode, freeing included, so no separate release branch is
    // needed.
    return xdr_var_string(xdrs, &rec->text);
}

int xdr_textStrList(XDR *xdrs, textStrList *rec, QZMHeader *)
{
    if (freeing(xdrs)) {
        freeText(&rec->text);
        freeTexts(rec->numStrs, rec->strs);
        rec->numStrs = 0;
        return 1;
    }
    if (decoding(xdrs))
        rec->strs = nullptr;
    if (!codeInt(xdrs, &rec->val) || !codeInt(xdrs, &rec->numStrs) ||
        !xdr_var_string(xdrs, &rec->text))
        return 0;
    if (codeTexts(xdrs, rec->numStrs, rec->strs))
        return 1;
    if (decoding(xdrs) && rec->strs == nullptr)
        rec->numStrs = 0;
    return 0;
}

int xdr_intsNamesRec(XDR *xdrs, intsNamesRec *rec, QZMHeader *)
{
    static char name1[65], name2[65], name3[61];
    if (freeing(xdrs))
        return 1;
    // name1 is the first name on the wire although it is the last member of the struct.
    return codeInt(xdrs, &rec->i1) && codeInt(xdrs, &rec->i2) && codeInt(xdrs, &rec->i3) &&
           codeInt(xdrs, &rec->i4) && codeIntoShared(xdrs, &rec->name1, name1, 64) &&
           codeIntoShared(xdrs, &rec->name2, name2, 64) &&
           codeIntoShared(xdrs, &rec->name3, name3, 60);
}

int xdr_timeNamesRec(XDR *xdrs, timeNamesRec *rec, QZMHeader *)
{
    if (freeing(xdrs))
        return 1;
    char *buffers[] = {rec->name1, rec->name2, rec->name3, rec->text1,
                       rec->text2, rec->text3, rec->text4};
    // All seven buffers are checked before any byte is coded. On decode each starts as an empty
    // text, so a failure part way leaves readable strings in those not reached.
    for (char *b : buffers) {
        if (b == nullptr)
            return 0;
        if (decoding(xdrs))
            b[0] = '\0';
    }
    // name3 travels last, after the four texts.
    return codeTime(xdrs, &rec->t) && codeInt(xdrs, &rec->val) &&
           codeFixed(xdrs, &rec->name1, 64) && codeFixed(xdrs, &rec->name2, 60) &&
           codeFixed(xdrs, &rec->text1, 512) && codeFixed(xdrs, &rec->text2, 512) &&
           codeFixed(xdrs, &rec->text3, 512) && codeFixed(xdrs, &rec->text4, 512) &&
           codeFixed(xdrs, &rec->name3, 60);
}

int xdr_timedTextsEnt(XDR *xdrs, timedTextsEnt *ent, QZMHeader *hdr)
{
    if (freeing(xdrs)) {
        for (char **s : {&ent->s1, &ent->s2, &ent->s3, &ent->s4, &ent->s5})
            freeText(s);
        return 1;
    }
    if (decoding(xdrs)) {
        // Old pointers are dropped, not freed, so a record used before must go through the freeing
        // pass first.
        memset(ent, 0, sizeof *ent);
        ent->i3 = -1;
    }
    // Three members joined the format later. Decoding from a version 10 peer reads i2, sets s5 to
    // the empty text and leaves i3 at -1.
    return codeTime(xdrs, &ent->t) && codeInt(xdrs, &ent->i1) && xdr_var_string(xdrs, &ent->s1) &&
           xdr_var_string(xdrs, &ent->s2) && xdr_var_string(xdrs, &ent->s3) &&
           xdr_var_string(xdrs, &ent->s4) && codeIntFrom(xdrs, &ent->i2, hdr, 8, true, 0) &&
           codeTextFrom(xdrs, &ent->s5, hdr, 17, false) &&
           codeIntFrom(xdrs, &ent->i3, hdr, 19, true, -1);
}

int xdr_nameListRec(XDR *xdrs, nameListRec *rec, QZMHeader *hdr)
{
    if (freeing(xdrs)) {
        freeText(&rec->name);
        freeTexts(rec->numStrs, rec->strs);
        rec->numStrs = 0;
        return 1;
    }
    // Cleared before the version check, because a decode from a peer below 20 returns there and
    // must leave an empty list.
    if (decoding(xdrs)) {
        rec->strs = nullptr;
        rec->numStrs = 0;
    }
    if (!xdr_var_string(xdrs, &rec->name))
        return 0;
    // This holds for encoding too: an older peer gets the name alone and the list is silently left
    // out.
    if (peerVersion(hdr) < 20)
        return 1;
    if (!codeInt(xdrs, &rec->numStrs))
        return 0;
    if (codeTexts(xdrs, rec->numStrs, rec->strs))
        return 1;
    if (decoding(xdrs) && rec->strs == nullptr)
        rec->numStrs = 0;
    return 0;
}

int xdr_twoTextTwoInt(XDR *xdrs, twoTextTwoInt *rec, QZMHeader *hdr)
{
    if (freeing(xdrs)) {
        freeText(&rec->text1);
        freeText(&rec->text2);
        return 1;
    }
    return codeInt(xdrs, &rec->val1) && codeInt(xdrs, &rec->val2) &&
           xdr_var_string(xdrs, &rec->text1) && codeTextFrom(xdrs, &rec->text2, hdr, 20, false);
}

int xdr_jobCodeNameRec(XDR *xdrs, jobCodeNameRec *rec, QZMHeader *hdr)
{
    if (freeing(xdrs))
        return 1;
    JobIdHalves id(xdrs, &rec->jobId);
    return id.number_(xdrs) && xdr_u_short(xdrs, &rec->code) &&
           codeArrayText(xdrs, rec->name, sizeof rec->name, 64) &&
           id.index_(xdrs, hdr, kIndexVersion);
}

int xdr_jobUserRec(XDR *xdrs, jobUserRec *rec, QZMHeader *hdr)
{
    // Decoding releases the old texts as well, so the record can be decoded into repeatedly. Its
    // pointers must therefore be null or own heap texts on the first call; an uninitialised record
    // would free garbage.
    if (!encoding(xdrs)) {
        freeText(&rec->text1);
        freeText(&rec->text2);
        freeText(&rec->user);
    }
    if (freeing(xdrs))
        return 1;
    JobIdHalves id(xdrs, &rec->jobId);
    // uid has to be coded before user, since a peer below 9 sends no user and codeJobUser looks it
    // up from the uid just read. An unknown uid gives an empty user here and the decode succeeds.
    return id.number_(xdrs) && codeInt(xdrs, &rec->val1) && xdr_var_string(xdrs, &rec->text1) &&
           codeInt(xdrs, &rec->val2) && xdr_var_string(xdrs, &rec->text2) &&
           codeInt(xdrs, &rec->uid) && codeInt(xdrs, &rec->val3) && codeTime(xdrs, &rec->t) &&
           id.index_(xdrs, hdr, kIndexVersion) &&
           codeJobUser(xdrs, &rec->user, rec->uid, hdr, true);
}

int xdr_jobUserRec2(XDR *xdrs, jobUserRec2 *rec, QZMHeader *hdr)
{
    if (!encoding(xdrs)) {
        freeText(&rec->text);
        freeText(&rec->user);
    }
    if (freeing(xdrs))
        return 1;
    JobIdHalves id(xdrs, &rec->jobId);
    // Unlike jobUserRec, an unknown uid from a peer below 9 makes the whole decode fail.
    return id.number_(xdrs) && codeInt(xdrs, &rec->val1) && xdr_var_string(xdrs, &rec->text) &&
           codeInt(xdrs, &rec->uid) && codeInt(xdrs, &rec->val2) && codeTime(xdrs, &rec->t) &&
           codeInt(xdrs, &rec->val3) && id.index_(xdrs, hdr, kIndexVersion) &&
           codeJobUser(xdrs, &rec->user, rec->uid, hdr, false);
}
}
