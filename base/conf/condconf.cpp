// Conditional configuration reader: reads a file with "#define", "#if", "#elif", "#else" and
// "#endif" lines into a tree of blocks, and walks the tree along the chosen branches.
#include "base/conf/condconf.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/env/confwords.h"
#include "base/runtime/errors.h"
#include "base/runtime/lines.h"
#include "base/runtime/log.h"
#include "base/runtime/strtime.h"
#include "base/port/port.h"

namespace
{

namespace cw = confwords;

// Capacity is doubled when a stack is full, so this must stay above zero: doubling 0 would never
// make room.
constexpr int kStackStart = 5;
constexpr int kMacroStart = 5;
// Must be a power of two. appendLine grows the array when the line count is a power of two at or
// above this value, so a start of 12 would fill up before the first growth at 16.
constexpr int kLinesStart = 8;
constexpr const char *kSelf = "qz_getconf";

// One field serves two phases: the reader sets the first three values to say where the next block
// belongs, and the walk sets kWalking and puts kOpen back. kOpen must be 0 because confBlockNew_
// returns zeroed memory. The walk tests for kWalking alone, so an else or closed mark left by the
// reader does not disturb it.
enum BlockState : char { kOpen = 0, kElse = 1, kClosed = 2, kWalking = 3 };

enum class Directive { None, Define, If, Elif, Else, Endif };

// The directive a line starts with: its first word is "#" and a directive word (any case).
Directive directiveOf(const char *line, const char **rest)
{
    cw::Word w;
    // A lone "#" is no directive. Neither is "#" with an unknown word such as "#note", which falls
    // through to None and is stored like a plain line; formatLine cuts it later as a comment.
    if (!cw::first(line, &w, rest) || w.n < 2 || w.p[0] != '#')
        return Directive::None;
    cw::Word name{w.p + 1, w.n - 1};
    if (cw::equalsNoCase(name, "define"))
        return Directive::Define;
    if (cw::equalsNoCase(name, "if"))
        return Directive::If;
    if (cw::equalsNoCase(name, "elif"))
        return Directive::Elif;
    if (cw::equalsNoCase(name, "else"))
        return Directive::Else;
    if (cw::equalsNoCase(name, "endif"))
        return Directive::Endif;
    return Directive::None;
}

// A directive's condition: the text after blanks, up to a comment, without trailing blanks.
cw::Word conditionOf(const char *text)
{
    // The result points into text and is not terminated. For "JOB  # note" the "#" lies at offset
    // 5 and trimming two blanks gives length 3, "JOB". Blanks inside are kept, so "A B" is one
    // name. A text that is blank or starts with a comment gives length 0, which the callers
    // reject.
    const char *p = cw::skipBlanks(text);
    const char *hash = strchr(p, '#');
    size_t n = hash != nullptr ? static_cast<size_t>(hash - p) : strlen(p);
    while (n > 0 && cw::isBlank(p[n - 1]))
        n--;
    return cw::Word{p, n};
}

// The word has no terminator, so the lengths are compared first; this also keeps memcmp within
// both texts. Case matters here, unlike in directive words.
bool sameText(cw::Word w, const char *text)
{
    return strlen(text) == w.n && memcmp(text, w.p, w.n) == 0;
}

// Both strings are heap copies owned by the table that holds the entry.
struct Macro {
    char *name;
    char *condition;
};

// The macros of one read.
struct MacroTable {
    Macro *items = nullptr;
    int count = 0;
    int capacity = 0;

