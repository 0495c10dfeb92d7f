// Shared helpers of the external-scheduler checkers: option lists, blanks, keyword
// comparison and the 512-byte message fields.
#ifndef QZ_BATCH_SUBMIT_EXTCHECK_INTERNAL_H
#define QZ_BATCH_SUBMIT_EXTCHECK_INTERNAL_H

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace extsched
{

constexpr size_t kMsgSize = 512;

bool isBlank(char c);
std::string trim(const std::string &s);
bool sameNoCase(const std::string &a, const char *b);

// The tokens of a ';'-separated list: empty and blank ones skipped, each trimmed.
std::vector<std::string> tokens(const std::string &list);
// A token split at its first '=' into keyword and value, both trimmed; false without '='.
bool keywordValue(const std::string &token, std::string &keyword, std::string &value);

// Formats into a message field of kMsgSize bytes (cut to fit).
void setMsg(char *field, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

} // namespace extsched

#endif
