/* The TLV tree of the cash-register links: the writer, the reader of the serial line, the lookup
 * by tag path and the answer of the serial protocol 1. The nodes come from the pools of
 * ecr/tlvhex.h. Main thread only; no lock.
 *
 * Tags are one byte. Lengths are one byte below 128, else 0x80 | n and n bytes, most significant
 * first. The serial reader takes 0x72, 0xB1, 0xB2, 0xA1, 0xA2 and 0xA5 as containers. */
#pragma once

#include <stdint.h>

#include "ecr/tlvhex.h"
#include "mcore/trnrecord.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- writing ---- */

/* Writes the element (tag byte, length octets, content) at out; the number of bytes written. A
 * node with children is written from them in list order, its own value ignored. */
int getTLV(const TlvNode *node, unsigned char *out);
/* The content length: the sum of the children's encoded sizes, a leaf's length, or 0. */
int CalcLength(const TlvNode *node);
/* The length octets of the node at out; their count. */
int getL(const TlvNode *node, unsigned char *out);
void ArrayCopy(const unsigned char *source, int source_index, unsigned char *destination, int destination_index,
               int count);

/* ---- reading from the serial line ---- */

/* Most bytes one message may take on the line, and so any length it declares. */
#define TLV_SERIAL_MAX 9000

/* One element from the port: the tree, or null. Filler bytes 0x00 and 0xFF before a tag are
 * skipped. announced is the length of the frame from its header (at most TLV_SERIAL_MAX is
 * believed): every byte the element takes, filler included, lies within it.
 * Null (and nothing of it left in the pools) when no tag comes, a length is broken (more than two
 * long-form octets, or past the frame), a value does not come whole, the nesting is deeper than
 * TLV_MAX_DEPTH or a pool is full. A container whose children stop coming (silence, a child's
 * value cut short) is kept with the children read. */
TlvNode *getTLVMsg(int port, int announced);
/* The next tag byte from the port, filler skipped; 0 when none comes within announced bytes. */
int getTAG(int port, int announced);
/* The length octets from the port; -1 when a read fails, the octets run past announced bytes
 * or the length takes more than two octets. */
int getValueLength(int port, int announced);
/* 1 when one of the count values equals key. */
int ArrayContains(const int32_t *values, int32_t key, int count);

/* ---- lookup ---- */

/* The tag path of TLV_GetChild: elements 0 to 9 the tags from the root down, element 10 their
 * count. */
extern int32_t _ChildArray[12];
/* Follows the path in _ChildArray from node at level (0 for the root), depth first: at each level
 * the children with the path's tag are tried in list order and the first that leads to a value
 * wins. The value and a NUL are copied to out when they fit in capacity bytes: 1. Otherwise (no
 * such path, a container at its end, a value too long for out) out is untouched: 0. */
int TLV_GetChild(const TlvNode *node, int level, char *out, int capacity);

/* ---- the answer of protocol 1 ---- */

/* Builds the answer tree 0x72 > 0xB1 and writes it at out + 6; bytes 0 to 5 are the caller's.
 * Code 0: the ten elements of the approved record (record must be given); 200: 0x85 "garnet";
 * any other: 0x88 01 code. Releases the pools (_tlv_buff is cleared) and returns the bytes
 * written + 6. */
int BuildRspTlv(const TransactionRecord *record, int code, unsigned char *out);

#ifdef __cplusplus
}
#endif