    ~MacroTable()
    {
        for (int i = 0; i < count; i++) {
            free(items[i].name);
            free(items[i].condition);
        }
        free(items);
    }
    // Has to succeed before add() is used, since add() grows by doubling and a capacity of 0 would
    // stay 0.
    bool start()
    {
        items = static_cast<Macro *>(calloc(kMacroStart, sizeof(Macro)));
        capacity = items != nullptr ? kMacroStart : 0;
        return items != nullptr;
    }
    // The condition of the latest definition of this macro, or NULL.
    const char *find(cw::Word name) const
    {
        // Searching from the end lets a later #define of the same name win without removing the
        // earlier one, which stays in the table until the read ends.
        for (int i = count - 1; i >= 0; i--)
            if (sameText(name, items[i].name))
                return items[i].condition;
        return nullptr;
    }
    // Copies both texts, so the caller keeps what it passed. A condition obtained from find() may
    // be passed in: growing moves the array of entries but not the strings they point to.
    bool add(cw::Word name, const char *condition)
    {
        if (count == capacity) {
            if (capacity > INT_MAX / 2)
                return false;
            auto *grown = static_cast<Macro *>(realloc(items, 2 * capacity * sizeof(Macro)));
            if (grown == nullptr)
                return false;
            items = grown;
            capacity *= 2;
        }
        Macro m{cw::copy(name.p, name.n), cw::copy(condition, strlen(condition))};
        if (m.name == nullptr || m.condition == nullptr) {
            // One copy may have succeeded while the other failed, and free accepts NULL, so both
            // are released without asking which.
            free(m.name);
            free(m.condition);
            return false;
        }
        items[count++] = m;
        return true;
    }
};

bool appendLine(ConfBlock *block, const char *line)
{
    // The capacity is not stored but follows from nLines. The first line makes room for 8; at 8
    // lines the test 8 & 7 == 0 asks for 16, at 16 for 32, while at 9 to 15 it is nonzero and
    // nothing is allocated.
    if (block->lines == nullptr ||
        (block->nLines >= kLinesStart && (block->nLines & (block->nLines - 1)) == 0)) {
        // Room doubles at every power of two.
        if (block->nLines > INT_MAX / 2)
            return false;
        size_t room = block->nLines < kLinesStart ? kLinesStart : 2 * block->nLines;
        auto *grown = static_cast<char **>(realloc(block->lines, room * sizeof(char *)));
        if (grown == nullptr)
            return false;
        block->lines = grown;
    }
    char *copy = block->nLines < INT_MAX ? cw::copy(line, strlen(line)) : nullptr;
    if (copy == nullptr)
        return false;
    block->lines[block->nLines++] = copy;
    return true;
}

// One read of a file. Everything it builds has one owner here until the handle is handed out.
class Reader
{
  public:
    explicit Reader(const char *path) : path_(path) {}
    // The if and branch stacks only borrow their blocks, so freeing them first does no harm to the
    // tree. Orphans are not reachable from root_, so no block is freed twice. After a successful
    // read root_ and handle_ are NULL and the result survives.
    ~Reader()
    {
        if (fp_ != nullptr)
            fclose(fp_);
        condStackFree_(ifStack_);
        condStackFree_(branchStack_);
        freeOrphans();
        confBlockFree_(root_);
        confHandleFree_(handle_);
    }

    ConfHandle *read();

  private:
    // Stop ends the read with a NULL result; whoever returns it has already logged the reason.
    enum class Step { Go, Stop };

    bool start();
    Step line(const char *text, int number);
    Step define(const char *rest);
    Step openIf(const char *rest);
    Step elseIf(const char *rest);
    Step orElse();
    Step endif();
    ConfHandle *finish();

    // The condition of a directive, resolved through the macros, registered in the handle.
    bool condition(const char *rest, const char *missing, const char **resolved);
    ConfBlock *conditional(const char *rest, const char *missing);
    bool attach(ConfBlock *parent, ConfBlock *block);
    void freeOrphans();
    Step syntax(const char *what);
    Step noMemory(const char *call);

