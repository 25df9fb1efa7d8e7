// The TLV pools and the reader of the hexadecimal TLV text.
#include "ecr/tlvhex.h"

#include <stdlib.h>
#include <string.h>

#include "mdevice/vqport.h"

// Builds a tree of TLV elements from the hexadecimal text in Rs232_Buff and keeps its memory in
// two pools. getTLVMsg_PS starts at the shared cursor Tlv_cIndex, which nothing here resets, so
// the caller positions it first; the tag, length and value reads each move it two characters per
// byte. Nodes and the cells that chain children enter the pools as they are made, so a failed read
// leaves its partial tree there. FreeTlvMem releases both pools at once, after which earlier node
// pointers dangle.
TlvNode *Mems[TLV_POOL_SIZE];
int32_t MemsLen;
TlvChildCell *Mems1[TLV_POOL_SIZE];
int32_t MemsLen1;
int32_t Tlv_cIndex;
TlvNode *_tlv_buff;

// Forgets the pointers without freeing them, which is why FreeTlvMem calls it after its releases;
// on filled pools the memory would be lost.
extern "C" void fnTlvInit(void) {
    memset(Mems, 0, sizeof Mems);
    memset(Mems1, 0, sizeof Mems1);
    MemsLen = 0;
    MemsLen1 = 0;
}

