// Fuzz target: the binder client's parser of what the driver returns, and the bio_get_* calls on
// the received data (bytes another process wrote).
//
// Input: u16 payload length n, n payload bytes (the received data and offsets, as another process
// sent them), then the returned command stream. The driver's own fields (the data and offsets
// addresses and sizes, death-notice cookies) are what a real driver guarantees: the target sets
// them to stay inside the payload and to name a real notice. Everything else is the fuzzer's.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "syscore/binder.h"

namespace {

int g_deaths;
void on_death(BinderState *, void *) { ++g_deaths; }
BinderDeath g_death{on_death, nullptr};

// Walks the stream as the parser does and puts the driver's fields in range.
void fix_driver_fields(std::vector<uint8_t> &cmds, uint8_t *payload, size_t plen) {
    size_t at = 0;
    while (cmds.size() - at >= 4) {
        uint32_t cmd;
        memcpy(&cmd, cmds.data() + at, 4);
        at += 4;
        size_t left = cmds.size() - at;
        if (cmd == BR_REPLY || cmd == BR_TRANSACTION) {
            if (left < sizeof(binder_transaction_data)) return;
            binder_transaction_data t;
            memcpy(&t, cmds.data() + at, sizeof t);
            size_t dstart = plen ? t.data_buffer % (plen + 1) : 0;
            t.data_size = plen ? t.data_size % (plen - dstart + 1) : 0;
            t.data_buffer = reinterpret_cast<uintptr_t>(payload + dstart);
            size_t ostart = plen ? (t.data_offsets % (plen + 1)) & ~static_cast<size_t>(3) : 0;
            size_t oroom = (plen - ostart) & ~static_cast<size_t>(3);
            t.offsets_size = (t.offsets_size % (oroom + 1)) & ~static_cast<uintptr_t>(3);
            t.data_offsets = reinterpret_cast<uintptr_t>(payload + ostart);
            memcpy(cmds.data() + at, &t, sizeof t);
            at += sizeof t;
        } else if (cmd == BR_DEAD_BINDER) {
            if (left < sizeof(uintptr_t)) return;
            uintptr_t cookie = reinterpret_cast<uintptr_t>(&g_death);
            memcpy(cmds.data() + at, &cookie, sizeof cookie);
            at += sizeof cookie;
        } else if (cmd == BR_INCREFS || cmd == BR_ACQUIRE || cmd == BR_RELEASE ||
                   cmd == BR_DECREFS) {
            if (left < sizeof(binder_ptr_cookie)) return;
            at += sizeof(binder_ptr_cookie);
        } else if (cmd == BR_ERROR) {
            if (left < 4) return;
            at += 4;
        } else if (cmd != BR_NOOP && cmd != BR_OK && cmd != BR_TRANSACTION_COMPLETE &&
                   cmd != BR_DEAD_REPLY && cmd != BR_FAILED_REPLY && cmd != BR_FINISHED &&
                   cmd != BR_SPAWN_LOOPER) {
            return;
        }
    }
}

uint32_t g_sink;

void touch(const void *p, size_t n) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; ++i) g_sink += b[i];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    size_t plen = static_cast<size_t>(data[0] | data[1] << 8);
    data += 2;
    size -= 2;
    if (plen > size) plen = size;
    // Exact-size heap copies, so that a read past either end is caught.
    uint8_t *payload = static_cast<uint8_t *>(malloc(plen ? plen : 1));
    memcpy(payload, data, plen);
    std::vector<uint8_t> cmds(data + plen, data + size);
    fix_driver_fields(cmds, payload, plen);
    uint8_t *stream = static_cast<uint8_t *>(malloc(cmds.size() ? cmds.size() : 1));
    if (!cmds.empty()) memcpy(stream, cmds.data(), cmds.size());

    BinderIo reply{};
    int r = binder_parse_commands(nullptr, &reply, stream, cmds.size(), nullptr);
    if (r == 0 && (reply.flags & BIO_F_SHARED)) {
        for (size_t i = 0; i < 64 && !(reply.flags & BIO_F_OVERFLOW); ++i) {
            size_t n = 0;
            switch (plen ? payload[i % plen] % 6 : i % 6) {
                case 0: g_sink += bio_get_uint32(&reply); break;
                case 1: g_sink += bio_get_ref(&reply); break;
                case 2: g_sink += static_cast<uint32_t>(bio_get_descriptor(&reply)); break;
                case 3: {
                    uint16_t *s = bio_get_text16(&reply, &n);
                    if (s) touch(s, (n + 1) * 2);
                    break;
                }
                case 4: {
                    void *b = bio_get_buffer(&reply, &n);
                    if (b) touch(b, n + 1);
                    break;
                }
                default: g_sink += bio_get_obj(&reply) != nullptr; break;
            }
        }
    }
    free(stream);
    free(payload);
    return 0;
}
