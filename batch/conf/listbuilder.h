// A blank-separated list built name by name as putIntoList builds it (a repeated name is logged
// with the context phrase and left out), at a cost that stays flat per name: the names added
// are indexed and the text's length is kept, where putIntoList reads the whole text each time.
#ifndef QZ_BATCH_CONF_LISTBUILDER_H
#define QZ_BATCH_CONF_LISTBUILDER_H

#include <cstddef>
#include <string>
#include <unordered_set>

namespace bconf
{

class ListBuilder
{
  public:
    explicit ListBuilder(int room) : room_(room) {}
    ~ListBuilder();
    ListBuilder(const ListBuilder &) = delete;
    ListBuilder &operator=(const ListBuilder &) = delete;

    // False when memory ran out: the text is then gone, and qzberrno is 55.
    bool add(const char *name, const char *context);
    // The text (NULL before the first name); the builder keeps nothing.
    char *release();
    bool empty() const { return length_ == 0; }

  private:
    char *text_ = nullptr;
    int room_;
    size_t length_ = 0;
    std::unordered_set<std::string> names_;
};

} // namespace bconf

#endif