    const char *path_;
    FILE *fp_ = nullptr;
    ConfHandle *handle_ = nullptr;
    // The #if blocks still waiting for their #endif, innermost on top.
    CondStack *ifStack_ = nullptr;
    // For each block on ifStack_, the latest #if or #elif of that chain, which is the one an #else
    // or #elif continues. Both stacks have the same height between directives: #if pushes on both,
    // #elif replaces the top here, #endif pops both.
    CondStack *branchStack_ = nullptr;
    // Blocks that found no place in the tree (a parent whose places were all taken).
    CondStack *orphans_ = nullptr;
    MacroTable macros_;
    ConfBlock *root_ = nullptr;
    // The block the next one is attached to; its condition and state decide whether that becomes a
    // branch or a successor.
    ConfBlock *cur_ = nullptr;
    ConfBlock *filling_ = nullptr; // the plain block taking lines, NULL after a directive
    int lineNo_ = 0;               // the line counter of the line reader
    int curLine_ = 0;              // the number of the line being handled
    // Backs the result of condition() when no macro matches; replaced at the next call.
    char *resolvedCopy_ = nullptr;
};

bool Reader::start()
{
    // Zeroed memory matters: confAddCondName_ starts from a count of 0 and NULL arrays, and
    // confHandleFree_ must find file NULL if the read fails before finish(). When a later
    // allocation here fails, the destructor releases what was obtained.
    handle_ = static_cast<ConfHandle *>(calloc(1, sizeof(ConfHandle)));
    if (handle_ == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s(%d) failed, %m.", kSelf, "malloc",
                  static_cast<int>(sizeof(ConfHandle)));
        return false;
    }
    ifStack_ = condStackNew_();
    branchStack_ = condStackNew_();
    orphans_ = condStackNew_();
    if (ifStack_ == nullptr || branchStack_ == nullptr || orphans_ == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s(%d) failed, %m.", kSelf, "malloc",
                  static_cast<int>(kStackStart * sizeof(ConfBlock *)));
        return false;
    }
    if (!macros_.start()) {
        qz_logMsg(LOG_ERR, "%s: %s(%d) failed, %m.", kSelf, "malloc",
                  static_cast<int>(kMacroStart * sizeof(Macro)));
        return false;
    }
    return true;
}

ConfHandle *Reader::read()
{
    // Cleared first because the loop below uses qzerrno to tell running out of memory from the end
    // of the file, and because a malformed directive is reported by NULL with no error number set.
    qzerrno = QZE_NO_ERR;
    if (path_ == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s.", kSelf, "Null filename");
        qzerrno = QZE_NO_FILE;
        return nullptr;
    }
    if (!start()) {
        qzerrno = QZE_NO_MEM;
        return nullptr;
    }
    fp_ = portFopen_(path_, "r");
    if (fp_ == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s <%s>.", kSelf, "Can't open configuration file", path_);
        qzerrno = QZE_NO_FILE;
        return nullptr;
    }
    for (;;) {
        // Taken before the call, since the line reader moves lineNo_ on. Messages and blocks thus
        // carry the number at which the line starts.
        const int number = lineNo_ + 1;
        const char *text = getNextLogicalLine_(fp_, &lineNo_, 0);
        if (text == nullptr) {
            if (qzerrno == QZE_NO_MEM) {
                qz_logMsg(LOG_ERR, "%s: %s() failed.", kSelf, "malloc");
                return nullptr;
            }
            break;
        }
        curLine_ = number;
        if (line(text, number) == Step::Stop)
            return nullptr;
    }
    return finish();
}

Reader::Step Reader::line(const char *text, int number)
{
    const char *rest = nullptr;
    const Directive d = directiveOf(text, &rest);
    if (d == Directive::None) {
        // The first plain line after a directive opens a new block and the following ones are
        // added to it. The block is attached before it gets lines, so a later failure leaves it to
        // the destructor.
        if (filling_ == nullptr) {
            ConfBlock *block = confBlockNew_();
            if (block == nullptr)
                return noMemory("malloc");
            block->firstLineNo = number;
            if (!attach(cur_, block))
                return noMemory("malloc");
            cur_ = filling_ = block;
        }
        return appendLine(filling_, text) ? Step::Go : noMemory("malloc");
    }
    filling_ = nullptr;
    switch (d) {
    case Directive::Define:
        return define(rest);
    case Directive::If:
        return openIf(rest);
    case Directive::Elif:
        return elseIf(rest);
    case Directive::Else:
        return orElse();
    default:
        return endif();
    }
}

