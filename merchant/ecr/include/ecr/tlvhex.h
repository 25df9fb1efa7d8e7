/* The TLV tree of the cash-register links and of the payment-service list of the configuration
 * download: nodes and child cells from two fixed pools of 400, released together, and the reader
 * of a tree written as hexadecimal text in Rs232_Buff.
 *
 * Child order: the first child added takes the first cell; every later child is linked in right
 * after it, so adding A, B, C, D walks as A, D, C, B. Main thread only; no lock. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct TlvChildCell;

typedef struct TlvNode {
    int32_t tag;
    int32_t length;
    unsigned char *value; /* length bytes and a NUL; null for a node made by NewTlv */
    struct TlvChildCell *children;
} TlvNode;

typedef struct TlvChildCell {
    TlvNode *child;
    struct TlvChildCell *next;
} TlvChildCell;

#define TLV_POOL_SIZE 400
/* Deepest nesting the hexadecimal reader accepts (the root is level 1). */
#define TLV_MAX_DEPTH 16

extern TlvNode *Mems[TLV_POOL_SIZE];
extern int32_t MemsLen;
extern TlvChildCell *Mems1[TLV_POOL_SIZE];
extern int32_t MemsLen1;
/* The reader's cursor in Rs232_Buff, in characters. */
extern int32_t Tlv_cIndex;
/* The tree of the current cash-register message or payment; FreeTlvMem clears it. */
extern TlvNode *_tlv_buff;

void fnTlvInit(void);
/* Null when the node pool is full. */
TlvNode *NewTlv(void);
TlvNode *NewTlv1(int tag, const void *value, int length);
/* The child, or null when the cell pool is full (the child is then not linked). */
TlvNode *AddTlvChild(TlvNode *parent, TlvNode *child);
/* 0 linked, -1 when the cell pool is full. */
int LinkedList_AddNode(TlvChildCell *first, TlvNode *child);
/* Releases every node and cell of the pools and clears _tlv_buff. */
void FreeTlvMem(void);

/* One element of the hexadecimal text in Rs232_Buff at Tlv_cIndex, limit the number of text
 * characters: the tree, or null when no element starts there, a length or value runs past limit,
 * a character is not hexadecimal, the nesting is deeper than TLV_MAX_DEPTH or a pool is full.
 * Nothing at or past limit is read. Constructed tags: 0x71, 0x69, 0xB1. */
TlvNode *getTLVMsg_PS(int limit);
/* The next tag byte (filler 0x00 and 0xFF skipped), 0 when none starts below limit. */
int getTag_ps(int limit);
/* The length octets at the cursor, -1 when they run past limit or are not hexadecimal. */
int getValueLength_ps(int limit);
/* The first direct child in list order with that tag; null when none. */
TlvNode *TLV_FindTag(TlvNode *node, int tag);

#ifdef __cplusplus
}
#endif
