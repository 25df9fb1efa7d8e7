// The transport dispatch, the classic and mode-2 frames and the software timers.
#include <string.h>

#include <atomic>

#include "keyinj/ki_comm.h"
#include "keyinj/ki_util.h"
#include "ki_log.h"
#include "syscore/plat.h"
#include "syscore/properties.h"

namespace {

// Passes receive, send and flush calls to the one attached medium and runs two framings with
// ACK/NAK answers on top of it. A medium must be attached before a frame can move; until then the
// dispatch calls return -1. The mode value picks the framing: ki_frame_read and ki_frame_write
// hand over to the lki_v2 functions when it is 2. Both readers and writers share the LRC routine,
// and both writers wait for their answer in ki_frame_rdack. The token stage belongs to the
// connection, so attaching and detaching clear it.
ki_comm_ctx g_ctx;
bool g_have_ctx = false;
std::atomic<int> g_mode{0};

struct Timer {
    uint32_t start, dur;
};
Timer g_timers[KI_TIMER_SLOTS];
// 255 marks the slots as not yet set up; ki_timer_init changes it to 0, so later calls leave
// running timers alone.
uint8_t g_timer_marker = 255;

constexpr int kByteWaitMs = 300;
constexpr int kAckWaitMs = 3000;
constexpr int kAckSkipMax = 100;
constexpr int kSendTries = 3;

// One byte within ms: 1, or 0 when none came.
int recv_byte(uint8_t *b, int ms) { return ki_comm_recv(b, 1, 1, ms) == 1 ? 1 : 0; }

}  // namespace

namespace {
// 0 no token, 1 the device data of 0xD1 went out, 2 the token passed (this connection).
std::atomic<int> g_auth_stage{0};
}  // namespace

void ki_auth_reset(void) { g_auth_stage.store(0); }

// Moves the token stage forward on successful commands only. In mode 2 one listed command is
// enough; otherwise 0xD1 must succeed before 0xD2 counts.
void ki_auth_note(int mode, int cmd, int status) {
    if (mode == 2) {
        if ((cmd == 0x0A || cmd == 0x15 || cmd == 0x1C) && status == 0) g_auth_stage.store(2);
        return;
    }
    if (cmd == 0xD1) {
        // A repeated 0xD1 after the token has passed does not pull the stage back from 2 to 1.
        if (status == 0 && g_auth_stage.load() < 2) g_auth_stage.store(1);
    } else if (cmd == 0xD2 && status == 0 && g_auth_stage.load() >= 1) {
        g_auth_stage.store(2);
    }
}

// The stage matters on the TCP server alone; for other types it is not consulted.
int ki_key_writes_allowed(void) {
    return ki_comm_get_type() != KI_COMM_SOCKSRV || g_auth_stage.load() == 2;
}

// Takes over chan: the medium's destroy callback releases it on detach. The ops table is copied,
// and an earlier medium is detached first so that its channel is not leaked.
void ki_comm_attach(int32_t type, void *chan, const ki_comm_ops *ops) {
    ki_comm_detach();
    ki_auth_reset();
    g_ctx.type = type;
    g_ctx.chan = chan;
    g_ctx.ops = *ops;
    g_have_ctx = true;
}

void ki_comm_detach(void) {
    if (!g_have_ctx) return;
    // Cleared before destroy runs, so a dispatch call made from inside the callback finds no
    // medium instead of a half-released one.
    g_have_ctx = false;
    if (g_ctx.ops.destroy) g_ctx.ops.destroy(g_ctx.chan);
    g_ctx = ki_comm_ctx{};
    ki_auth_reset();
}

int ki_comm_close(void) {
    if (!g_have_ctx) return 0;
    ki_comm_detach();
    property_set("persist.sys.ki.type", "rs232");
    return 0;
}

int ki_comm_get_type(void) { return g_have_ctx ? g_ctx.type : -1; }