Reader::Step Reader::define(const char *rest)
{
    const char *cursor = rest;
    cw::Word macro;
    if (!cw::next(&cursor, &macro)) {
        qz_logMsg(LOG_ERR, "%s: %s(%d): %s.", kSelf, path_, curLine_,
                  "Both macro and condition name expected after #define");
        return Step::Stop;
    }
    cw::Word cond = conditionOf(cursor);
    if (cond.n == 0) {
        qz_logMsg(LOG_ERR, "qz_getconf: %s(%d): %s", path_, curLine_,
                  "Both macro and condition name expected after #define.");
        return Step::Stop;
    }
    // Macros are resolved when defined, so chains are flat and one lookup is enough later. After
    // "#define A X" and "#define B A", B stands for X, and it keeps doing so if A is redefined
    // afterwards.
    const char *target = macros_.find(cond);
    char *own = nullptr;
    if (target == nullptr) {
        own = cw::copy(cond.p, cond.n);
        if (own == nullptr)
            return noMemory("malloc");
        target = own;
    }
    const bool added = macros_.add(macro, target);
    // The table has made its own copy, so this one is freed whether or not the entry was added.
    free(own);
    return added ? Step::Go : noMemory("realloc");
}

// On success *resolved points either into the macro table or at resolvedCopy_, so it holds only
// until the next call; conditional() copies it at once. On failure the message is already logged
// and *resolved is not set.
bool Reader::condition(const char *rest, const char *missing, const char **resolved)
{
    cw::Word cond = conditionOf(rest);
    if (cond.n == 0) {
        qz_logMsg(LOG_ERR, "qz_getconf: %s(%d): %s.", path_, curLine_, missing);
        return false;
    }
    const char *target = macros_.find(cond);
    free(resolvedCopy_);
    resolvedCopy_ = nullptr;
    if (target == nullptr) {
        resolvedCopy_ = cw::copy(cond.p, cond.n);
        if (resolvedCopy_ == nullptr) {
            noMemory("malloc");
            return false;
        }
        target = resolvedCopy_;
    }
    // Registers the resolved name, not the macro, so the owner of the handle sets values for the
    // final names. A name used by several directives is registered once.
    if (!confAddCondName_(handle_, target)) {
        noMemory("realloc");
        return false;
    }
    *resolved = target;
    return true;
}

// A new conditional block for the directive's condition; NULL after the message.
ConfBlock *Reader::conditional(const char *rest, const char *missing)
{
    const char *cond;
    if (!condition(rest, missing, &cond))
        return nullptr;
    ConfBlock *block = confBlockNew_();
    if (block != nullptr)
        block->condition = cw::copy(cond, strlen(cond));
    if (block == nullptr || block->condition == nullptr) {
        // Covers both failures, since confBlockFree_ accepts NULL.
        confBlockFree_(block);
        noMemory("malloc");
        return nullptr;
    }
    block->firstLineNo = curLine_;
    return block;
}

// Hangs the block under parent, or makes it the root; a block that finds no place is kept
// aside and freed with the read. False only when memory runs out.
bool Reader::attach(ConfBlock *parent, ConfBlock *block)
{
    if (parent == nullptr) {
        if (root_ == nullptr) {
            root_ = block;
            return true;
        }
    } else if (confBlockAttach_(parent, block)) {
        return true;
    }
    // Reached when there is a root already but no parent, or when the parent has no place. The
    // read goes on, and later blocks may hang under this one and are freed with it.
    if (pushStack(orphans_, block) == 0)
        return true;
    confBlockFree_(block);
    return false;
}

