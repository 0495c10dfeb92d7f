// Access lists of files and folders as Linux keeps them (the attribute
// "system.posix_acl_access"), read once into a buffer that holds ordinary lists and judged as
// the kernel judges them: with a list, the mode's group bits are its mask, not the owning
// group's rights. Windows keeps its lists in security descriptors, which its port judges
// itself: there no file has a list of this kind.
#ifndef QZ_PORT_ACL_H
#define QZ_PORT_ACL_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace portacl
{

enum Tag : unsigned {
    kUserObj = 0x01,
    kUser = 0x02,
    kGroupObj = 0x04,
    kGroup = 0x08,
    kMask = 0x10,
    kOther = 0x20,
};
constexpr unsigned kRead = 4, kWrite = 2, kSearch = 1;

struct Entry {
    unsigned tag;
    unsigned perm; // kRead, kWrite, kSearch
    uint32_t id;   // the user or group of a named entry
};

// One file's list, kept as the kernel gives it: a version word (2), then entries of tag,
// permission and id, little-endian.
class AccessList
{
  public:
    // Ordinary lists fit here and are read in one call; a longer one goes to the heap.
    static constexpr size_t kInPlace = 4 + 8 * 32;

    AccessList() = default;
    AccessList(const AccessList &) = delete;
    AccessList &operator=(const AccessList &) = delete;

    bool present() const { return count_ > 0; }
    size_t count() const { return count_; }
    Entry entry(size_t i) const
    {
        const unsigned char *e = bytes_ + 4 + 8 * i;
        auto at = [e](int k) { return static_cast<uint32_t>(e[k]); };
        return Entry{at(0) | at(1) << 8, at(2) | at(3) << 8,
                     at(4) | at(5) << 8 | at(6) << 16 | at(7) << 24};
    }

    // The mask's bits; all of them where the list has none (it then names nobody).
    unsigned mask() const { return bitsOf(kMask, 7); }

    // What the owning group may really do: its own entry under the mask; without a list, the
    // mode's group bits.
    unsigned groupBits(unsigned mode) const
    {
        const unsigned fromMode = (mode >> 3) & 7;
        return present() ? bitsOf(kGroupObj, fromMode) & mask() : fromMode;
    }

    // The permission bits of a copy without a list that lets no one do what this list keeps
    // from them: the group bits are groupBits, and neither the group nor others get more than a
    // named entry (under the mask) gives its user or group, who may be among them. Named
    // entries are not carried over. Entries of root and of owner limit nothing: the kernel
    // never asks them.
    unsigned plainMode(unsigned mode, uint32_t owner) const
    {
        unsigned group = groupBits(mode);
        unsigned other = mode & 7;
        for (size_t i = 0; i < count_; ++i) {
            const Entry e = entry(i);
            const unsigned bits = e.perm & mask();
            if (e.tag == kUser && e.id != 0 && e.id != owner) {
                group &= bits;
                other &= bits;
            } else if (e.tag == kGroup) {
                other &= bits;
            }
        }
        return (mode & 0700) | (group << 3) | other;
    }

    // Room for n bytes of the attribute, which took then takes.
    unsigned char *room(size_t n)
    {
        count_ = 0;
        if (n <= kInPlace) {
            bytes_ = inPlace_;
        } else {
            heap_.resize(n);
            bytes_ = heap_.data();
        }
        return bytes_;
    }
    // The attribute's n bytes are in the room. false for a malformed list (short, another
    // version, a torn entry), which then holds no entries.
    bool took(size_t n)
    {
        const bool whole = n >= 4 && (n - 4) % 8 == 0 && bytes_[0] == 2 && bytes_[1] == 0 &&
                           bytes_[2] == 0 && bytes_[3] == 0;
        count_ = whole ? (n - 4) / 8 : 0;
        return whole;
    }
    void clear() { count_ = 0; }

  private:
    unsigned bitsOf(unsigned tag, unsigned otherwise) const
    {
        for (size_t i = 0; i < count_; ++i) {
            const Entry e = entry(i);
            if (e.tag == tag)
                return e.perm & 7;
        }
        return otherwise;
    }

    unsigned char inPlace_[kInPlace] = {};
    std::vector<unsigned char> heap_;
    unsigned char *bytes_ = inPlace_;
    size_t count_ = 0;
};

// Reads the list of the file fd holds, through fd itself (no /proc is needed), in one call
// where it is an ordinary one; the size is asked only when it does not fit, a few times where
// the list keeps growing in between. fd must be open for reading (O_RDONLY; a folder
// O_RDONLY|O_DIRECTORY), not O_PATH.
// - 0 with *list: its entries; none where the file has no list (ENODATA) or its file system
//   keeps none (ENOTSUP/EOPNOTSUPP). Always none on Windows, whose lists are no lists of this
//   kind.
// - -1 with errno, *list empty, for every other failure: among them a list that keeps changing
//   size past the tries (ERANGE), a descriptor that cannot be read (EBADF, also for O_PATH) and
//   bytes that are no list (EIO). A caller judging who may write or read counts such a file
//   against it: its mask is all it knows.
int portReadAccessList_(int fd, AccessList *list);

} // namespace portacl

#endif
