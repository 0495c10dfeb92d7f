// LIM codecs of the name table, the packed short host records and the host-information reply
// with its trailing per-host arrays.
#include <cstdlib>
#include <cstring>

#include "base/wire/framing.h"
#include "base/lim/limrec.h"
#include "base/lim/limrec_codec.h"
#include "base/wire/xdrtext.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"

using namespace limrec;

namespace
{

// Codes name tables, single host records and whole host-information replies for peers of differing
// versions. A reply is its counts, the name table, one element per host and then tail arrays, each
// a pass over the hosts. The table has to come first, because its nRes helps size the block
// layOutHosts carves. Decoded names and host data live in process-wide stores, so the next decode
// of the same kind invalidates them. Encoding writes the tail for a peer of any version; decoding
// reads only what the peer's version carries and fills in the rest.
constexpr uint32_t kRunWindowFollows = 0x80000000u;
constexpr size_t kRunWindowBytes = QZ_RUNWIN_MAX + 100;
constexpr uint32_t kAddrTextMax = 65;
constexpr uint64_t kTableNameBytes = QZ_NAME_MAX + 1;

constexpr int kClassicCapsBefore = 6;
constexpr int kWideModelsFrom = 18;
constexpr int kResWordsVersion = 4;
constexpr int kResBits2InElement = 24;
constexpr int kStaticWordVersion = 7;
constexpr int kResBits2Version = 14;
constexpr int kAuxVersion = 15;
constexpr int kAddrVersion = 16;
constexpr int kLaterAuxVersion = 18;

// The name block of a table decoded on its own, and the reply blocks of host information.
DecodeStore tableStore;
DecodeStore hostTableStore;
DecodeStore hostStore;

int typeCap(int version)
{
    return version < kClassicCapsBefore ? 25 : QZ_MAXTYPES;
}

// The limit rises in steps: version 5 gives 30, versions 6 to 17 give 128, and 18 onwards gives
// QZ_MAXMODELS.
int modelCap(int version)
{
    if (version < kClassicCapsBefore)
        return 30;
    return version < kWideModelsFrom ? 128 : QZ_MAXMODELS;
}

// Out-of-range values become the cap itself, negatives included: with a cap of 25, both -1 and 40
// give 25.
int capped(int value, int cap)
{
    return value < 0 || value > cap ? cap : value;
}

// Words of each resource vector a decoded host has room for.
int32_t resWordsRoom(int32_t nRes, int32_t nIndices)
{
    // 40 resources and 11 indices give 1 + 0 + 2 = 3 words.
    return nRes / 32 + nIndices / 32 + 2;
}

// cpuFactors keeps its old contents; with nModels at 0 no entry of it counts.
void clearTable(shortInfoTable *table)
{
    table->nRes = 0;
    table->resNames = nullptr;
    table->nTypes = 0;
    table->nModels = 0;
    memset(table->typeNames, 0, sizeof table->typeNames);
    memset(table->modelNames, 0, sizeof table->modelNames);
}

// Points the table at a zeroed block: resource-name pointers, then every name.
bool layOutTable(shortInfoTable *table, DecodeStore &store)
{
    // codeTable has already refused negative counts, so the casts are exact, and 64-bit arithmetic
    // keeps the size from wrapping. With 3 resources, 2 types and 4 models the block holds three
    // pointers and nine name slots.
    const uint64_t nRes = static_cast<uint64_t>(table->nRes);
    const uint64_t names = nRes + static_cast<uint64_t>(table->nTypes + table->nModels);
    auto *block = static_cast<char *>(store.renew(nRes * sizeof(char *) + names * kTableNameBytes));
    if (block == nullptr)
        return false;
    // The pointers sit at the start of the block, where calloc guarantees their alignment; the
    // names behind them are plain characters and need none.
    table->resNames = nRes > 0 ? reinterpret_cast<char **>(block) : nullptr;
    char *name = block + nRes * sizeof(char *);
    for (uint64_t i = 0; i < nRes; i++, name += kTableNameBytes)
        table->resNames[i] = name;
    for (int32_t i = 0; i < table->nTypes; i++, name += kTableNameBytes)
        table->typeNames[i] = name;
    for (int32_t i = 0; i < table->nModels; i++, name += kTableNameBytes)
        table->modelNames[i] = name;
    return true;
}

// Works on the slots that names already points at. When decoding, those are the ones layOutTable
// set up, each with room for QZ_NAME_MAX characters and the terminator. A null slot fails in
// codeText.
int codeNames(XDR *xdrs, char **names, int32_t count)
{
    for (int32_t i = 0; i < count; i++) {
        if (!codeText(xdrs, names[i], QZ_NAME_MAX))
            return 0;
    }
    return 1;
}

void logHostWord(const shortHInfo *host, uint32_t wordA)
{
    if ((LogClassBits[0] & LC_TRACE) != 0)
        qz_logMsg(LOG_DEBUG2, "xdr_shortHInfo: host <%s>  type = %d, model = %d", host->hostName,
                  static_cast<int>(wordA >> 16), static_cast<int>(wordA & 0xFFFF));
}

// Word A: run-window flag, host type and host model, capped for the peer's version.
int codeTypeWord(XDR *xdrs, shortHInfo *host, int version, bool *windowFollows)
{
    uint32_t a = 0;
    if (encoding(xdrs)) {
        *windowFollows = host->runWindow != nullptr && host->runWindow[0] != '-';
        // Type 3 and model 7 without a run window give 0x00030007; with a window the top bit is
        // added and the word is 0x80030007.
        uint32_t type = static_cast<uint32_t>(capped(host->hostType, typeCap(version)));
        uint32_t model = static_cast<uint32_t>(capped(host->hostModel, modelCap(version)));
        a = (*windowFollows ? kRunWindowFollows : 0) | (type << 16) | model;
        logHostWord(host, a);
    }
    if (!xdr_u_int(xdrs, &a))
        return 0;
    if (decoding(xdrs)) {
        *windowFollows = (a & kRunWindowFollows) != 0;
        // The mask removes the window flag that shares the upper half with the type: 0x80030007
        // shifts to 0x8003 and leaves 3.
        host->hostType = static_cast<int32_t>((a >> 16) & 0x7FFF);
        host->hostModel = static_cast<int32_t>(a & 0xFFFF);
    }
    return 1;
}

// Word B: the low halves of the first two static values.
int codeStaticWord(XDR *xdrs, shortHInfo *host)
{
    // Each value keeps only 16 bits here, so 70000 arrives as 4464. For peers from version 7 on,
    // codeHostTail then replaces staticValues[1] with the full number.
    uint32_t b = (static_cast<uint32_t>(host->staticValues[1]) << 16) |
                 (static_cast<uint32_t>(host->staticValues[0]) & 0xFFFF);
    if (!xdr_u_int(xdrs, &b))
        return 0;
    if (decoding(xdrs)) {
        host->staticValues[0] = static_cast<int32_t>(b & 0xFFFF);
        host->staticValues[1] = static_cast<int32_t>(b >> 16);
    }
    return 1;
}

// A leading '-' stands for no window in both directions: codeTypeWord clears the flag for it, and
// decoding writes it when the flag is clear, so a decoded host encodes to the same flag again.
int codeRunWindow(XDR *xdrs, shortHInfo *host, bool follows)
{
    if (decoding(xdrs)) {
        if (host->runWindow == nullptr)
            return 0;
        if (!follows) {
            strcpy(host->runWindow, "-");
            return 1;
        }
    }
    return !follows || codeText(xdrs, host->runWindow, QZ_RUNWIN_MAX);
}

int codeResourceWords(XDR *xdrs, shortHInfo *host, int version)
{
    if (version < kResWordsVersion) {
        // Peers below version 4 send no resource words. The zero count also makes the later
        // resBits2 pass in codeHostTail touch nothing for this host.
        if (decoding(xdrs)) {
            host->nResWords = 0;
            host->resBits = nullptr;
            host->auxValue2 = 0;
        }
        return 1;
    }
    // On decoding, the count the caller left in nResWords is the room of both vectors.
    const int32_t room = host->nResWords;
    if (!xdr_int(xdrs, &host->nResWords))
        return 0;
    // The limit protects resBits2 as well, since codeHostTail uses this same count for it later.
    if (decoding(xdrs) && (host->nResWords < 0 || host->nResWords > room))
        return 0;
    if (!codeWords(xdrs, host->resBits, host->nResWords) || !xdr_int(xdrs, &host->auxValue2))
        return 0;
    // From version 24 on, resBits2 travels inside the element in addition to the tail. Unlike in
    // the tail, the version decides here for encoding too.
    return version < kResBits2InElement || codeWords(xdrs, host->resBits2, host->nResWords);
}

// Carves the decoded reply's block: records, then per host its thresholds, both resource
// vectors and its run-window buffer.
bool layOutHosts(hostInfoReply *reply)
{
    const uint64_t hosts = static_cast<uint64_t>(reply->nHosts);
    const int32_t words = resWordsRoom(reply->table->nRes, reply->nIndices);
    // One float more than nIndices is reserved. With 11 indices and 40 resources a host gets 48
    // bytes of thresholds and two vectors of 3 words, 12 bytes each, ahead of its run-window
    // buffer.
    const uint64_t thresholdBytes = (static_cast<uint64_t>(reply->nIndices) + 1) * sizeof(float);
    const uint64_t vectorBytes = static_cast<uint64_t>(words) * sizeof(int32_t);
    const uint64_t perHost = thresholdBytes + 2 * vectorBytes + kRunWindowBytes;
    const uint64_t recBytes = hosts * sizeof(shortHInfo);
    auto *block = static_cast<char *>(hostStore.renew(recBytes + hosts * perHost));
    if (block == nullptr)
        return false;
    reply->hosts = hosts > 0 ? reinterpret_cast<shortHInfo *>(block) : nullptr;
    char *p = block + recBytes;
    for (uint64_t i = 0; i < hosts; i++) {
        shortHInfo *host = &reply->hosts[i];
        host->loadThresholds = reinterpret_cast<float *>(p);
        host->resBits = reinterpret_cast<int32_t *>(p + thresholdBytes);
        host->resBits2 = reinterpret_cast<int32_t *>(p + thresholdBytes + vectorBytes);
        host->runWindow = p + thresholdBytes + 2 * vectorBytes;
        // Tells codeResourceWords how much room there is; it reads this before the wire's count
        // overwrites it.
        host->nResWords = words;
        p += perHost;
    }
    return true;
}

int codeAddress(XDR *xdrs, shortHInfo *host)
{
    char text[kAddrTextMax + 1] = "";
    // An address that cannot be turned into text is sent as the empty text, which the decoder
    // takes as a zeroed address and not as an error.
    if (encoding(xdrs) && sockaddr_ntop(reinterpret_cast<const sockaddr *>(&host->addr), text,
                                        sizeof text, 0) == nullptr)
        text[0] = '\0';
    if (!codeText(xdrs, text, kAddrTextMax))
        return 0;
    if (!decoding(xdrs))
        return 1;
    memset(&host->addr, 0, sizeof host->addr);
    // A text that is not empty but cannot be parsed fails the whole reply.
    return text[0] == '\0' || sockaddr_pton(reinterpret_cast<sockaddr *>(&host->addr), text) == 0;
}

// The arrays that follow the host elements, each in its own pass over the hosts.
int codeHostTail(XDR *xdrs, hostInfoReply *reply, int version)
{
    const bool dec = decoding(xdrs);
    for (int32_t i = 0; i < reply->nHosts; i++) {
        shortHInfo *h = &reply->hosts[i];
        // For a decoded peer below version 7, the 16-bit half that codeStaticWord stored stays as
        // the value.
        if (version >= kStaticWordVersion || !dec) {
            if (!xdr_int(xdrs, &h->staticValues[1]))
                return 0;
        }
    }
    for (int32_t i = 0; i < reply->nHosts; i++) {
        shortHInfo *h = &reply->hosts[i];
        if (version >= kResBits2Version || !dec) {
            // Relies on nResWords having been read and bounded in the host's element, so this pass
            // cannot move ahead of the elements.
            if (!codeWords(xdrs, h->resBits2, h->nResWords))
                return 0;
        } else if (h->resBits2 != nullptr) {
            memset(h->resBits2, 0, static_cast<size_t>(h->nResWords) * sizeof(int32_t));
        }
    }
    for (int32_t i = 0; i < reply->nHosts; i++) {
        shortHInfo *h = &reply->hosts[i];
        if (version >= kAuxVersion || !dec) {
            if (!xdr_int(xdrs, &h->auxValue3) || !xdr_int(xdrs, &h->auxValue4))
                return 0;
        } else {
            h->auxValue3 = 2;
            h->auxValue4 = 1;
        }
    }
    for (int32_t i = 0; i < reply->nHosts; i++) {
        shortHInfo *h = &reply->hosts[i];
        if (version >= kAddrVersion || !dec) {
            if (!codeAddress(xdrs, h))
                return 0;
        } else {
            memset(&h->addr, 0, sizeof h->addr);
        }
    }
    for (int32_t i = 0; i < reply->nHosts; i++) {
        shortHInfo *h = &reply->hosts[i];
        if (version >= kLaterAuxVersion || !dec) {
            if (!xdr_int(xdrs, &h->auxValue5) || !xdr_int(xdrs, &h->auxValue6) ||
                !xdr_int(xdrs, &h->auxValue7))
                return 0;
        } else {
            h->auxValue5 = -1;
            // A version 17 peer has sent its own auxValue4, which is copied here; for a version 14
            // peer this is the 1 set above.
            h->auxValue6 = h->auxValue4;
            h->auxValue7 = -1;
        }
    }
    return 1;
}

int codeHostInfoReply(XDR *xdrs, hostInfoReply *reply, QZMHeader *hdr)
{
    // The checks come after both counts are coded because decoding fills them only then. An
    // encoder that fails here has already written the two counts.
    if (!xdr_int(xdrs, &reply->nHosts) || !xdr_int(xdrs, &reply->nIndices) ||
        reply->table == nullptr || reply->nIndices < 0 || reply->nHosts < 0)
        return 0;
    if (!codeTable(xdrs, reply->table, hostTableStore))
        return 0;
    if (decoding(xdrs)) {
        // A host is at least ten words and its thresholds.
        if (!countFits(xdrs, reply->nHosts, 40 + 4 * static_cast<uint64_t>(reply->nIndices)) ||
            !layOutHosts(reply))
            return 0;
    } else if (reply->nHosts > 0 && reply->hosts == nullptr) {
        return 0;
    }
    int32_t nIndices = reply->nIndices;
    for (int32_t i = 0; i < reply->nHosts; i++) {
        if (!xdr_arrayElement(xdrs, &reply->hosts[i], hdr, xdrElemOf<xdr_shortHInfo>, &nIndices))
            return 0;
    }
    return codeHostTail(xdrs, reply, peerVersion(hdr));
}

} // namespace