Reader::Step Reader::openIf(const char *rest)
{
    // Order matters: the block is attached first so that it has an owner before the pushes, which
    // may fail. Since it starts open, the next block attached to it becomes its then branch.
    ConfBlock *block = conditional(rest, "Condition name expected after #if.");
    if (block == nullptr)
        return Step::Stop;
    if (!attach(cur_, block))
        return noMemory("malloc");
    if (pushStack(ifStack_, block) < 0 || pushStack(branchStack_, block) < 0)
        return noMemory("realloc");
    cur_ = block;
    return Step::Go;
}

Reader::Step Reader::elseIf(const char *rest)
{
    if (ifStack_->top < 0 || branchStack_->top < 0)
        return syntax("If-less elif.");
    // Taken as a branch of the else part, it would swallow the lines after the #endif.
    if (branchStack_->items[branchStack_->top]->state == kElse)
        return syntax("Elif after else.");
    ConfBlock *block = conditional(rest, "Condition name expected after #elif.");
    if (block == nullptr)
        return Step::Stop;
    // An #elif becomes a nested conditional block in the else place of the branch before it.
    // Marking that branch kElse directs attach() there even when its then part is empty. For #if
    // A, #elif B, #elif C the blocks hang as A, else B, else C, and only A is on ifStack_.
    ConfBlock *branch = condStackPop_(branchStack_);
    branch->state = kElse;
    if (!attach(branch, block))
        return noMemory("malloc");
    if (pushStack(branchStack_, block) < 0)
        return noMemory("realloc");
    cur_ = block;
    return Step::Go;
}

Reader::Step Reader::orElse()
{
    if (ifStack_->top < 0 || branchStack_->top < 0)
        return syntax("If-less else.");
    // No block is created: the branch is made current again with its state changed, so the next
    // block attached goes to its else place. It stays on the stack for #endif to pop.
    ConfBlock *branch = branchStack_->items[branchStack_->top];
    branch->state = kElse;
    cur_ = branch;
    return Step::Go;
}

Reader::Step Reader::endif()
{
    if (ifStack_->top < 0)
        return syntax("If-less endif.");
    // Going back to the #if block, not the last #elif, makes what follows its successor: kClosed
    // tells confBlockAttach_ to use next instead of a branch.
    ConfBlock *block = condStackPop_(ifStack_);
    block->state = kClosed;
    cur_ = block;
    // Drops the last branch of the same chain, which keeps the two stacks level.
    condStackPop_(branchStack_);
    return Step::Go;
}

ConfHandle *Reader::finish()
{
    // An #if without #endif can be noticed only at the end, so the message gives the furthest line
    // reached rather than the line of the #if.
    if (ifStack_->top >= 0) {
        qz_logMsg(LOG_ERR, "qz_getconf: %s(%d): %s endif.", path_,
                  lineNo_ > curLine_ ? lineNo_ : curLine_, "Missing");
        return nullptr;
    }
    auto *state = static_cast<ConfFileState *>(calloc(1, sizeof(ConfFileState)));
    char *name = cw::copy(path_, strlen(path_));
    CondStack *walk = condStackNew_();
    if (state == nullptr || name == nullptr || walk == nullptr) {
        free(state);
        free(name);
        condStackFree_(walk);
        noMemory("malloc");
        return nullptr;
    }
    state->root = root_;
    state->fileName = name;
    state->cur = root_;
    state->lineIdx = 0;
    state->walkStack = walk;
    // From here the handle owns the tree. Clearing root_ and handle_ keeps the destructor from
    // freeing what the caller receives.
    handle_->file = state;
    root_ = nullptr;
    ConfHandle *done = handle_;
    handle_ = nullptr;
    free(resolvedCopy_);
    resolvedCopy_ = nullptr;
    return done;
}

void Reader::freeOrphans()
{
    free(resolvedCopy_);
    resolvedCopy_ = nullptr;
    if (orphans_ == nullptr)
        return;
    // Each orphan heads a tree of its own, so its branches and successors go with it.
    for (ConfBlock *b; (b = condStackPop_(orphans_)) != nullptr;)
        confBlockFree_(b);
    condStackFree_(orphans_);
    orphans_ = nullptr;
}

