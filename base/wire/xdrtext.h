/* Shared text codecs: allocated and fixed-buffer strings, string arrays, the overflow table for
 * long strings, parameter key/value lists and the text record. */
#ifndef QZ_COMM_XDRTEXT_H
#define QZ_COMM_XDRTEXT_H

#include <stdint.h>

#include "base/wire/header.h"
#include "base/wire/xdr.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* A string in the caller's fixed buffer, which holds maximum + 1 bytes. */
typedef struct fixedString {
    char *buf;
    int32_t maximum;
} fixedString;

/* Overflow table: texts too long for their fixed fields, kept in the codec's own storage. */
#define ID_VALUE_TAB_SIZE 30
#define ID_VALUE_LONG_TEXT 20

typedef struct idValueEnt {
    int32_t id;
    char *value;
} idValueEnt;

typedef struct idValueTab {
    int32_t count;
    idValueEnt entries[ID_VALUE_TAB_SIZE];
} idValueTab;

/* A named parameter value: mask bit 0 says value is present, bit 1 extra. */
typedef struct PKVP {
    int32_t mask;
    char *name;
    char *value;
    char *extra;
} PKVP;

typedef struct PKVPList {
    int32_t count;
    char *timeStamp;
    PKVP *entries;
} PKVPList;

#define TEXT_RECORD_SIZE 1024

/* Decoding leaves name and further pointing into process-wide storage that the next decode
 * reuses; the record owns neither. */
typedef struct textRecord {
    int32_t values[4];
    char *name;
    char text[TEXT_RECORD_SIZE];
    char *further;
} textRecord;

int xdr_var_string(XDR *xdrs, char **sp);
int xdr_stringOrEmpty(XDR *xdrs, char **sp);
int xdr_stringArray(XDR *xdrs, char **array, int32_t maximum, int32_t count);
int xdr_fixedString(XDR *xdrs, fixedString *fs);
int xdr_fixedStringEx(XDR *xdrs, fixedString *fs, QZMHeader *hdr);

int xdr_idValueTab(XDR *xdrs, idValueTab *tab);
/* 1, or 0 when the text could not be copied (then counted with a null value) or the table is
 * full (then nothing is added). */
int idValueTab_add(idValueTab *tab, int32_t id, const char *text);
void idValueTab_free(idValueTab *tab);

int xdr_PKVP(XDR *xdrs, PKVP *entry);
int xdr_PKVPList(XDR *xdrs, PKVPList *list, QZMHeader *hdr, void *extra);
int xdrsize_PKVP(const PKVP *entry);
int xdrsize_PKVPList(const PKVPList *list);
int xdrsize_string(const char *text);

int xdr_textRecord(XDR *xdrs, textRecord *rec, QZMHeader *hdr);

QZ_END_DECLS

#endif
