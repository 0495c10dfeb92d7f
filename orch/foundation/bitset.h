/* Bit sets of non-negative integers: member t is bit t % 32 of word t / 32; the map grows to
 * hold any member added. */
#ifndef QZ_ORCH_BITSET_H
#define QZ_ORCH_BITSET_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

typedef struct bitSet {
    unsigned words; /* 32-bit words in the map */
    int size;       /* a size figure kept for copies; nothing reads it */
    unsigned *map;
    int members; /* adds minus removes of bits whose word exists */
} bitSet;

/* words 0 means 8; null (vemerrno 2) when out of memory. */
bitSet *setCreate(unsigned words);
/* 0, or -1 for a negative member or when the map cannot grow. */
int setGrow(bitSet *set, int t);
int setAdd(bitSet *set, int t);
void setRemove(bitSet *set, int t);
int setIsMember(const bitSet *set, int t);
bitSet *setCopy(const bitSet *set);
void setDestroy(bitSet *set);

QZ_END_DECLS

#endif