Reader::Step Reader::syntax(const char *what)
{
    qz_logMsg(LOG_ERR, "qz_getconf: %s(%d): %s", path_, curLine_, what);
    return Step::Stop;
}

Reader::Step Reader::noMemory(const char *call)
{
    qz_logMsg(LOG_ERR, "%s: %s() failed.", kSelf, call);
    qzerrno = QZE_NO_MEM;
    return Step::Stop;
}

// A rewind left this block on the walk stack: leave it and everything entered after it.
void unwindTo(CondStack *stack, ConfBlock *block)
{
    // Blocks above the wanted one were entered later, inside it or after the rewind, and are reset
    // as well, so that none keeps a walking mark without being on the stack.
    for (ConfBlock *b; (b = condStackPop_(stack)) != nullptr;) {
        b->state = kOpen;
        if (b == block)
            return;
    }
}

// The line of the walk, with comments cut, blanks made spaces and backslash escapes applied,
// into work (room for the whole line); *continued when it ends in a backslash.
size_t formatLine(const char *line, char *work, bool *continued)
{
    // Nothing is written without at least as much input being consumed, so strlen(line) + 1 bytes
    // are enough.
    size_t n = 0;
    *continued = false;
    for (const char *p = line; *p != '\0';) {
        // The second byte of a Shift-JIS character can have the value of a backslash. Copying both
        // bytes together keeps it from being read as an escape or a continuation.
        if (isSjisCharAt_(p)) {
            work[n++] = p[0];
            work[n++] = p[1];
            p += 2;
            continue;
        }
        if (*p == '#')
            break;
        if (*p == '\\') {
            if (p[1] == '\0') {
                *continued = true;
                break;
            }
            if (cw::isBlank(p[1])) {
                p += 2;
                continue;
            }
        }
        work[n++] = cw::isBlank(*p) ? ' ' : *p;
        p++;
    }
    // Blanks before a continuation backslash are kept because they separate the joined parts: "ab
    // \" followed by "cd" gives "ab cd", not "abcd".
    if (!*continued)
        while (n > 0 && work[n - 1] == ' ')
            n--;
    work[n] = '\0';
    return n;
}

// confGetNextLine_'s result and work buffer, freed at its next call.
char *gResult = nullptr;
char *gWork = nullptr;

} // namespace