namespace limrec
{

// Codes the three counts, then resource, type and model names, then one float per model. Freeing
// does nothing, because the names belong to the store and not to the table. Encoding needs the
// name pointers already filled in.
int codeTable(XDR *xdrs, shortInfoTable *table, DecodeStore &store)
{
    if (freeing(xdrs))
        return 1;
    if (decoding(xdrs)) {
        // Releasing and clearing go together: the table may still point into the block that has
        // just been freed.
        store.release();
        clearTable(table);
    }
    if (!xdr_int(xdrs, &table->nRes) || !xdr_int(xdrs, &table->nTypes) ||
        !xdr_int(xdrs, &table->nModels))
        return 0;
    // Types and models have fixed limits; nRes has none and is bounded, when decoding, by the
    // countFits check below.
    if (table->nTypes < 0 || table->nTypes > QZ_MAXTYPES || table->nModels < 0 ||
        table->nModels > QZ_MAXMODELS || table->nRes < 0)
        return 0;
    if (decoding(xdrs)) {
        // Each name takes at least its 4-byte length word and each model a float as well, so
        // models count twice: 3 resources, 2 types and 4 models give 3 + 2 + 8 = 13 items, or 52
        // bytes.
        int64_t items = int64_t{table->nRes} + table->nTypes + 2 * int64_t{table->nModels};
        if (!countFits(xdrs, items, 4) || !layOutTable(table, store)) {
            clearTable(table);
            return 0;
        }
    } else if (table->nRes > 0 && table->resNames == nullptr) {
        return 0;
    }
    bool ok = codeNames(xdrs, table->resNames, table->nRes) &&
              codeNames(xdrs, table->typeNames, table->nTypes) &&
              codeNames(xdrs, table->modelNames, table->nModels);
    for (int32_t i = 0; ok && i < table->nModels; i++)
        ok = xdr_float(xdrs, &table->cpuFactors[i]);
    // A partly read table is emptied, so the caller is not left with pointers into the released
    // block.
    if (!ok && decoding(xdrs)) {
        store.release();
        clearTable(table);
    }
    return ok ? 1 : 0;
}

} // namespace limrec

