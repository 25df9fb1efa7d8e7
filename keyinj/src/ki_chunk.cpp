// Chunked hex requests and answers, the reassembly buffer and the RKI TLV items.
#include "keyinj/ki_chunk.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "keyinj/ki_comm.h"
#include "keyinj/ki_util.h"

namespace {

// The reassembly buffer: one per process, used by the server thread only.
struct Packet {
    // Null means that no packet is being collected; the next chunk then starts one.
    uint8_t *buf = nullptr;
    // Taken from the first chunk and also the size of the allocation; at most 65535.
    uint16_t total = 0;
    // The bytes collected so far, and so the only offset the next chunk may carry.
    uint16_t next = 0;
} g_packet;

// n hex digits at text as a big-endian number, or -1 for a bad digit.
int hex_number(const uint8_t *text, int n) {
    // Callers pass four digits, at most 0xFFFF, so the value fits an int and cannot be mistaken
    // for -1.
    int v = 0;
    for (int i = 0; i < n; ++i) {
        const uint8_t d = ki_hex_digit(static_cast<char>(text[i]));
        if (d > 15) return -1;
        v = v * 16 + d;
    }
    return v;
}

}  // namespace

int ki_chunk_parse(const uint8_t *text, int len, ki_chunk *out) {
    if (!text || !out || len <= 13) return -1;
    const int total = hex_number(text + 2, 4), offset = hex_number(text + 6, 4), n = hex_number(text + 10, 4);
    // With n = 3 the text must be 14 + 6 = 20 characters. The limit on n is checked before the
    // conversion because out->data holds only KI_CHUNK_MAX bytes.
    if (total < 0 || offset < 0 || n < 0 || n > KI_CHUNK_MAX || len != 14 + 2 * n) return -1;
    // A bad digit may leave out->data partly written, so out is usable only after 0.
    if (ki_hex_to_bin(reinterpret_cast<const char *>(text) + 14, 2 * n, out->data) != n) return -1;
    out->total = static_cast<uint16_t>(total);
    out->offset = static_cast<uint16_t>(offset);
    out->len = static_cast<uint16_t>(n);
    return 0;
}

void ki_packet_free(void) {
    if (g_packet.buf) {
        // Wipes the whole allocation, not just the part filled so far.
        explicit_bzero(g_packet.buf, g_packet.total);
        free(g_packet.buf);
    }
    g_packet = Packet{};
}

// Chunks must arrive in order without gaps. For a total of 1500, 1024 bytes at offset 0 return
// 1024, then 476 bytes at offset 1024 return 1500, which tells the caller that the packet is
// complete. It stays until it is freed; further data is refused and drops it.
int ki_packet_append(uint16_t total, uint16_t offset, const uint8_t *data, int n) {
    if (!g_packet.buf) {
        if (total == 0) return 0;
        g_packet.buf = static_cast<uint8_t *>(malloc(total));
        if (!g_packet.buf) return 0;
        g_packet.total = total;
        g_packet.next = 0;
    }
    // An empty chunk at offset 0 would report 0, which reads as a refusal: it is one.
    if (n < 0 || (n > 0 && !data) || total != g_packet.total || offset != g_packet.next ||
        n > g_packet.total - g_packet.next || offset + n == 0) {
        ki_packet_free();
        return 0;
    }
    if (n > 0) memcpy(g_packet.buf + g_packet.next, data, static_cast<size_t>(n));
    g_packet.next = static_cast<uint16_t>(g_packet.next + n);
    return g_packet.next;
}

// Also returns an unfinished packet. The pointer is valid until the packet is freed, which a
// refused chunk does as well.
const uint8_t *ki_packet_data(int *len) {
    if (len) *len = g_packet.buf ? g_packet.next : 0;
    return g_packet.buf;
}

// 0x80 itself counts as a plain length of 128 here. 81 C8 gives 200 and 82 01 2C gives 300.
// Whether the value fits is left to rki_tlv_next.
int rki_tlv_get_len(const uint8_t *p, int avail, int *len_bytes) {
    if (!p || avail < 1) return -1;
    int n = 0, v = 0;
    if (p[0] <= 0x80) {
        n = 1;
        v = p[0];
    } else if (p[0] == 0x81) {
        n = 2;
        if (avail < n) return -1;
        v = p[1];
    } else if (p[0] == 0x82) {
        n = 3;
        if (avail < n) return -1;
        v = ki_get_u16_be(p + 1);
    } else {
        return -1;
    }
    if (len_bytes) *len_bytes = n;
    return v;
}