extern "C" {

ConfBlock *confBlockNew_(void)
{
    return static_cast<ConfBlock *>(calloc(1, sizeof(ConfBlock)));
}

void confBlockFree_(ConfBlock *block)
{
    // Branches are rotated into the chain of next blocks, so that any depth of nesting and
    // any length of chain is freed without recursion.
    while (block != nullptr) {
        ConfBlock *up = block->thenBranch != nullptr ? block->thenBranch : block->elseBranch;
        if (up != nullptr) {
            if (up == block->thenBranch)
                block->thenBranch = up->next;
            else
                block->elseBranch = up->next;
            up->next = block;
            block = up;
            continue;
        }
        ConfBlock *next = block->next;
        for (int i = 0; i < block->nLines; i++)
            free(block->lines[i]);
        free(block->lines);
        free(block->condition);
        free(block);
        block = next;
    }
}

int confBlockAttach_(ConfBlock *parent, ConfBlock *block)
{
    if (parent == nullptr || block == nullptr)
        return 0;
    // A plain or closed block takes a successor only. A conditional block still being read takes
    // its then branch while open and its else branch once marked kElse.
    if (parent->condition != nullptr && parent->state != kClosed) {
        if (parent->state == kOpen && parent->thenBranch == nullptr) {
            parent->thenBranch = block;
            return 1;
        }
        if (parent->elseBranch == nullptr) {
            parent->elseBranch = block;
            return 1;
        }
    }
    // Refusing instead of overwriting keeps the existing chain; the caller still owns the refused
    // block.
    if (parent->next != nullptr)
        return 0;
    parent->next = block;
    return 1;
}

CondStack *condStackNew_(void)
{
    auto *stack = static_cast<CondStack *>(malloc(sizeof(CondStack)));
    if (stack == nullptr)
        return nullptr;
    stack->items = static_cast<ConfBlock **>(malloc(kStackStart * sizeof(ConfBlock *)));
    if (stack->items == nullptr) {
        free(stack);
        return nullptr;
    }
    stack->top = -1;
    stack->capacity = kStackStart;
    return stack;
}

// Returns 0 on success and -1 on failure, the reverse sense of confBlockAttach_. The stack borrows
// the block. If growing fails, the old items and capacity stay valid and the block is not pushed.
int pushStack(CondStack *stack, ConfBlock *block)
{
    if (stack == nullptr)
        return -1;
    if (stack->top + 1 >= stack->capacity) {
        ConfBlock **grown = nullptr;
        if (stack->capacity <= INT_MAX / 2)
            grown = static_cast<ConfBlock **>(realloc(
                stack->items, 2 * static_cast<size_t>(stack->capacity) * sizeof(ConfBlock *)));
        if (grown == nullptr) {
            qz_logMsg(LOG_ERR, "%s: %s() failed.", "pushStack", "malloc");
            return -1;
        }
        stack->items = grown;
        stack->capacity *= 2;
    }
    stack->items[++stack->top] = block;
    return 0;
}

ConfBlock *condStackPop_(CondStack *stack)
{
    if (stack == nullptr || stack->top < 0)
        return nullptr;
    return stack->items[stack->top--];
}

// Frees the array but not the blocks, which belong to the tree.
void condStackFree_(CondStack *stack)
{
    if (stack == nullptr)
        return;
    free(stack->items);
    free(stack);
}

int confAddCondName_(ConfHandle *handle, const char *name)
{
    if (handle == nullptr || name == nullptr)
        return 0;
    for (int i = 0; i < handle->nConds; i++)
        if (strcmp(handle->condNames[i], name) == 0)
            return 1;
    if (handle->nConds == INT_MAX)
        return 0;
    // Both arrays grow by one and each new pointer is stored at once, because realloc may have
    // released the old one. nConds rises last, so a failure on the way leaves a valid handle with
    // its former names, at most with unused room.
    const size_t n = static_cast<size_t>(handle->nConds) + 1;
    auto *names = static_cast<char **>(realloc(handle->condNames, n * sizeof(char *)));
    if (names == nullptr)
        return 0;
    handle->condNames = names;
    auto *values = static_cast<int *>(realloc(handle->condValues, n * sizeof(int)));
    if (values == nullptr)
        return 0;
    handle->condValues = values;
    char *copy = cw::copy(name, strlen(name));
    if (copy == nullptr)
        return 0;
    names[handle->nConds] = copy;
    values[handle->nConds] = 0;
    handle->nConds++;
    return 1;
}

int confCondValue_(ConfHandle *handle, const char *name)
{
    if (handle == nullptr || name == nullptr || handle->condValues == nullptr)
        return 0;
    // Any nonzero value counts as true and is returned as 1. An unregistered name is false, which
    // sends the walk to the else branch.
    for (int i = 0; i < handle->nConds; i++)
        if (handle->condNames[i] != nullptr && strcmp(handle->condNames[i], name) == 0)
            return handle->condValues[i] != 0 ? 1 : 0;
    return 0;
}

ConfHandle *qz_getconf(const char *path)
{
    // The reader lives for this call only; on any failure its destructor closes the file and frees
    // what was built.
    Reader reader(path);
    return reader.read();
}

void confHandleFree_(ConfHandle *handle)
{
    if (handle == nullptr)
        return;
    // file is still NULL when a read fails before finish(), and then there is no tree to free
    // here.
    if (handle->file != nullptr) {
        confBlockFree_(handle->file->root);
        free(handle->file->fileName);
        condStackFree_(handle->file->walkStack);
        free(handle->file);
    }
    for (int i = 0; i < handle->nConds; i++)
        free(handle->condNames[i]);
    free(handle->condNames);
    free(handle->condValues);
    free(handle);
}

// cur and lineIdx give the position, and walkStack holds the conditional blocks entered, so the
// walk resumes where it stopped. The returned line belongs to the tree and must not be freed by
// the caller.
char *confWalkNext_(ConfHandle *handle, int *lineNo)
{
    ConfFileState *fs = handle != nullptr ? handle->file : nullptr;
    if (fs == nullptr)
        return nullptr;
    for (;;) {
        ConfBlock *b = fs->cur;
        if (b == nullptr) {
            // The chain ended: go on after the conditional block whose branch it was.
            ConfBlock *up = condStackPop_(fs->walkStack);
            if (up == nullptr)
                return nullptr;
            up->state = kOpen;
            // next may be NULL too, and then the loop pops the next outer block. For #if A, #elif
            // B, both false with no else, the stack holds A, B: B is popped and has no successor,
            // then A is popped and the walk goes on after the #endif.
            fs->cur = up->next;
            fs->lineIdx = 0;
            continue;
        }
        if (b->condition == nullptr) {
            if (fs->lineIdx >= 0 && fs->lineIdx < b->nLines) {
                if (lineNo != nullptr)
                    *lineNo = b->firstLineNo + fs->lineIdx;
                return b->lines[fs->lineIdx++];
            }
            fs->cur = b->next;
            fs->lineIdx = 0;
            continue;
        }
        // A block can be met while marked as entered only after a rewind. Without unwinding it
        // would be on the stack twice, and what follows it would be walked again.
        if (b->state == kWalking)
            unwindTo(fs->walkStack, b);
        if (pushStack(fs->walkStack, b) < 0)
            return nullptr;
        b->state = kWalking;
        // The chosen branch may be NULL, for example a false #if without #else; the next turn then
        // pops this block and moves past it. The value is looked up on entry, so a change made
        // later takes effect at the next walk.
        fs->cur = confCondValue_(handle, b->condition) ? b->thenBranch : b->elseBranch;
        fs->lineIdx = 0;
    }
}

char *confGetNextLine_(ConfHandle *handle, int *lineNo, int confFormat)
{
    // Both buffers are shared by all handles, so a call for one handle also ends the life of a
    // line returned for another. The caller must not free the result.
    free(gResult);
    gResult = nullptr;
    free(gWork);
    gWork = nullptr;
    if (!confFormat) {
        for (;;) {
            const char *line = confWalkNext_(handle, lineNo);
            if (line == nullptr)
                return nullptr;
            if (*line != '\0') {
                gResult = cw::copy(line, strlen(line));
                return gResult;
            }
        }
    }
    size_t len = 0;
    for (;;) {
        const char *line = confWalkNext_(handle, lineNo);
        if (line == nullptr) {
            free(gResult);
            gResult = nullptr;
            return nullptr;
        }
        free(gWork);
        gWork = static_cast<char *>(malloc(strlen(line) + 1));
        if (gWork == nullptr)
            return nullptr;
        bool continued;
        const size_t n = formatLine(line, gWork, &continued);
        // Blank and comment lines add nothing. gResult is NULL until the first text arrives, and
        // realloc then acts as malloc. Joining "ab " (len 3) and "cd" (n 2) asks for 3 + 2 + 1 = 6
        // bytes, and the copy of n + 1 bytes brings the terminator along.
        if (n > 0) {
            auto *joined = static_cast<char *>(realloc(gResult, len + n + 1));
            if (joined == nullptr)
                return gResult;
            memcpy(joined + len, gWork, n + 1);
            gResult = joined;
            len += n;
        }
        // Without text so far the search goes on to the next line. Once there is text, a line that
        // does not end in a backslash closes the entry, even if that line was itself empty or a
        // comment.
        if (!continued && len > 0)
            return gResult;
    }
}

} // extern "C"
