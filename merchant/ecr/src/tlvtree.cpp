// The TLV tree's writer, its reader of the serial line and the lookup by tag path.
#include <stdlib.h>
#include <string.h>

#include "ecr/tlv.h"
#include "mdevice/vqport.h"

// Writes a TLV tree as bytes, reads one from a serial port and copies out the value at a path of
// tags. getTLV takes its lengths from CalcLength, so a container's stored length plays no part in
// the output. getTLVMsg passes one Line down the recursion, so that all levels draw on the same
// count of bytes left, and after a failure it gives back the pool entries it added. TLV_GetChild
// reads its path from _ChildArray, which must be filled first: tags from slot 0 on and their count
// in slot 10.
int32_t _ChildArray[12];

namespace {

// Length octets of a content length: one below 128, else 0x80 | n and n bytes.
int octets(int len) {
    if (len < 0x80) return 1;
    int n = 0;
    // For 300 the shifts give 300, 1, 0, so n is 2 and the length takes 3 octets with its prefix.
    for (uint32_t v = static_cast<uint32_t>(len); v; v >>= 8) ++n;
    return 1 + n;
}

int encoded_size(const TlvNode *n) {
    const int len = CalcLength(n);
    return 1 + octets(len) + len;
}

}  // namespace

extern "C" void ArrayCopy(const unsigned char *source, int source_index, unsigned char *destination,
                          int destination_index, int count) {
    if (!source || !destination || count <= 0) return;
    // memmove allows the two ranges to overlap.
    memmove(destination + destination_index, source + source_index, static_cast<size_t>(count));
}

extern "C" int CalcLength(const TlvNode *node) {
    if (!node) return 0;
    // Once a node has children its own value and length are ignored, here and in getTLV alike.
    if (node->children) {
        int sum = 0;
        for (const TlvChildCell *c = node->children; c; c = c->next)
            if (c->child) sum += encoded_size(c->child);
        return sum;
    }
    // The same condition guards the copy in getTLV, so a leaf with a length but no value is
    // written with length 0 and no content.
    return node->value && node->length > 0 ? node->length : 0;
}

extern "C" int getL(const TlvNode *node, unsigned char *out) {
    const int len = CalcLength(node);
    const int n = octets(len);
    if (n == 1) {
        out[0] = static_cast<unsigned char>(len);
        return 1;
    }
    out[0] = static_cast<unsigned char>(0x80 | (n - 1));
    // Most significant byte first: for 300, n is 3, the shifts are 8 and 0, and the octets become
    // 82 01 2C.
    for (int i = 1; i < n; ++i) out[i] = static_cast<unsigned char>(static_cast<uint32_t>(len) >> (8 * (n - 1 - i)));
    return n;
}

// Takes no capacity, so out must have room for the tag, the length octets and CalcLength bytes of
// content. Only the low byte of the tag is written.
extern "C" int getTLV(const TlvNode *node, unsigned char *out) {
    if (!node || !out) return 0;
    int pos = 0;
    out[pos++] = static_cast<unsigned char>(node->tag & 0xFF);
    pos += getL(node, out + pos);
    if (node->children) {
        for (const TlvChildCell *c = node->children; c; c = c->next)
            if (c->child) pos += getTLV(c->child, out + pos);
    } else if (node->value && node->length > 0) {
        ArrayCopy(node->value, 0, out, pos, node->length);
        pos += node->length;
    }
    return pos;
}

// ---- the serial reader ----