int ki_comm_flush(void) { return g_have_ctx && g_ctx.ops.flush ? g_ctx.ops.flush(g_ctx.chan) : -1; }

int ki_comm_recv(uint8_t *dst, int cap, int want, int timeout_ms) {
    return g_have_ctx && g_ctx.ops.recv ? g_ctx.ops.recv(g_ctx.chan, dst, cap, want, timeout_ms) : -1;
}

int ki_comm_send(const uint8_t *src, int count) {
    return g_have_ctx && g_ctx.ops.send ? g_ctx.ops.send(g_ctx.chan, src, count) : -1;
}

// Serves want bytes from the medium's read-ahead buffer, calling fill at most once. The result may
// be short, so callers compare it with want. Bytes are wiped from buf as they are handed out.
int ki_buffered_recv(void *chan, uint8_t *buf, int *pos, int *count, ki_fill_fn fill, uint8_t *dst,
                     int cap, int want, int timeout_ms) {
    if (!chan || !buf || !pos || !count || !dst || cap < want || want <= 0) return -1;
    if (*count >= want) {
        memcpy(dst, buf + *pos, static_cast<size_t>(want));
        explicit_bzero(buf + *pos, static_cast<size_t>(want));
        *pos += want;
        *count -= want;
        if (*count == 0) *pos = 0;
        return want;
    }
    // The leftovers must be copied out before fill, which writes from the start of buf. With 3
    // bytes left, want 5 and a fill of 4, take is 2, the call returns 5, and pos and count both
    // end at 2.
    int got = *count;
    if (got > 0) {
        memcpy(dst, buf + *pos, static_cast<size_t>(got));
        explicit_bzero(buf + *pos, static_cast<size_t>(got));
    }
    *pos = 0;
    *count = 0;
    const int n = fill(chan, buf, KI_RECV_BUF, timeout_ms);
    if (n <= 0) return got;
    const int take = n < want - got ? n : want - got;
    memcpy(dst + got, buf, static_cast<size_t>(take));
    explicit_bzero(buf, static_cast<size_t>(take));
    *pos = take;
    *count = n - take;
    if (*count == 0) *pos = 0;
    return got + take;
}

void ki_set_mode(int mode) { g_mode.store(mode); }
int ki_get_mode(void) { return g_mode.load(); }

uint8_t ki_calc_lrc(const uint8_t *bytes, int count) {
    uint8_t x = 0;
    for (int i = 0; bytes && i < count; ++i) x ^= bytes[i];
    return x;
}

// Reads start byte, payload, end byte and LRC, and delivers the payload alone. Returns 0, -2 for a
// bad or oversized frame, or -3 when a byte takes longer than 300 ms, which includes an idle line.
int ki_frame_read(uint8_t *buf, int cap, int *out_len) {
    if (ki_get_mode() == 2) return lki_v2_frame_read(buf, cap, out_len);
    if (!buf || !out_len) return -1;
    static uint8_t frame[KI_FRAME_MAX];
    int n = 0;
    bool in_frame = false, have_end = false;
    int result = -3;
    for (;;) {
        uint8_t b;
        if (!recv_byte(&b, kByteWaitMs)) {
            ki_comm_flush();
            break;
        }
        if (have_end) {
            // b is the LRC of frame[0..n).
            const int payload = n - 2;
            // n counts the start and end bytes, so a payload of 10 gives n = 12, and the LRC
            // covers the 11 bytes after the start byte. Payloads shorter than 2 bytes are refused.
            const bool ok = n > 3 && b == ki_calc_lrc(frame + 1, n - 1) && payload <= cap;
            // Flushing comes before the answer, since afterwards it could discard what the peer
            // sends in response.
            ki_comm_flush();
            const uint8_t answer = ok ? KI_ACK : KI_NAK;
            ki_comm_send(&answer, 1);
            if (ok) {
                memcpy(buf, frame + 1, static_cast<size_t>(payload));
                *out_len = payload;
                result = 0;
            } else {
                KI_LOG("ERR: ki_frame_read frame error");
                result = -2;
            }
            break;
        }
        // Noise before the start byte is overwritten because n returns to 0. Inside a frame a
        // second start value is plain data.
        if (!in_frame && (b == KI_STX || b == KI_SI)) {
            n = 0;
            in_frame = true;
        }
        if (n >= KI_FRAME_MAX) {
            KI_LOG("ERR: ki_frame_read frame error 2");
            ki_comm_flush();
            result = -2;
            break;
        }
        frame[n++] = b;
        if (in_frame && n > 1 && (b == KI_ETX || b == KI_SO)) have_end = true;
    }
    explicit_bzero(frame, static_cast<size_t>(n));
    return result;
}

