/* The configuration file model: line entries, sections, items and their token lists, rendered
 * back to text and written back byte for byte. */
#ifndef QZ_BATCH_LIVECONF_LICMODEL_H
#define QZ_BATCH_LIVECONF_LICMODEL_H

#include <stdio.h>

#include "base/port/api.h"
#include "base/runtime/hash.h"
#include "base/runtime/list.h"

QZ_BEGIN_DECLS

/* Longest item key or object name, with its terminating zero. */
#define LIC_NAME_SIZE 4352

/* Line kinds. */
enum {
    LIC_LINE_COMMENT = 0,
    LIC_LINE_EMPTY = 1,
    LIC_LINE_SECTION = 2,
    LIC_LINE_BEGIN = 3,
    LIC_LINE_TITLE = 4,
    LIC_LINE_ITEM = 5,
    LIC_LINE_END = 6,
    LIC_LINE_INACTIVE = 7,
};

/* Token kinds of an item-information entry. */
enum {
    LIC_TOK_BLANK = 1,
    LIC_TOK_TAB = 2,
    LIC_TOK_CONT = 3,
    LIC_TOK_COMMENT = 4,
    LIC_TOK_BRACKET = 5,
    LIC_TOK_NEWLINE = 6,
    LIC_TOK_EQUALS = 8,
    LIC_TOK_WORD = 9,
    LIC_TOK_KEY = 10,
    LIC_TOK_VALUE = 11,
};

struct LiCSection;

/* A line of a file's or a section's line list. data: the line's text (kind 2: the section;
 * kind 5: the item's key in the item table). */
typedef struct LiCLineEntry {
    struct LiCLineEntry *forw;
    struct LiCLineEntry *back;
    int type;
    void *data;
} LiCLineEntry;

/* A logical line as the loader collects it. */
typedef struct LiCRawLine {
    struct LiCRawLine *forw;
    struct LiCRawLine *back;
    char *text;
    int active;
    int kind;
} LiCRawLine;

typedef struct LiCSection {
    char *name;
    char kind; /* 'H', 'V'; 'T' while a title line is tokenized */
    ListHead *titleList;
    ListHead *lineList;
    int itemCount;
    int titleCount;
    ListHead *fileLines;
    LiCLineEntry *owner;
} LiCSection;

typedef struct LiCItem {
    LiCSection *section;
    LiCLineEntry *line;
    ListHead *infoList;
} LiCItem;

/* One token of an item; data is a text, or a sub-list when isList is 1. */
typedef struct LiCItemInfo {
    struct LiCItemInfo *forw;
    struct LiCItemInfo *back;
    int type;
    char *title;
    void *data;
    int isList;
} LiCItemInfo;

/* Set by any short write of the line writer; cleared before a file is written. */
extern int LiC_writeError;

/* Iteration: the first entry of a list, and the sentinel to stop at. */
#define LIC_FIRST(type, list) ((type *)(list)->forw)
#define LIC_END(type, list) ((type *)(list))

LiCLineEntry *LiC_createSectionLineEntry(const char *text, int kind);
LiCLineEntry *LiC_createCommentsEntry(const char *text);
LiCLineEntry *LiC_createEmptyEntry(const char *text);
int LiC_putLineEntry(ListHead *list, int kind, const char *text);
ListHead *LiC_createEntireSectionLineList(const char *sectionName, const char *itemText,
                                          const char *titleText, LiCLineEntry **itemOut);

LiCItemInfo *LiC_putTempItemEntry(int kind, const char *text, ListHead *list);
LiCLineEntry *LiC_putTempLineEntry(int kind, const char *text, ListHead *list);
LiCSection *LiC_createTempSection(const char *name, int kind, ListHead *titleList,
                                  ListHead *lineList, int itemCount, ListHead *fileLines,
                                  LiCLineEntry *owner);
LiCItem *LiC_createTempItem(LiCSection *section, LiCLineEntry *line, ListHead *infoList);
/* 0 for a text of several values or a bracket, -1 for one word, an empty text or NULL. */
int LiC_isMultiValueText(const char *text);
LiCItemInfo *LiC_insertContinuation(ListHead *list, LiCItemInfo *after, int indent);

void LiC_freeRawLine(LiCRawLine *line);
void LiC_freeLineEntry(LiCLineEntry *entry);
void LiC_clearLineEntryText(LiCLineEntry *entry);
void LiC_freeItemInfoEntry(LiCItemInfo *entry);
/* A list of item-information entries with all of them. */
void LiC_freeItemInfoList(ListHead *list);
void LiC_freeItemRecord(LiCItem *item);
void LiC_freeSection(LiCSection *section);
void LiC_freeSectionOfEntry(LiCLineEntry *entry);
void LiC_freeFileLineEntry(LiCLineEntry *entry);
/* A file's line list with all its entries. */
void LiC_freeFileLineList(ListHead *list);

char *LiC_getStringFromItemInfoEntry(LiCItemInfo *begin, LiCItemInfo *end);
int LiC_getFirstValidValue(LiCItemInfo *target, ListHead *list);
int LiC_calcPopularNumber(LiCItemInfo *begin, LiCItemInfo *end);
int LiC_calcIndentWidth(LiCItemInfo *begin, LiCItemInfo *end);
int LiC_formatValueLines(ListHead *list, LiCItemInfo *begin, LiCItemInfo *end, int perLine,
                         int indent);
/* 1 for a word or a value. */
int LiC_isWordLike(const LiCItemInfo *entry);
/* The kind of an entry that may also be a list's header (never a token kind for a header). */
int LiC_entryKind(const LiCItemInfo *entry);
/* 1 for a word or value holding a sub-list; safe on a list's header. */
int LiC_isWordList(const LiCItemInfo *entry);

/* Writes the line list to path through a temporary file renamed over it: 0, or -1 with the
 * old file left as it was. */
int LiC_writeLineList(const char *path, ListHead *lines);
void LiC_writeLineEntry(LiCLineEntry *entry, FILE *out);
void LiC_writeItemInfoEntry(LiCItemInfo *entry, FILE *out);
void LiC_writeItemLine(LiCLineEntry *entry, FILE *out);
void LiC_dumpItemTable(HashTable *itemTable);

QZ_END_DECLS

#endif