extern "C" {

int xdr_shortInfoTable(XDR *xdrs, shortInfoTable *table, QZMHeader *)
{
    return codeTable(xdrs, table, tableStore);
}

// Allocates nothing. Before decoding, the caller must set loadThresholds, runWindow, both resource
// vectors and their room in nResWords, as layOutHosts does.
int xdr_shortHInfo(XDR *xdrs, shortHInfo *host, QZMHeader *hdr, int32_t *nIndices)
{
    if (freeing(xdrs))
        return 1;
    if (nIndices == nullptr || *nIndices < 0)
        return 0;
    const int version = peerVersion(hdr);
    bool window = false;
    if (!codeText(xdrs, host->hostName, QZ_HOSTNAME_MAX) ||
        !codeTypeWord(xdrs, host, version, &window) || !codeStaticWord(xdrs, host) ||
        !xdr_int(xdrs, &host->resourceMask) || !codeRunWindow(xdrs, host, window))
        return 0;
    if (*nIndices > 0 && host->loadThresholds == nullptr)
        return 0;
    for (int32_t i = 0; i < *nIndices; i++) {
        if (!xdr_float(xdrs, &host->loadThresholds[i]))
            return 0;
    }
    // The static values go out in the order 4, 2, 3. Both directions run this one chain, so its
    // order is the wire format.
    return xdr_int(xdrs, &host->hostFlags) && xdr_int(xdrs, &host->auxValue1) &&
           xdr_int(xdrs, &host->staticValues[4]) && xdr_int(xdrs, &host->staticValues[2]) &&
           xdr_int(xdrs, &host->staticValues[3]) && codeResourceWords(xdrs, host, version);
}

// Drops the previous reply's hosts before reading, and after a failure leaves hosts null rather
// than pointing into a released block. The table struct must be supplied by the caller.
int xdr_hostInfoReply(XDR *xdrs, hostInfoReply *reply, QZMHeader *hdr)
{
    if (freeing(xdrs))
        return 1;
    if (decoding(xdrs)) {
        hostStore.release();
        reply->hosts = nullptr;
    }
    if (codeHostInfoReply(xdrs, reply, hdr))
        return 1;
    if (decoding(xdrs)) {
        hostStore.release();
        reply->hosts = nullptr;
    }
    return 0;
}

// Choice 0 carries a host-information reply, other values a text. Decoding allocates the reply and
// its table struct, and the free direction releases those two; the hosts and names inside them
// stay with the decode stores.
int xdr_hostInfoChoice(XDR *xdrs, hostInfoChoice *choice, QZMHeader *hdr)
{
    if (freeing(xdrs)) {
        // The table is reachable only through the reply, so it has to be freed first.
        if (choice->reply != nullptr)
            free(choice->reply->table);
        free(choice->reply);
        choice->reply = nullptr;
        return xdr_var_string(xdrs, &choice->text);
    }
    if (!xdr_int(xdrs, &choice->choice))
        return 0;
    if (choice->choice != 0)
        return xdr_stringOrEmpty(xdrs, &choice->text);
    if (encoding(xdrs))
        return choice->reply != nullptr && xdr_hostInfoReply(xdrs, choice->reply, hdr);
    choice->reply = static_cast<hostInfoReply *>(calloc(1, sizeof(hostInfoReply)));
    shortInfoTable *table = static_cast<shortInfoTable *>(calloc(1, sizeof(shortInfoTable)));
    if (choice->reply == nullptr || table == nullptr) {
        qzerrno = QZE_NO_MEM;
    } else {
        choice->reply->table = table;
        // On success the reply owns the table, and both are left for the free direction.
        if (xdr_hostInfoReply(xdrs, choice->reply, hdr))
            return 1;
    }
    // Serves a failed allocation and a failed decode alike. The table is freed through the local
    // variable because the reply that would point to it may be null, and free accepts null for
    // either.
    free(table);
    free(choice->reply);
    choice->reply = nullptr;
    return 0;
}
}