// Waits for ACK or the current mode's NAK, skipping other bytes; the 100th stray byte ends the
// wait with -3. The 3000 ms limit applies to each byte, not to the whole call.
int ki_frame_rdack(uint8_t *out) {
    const uint8_t nak = ki_get_mode() == 2 ? KI_V2_NAK : KI_NAK;
    for (int skipped = 0;;) {
        uint8_t b;
        if (!recv_byte(&b, kAckWaitMs)) {
            KI_LOG("ERR: ki_frame_rdack KI receive data error.");
            return -3;
        }
        if (b == KI_ACK || b == nak) {
            if (out) *out = b;
            return 0;
        }
        if (++skipped >= kAckSkipMax) return -3;
    }
}

int ki_frame_write(uint8_t start, const uint8_t *payload, int len) {
    // In mode 2 the payload is already a whole frame and start is ignored. Its last byte is
    // overwritten with the LRC, so the caller's memory must be writable despite the const.
    if (ki_get_mode() == 2) return lki_v2_frame_write(const_cast<uint8_t *>(payload), len);
    if (!payload || len <= 0 || len + 3 > KI_FRAME_MAX) {
        KI_LOG("ERR: ki_frame_write len = %d", len + 3);
        return -1;
    }
    if (start != KI_STX && start != KI_SI) {
        KI_LOG("ERR: ki_frame_write stx = 0x%x", start);
        return -1;
    }
    static uint8_t frame[KI_FRAME_MAX];
    const int total = len + 3;
    frame[0] = start;
    memcpy(frame + 1, payload, static_cast<size_t>(len));
    frame[1 + len] = start == KI_STX ? KI_ETX : KI_SO;
    frame[2 + len] = ki_calc_lrc(frame + 1, len + 1);
    int result = -2;
    // Only a NAK leads to a resend. A failed send or a missing answer ends the loop at once, and
    // three NAKs leave the result at -2.
    for (int attempt = 0; attempt < kSendTries; ++attempt) {
        if (ki_comm_send(frame, total) != total) {
            KI_LOG("ERR: ki_frame_write KI send data error.");
            result = -2;
            break;
        }
        uint8_t ack = 0;
        if (ki_frame_rdack(&ack) != 0) {
            KI_LOG("ERR: ki_frame_write time out.");
            result = -3;
            break;
        }
        if (ack == KI_ACK) {
            if (start == KI_SI) {
                const uint8_t eot = KI_EOT;
                ki_comm_send(&eot, 1);
            }
            result = 0;
            break;
        }
        if (attempt == kSendTries - 1) KI_LOG("ERR: ki_frame_write NAK %d times, answer dropped.", kSendTries);
    }
    explicit_bzero(frame, static_cast<size_t>(total));
    return result;
}

