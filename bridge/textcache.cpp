// The per-call cache of Java strings: one slot per hash of the text, a slot's string kept while
// it is asked for more often than other texts land on it.
#include "bridge/textcache.h"

#include <cstring>
#include <functional>
#include <new>
#include <string_view>

#include "bridge/platformtext.h"

namespace
{

// A hit counts up to this: a text once frequent gives way after as many misses.
constexpr int kMaxScore = 8;

size_t roundUp(size_t n)
{
    size_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

} // namespace

TextCache::TextCache(JNIEnv *env, size_t slots)
    : env_(env), wanted_(slots == 0 ? 0 : roundUp(slots))
{
}

TextCache::~TextCache()
{
    for (Slot &s : slots_)
        if (s.shared != nullptr)
            env_->DeleteGlobalRef(s.shared);
}

CachedString TextCache::string(const char *text)
{
    if (text == nullptr)
        return CachedString(env_, nullptr, false);
    if (slots_.empty() && wanted_ != 0) {
        try {
            slots_.resize(wanted_);
        } catch (const std::bad_alloc &) {
            wanted_ = 0; // converted afresh then
        }
    }
    if (slots_.empty())
        return CachedString(env_, platformString(env_, text), true);

    const size_t length = strlen(text);
    const size_t hash = std::hash<std::string_view>()(std::string_view(text, length));
    Slot &slot = slots_[hash & (slots_.size() - 1)];
    if (slot.shared != nullptr && slot.hash == hash && slot.text.size() == length &&
        memcmp(slot.text.data(), text, length) == 0) {
        if (slot.score < kMaxScore)
            slot.score++;
        return CachedString(env_, slot.shared, false);
    }
    jstring local = platformString(env_, text);
    if (local == nullptr)
        return CachedString(env_, nullptr, false);
    // A slot held by a text asked for often stays with it; the newcomer goes uncached.
    if (slot.shared != nullptr && --slot.score > 0)
        return CachedString(env_, local, true);
    if (!keep(slot, text, length, hash, local))
        return CachedString(env_, local, true);
    env_->DeleteLocalRef(local);
    return CachedString(env_, slot.shared, false);
}

// The slot takes text and a global reference of its string; false (the slot emptied) when
// either cannot be had.
bool TextCache::keep(Slot &slot, const char *text, size_t length, size_t hash, jstring local)
{
    if (slot.shared != nullptr)
        env_->DeleteGlobalRef(slot.shared);
    slot.shared = nullptr;
    try {
        slot.text.assign(text, length);
    } catch (const std::bad_alloc &) {
        return false;
    }
    slot.shared = static_cast<jstring>(env_->NewGlobalRef(local));
    if (slot.shared == nullptr)
        return false;
    slot.hash = hash;
    slot.score = 1;
    return true;
}
