// Smart-card APDU exchange: T=0 with procedure bytes and the status-word rules, and the T=1 block
// protocol with chaining, waiting-time extension, IFS changes and error recovery.
#include <string.h>
#include <time.h>

#include <mutex>

#include "korva_err.h"
#include "os/icc.h"
#include "icc_internal.h"

namespace {

bool sw1_valid(uint8_t b) { return (b >> 4) == 6 || (b >> 4) == 9; }

// A T=0 card may hold the line with procedure bytes that move nothing (NULL bytes, INS when no
// byte is left to move); each restarts the waiting time. Per command, at most this many of them
// in a row, and at most this much time in all, before the command is given up.
constexpr uint32_t kT0IdleProcedureMax = 4096;
constexpr int64_t kT0CommandMaxNs = 120 * 1000000000LL;

int64_t monotonic_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Ends a T=0 command on a failure: channel released, card powered off.
int t0_fail(int index, int code) {
    sam_release(index);
    icc_power_off(index);
    return code;
}

}  // namespace

extern "C" {

int apdu_case(const IccApdu *c) {
    if (c->Lc == 0) return c->Le == 0 ? 1 : 2;
    return c->Le == 0 ? 3 : 4;
}

int apdu_to_bytes(const IccApdu *c, uint8_t *out) {
    int n = 0;
    out[n++] = c->CLA;
    out[n++] = c->INS;
    out[n++] = c->P1;
    out[n++] = c->P2;
    int k = apdu_case(c);
    if (k == 2) out[n++] = static_cast<uint8_t>(c->Le == 256 ? 0 : c->Le);
    if (k == 3 || k == 4) {
        out[n++] = static_cast<uint8_t>(c->Lc);
        memcpy(out + n, c->data, c->Lc);
        n += static_cast<int>(c->Lc);
    }
    if (k == 4) out[n++] = static_cast<uint8_t>(c->Le == 256 ? 0 : c->Le);
    return n;
}

int t0_exchange(int index, const IccApdu *c, IccResponse *rsp) {
    if (!c || !rsp || c->Lc > 255) return ICC_ERR_T0_PARAM;
    IccParams p;
    int r = icc_get_params(index, &p);
    if (r) return r;
    if (p.card_state != 3) return ICC_ERR_NOT_ACTIVE;
    if ((r = sam_select(index))) return r;
    int k = apdu_case(c);
    uint8_t hdr[5] = {c->CLA, c->INS, c->P1, c->P2, 0};
    if (k == 3 || k == 4) hdr[4] = static_cast<uint8_t>(c->Lc);
    else if (k == 2) hdr[4] = static_cast<uint8_t>(c->Le < 256 ? c->Le : 0);
    uint32_t expect = (c->Le >= 1 && c->Le <= 255) ? c->Le : 256;
    bool sending = k == 3 || k == 4;
    uint32_t sent = 0, got = 0;
    bool data_sent = false;
    rsp->len = 0;
    if ((r = icc_write(index, hdr, 5))) return t0_fail(index, r);
    uint8_t sw1 = 0, b;
    uint32_t idle = 0;
    const int64_t started = monotonic_ns();
    // A procedure byte that moved nothing: the card keeps the slot (and a SAM the shared
    // channel) only so long.
    auto idle_too_long = [&] {
        return ++idle > kT0IdleProcedureMax || monotonic_ns() - started > kT0CommandMaxNs;
    };
    for (;;) {
        if ((r = icc_read(index, &b, 1))) return t0_fail(index, r);
        if (b == 0x60) {
            if (idle_too_long()) return t0_fail(index, ICC_ERR_T0_PARAM);
            continue;
        }
        bool all = b == c->INS, one = b == static_cast<uint8_t>(c->INS ^ 0xFF);
        if ((!all && !one) || sw1_valid(b)) {
            sw1 = b;
            break;
        }
        if (sending) {
            uint32_t left = c->Lc - sent;
            // The card asks for more than the command holds.
            if (left == 0) return t0_fail(index, ICC_ERR_T0_PARAM);
            uint32_t n = all ? left : 1;
            if ((r = icc_write(index, c->data + sent, static_cast<int>(n)))) return t0_fail(index, r);
            sent += n;
            data_sent = true;
        } else {
            uint32_t n = all ? (expect > got ? expect - got : 0) : 1;
            if (got + n > 256) return t0_fail(index, ICC_ERR_T0_PARAM);
            if (n == 0) {
                if (idle_too_long()) return t0_fail(index, ICC_ERR_T0_PARAM);
                continue;
            }
            if ((r = icc_read(index, rsp->data + got, static_cast<int>(n)))) return t0_fail(index, r);
            got += n;
        }
        idle = 0;
    }
    if (!sw1_valid(sw1)) return t0_fail(index, ICC_ERR_T0_SW1);
    uint8_t sw2;
    if ((r = icc_read(index, &sw2, 1))) return t0_fail(index, r);
    rsp->len = got;
    rsp->SW1 = sw1;
    rsp->SW2 = sw2;
    sam_release(index);
    bool warning = sw1 == 0x62 || sw1 == 0x63 || ((sw1 >> 4) == 9 && !(sw1 == 0x90 && sw2 == 0));
    return (k == 4 && data_sent && warning) ? 1 : 0;
}

}  // extern "C"

