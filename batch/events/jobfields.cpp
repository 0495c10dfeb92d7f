// Asked hosts, file transfers and extension pairs of the job submission and modification
// event lines.
#include "batch/events/jobfields_internal.h"

#include <cstdlib>

#include "base/runtime/log.h"
#include "base/port/port_identity.h"
#include "batch/events/evframe.h"
#include "batch/events/hostlist.h"

namespace evline
{

namespace
{

// A quoted name takes at least two characters and its separating blank.
constexpr size_t kMinName = 3;
// A transfer: two quoted names and a number, each with its blank.
constexpr size_t kMinTransfer = 8;

} // namespace

// Reads the count, checks it against the rest of the line, then allocates the array and fills it
// name by name. When the count or the allocation is refused, *count is set to 0, so freeAskedHosts
// can be called after any outcome if *hosts was NULL at the start.
int readAskedHosts(FieldReader &r, int *count, char ***hosts, const ListForm &form)
{
    if (int rc = r.nums({count}, "%s", form.countTail); rc != 0)
        return rc;
    const int n = *count;
    // A negative count that the form does not treat as an error succeeds like an empty list, but
    // *count keeps the negative value.
    if (n == 0 || (n < 0 && !form.negativeIsNoMemory))
        return 0;
    if (n < 0) {
        *count = 0;
        return 55;
    }
    // A count larger than the rest of the line can hold is refused before allocating.
    if (!r.fits(n, kMinName)) {
        *count = 0;
        return r.failHere("%s", form.countTail);
    }
    *hosts = static_cast<char **>(newBlock(static_cast<size_t>(n) * sizeof(char *)));
    if (*hosts == nullptr) {
        *count = 0;
        return 55;
    }
    for (int i = 0; i < n; i++) {
        const int rc = form.indexedNames ? r.textAt(&(*hosts)[i], "askedHosts", i)
                                         : r.text(&(*hosts)[i], "askedHosts[i]");
        // Only the first i entries hold names. If the second of three fails, *count becomes 1 and
        // the release loop stops there.
        if (rc != 0) {
            *count = i;
            return rc;
        }
    }
    return 0;
}

int readTransfers(FieldReader &r, int *count, xFile **xf, const char *countTail,
                  const char *optionsTail, bool leadingOptions)
{
    if (int rc = r.nums({count}, "%s", countTail); rc != 0)
        return rc;
    const int n = *count;
    if (n <= 0)
        return 0;
    // At 8 characters each, a count of 10 needs at least 80 more characters on the line.
    if (!r.fits(n, kMinTransfer)) {
        *count = 0;
        return r.failHere("%s", countTail);
    }
    *xf = static_cast<xFile *>(newBlock(static_cast<size_t>(n) * sizeof(xFile)));
    if (*xf == nullptr) {
        *count = 0;
        return 55;
    }
    for (int i = 0; i < n; i++) {
        xFile &e = (*xf)[i];
        int rc = r.text(&e.subFn, "xf[i].subFn");
        if (rc == 0)
            rc = r.text(&e.execFn, "xf[i].execFn");
        if (rc == 0)
            rc = leadingOptions ? r.leadingInt(&e.options, optionsTail, i)
                                : r.nums({&e.options}, optionsTail, i);
        // *count stays at n here, unlike in readAskedHosts, so freeTransfers also reaches the
        // entry that failed, whose subFn may already be stored.
        if (rc != 0)
            return rc;
    }
    return 0;
}

int readPairs(FieldReader &r, valuePairList **list)
{
    int count = 0;
    if (int rc = r.nums({&count}, " submitExt"); rc != 0)
        return rc;
    // A zero or negative count adds nothing. Pairs added before a failure stay in the list, which
    // the caller still has to release.
    for (int i = 0; i < count; i++) {
        int key = 0;
        char *value = nullptr;
        int rc = r.nums({&key}, " key");
        if (rc == 0)
            rc = r.text(&value, "value");
        if (rc == 0 && valuePairList_set(list, key, value) != 0)
            rc = 55;
        // Released on success and failure alike, once per round, so value must not be used past
        // this point.
        evline::releaseText(value);
        if (rc != 0)
            return rc;
    }
    return 0;
}

int readHostNames(FieldReader &r, int *count, char ***names, const char *name, bool endTest)
{
    // The caller has already read the count into *count. Zero or less is an empty list and leaves
    // *names alone.
    const int n = *count;
    if (n <= 0)
        return 0;
    if (!r.fits(n, kMinName)) {
        *count = 0;
        return r.failHere(" %s", name);
    }
    *names = static_cast<char **>(newBlock(static_cast<size_t>(n) * sizeof(char *)));
    if (*names == nullptr) {
        *count = 0;
        return 55;
    }
    for (int i = 0; i < n; i++)
        if (int rc = r.textAt(&(*names)[i], name, i, endTest); rc != 0) {
            *count = i;
            return rc;
        }
    // Both are passed by address, so the count and the array may differ from what the line held; n
    // is not valid for the result.
    return expandHostList(count, names);
}

int readUserName(FieldReader &r, char *buf, size_t size, int uid, const char *who, size_t minLen)
{
    // Only newer lines hold the name, and uid and who play no part for them. For older lines
    // nothing is taken from the reader.
    if (versionAbove(4.0))
        return r.fixed(buf, size, minLen, "userName");
    if (getQZMUserByUid_(uid, buf, static_cast<int>(size)) != 0) {
        buf[0] = '\0';
        qz_logMsg(LOG_ERR, "%s: %s() failed. %M.", who, "getQZMUserByUid_");
        return 53;
    }
    // Ends the name within the buffer even if the lookup filled it: with a size of 60, byte 59 is
    // set. size must be at least 1.
    buf[size - 1] = '\0';
    return 0;
}

void addAskedHosts(EventLine &l, int count, char *const *hosts)
{
    l.addInt(count);
    // A NULL array writes the count alone, so pass 0 with it; the reader expects as many names as
    // the count says.
    for (int i = 0; i < count && hosts != nullptr; i++)
        l.addQuoted(hosts[i]);
}

void addTransfers(EventLine &l, int count, const xFile *xf)
{
    l.addInt(count);
    for (int i = 0; i < count && xf != nullptr; i++) {
        // Same order as in readTransfers: subFn, execFn, options.
        l.addQuoted(xf[i].subFn);
        l.addQuoted(xf[i].execFn);
        l.addInt(xf[i].options);
    }
}

void freeTexts(std::span<char **const> texts)
{
    // The block that held the last text released is looked up once, not per text.
    const char *lo = nullptr;
    const char *hi = nullptr;
    // Without an owner both bounds stay NULL, no text falls inside them, and each one goes through
    // releaseText.
    if (lastTextOwner != nullptr)
        lastTextOwner->firstBlock(&lo, &hi);
    for (char **t : texts) {
        char *p = *t;
        *t = nullptr;
        // Texts inside the block, from lo up to but not including hi, are not released one by one;
        // their pointers are just cleared.
        if (p != nullptr && !(p >= lo && p < hi))
            releaseText(p);
    }
}

void freeAskedHosts(int *count, char ***hosts)
{
    // The names go first because their pointers live in the array released next. *count must not
    // exceed the entries stored.
    if (*hosts != nullptr)
        for (int i = 0; i < *count; i++)
            evline::releaseText((*hosts)[i]);
    releaseBlock(*hosts);
    *hosts = nullptr;
    *count = 0;
}

void freeTransfers(int *count, xFile **xf)
{
    if (*xf != nullptr)
        for (int i = 0; i < *count; i++) {
            // Each entry owns two texts, and both must go before the array that holds their
            // pointers.
            evline::releaseText((*xf)[i].subFn);
            evline::releaseText((*xf)[i].execFn);
        }
    releaseBlock(*xf);
    *xf = nullptr;
    *count = 0;
}

} // namespace evline
