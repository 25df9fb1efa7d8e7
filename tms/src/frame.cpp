// The management-host frame: STX, command, length, payload, CRC-32; the sender, the block and
// byte receivers and the request/answer exchange with its three tries.
#include <string.h>

#include "oslog.h"
#include "tms/mgmt_frame.h"
#include "session.h"

namespace tms {

// Sends and receives frames over the link functions in g_ops and checks their length, command,
// status and CRC. KesTRUMSendRecv is the whole exchange; KesTRUMSendPack and KesTRUMRecvPack are
// its halves, for callers with their own retry rules. The modem is read byte by byte, the other
// links in blocks. Sender and receivers share g_frame, while accepted data moves to g_answer and
// survives the next send, so one exchange has to finish before another starts.
uint8_t g_frame[kFrameBuf];
uint8_t g_answer[kFrameBuf];

namespace {

using mgmtframe::be16;
using mgmtframe::be32;
bool crc_ok(const uint8_t *frame, int len) { return mgmtframe::crc_ok(frame, len); }
bool stream_link() { return g_link.type != TMS_LINK_MODEM; }
bool retrying_link(int t) { return t == 0 || t == 1 || t == 7; }

int fail(int code, int detail) {
    set_error(code, detail);
    return code;
}

// Block mode: every link type but the dial-up modem.
int recv_block(int h, uint8_t cmd, int *out_len) {
    int limit = 6;
    // Rounds up to whole steps of five: a timeout of 31 gives 35 / 5 = 7 failures.
    if (g_link.type == TMS_LINK_PPP) limit = (g_ppp_recv_timeout + 4) / 5;
    TimerSet(2, 300);
    int have = 0, failures = 0, last = 0;
    bool head_checked = false;
    int need = 8;
    for (;;) {
        int r = g_ops.pRecv(h, g_frame + have, kFrameBuf - have, 0);
        if (r <= 0) {
            tms_log(3, "F-Recv failed: RecvCount = %d", r);
            last = r;
            // When the PPP check reports a problem, further waiting is pointless: the count jumps
            // to the limit and the next line returns.
            if (g_link.type == TMS_LINK_PPP && OsPppomCheck() != 0) failures = limit;
            if (++failures >= limit) return fail(508, last == 0 ? 508 : last);
            continue;
        }
        // Only failures in a row count, so a slow answer that keeps arriving is not cut off.
        failures = 0;
        have += r;
        if (!head_checked && have >= 1 && g_frame[0] != 0x02) return fail(603, 603);
        if (!head_checked && have >= 2 && g_frame[1] != cmd) return fail(603, 603);
        if (!head_checked && have >= 5) {
            if (g_frame[4] != 0) {
                tms_log(3, "KESTRUM_SERVER_DEALERROR: %02x", g_frame[4]);
                return fail(606, 606);
            }
            head_checked = true;
            // The length field counts the status byte and the data. One byte each for STX and
            // command, two for the length and four for the CRC make the other 8: a field of 9
            // means 17 bytes, 8 of them data.
            need = be16(g_frame + 2) + 8;
            // An answer larger than the frame buffer is never asked for.
            if (need > kFrameBuf) return fail(603, 603);
            TimerSet(2, 600);
        }
        if (head_checked && have >= need) break;
        // A frame larger than the buffer is never asked for: the announced length decides.
        if (have >= kFrameBuf) return fail(603, 603);
    }
    int len = be16(g_frame + 2);
    // Bytes beyond the announced frame are an error too, not the start of another frame.
    if (have != len + 8 || len < 1) return fail(603, 603);
    if (!crc_ok(g_frame, len)) {
        tms_log(3, "KESTRUM_COMM_VERIFY_ERROR");
        return fail(604, 604);
    }
    memcpy(g_answer, g_frame + 5, static_cast<size_t>(len - 1));
    *out_len = len - 1;
    return 0;
}

int recv_byte(int h, uint8_t cmd, int *out_len) {
    // Set once for the whole answer. Noise, wrong commands and repeated frames all use up the same
    // time, so the loop ends even if bytes keep coming.
    TimerSet(4, 150);
    int noise = 0, mismatches = 0;
    auto get = [&](uint8_t *b, int tenths) -> int {
        int r = g_ops.pRecvByte(h, b, tenths);
        if (r != 0) return r;
        if (TimerCheck(4) == 0) return fail(602, 602);
        return 0;
    };
    for (;;) {
        uint8_t b = 0;
        int r = get(&b, 80);
        if (r) return r;
        if (b != 0x02) {
            // 100 stray bytes in a row are skipped; the next one resets the link and gives up. An
            // STX starts the count again.
            if (++noise > 100) {
                g_ops.pReset(h);
                return fail(605, 605);
            }
            continue;
        }
        noise = 0;
        g_frame[0] = 0x02;
        if ((r = get(&g_frame[1], 80))) return r;
        // A frame with another command is not an error here; the search for an STX goes on with
        // the next byte.
        if (g_frame[1] != cmd) continue;
        for (int i = 2; i < 5; i++)
            if ((r = get(&g_frame[i], 80))) return r;
        int len = be16(g_frame + 2);
        if (len < 1 || len + 8 > kFrameBuf) return fail(603, 603);
        for (int i = 5; i < len + 8; i++)
            if ((r = get(&g_frame[i], 80))) return r;
        if (!crc_ok(g_frame, len)) {
            // A frame with a wrong CRC is dropped and another awaited without a new request; the
            // third one ends the call.
            if (++mismatches >= 3) return fail(605, 605);
            continue;
        }
        if (g_frame[4] != 0) {
            tms_log(3, "KESTRUM_SERVER_DEALERROR: %02x", g_frame[4]);
            return fail(606, 606);
        }
        memcpy(g_answer, g_frame + 5, static_cast<size_t>(len - 1));
        *out_len = len - 1;
        return 0;
    }
}

}  // namespace

uint32_t frame_crc(const uint8_t *data, size_t len) { return mgmtframe::crc32(data, len); }

// Builds the frame in g_frame and so overwrites the last one received; a payload should not lie in
// that buffer.
int KesTRUMSendPack(int h, uint8_t cmd, const uint8_t *payload, int len) {
    if (len < 0 || len + 8 > kFrameBuf) return fail(603, 603);
    mgmtframe::build(g_frame, cmd, payload, len);
    return g_ops.pSend(h, g_frame, len + 8);
}

int KesTRUMRecvPack(int h, uint8_t cmd, int *out_len) {
    *out_len = 0;
    return stream_link() ? recv_block(h, cmd, out_len) : recv_byte(h, cmd, out_len);
}

// Control frames have no status byte, so the data starts at offset 4 and len counts all of it. out
// must hold 248 bytes, the 256-byte limit less the 8 around the data.
int KesTRUMRecvControlPack(int h, uint8_t *out, int *out_len) {
    *out_len = 0;
    if (stream_link()) {
        int r = g_ops.pRecv(h, g_frame, 256, 0);
        if (r < 2 || g_frame[0] != 0x02 || g_frame[1] != kCmdControl) return fail(312, r);
        int len = r >= 4 ? be16(g_frame + 2) : -1;
        // The single receive above must bring the whole frame; a part of one is refused, not
        // completed.
        if (len < 0 || r != len + 8) return fail(314, r);
        if (!crc_ok(g_frame, len)) return fail(606, 606);
        memcpy(out, g_frame + 4, static_cast<size_t>(len));
        *out_len = len;
        return 0;
    }
    int r;
    do {
        if ((r = g_ops.pRecvByte(h, &g_frame[0], 2))) return r;
        if ((r = g_ops.pRecvByte(h, &g_frame[1], 2))) return r;
    } while (g_frame[1] != kCmdControl);
    g_frame[0] = 0x02;
    for (int i = 2; i < 4; i++)
        if ((r = g_ops.pRecvByte(h, &g_frame[i], 2))) return r;
    int len = be16(g_frame + 2);
    if (len + 8 > 256) return fail(314, len);
    for (int i = 4; i < len + 8; i++)
        if ((r = g_ops.pRecvByte(h, &g_frame[i], 80))) return r;
    if (!crc_ok(g_frame, len)) return fail(606, 606);
    memcpy(out, g_frame + 4, static_cast<size_t>(len));
    *out_len = len;
    return 0;
}

// Makes up to three tries. A failed send is repeated on any link, a failed answer just on link
// types 0, 1 and 7, and neither 600 nor 602 is tried again.
int KesTRUMSendRecv(int h, uint8_t cmd, const uint8_t *payload, int len, int *out_len) {
    // The payload may live in the frame buffer's way: keep a copy for the tries.
    static uint8_t copy[kFrameBuf];
    if (len < 0 || len > kFrameBuf - 8) return fail(603, 603);
    memcpy(copy, payload, static_cast<size_t>(len));
    bool awaited = false;
    for (int attempt = 0; attempt < 3; attempt++) {
        g_ops.pReset(h);
        int s = KesTRUMSendPack(h, cmd, copy, len);
        if (s == 600) return 600;
        if (s != 0) continue;
        awaited = true;
        int r = KesTRUMRecvPack(h, cmd, out_len);
        if (r == 0 || r == 600 || r == 602) return r;
        if (!retrying_link(g_link.type)) return r;
    }
    // -949 means that no send succeeded, -950 that a request went out but no usable answer came.
    return awaited ? -950 : -949;
}

}  // namespace tms