namespace {

// The T=0 status-word rules: GET RESPONSE after 61xx and after a case-4 warning, the command
// again after 6Cxx. At most ICC_MAX_FOLLOWUPS follow-up commands.
int t0_rules(int index, const IccApdu *first, int result, IccResponse *rsp) {
    static thread_local IccApdu cmd;
    static thread_local IccResponse part;
    uint8_t coll[511];
    uint32_t coll_len = 0;
    if (rsp->len <= 511) {
        memcpy(coll, rsp->data, rsp->len);
        coll_len = rsp->len;
    }
    bool warned = false;
    uint8_t wsw1 = 0, wsw2 = 0;
    uint8_t sw1 = rsp->SW1, sw2 = rsp->SW2;
    memcpy(&cmd, first, sizeof cmd);
    for (int followups = 0;; ++followups) {
        IccApdu next{};
        if (result == 1) {
            warned = true;
            wsw1 = sw1;
            wsw2 = sw2;
            next.CLA = 0x00;
            next.INS = 0xC0;
            next.Le = 256;
        } else if (sw1 == 0x61) {
            next.CLA = 0x00;
            next.INS = 0xC0;
            next.Le = sw2;
        } else if (sw1 == 0x6C) {
            next.CLA = cmd.CLA;
            next.INS = cmd.INS;
            next.P1 = cmd.P1;
            next.P2 = cmd.P2;
            next.Le = sw2;
        } else {
            break;
        }
        if (followups >= ICC_MAX_FOLLOWUPS) {
            icc_power_off(index);
            return ICC_ERR_T0_PARAM;
        }
        cmd = next;
        result = t0_exchange(index, &cmd, &part);
        if (result < 0) return result;
        if (coll_len + part.len <= 511) {
            memcpy(coll + coll_len, part.data, part.len);
            coll_len += part.len;
        }
        sw1 = part.SW1;
        sw2 = part.SW2;
    }
    memcpy(rsp->data, coll, coll_len);
    rsp->len = coll_len;
    rsp->SW1 = warned ? wsw1 : sw1;
    rsp->SW2 = warned ? wsw2 : sw2;
    return 0;
}

}  // namespace

extern "C" int OsIccExchange(int slot, int flags, const IccApdu *cmd, IccResponse *rsp) {
    // Le above 256 has no short-APDU encoding: refused rather than sent truncated.
    if (!cmd || !rsp || cmd->Lc > ICC_MAX_DATA || cmd->Le > 256) return ERR_OS_BAD_ARG;
    int index = icc_slot_index(slot);
    if (index < 0) return index;
    std::lock_guard<std::recursive_mutex> lk(icc_slot_lock(index));
    if (icc_slot_table()[index].fd < 0) return ERR_OS_NOT_OPEN;
    IccParams p;
    int r = icc_get_params(index, &p);
    if (r) return r;
    rsp->len = 0;
    if (p.protocol == 1) {
        r = t1_exchange(index, cmd, rsp);
        if (r) return r;
    } else {
        r = t0_exchange(index, cmd, rsp);
        if (r < 0) return r;
        if (flags & 1) {
            r = t0_rules(index, cmd, r, rsp);
            if (r) return r;
        }
    }
    if (rsp->len > cmd->Le) rsp->len = cmd->Le;
    return 0;
}
