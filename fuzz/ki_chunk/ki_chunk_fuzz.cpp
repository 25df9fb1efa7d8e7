// The chunked requests of the key-injection commands on outside text: each line of the input is
// one chunk text, read and appended to the reassembly buffer; a completed collection is walked as
// RKI TLV items, each item written back and read again.
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <vector>

#include "keyinj/ki_chunk.h"

namespace {

void walk(const uint8_t *data, int len) {
    int pos = 0, last = 0;
    uint32_t tag = 0;
    const uint8_t *value = nullptr;
    int vlen = 0, r = 0;
    std::vector<uint8_t> copy(static_cast<size_t>(len) + 8);
    while ((r = rki_tlv_next(data, len, &pos, &tag, &value, &vlen)) == 1) {
        if (pos <= last || pos > len || value < data || value + vlen > data + len) abort();
        // The item rebuilt is the item read: same value, no longer than 3 + 3 + value.
        int out = 0;
        if (rki_tlv_put(copy.data(), static_cast<int>(copy.size()), &out, tag, value, vlen) != 0) abort();
        if (out > pos - last || memcmp(copy.data() + out - vlen, value, static_cast<size_t>(vlen)) != 0) abort();
        last = pos;
    }
    if (r != 0 && r != -1) abort();
    if (r == 0 && pos != len) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 64 * 1024) return 0;
    // Raw TLV walk of the whole input.
    walk(data, static_cast<int>(size));
    ki_chunk chunk;
    size_t start = 0;
    while (start < size) {
        const uint8_t *nl = static_cast<const uint8_t *>(memchr(data + start, '\n', size - start));
        const size_t end = nl ? static_cast<size_t>(nl - data) : size;
        // Exact size: ASan sees a read past the text.
        std::vector<uint8_t> text(data + start, data + end);
        if (ki_chunk_parse(text.data(), static_cast<int>(text.size()), &chunk) == 0) {
            if (chunk.len > KI_CHUNK_MAX || text.size() != 14u + 2u * chunk.len) abort();
            const int r = ki_packet_append(chunk.total, chunk.offset, chunk.data, chunk.len);
            int len = -1;
            const uint8_t *got = ki_packet_data(&len);
            if (r == 0 && got) abort();
            if (r > 0 && (!got || len != r || r > chunk.total)) abort();
            if (r > 0 && r == chunk.total) {
                walk(got, len);
                ki_packet_free();
            }
        }
        start = end + 1;
    }
    ki_packet_free();
    return 0;
}