int rki_tlv_put(uint8_t *out, int cap, int *pos, uint32_t tag, const uint8_t *value, int len) {
    if (!out || !pos || len < 0 || len > 0xFFFF || (len > 0 && !value)) return -1;
    // Only the low three bytes of tag are written; with up to three length bytes the head is at
    // most six.
    uint8_t head[6] = {static_cast<uint8_t>(tag >> 16), static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag)};
    int h = 3;
    // The same limit as in rki_tlv_get_len, so a length of 128 takes one byte.
    if (len <= 0x80) {
        head[h++] = static_cast<uint8_t>(len);
    } else if (len < 256) {
        head[h++] = 0x81;
        head[h++] = static_cast<uint8_t>(len);
    } else {
        head[h++] = 0x82;
        head[h++] = static_cast<uint8_t>(len >> 8);
        head[h++] = static_cast<uint8_t>(len);
    }
    // Checked before anything is copied, so a refusal leaves out and *pos unchanged. A 300-byte
    // value needs 306 bytes.
    if (*pos < 0 || *pos > cap || cap - *pos < h + len) return -1;
    memcpy(out + *pos, head, static_cast<size_t>(h));
    if (len > 0) memcpy(out + *pos + h, value, static_cast<size_t>(len));
    *pos += h + len;
    return 0;
}

int rki_tlv_next(const uint8_t *data, int len, int *pos, uint32_t *tag, const uint8_t **value, int *vlen) {
    if (!pos || *pos < 0 || *pos > len) return -1;
    if (*pos == len) return 0;
    // The smallest item is a three-byte tag and one length byte.
    if (!data || len - *pos < 4) return -1;
    const uint8_t *p = data + *pos;
    int lb = 0;
    const int v = rki_tlv_get_len(p + 3, len - *pos - 3, &lb);
    if (v < 0 || v > len - *pos - 3 - lb) return -1;
    if (tag) *tag = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    // Points into data, so it lives only as long as the caller's buffer.
    if (value) *value = p + 3 + lb;
    if (vlen) *vlen = v;
    *pos += 3 + lb + v;
    return 1;
}

int ki_send_hex_answer(const char *cmd, int status, const uint8_t *data, int len) {
    if (!cmd || len < 0 || (len > 0 && !data)) return -1;
    // The head is 2 command, 8 status and three times 4 digits, 22 in all; the last byte is for
    // snprintf's terminator.
    char frame[22 + 2 * KI_CHUNK_MAX + 1];
    if (status != 0) {
        // A negative status goes out in two's complement: -402 becomes FFFFFE6E.
        const int n = snprintf(frame, sizeof frame, "%.2s%08X000000000000", cmd, static_cast<uint32_t>(status));
        return ki_frame_write(KI_SI, reinterpret_cast<const uint8_t *>(frame), n);
    }
    int offset = 0;
    // The body runs at least once, so success without data is still answered, by one frame with
    // zero lengths.
    do {
        // 2500 bytes go out as 1024, 1024 and 452.
        const int n = len - offset < KI_CHUNK_MAX ? len - offset : KI_CHUNK_MAX;
        snprintf(frame, sizeof frame, "%.2s00000000%04X%04X%04X", cmd, static_cast<unsigned>(len & 0xFFFF),
                 static_cast<unsigned>(offset & 0xFFFF), static_cast<unsigned>(n));
        ki_bin_to_hex(data + offset, n, frame + 22);
        const int r = ki_frame_write(KI_SI, reinterpret_cast<const uint8_t *>(frame), 22 + 2 * n);
        // The frame holds the answer in hex, so it is wiped before the result is looked at and a
        // failed send leaves nothing behind.
        explicit_bzero(frame, sizeof frame);
        if (r != 0) return r;
        offset += n;
    } while (offset < len);
    return 0;
}