namespace {

// Takes ownership: a full pool frees the node with its value, so callers must not touch the node
// after a null result.
TlvNode *record(TlvNode *n) {
    if (!n) return nullptr;
    if (MemsLen >= TLV_POOL_SIZE) {
        free(n->value);
        free(n);
        return nullptr;
    }
    Mems[MemsLen++] = n;
    return n;
}

TlvChildCell *new_cell(TlvNode *child) {
    if (MemsLen1 >= TLV_POOL_SIZE) return nullptr;
    auto *c = static_cast<TlvChildCell *>(calloc(1, sizeof(TlvChildCell)));
    if (!c) return nullptr;
    c->child = child;
    Mems1[MemsLen1++] = c;
    return c;
}

int hexv(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The byte at the cursor, -1 when it does not lie wholly below limit or is not hexadecimal.
int next_byte(int limit) {
    // The limit counts characters, not bytes: with limit 6 a cursor of 4 still reads a pair, a
    // cursor of 5 does not.
    if (Tlv_cIndex < 0 || Tlv_cIndex + 2 > limit || limit > RS232_BUFF_SIZE) return -1;
    int hi = hexv(Rs232_Buff[Tlv_cIndex]), lo = hexv(Rs232_Buff[Tlv_cIndex + 1]);
    if (hi < 0 || lo < 0) return -1;
    Tlv_cIndex += 2;
    return hi << 4 | lo;
}

bool constructed(int tag) { return tag == 0x71 || tag == 0x69 || tag == 0xB1; }

TlvNode *read_element(int limit, int depth) {
    if (depth > TLV_MAX_DEPTH) return nullptr;
    int tag = getTag_ps(limit);
    if (tag <= 0) return nullptr;
    int len = getValueLength_ps(limit);
    // Two characters make a byte: with limit 20 and the cursor at 4, at most 8 content bytes fit.
    // The division also keeps the end computed below within the limit.
    if (len < 0 || len > (limit - Tlv_cIndex) / 2) return nullptr;  // runs past the text
    if (constructed(tag)) {
        TlvNode *node = NewTlv();
        if (!node) return nullptr;
        node->tag = tag;
        node->length = len;
        const int end = Tlv_cIndex + 2 * len;
        while (Tlv_cIndex < end) {
            // The container's end becomes the child's limit, so no child can reach into a sibling
            // of its parent. Filler left before that end yields no tag and fails the whole
            // message.
            TlvNode *child = read_element(end, depth + 1);
            if (!child) return nullptr;
            if (!AddTlvChild(node, child)) return nullptr;
        }
        return node;
    }
    // The extra byte keeps the size above zero for an empty value, so null here means that memory
    // ran out.
    unsigned char *bytes = static_cast<unsigned char *>(malloc(static_cast<size_t>(len) + 1));
    if (!bytes) return nullptr;
    for (int i = 0; i < len; ++i) {
        int b = next_byte(limit);
        if (b < 0) {
            free(bytes);
            return nullptr;
        }
        bytes[i] = static_cast<unsigned char>(b);
    }
    TlvNode *leaf = NewTlv1(tag, bytes, len);
    free(bytes);
    return leaf;
}

}  // namespace

extern "C" TlvNode *NewTlv(void) { return record(static_cast<TlvNode *>(calloc(1, sizeof(TlvNode)))); }

extern "C" TlvNode *NewTlv1(int tag, const void *value, int length) {
    if (length < 0) return nullptr;
    auto *n = static_cast<TlvNode *>(calloc(1, sizeof(TlvNode)));
    if (!n) return nullptr;
    // The zeroed spare bytes leave a NUL after the value, so text in it can be read as a string.
    n->value = static_cast<unsigned char *>(calloc(static_cast<size_t>(length) + 5, 1));
    if (!n->value) {
        free(n);
        return nullptr;
    }
    if (value && length > 0) memcpy(n->value, value, static_cast<size_t>(length));
    n->tag = tag;
    n->length = length;
    return record(n);
}

extern "C" int LinkedList_AddNode(TlvChildCell *first, TlvNode *child) {
    if (!first) return -1;
    if (!first->child) {
        first->child = child;
        first->next = nullptr;
        return 0;
    }
    TlvChildCell *c = new_cell(child);
    if (!c) return -1;
    // Later children go in right behind the head, so adding A, B, C, D gives the chain A, D, C, B;
    // writers and lookups meet them in that order.
    c->next = first->next;
    first->next = c;
    return 0;
}

extern "C" TlvNode *AddTlvChild(TlvNode *parent, TlvNode *child) {
    if (!parent) return nullptr;
    if (!parent->children) {
        // The empty head cell is what LinkedList_AddNode fills with the first child.
        parent->children = new_cell(nullptr);
        if (!parent->children) return nullptr;
    }
    return LinkedList_AddNode(parent->children, child) == 0 ? child : nullptr;
}

extern "C" void FreeTlvMem(void) {
    for (int i = 0; i < MemsLen; ++i) {
        if (!Mems[i]) continue;
        free(Mems[i]->value);
        free(Mems[i]);
    }
    for (int i = 0; i < MemsLen1; ++i) free(Mems1[i]);
    fnTlvInit();
    _tlv_buff = nullptr;  // it pointed into what was just released
}

extern "C" int getTag_ps(int limit) {
    for (;;) {
        int b = next_byte(limit);
        if (b < 0) return 0;
        if (b != 0x00 && b != 0xFF) return b;
    }
}

extern "C" int getValueLength_ps(int limit) {
    int b = next_byte(limit);
    if (b < 0) return -1;
    if (b < 0x80) return b;
    int n = b - 0x80, len = 0;
    if (n < 1 || n > 2) return -1;  // at most 65,535: more than the buffer holds
    for (int i = 0; i < n; ++i) {
        int v = next_byte(limit);
        if (v < 0) return -1;
        // The octets are big-endian: 82 01 2C gives 1, then 1 << 8 | 0x2C = 300.
        len = len << 8 | v;
    }
    return len;
}

extern "C" TlvNode *getTLVMsg_PS(int limit) { return read_element(limit, 1); }

extern "C" TlvNode *TLV_FindTag(TlvNode *node, int tag) {
    if (!node) return nullptr;
    // Looks at direct children and does not descend; of repeated tags the first in chain order
    // wins.
    for (TlvChildCell *c = node->children; c; c = c->next)
        if (c->child && c->child->tag == tag) return c->child;
    return nullptr;
}
