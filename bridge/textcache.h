/* Java strings of the texts that repeat across the records of one call (user, queue, host and
 * resource names, commands): each distinct text is converted once and its string shared by
 * every record that holds it. Java strings are immutable, so sharing changes no value; the
 * cache holds a bounded number of global references and drops them when the call ends. */
#ifndef QZ_BRIDGE_TEXTCACHE_H
#define QZ_BRIDGE_TEXTCACHE_H

#include <jni.h>

#include <cstddef>
#include <string>
#include <vector>

/* A string the cache gave: shared (the cache's) or a local reference of its own, dropped when
 * it goes out of scope (allowed with a Java error pending). */
class CachedString
{
  public:
    CachedString(JNIEnv *env, jstring s, bool own) : env_(env), s_(s), own_(own) {}
    ~CachedString()
    {
        if (own_ && s_ != nullptr)
            env_->DeleteLocalRef(s_);
    }
    CachedString(CachedString &&o) noexcept : env_(o.env_), s_(o.s_), own_(o.own_)
    {
        o.s_ = nullptr;
    }
    CachedString(const CachedString &) = delete;
    CachedString &operator=(const CachedString &) = delete;
    CachedString &operator=(CachedString &&) = delete;
    jstring get() const { return s_; }

  private:
    JNIEnv *env_;
    jstring s_;
    bool own_;
};

class TextCache
{
  public:
    /* Room for slots texts (rounded up to a power of two); 0 converts every text afresh. */
    explicit TextCache(JNIEnv *env, size_t slots = kDefaultSlots);
    ~TextCache();
    TextCache(const TextCache &) = delete;
    TextCache &operator=(const TextCache &) = delete;

    /* text's Java string as the platform-encoding conversion makes it; a null string for NULL.
     * A null string with a Java error pending when it cannot be made. */
    CachedString string(const char *text);

    static constexpr size_t kDefaultSlots = 2048;

  private:
    struct Slot {
        std::string text;
        size_t hash = 0;
        jstring shared = nullptr; // global reference
        int score = 0;            // hits less the misses of other texts since
    };
    bool keep(Slot &slot, const char *text, size_t length, size_t hash, jstring local);

    JNIEnv *env_;
    size_t wanted_;
    std::vector<Slot> slots_; // made on the first text
};

#endif