namespace {

// The serial reader has its own set of containers; 0xB1 is the one tag it shares with the set in
// the hexadecimal reader.
const int32_t kContainers[] = {0x72, 0xB1, 0xB2, 0xA1, 0xA2, 0xA5};

// The frame being read: its port and the bytes it has left.
struct Line {
    int port;
    int left;
};

// A negative count becomes an empty frame, on which reads fail without touching the port.
int frame_of(int announced) {
    if (announced < 0) return 0;
    return announced < TLV_SERIAL_MAX ? announced : TLV_SERIAL_MAX;
}

// One byte of the frame, -1 when the frame is used up or none comes.
int read_byte(Line &l) {
    if (l.left <= 0) return -1;
    // The second byte is for the NUL the port read adds.
    unsigned char b[2];
    if (VqPortRecvs(l.port, b, 1) != 0) return -1;
    --l.left;
    return b[0];
}

int read_tag(Line &l) {
    for (;;) {
        const int b = read_byte(l);
        if (b < 0) return 0;
        if (b != 0x00 && b != 0xFF) return b;
    }
}

constexpr int kNoLength = -1;   // a read failed
constexpr int kBadLength = -2;  // more long-form octets than a message can need

int read_length(Line &l) {
    const int b = read_byte(l);
    if (b < 0) return kNoLength;
    if (b < 0x80) return b;
    const int n = b - 0x80;
    if (n < 1 || n > 2) return kBadLength;
    int len = 0;
    for (int i = 0; i < n; ++i) {
        const int v = read_byte(l);
        if (v < 0) return kNoLength;
        len = len << 8 | v;
    }
    return len;
}

// How an element ended: read, missing (the line fell silent or cut it short: a container keeps
// what it has), or broken (the whole message is refused).
enum class Got { element, missing, broken };

// The size by which a container counts a child of the length.
int counted(int len) { return len + 2 + (len >= 128 ? 1 : 0) + (len >= 256 ? 1 : 0); }

Got read_element(Line &l, int depth, TlvNode **out) {
    *out = nullptr;
    const int tag = read_tag(l);
    if (tag == 0) return Got::missing;
    const int len = read_length(l);
    if (len == kNoLength) return Got::missing;
    // A length beyond the frame refuses the message, while a line that falls silent counts as
    // missing.
    if (len == kBadLength || len > l.left || depth > TLV_MAX_DEPTH) return Got::broken;
    if (ArrayContains(kContainers, tag, static_cast<int>(sizeof kContainers / sizeof kContainers[0]))) {
        TlvNode *node = NewTlv();
        if (!node) return Got::broken;
        node->tag = tag;
        node->length = len;
        for (int size = 0; size < len;) {
            TlvNode *child = nullptr;
            const Got g = read_element(l, depth + 1, &child);
            if (g == Got::broken) return g;
            if (g == Got::missing) break;
            if (!AddTlvChild(node, child)) return Got::broken;
            // Counts the shortest encoding, not the bytes consumed: a child of 200 bytes counts
            // 203, for the tag, two length octets and the content. Filler skipped before its tag
            // is not counted.
            size += counted(child->length);
        }
        *out = node;
        return Got::element;
    }
    unsigned char *bytes = nullptr;
    // An empty value needs no read; NewTlv1 then makes a leaf of length 0 from the null pointer.
    if (len > 0) {
        bytes = static_cast<unsigned char *>(malloc(static_cast<size_t>(len) + 1));  // the read's NUL
        if (!bytes) return Got::broken;
        const bool whole = VqPortRecvs(l.port, bytes, len) == 0;
        // Charged even when the read fails, because the enclosing container is kept and the level
        // above it may go on reading the frame.
        l.left -= len;
        if (!whole) {
            free(bytes);
            return Got::missing;
        }
    }
    *out = NewTlv1(tag, bytes, len);
    free(bytes);
    return *out ? Got::element : Got::broken;
}

// Releases what the pools took in after the marks.
void release_from(int nodes, int cells) {
    for (int i = nodes; i < MemsLen; ++i) {
        if (!Mems[i]) continue;
        free(Mems[i]->value);
        free(Mems[i]);
        Mems[i] = nullptr;
    }
    for (int i = cells; i < MemsLen1; ++i) {
        free(Mems1[i]);
        Mems1[i] = nullptr;
    }
    MemsLen = nodes;
    MemsLen1 = cells;
}

}  // namespace

extern "C" int ArrayContains(const int32_t *values, int32_t key, int count) {
    for (int i = 0; values && i < count; ++i)
        if (values[i] == key) return 1;
    return 0;
}

// Each call starts a new frame from its own announced count, so bytes taken by one call are not
// deducted in the next.
extern "C" int getTAG(int port, int announced) {
    Line l{port, frame_of(announced)};
    return read_tag(l);
}

extern "C" int getValueLength(int port, int announced) {
    Line l{port, frame_of(announced)};
    const int len = read_length(l);
    return len < 0 ? -1 : len;
}

extern "C" TlvNode *getTLVMsg(int port, int announced) {
    // The pool counts before reading serve as marks, so a failure leaves nodes of earlier messages
    // alone.
    const int nodes = MemsLen, cells = MemsLen1;
    Line l{port, frame_of(announced)};
    TlvNode *root = nullptr;
    // A container cut short still arrives as an element and is returned with the children it has;
    // a missing tag or length, a cut-off leaf or a broken element discards everything read.
    if (read_element(l, 1, &root) != Got::element) {
        release_from(nodes, cells);
        root = nullptr;
    }
    _tlv_buff = root;
    return root;
}

// ---- lookup ----

extern "C" int TLV_GetChild(const TlvNode *node, int level, char *out, int capacity) {
    const int count = _ChildArray[10];
    // Ten tags at most, since slot 10 holds the count itself.
    if (!node || !out || count < 1 || count > 10 || level < 0 || level >= count) return 0;
    if (node->tag != _ChildArray[level]) return 0;
    if (level == count - 1) {
        // The path must end at a leaf, and the NUL needs a byte too: a capacity of 8 takes values
        // of up to 7 bytes.
        if (node->children || !node->value || node->length < 0 || node->length >= capacity) return 0;
        memcpy(out, node->value, static_cast<size_t>(node->length));
        out[node->length] = '\0';
        return 1;
    }
    // A child whose tag matches but whose subtree lacks the rest of the path does not end the
    // search; the next sibling with that tag is tried.
    for (const TlvChildCell *c = node->children; c; c = c->next)
        if (c->child && c->child->tag == _ChildArray[level + 1] && TLV_GetChild(c->child, level + 1, out, capacity))
            return 1;
    return 0;
}