// Unlike the classic reader, this leaves the whole frame in buf: start byte, two bytes, a
// big-endian length l, l data bytes and the LRC. With l = 4 the frame is 10 bytes and the LRC, at
// index 9, covers indexes 1 to 8.
int lki_v2_frame_read(uint8_t *buf, int cap, int *out_len) {
    if (!buf || !out_len || cap < 6) return -1;
    if (ki_comm_recv(buf, cap, 1, 100) != 1 || buf[0] != KI_STX || ki_comm_recv(buf + 1, cap - 1, 2, 100) != 2 ||
        ki_comm_recv(buf + 3, cap - 3, 2, 200) != 2) {
        ki_comm_flush();
        return -3;
    }
    const int l = ki_get_u16_be(buf + 3);
    if (l + 6 > cap) return -2;
    int have = 0;
    const int need = l + 1;
    ki_timer_set(KI_TIMER_V2_CHUNK, 200);
    // One receive may return only part of the rest, so the loop collects pieces until the data and
    // the LRC are in.
    while (have < need) {
        const int got = ki_comm_recv(buf + 5 + have, cap - 5 - have, need - have, 200);
        if (got > 0) {
            have += got;
            ki_timer_set(KI_TIMER_V2_CHUNK, 200);
            continue;
        }
        // Nothing within a receive's whole time-out: the chunk timer, set no later than the
        // receive began, has run out as well.
        ki_comm_flush();
        return -3;
    }
    const bool ok = buf[5 + l] == ki_calc_lrc(buf + 1, 4 + l);
    ki_comm_flush();
    const uint8_t answer = ok ? KI_ACK : KI_V2_NAK;
    ki_comm_send(&answer, 1);
    if (!ok) {
        KI_LOG("ERR: lki_v2_frame_read frame error");
        return -2;
    }
    *out_len = l + 6;
    return 0;
}

// Fills in the LRC in the caller's frame, whose last byte must be reserved for it, then sends up
// to three times while the peer answers NAK.
int lki_v2_frame_write(uint8_t *frame, int len) {
    if (!frame || len < 6 || len > KI_FRAME_MAX) {
        KI_LOG("ERR: lki_v2_frame_write len = %d", len);
        return -1;
    }
    frame[len - 1] = ki_calc_lrc(frame + 1, len - 2);
    for (int attempt = 0; attempt < kSendTries; ++attempt) {
        if (ki_comm_send(frame, len) != len) {
            KI_LOG("ERR: lki_v2_frame_write KI send data error.");
            return -2;
        }
        uint8_t ack = 0;
        if (ki_frame_rdack(&ack) != 0) {
            KI_LOG("ERR: lki_v2_frame_write time out.");
            return -3;
        }
        if (ack == KI_ACK) return 0;
    }
    return -2;
}

uint32_t ki_get_tick_ms(void) { return static_cast<uint32_t>(plat_mono_ns() / 1000000LL); }

void ki_timer_init(void) {
    if (g_timer_marker != 255) return;
    for (auto &t : g_timers) t.dur = 0;
    g_timer_marker = 0;
}

void ki_timer_set(int slot, uint32_t ms) {
    if (slot < 0 || slot >= KI_TIMER_SLOTS) return;
    g_timers[slot].start = ki_get_tick_ms();
    g_timers[slot].dur = ms;
}

// Gives the milliseconds left, or 0 once run out; a duration of 0 counts as run out. Start 1000
// and duration 200 leave 50 at 1150 and 0 at 1200. A now below start means the 32-bit tick has
// wrapped.
uint32_t ki_timer_left_at(uint32_t start, uint32_t dur, uint32_t now) {
    if (dur == 0) return 0;
    uint32_t elapsed;
    uint32_t extra = 0;
    if (now >= start) {
        elapsed = now - start;
    } else {
        elapsed = now - start - 1;  // modulo 2^32
        extra = 1;
    }
    if (elapsed >= dur) return 0;
    return dur - elapsed + extra;
}

uint32_t ki_timer_left(int slot) {
    if (slot < 0 || slot >= KI_TIMER_SLOTS) return 0;
    return ki_timer_left_at(g_timers[slot].start, g_timers[slot].dur, ki_get_tick_ms());
}
