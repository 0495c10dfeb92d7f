/* Small text routines of the high-availability methods: trimming blanks and quotes, pattern
 * replacement and the number test. Results are the caller's own: nothing is kept between
 * calls, so the methods may run on several threads at once. */
#ifndef QZ_BRIDGE_HATEXT_H
#define QZ_BRIDGE_HATEXT_H

#include <string>

/* In place on a C text; NULL for NULL. trim_left and unquote_left return a pointer into the
 * text. Blanks are " \t\n\r". */
char *trim_right(char *text);
char *trim_left(char *text);
char *trim(char *text);
char *unquote_right(char *text);
char *unquote_left(char *text);
char *unquote(char *text);

/* The text with the first (or every, left to right, without rescanning what was put in)
 * occurrence of pattern replaced; an empty pattern replaces nothing. */
std::string replace_first(const std::string &text, const std::string &pattern,
                          const std::string &replacement);
std::string replace_all(const std::string &text, const std::string &pattern,
                        const std::string &replacement);

/* 1 when the text reads as a number as the version entries are judged, else 0. */
int is_number(const char *text);

/* A bounded copy into a fixed field: at most size - 1 bytes, always terminated. */
void copy_field(char *field, size_t size, const char *text);

#endif
