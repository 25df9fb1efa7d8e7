// The T=1 block protocol: I-, R- and S-blocks, chaining both ways, WTX, IFS and error recovery.
#include <string.h>

#include "korva_err.h"
#include "os/icc.h"

namespace {

// The sequence and more-data bits of an I-block's PCB. send_state and recv_state use the same
// positions: NS is the number of the next block and M tells whether the last block left its chain
// open.
constexpr uint8_t kNS = 0x40, kM = 0x20;

bool is_i(uint8_t pcb) { return !(pcb & 0x80); }
bool is_r(uint8_t pcb) { return (pcb & 0xC0) == 0x80; }

// Deactivates the card and then gives up the SAM, so after such a failure a new reset is needed
// before the next exchange.
int fail(int index, int code) {
    icc_power_off(index);
    sam_release(index);
    return code;
}

}  // namespace

extern "C" {

// XOR over NAD, PCB, LEN and INF. The IFS request 00 C1 01 FE gets the check byte 3E.
uint8_t t1_lrc(const T1Block *b) {
    uint8_t x = static_cast<uint8_t>(b->nad ^ b->pcb ^ b->len);
    for (int i = 0; i < b->len; ++i) x ^= b->inf[i];
    return x;
}

// The PCB is noted in p because t1_recv_block accepts an S-response only if the last block sent
// was an S-block.
int t1_send_block(int index, T1Block *b, IccParams *p) {
    uint8_t buf[3 + 255 + 1];
    b->lrc = t1_lrc(b);
    buf[0] = b->nad;
    buf[1] = b->pcb;
    buf[2] = b->len;
    memcpy(buf + 3, b->inf, b->len);
    buf[3 + b->len] = b->lrc;
    p->last_pcb_sent = b->pcb;
    return icc_write(index, buf, 4 + b->len);
}

int t1_recv_block(int index, T1Block *b, IccParams *p) {
    int first = 0;
    // A timeout on the first byte means no block came, and a later one means it broke off. Other
    // read errors, apart from a missing card, are only remembered: the rest of the block is still
    // read, so that the next receive does not start in the middle of it.
    auto part = [&](uint8_t *dst, int n, bool is_nad) -> int {
        int r = icc_read(index, dst, n);
        if (r == ICC_ERR_TIMEOUT) return is_nad ? ICC_ERR_T1_NO_BLOCK : ICC_ERR_T1_BROKEN;
        if (r == ICC_ERR_NO_CARD) return r;
        if (r && !first) first = r;
        return 0;
    };
    int r;
    memset(b, 0, sizeof *b);
    if ((r = part(&b->nad, 1, true))) return r;
    if ((r = part(&b->pcb, 1, false))) return r;
    if ((r = part(&b->len, 1, false))) return r;
    if (b->len && (r = part(b->inf, b->len, false))) return r;
    if ((r = part(&b->lrc, 1, false))) return r;
    p->last_pcb_recv = b->pcb;
    if (first) return first;
    if (t1_lrc(b) != b->lrc) return ICC_ERR_T1_LRC;
    if (b->nad != 0) return ICC_ERR_T1_NAD;
    uint8_t pcb = b->pcb;
    if (is_i(pcb)) {
        if (b->len == 255) return ICC_ERR_T1_LEN;
        // The card may not send data while the terminal's own chain is still open, and its N(S)
        // must be the one expected next.
        if ((p->send_state & kM) || (pcb & kNS) != (p->recv_state & kNS)) return ICC_ERR_T1_PROTOCOL;
        return 0;
    }
    if (is_r(pcb)) {
        if (b->len != 0) return ICC_ERR_T1_LEN;
        if (pcb & 0x20) return ICC_ERR_T1_PROTOCOL;
        return 0;
    }
    int type = pcb & 0x1F;
    if ((pcb & 0x20) && (p->last_pcb_sent & 0xC0) != 0xC0) return ICC_ERR_T1_PROTOCOL;
    if (type > 4) return ICC_ERR_T1_SBLOCK;
    if (!(pcb & 0x20) && type == 1 && b->len >= 1 && (b->inf[0] < 16 || b->inf[0] > 254))
        return ICC_ERR_T1_IFS;
    if (!(pcb & 0x20) && type == 2) return ICC_ERR_T1_ABORT;
    if (b->len != 1) return ICC_ERR_T1_LEN;
    return 0;
}

// Takes as much as the card's IFSC allows, at most 254 bytes, and sets M if more remains. With
// IFSC 254 and 261 bytes, the first block has PCB 0x20 and 254 bytes, the second PCB 0x40 and 7
// bytes, and send_state ends at 0.
int t1_build_iblock(const uint8_t *bytes, int count, T1Block *b, IccParams *p) {
    int n = count < static_cast<int>(p->ifsc) ? count : static_cast<int>(p->ifsc);
    if (n > 254) n = 254;
    b->nad = 0;
    b->pcb = static_cast<uint8_t>((p->send_state & kNS) | (count > n ? kM : 0));
    b->len = static_cast<uint8_t>(n);
    memcpy(b->inf, bytes, static_cast<size_t>(n));
    p->send_state = static_cast<uint8_t>(b->pcb ^ kNS);
    return n;
}

// Runs one command as a state machine: the SEND states prepare out, TRANSMIT sends it, reads the
// reply and picks the next state, and DONE splits off the status words. The card must have passed
// its ATR check. Protocol failures in the loop leave through fail, which powers the card off.
int t1_exchange(int index, const IccApdu *c, IccResponse *rsp) {
    if (!c || !rsp || c->Lc > 255) return ICC_ERR_T1_PARAM;
    int r = sam_select(index);
    if (r) return r;
    IccParams p;
    if ((r = icc_get_params(index, &p))) {
        sam_release(index);
        return r;
    }
    if (p.card_state != 3) {
        sam_release(index);
        return ICC_ERR_NOT_ACTIVE;
    }
    const uint32_t kept_bwt = p.bwt;
    uint32_t kept_ifsc = p.ifsc;
    uint8_t cmd[4 + 1 + 255 + 1];
    const int total = apdu_to_bytes(c, cmd);
    // Counts transmissions without progress. Three are allowed and the fourth ends the exchange; a
    // usable reply sets it back to 0.
    p.retry = 0;

    enum State { SEND_I, TRANSMIT, SEND_R_ACK, SEND_R_ERROR, SEND_S, DONE } st = SEND_I;
    T1Block out{}, in{};
    int off = 0, last_len = 0, last = 0;
    // Every block from the card that moves no data counts; a card must not keep the terminal
    // waiting for ever with S-requests or acknowledgements that lead nowhere.
    int followups = 0, srequests = 0;
    uint8_t resp[ICC_MAX_DATA + 2];
    uint32_t resp_len = 0;

    for (;;) {
        switch (st) {
            case SEND_I:
                last_len = t1_build_iblock(cmd + off, total - off, &out, &p);
                off += last_len;
                st = TRANSMIT;
                break;
            case SEND_R_ACK:
                out.nad = 0;
                // N(R) sits two bits below N(S). After a chained block with N(S) = 0, recv_state
                // is 0x60 and the acknowledgement is 0x90.
                out.pcb = static_cast<uint8_t>(0x80 | ((p.recv_state & kNS) >> 2));
                out.len = 0;
                st = TRANSMIT;
                break;
            case SEND_R_ERROR:
                if (last == ICC_ERR_T1_ABORT) return fail(index, ICC_ERR_T1_ABORT);
                out.nad = 0;
                // 0x81 reports a checksum or character error, 0x82 anything else.
                out.pcb = static_cast<uint8_t>(
                    ((last == ICC_ERR_T1_LRC || last == ICC_ERR_TS) ? 0x81 : 0x82) |
                    ((p.recv_state & kNS) >> 2));
                out.len = 0;
                st = TRANSMIT;
                break;
            case SEND_S:
                // The answer repeats the request's type and INF byte, so a waiting-time request
                // 0xC3 is answered with 0xE3.
                out.nad = in.nad;
                out.pcb = static_cast<uint8_t>(in.pcb | 0x20);
                out.len = 1;
                out.inf[0] = in.inf[0];
                st = TRANSMIT;
                break;
            case TRANSMIT: {
                if (++p.retry > 3) return fail(index, ICC_ERR_T1_RETRIES);
                if ((r = icc_set_params(index, &p))) return fail(index, r);
                if ((r = t1_send_block(index, &out, &p))) return fail(index, r);
                last = t1_recv_block(index, &in, &p);
                // A waiting-time extension holds for one reply only, so the normal value comes
                // back after each receive.
                p.bwt = kept_bwt;
                if (last == ICC_ERR_NO_CARD || last == ICC_ERR_T1_NO_BLOCK || last == ICC_ERR_T1_BROKEN)
                    return fail(index, last);
                if (last) {
                    st = SEND_R_ERROR;
                    break;
                }
                uint8_t pcb = in.pcb;
                if (is_i(pcb)) {
                    p.retry = 0;
                    if (resp_len + in.len > sizeof resp) return fail(index, ICC_ERR_T1_PROTOCOL);
                    memcpy(resp + resp_len, in.inf, in.len);
                    resp_len += in.len;
                    if (in.len) followups = 0;
                    else if (++followups > ICC_MAX_FOLLOWUPS) return fail(index, ICC_ERR_T1_RETRIES);
                    p.recv_state = static_cast<uint8_t>(pcb ^ kNS);
                    if (pcb & kM) {
                        st = SEND_R_ACK;
                    } else {
                        // A complete answer holds at least SW1 and SW2; DONE subtracts these two
                        // bytes without checking again.
                        if (resp_len < 2) return fail(index, ICC_ERR_T1_PROTOCOL);
                        st = DONE;
                    }
                } else if (is_r(pcb)) {
                    // N(R) equal to the next send number acknowledges the last I-block. After PCB
                    // 0x20, send_state is 0x60, so R-block 0x90 lets the chain go on and 0x80 asks
                    // for a repeat.
                    bool next = ((pcb & 0x10) << 2) == (p.send_state & kNS);
                    if (next) {
                        p.retry = 0;
                        if (pcb & 0x0F) {
                            st = SEND_R_ACK;
                        } else if (p.send_state & kM) {
                            followups = 0;
                            st = SEND_I;
                            break;
                        } else {
                            st = SEND_R_ERROR;
                        }
                    } else if (p.recv_state & kM) {
                        // The card's own chain is still open, so it is the acknowledgement that
                        // has to be repeated, not the command.
                        p.retry = 0;
                        st = SEND_R_ACK;
                    } else {
                        // Repeat the last I-block (with the new IFSC: the whole command).
                        p.send_state = static_cast<uint8_t>((p.send_state ^ kNS) & ~kM);
                        if (p.ifsc != kept_ifsc) {
                            kept_ifsc = p.ifsc;
                            off = 0;
                        } else {
                            off -= last_len;
                        }
                        st = SEND_I;
                    }
                    if (++followups > ICC_MAX_FOLLOWUPS) return fail(index, ICC_ERR_T1_RETRIES);
                } else {
                    if (pcb & 0x20) {
                        st = SEND_R_ERROR;
                        break;
                    }
                    if ((pcb & 0x1F) == 0) {
                        // Resynchronisation is not offered: answered as an invalid block.
                        last = ICC_ERR_T1_PROTOCOL;
                        st = SEND_R_ERROR;
                        break;
                    }
                    p.retry = 0;
                    if (++srequests > ICC_MAX_FOLLOWUPS) return fail(index, ICC_ERR_T1_RETRIES);
                    int type = pcb & 0x1F;
                    if (type == 3) {
                        // The multiplier applies to the kept value, so repeated requests do not
                        // add up. TRANSMIT passes the longer time to the driver before the answer
                        // goes out.
                        p.bwt = in.inf[0] * kept_bwt;
                    } else if (type == 1) {
                        p.ifsc = in.inf[0];
                    } else if (type == 4) {
                        return fail(index, ICC_ERR_T1_PROTOCOL);
                    }
                    st = SEND_S;
                }
                break;
            }
            case DONE:
                rsp->len = resp_len - 2;
                memcpy(rsp->data, resp, rsp->len);
                rsp->SW1 = resp[resp_len - 2];
                rsp->SW2 = resp[resp_len - 1];
                // Stores the sequence bits and any new IFSC, so the next exchange carries on the
                // numbering the card expects.
                icc_set_params(index, &p);
                sam_release(index);
                return 0;
        }
    }
}

// Offers the card blocks of up to 254 bytes (0xFE) and expects the same value back under PCB 0xE1.
// Wrong answers are tried three times; silence, a broken block or a missing card ends it at once.
int t1_ifs_request(int index) {
    int r = sam_select(index);
    if (r) return r;
    IccParams p;
    if ((r = icc_get_params(index, &p))) {
        sam_release(index);
        return r;
    }
    int result = ICC_ERR_T1_RETRIES;
    for (int attempt = 0; attempt < 3; ++attempt) {
        T1Block out{}, in{};
        out.pcb = 0xC1;
        out.len = 1;
        out.inf[0] = 0xFE;
        if ((r = icc_set_params(index, &p)) || (r = t1_send_block(index, &out, &p))) {
            result = r;
            break;
        }
        r = t1_recv_block(index, &in, &p);
        if (r == 0 && in.nad == 0 && in.pcb == 0xE1 && in.len == 1 && in.inf[0] == 0xFE) {
            p.ifsd = 254;
            result = 0;
            break;
        }
        if (r == ICC_ERR_NO_CARD || r == ICC_ERR_T1_NO_BLOCK || r == ICC_ERR_T1_BROKEN) {
            result = r;
            break;
        }
    }
    // Under EMV rules any failure ends the session. Under ISO rules only a missing card does;
    // otherwise the old ifsd stays and the call reports success.
    if (result == ICC_ERR_NO_CARD || (result != 0 && p.rules == 0)) {
        icc_set_params(index, &p);
        return fail(index, result);
    }
    icc_set_params(index, &p);
    sam_release(index);
    return 0;
}

}  // extern "C"
