// Smart-card slots: the slot table, the card parameters, cold and warm reset with the answer to
// reset, its checks under ISO/IEC 7816-3 or EMV rules, PPS, presence and deactivation.
#include <signal.h>
#include <string.h>

#include <mutex>

#include "korva_err.h"
#include "os/icc.h"
#include "icc_internal.h"

namespace {

// The array index is not the slot number callers use; icc_slot_index translates between them.
// Index 0 is the user card and the higher ones are SAMs. An fd of -1 marks a closed slot, which
// open, reset, detect and close all test.
IccSlot g_slots[ICC_SLOTS] = {
    {0, "/dev/usercard", -1}, {1, "/dev/samcard1", -1}, {2, "/dev/samcard2", -1},
    {3, "/dev/samcard3", -1}, {4, "/dev/samcard4", -1},
};

// One lock per slot, held across a whole reset, detect, exchange or close: the daemon's card
// watch and its workers reach the same slot.
std::recursive_mutex g_slot_lock[ICC_SLOTS];

// Indexed by the high nibble of TA1, with kDi below indexed by the low one. A 0 marks a reserved
// entry, so callers use a pair only when both values are nonzero. TA1 = 0x13 gives F = 372 and D =
// 4.
const int kFi[16] = {372, 372, 558, 744, 1116, 1488, 1860, 0, 0, 512, 768, 1024, 1536, 2048, 0, 0};
const int kDi[16] = {0, 1, 2, 4, 8, 16, 32, 64, 12, 20, 0, 0, 0, 0, 0, 0};

bool is_sam(int index) { return index > 0; }

}  // namespace

// The lock is recursive, so a thread that already holds it can still call icc_slot_open,
// icc_slot_reset and the others that take it again.
std::recursive_mutex &icc_slot_lock(int index) { return g_slot_lock[index]; }

extern "C" {

int icc_nop(void) { return 0; }
void icc_signal_ignore(int) {}

IccSlot *icc_slot_table(void) { return g_slots; }

// Slots 2 to 5 become indices 1 to 4, so slot 3 is index 2, "/dev/samcard2". Slot 1 and numbers
// above 5 are refused.
int icc_slot_index(int slot) {
    if (slot == 0) return 0;
    if (slot >= 2 && slot <= 5) return slot - 1;
    return ERR_OS_NOT_SUPPORTED;
}

int *icc_slot_fd(int slot) {
    int index = icc_slot_index(slot);
    return index < 0 ? nullptr : &g_slots[index].fd;
}

// Swaps the descriptor without closing the old one, which is handed back and stays open for the
// caller to deal with.
int icc_slot_use_fd(int slot, int fd) {
    int index = icc_slot_index(slot);
    if (index < 0) return index;
    std::lock_guard<std::recursive_mutex> lk(g_slot_lock[index]);
    int old = g_slots[index].fd;
    g_slots[index].fd = fd;
    return old;
}

int icc_fi_table(int nibble) { return kFi[nibble & 15]; }
int icc_di_table(int nibble) { return kDi[nibble & 15]; }

int icc_slot_check(int index) {
    return icc_driver()->exists(g_slots[index].path) ? 0 : ERR_OS_NOT_SUPPORTED;
}

int icc_device_open(int index) {
    if (g_slots[index].fd >= 0) return 0;
    int fd = icc_driver()->open(g_slots[index].path);
    if (fd < 0) return ERR_OS_BUSY;
    g_slots[index].fd = fd;
    return 0;
}

// The descriptor is forgotten even when the driver's close fails, so the slot then counts as
// closed.
int icc_device_close(int index) {
    int r = icc_driver()->close(g_slots[index].fd);
    g_slots[index].fd = -1;
    return r;
}

// Bits 0-1 of flags choose the voltage, bit 2 asks for PPS, bits 3-4 choose D and bit 5 selects
// the ISO rules, which SAM slots get regardless. On the user slot, flags 0x0D means 1800, PPS, D =
// 2 and EMV rules.
void icc_params_default(int index, int flags, IccParams *p) {
    memset(p, 0, sizeof *p);
    int v = flags & 3;
    p->voltage = v == 1 ? 1800 : v == 2 ? 3000 : 5000;
    p->F = 372;
    int d = (flags >> 3) & 3;
    p->D = d == 1 ? 2 : d == 2 ? 4 : 1;
    p->rules = (is_sam(index) || (flags & 0x20)) ? 1 : 0;
    p->pps = (flags & 4) ? 1 : 0;
    p->guard_time = 12;
    p->turnaround = 22;
    p->timing40 = 42100;
    p->timing44 = 42100;
    p->timing48 = 20172;
    p->wwt = 10080;
    p->timing56 = 4;
    p->timing60 = 4;
    p->bwt = 971;
    p->cwt = 47;
    p->retry = 5;
    p->ifsc = 32;
    p->ifsd = 254;
}

int icc_get_params(int index, IccParams *p) {
    return icc_driver()->ioctl(g_slots[index].fd, ICC_REQ_GET_PARAMS, p) < 0 ? ERR_OS_TRANSFER : 0;
}

int icc_set_params(int index, const IccParams *p) {
    return icc_driver()->ioctl(g_slots[index].fd, ICC_REQ_SET_PARAMS, const_cast<IccParams *>(p)) < 0
               ? ERR_OS_TRANSFER
               : 0;
}

// A short read becomes ERR_OS_TRANSFER, while negative driver codes pass through unchanged,
// because callers compare them with ICC_ERR_TIMEOUT and ICC_ERR_NO_CARD.
int icc_read(int index, uint8_t *buf, int n) {
    int r = icc_driver()->read(g_slots[index].fd, buf, n);
    if (r < 0) return r;
    return r == n ? 0 : ERR_OS_TRANSFER;
}

int icc_write(int index, const uint8_t *buf, int n) {
    int r = icc_driver()->write(g_slots[index].fd, buf, n);
    if (r < 0) return r;
    return r == n ? 0 : ERR_OS_TRANSFER;
}

// Does nothing for the user card, so callers can pair it with sam_release without asking which
// kind of slot they have.
int sam_select(int index) {
    if (!is_sam(index)) return 0;
    int r = icc_driver()->ioctl(g_slots[index].fd, ICC_REQ_SAM_TAKE, nullptr);
    return r < 0 ? r : 0;
}

int sam_release(int index) {
    if (!is_sam(index)) return 0;
    int r = icc_driver()->ioctl(g_slots[index].fd, ICC_REQ_SAM_RELEASE, nullptr);
    return r < 0 ? r : 0;
}

// Clearing card_state makes a later warm reset or T=1 exchange fail with ICC_ERR_NOT_ACTIVE. The
// deactivate request goes out even when the parameters cannot be read or stored.
int icc_power_off(int index) {
    IccParams p;
    if (icc_get_params(index, &p) == 0) {
        p.card_state = 0;
        icc_set_params(index, &p);
    }
    int r = icc_driver()->ioctl(g_slots[index].fd, ICC_REQ_DEACTIVATE, nullptr);
    return r < 0 ? r : 0;
}

}  // extern "C"

namespace {

// Reads the ATR after the reset request; *got_ts tells whether TS arrived.
int read_atr(int index, IccAtr *atr, bool *got_ts) {
    // The masks must start at zero: they alone tell an interface byte that was sent as 0 from one
    // that was not sent.
    memset(atr, 0, sizeof *atr);
    uint8_t b;
    int r = icc_read(index, &b, 1);
    if (r) return r;
    *got_ts = true;
    // A byte with the wrong value still proves that something answered, which is why *got_ts is
    // already set here.
    if (b != 0x3B && b != 0x3F) return ICC_ERR_TS;
    atr->TS = b;
    if ((r = icc_read(index, &atr->T0, 1))) return r;
    // y holds the presence bits of the coming level: 1 for TA, 2 for TB, 4 for TC, 8 for TD. With
    // T0 = 0x95 and TD1 = 0x01, level 0 reads TA1 and TD1, the chain ends, five historical bytes
    // follow, and TCK is read because TD1 names T=1.
    uint8_t y = atr->T0 >> 4;
    int last_proto = 0;
    bool any_td = false;
    for (int level = 0; y; ++level) {
        if (level >= 8) return ICC_ERR_TCK;  // a ninth level of interface bytes
        uint8_t bit = static_cast<uint8_t>(1u << level);
        uint8_t *dst[4] = {&atr->TA[level], &atr->TB[level], &atr->TC[level], &atr->TD[level]};
        uint8_t *mask[4] = {&atr->TAmask, &atr->TBmask, &atr->TCmask, &atr->TDmask};
        for (int k = 0; k < 4; ++k) {
            if (!(y & (1 << k))) continue;
            if ((r = icc_read(index, dst[k], 1))) return r;
            *mask[k] |= bit;
        }
        if (y & 8) {
            any_td = true;
            last_proto = atr->TD[level] & 15;
            y = atr->TD[level] >> 4;
        } else {
            y = 0;
        }
    }
    int k = atr->T0 & 15;
    if (k && (r = icc_read(index, atr->hist, k))) return r;
    // Under ISO/IEC 7816-3 an ATR that offers only T=0 carries no TCK, so waiting for one would
    // end in a timeout.
    if (any_td && last_proto != 0) {
        if ((r = icc_read(index, &atr->TCK, 1))) return r;
        // The check runs from T0 through the last historical byte and leaves out TS. XOR does not
        // depend on order, so walking the stored levels gives the same result as the order of
        // arrival.
        uint8_t x = atr->T0;
        for (int l = 0; l < 8; ++l) {
            uint8_t bit = static_cast<uint8_t>(1u << l);
            if (atr->TAmask & bit) x ^= atr->TA[l];
            if (atr->TBmask & bit) x ^= atr->TB[l];
            if (atr->TCmask & bit) x ^= atr->TC[l];
            if (atr->TDmask & bit) x ^= atr->TD[l];
        }
        for (int i = 0; i < k; ++i) x ^= atr->hist[i];
        if (x != atr->TCK) return ICC_ERR_TCK;
    }
    return 0;
}

// The state is stored before the reset request: 1 for cold, 2 for warm. atr_check_emv reads it
// back to decide whether TB1 is mandatory. A failed reset or ATR deactivates the card, after the
// SAM has been released.
int do_reset(int index, bool warm, IccAtr *atr, bool *got_ts) {
    *got_ts = false;
    IccParams p;
    int r = icc_get_params(index, &p);
    if (r) return r;
    if (warm && p.card_state == 0) return ICC_ERR_NOT_ACTIVE;
    p.card_state = warm ? 2 : 1;
    if ((r = icc_set_params(index, &p))) return r;
    if ((r = sam_select(index))) return r;
    r = icc_driver()->ioctl(g_slots[index].fd, warm ? ICC_REQ_WARM_RESET : ICC_REQ_COLD_RESET, nullptr);
    if (r >= 0) r = read_atr(index, atr, got_ts);
    sam_release(index);
    if (r < 0) icc_power_off(index);
    return r < 0 ? r : 0;
}

// Levels count from 1 like the names in the standard, while the arrays count from 0: level 2 of
// TAmask goes with TA[1].
bool present(uint8_t mask, int level) { return mask & (1u << (level - 1)); }

// Guard time and N from TC1.
int apply_tc1(const IccAtr *a, IccParams *p) {
    // TC1 = 5 gives a guard time of 17. TC1 = 255 gives N = -1 and a guard time of 11 for T=1 or
    // 12 for T=0, so the protocol must be settled before this runs. The callers need N again to
    // check CWI.
    int n = 0;
    if (present(a->TCmask, 1)) n = a->TC[0] == 255 ? -1 : a->TC[0];
    p->guard_time = n == -1 ? (p->protocol == 1 ? 11 : 12) : static_cast<uint32_t>(12 + n);
    return n;
}

// Both sequence bits start at 0, so the first I-block in each direction after a reset is expected
// to carry N(S) = 0.
void reset_t1_state(IccParams *p) {
    p->send_state = p->recv_state = 0;
    p->last_pcb_sent = p->last_pcb_recv = 0;
}

}  // namespace

extern "C" {

int icc_cold_reset(int index, IccAtr *atr) {
    bool got_ts;
    return do_reset(index, false, atr, &got_ts);
}

int icc_warm_reset(int index, IccAtr *atr) {
    bool got_ts;
    return do_reset(index, true, atr, &got_ts);
}

// Turns the ATR into parameters in p, without talking to the card. An error can leave p partly
// filled, so the caller must not store it; icc_slot_reset reads p afresh before its second check.
int atr_check_iso(const IccAtr *a, IccParams *p) {
    if (!a || !p) return ICC_ERR_ATR_ARG;
    if (a->TS == 0x3B) p->convention = 0;
    else if (a->TS == 0x3F) p->convention = 1;
    else return ICC_ERR_ATR_TS;
    p->protocol = 0;
    if (present(a->TDmask, 1)) {
        p->protocol = a->TD[0] & 15;
        if (p->protocol >= 2) return ICC_ERR_ATR_PROTOCOL;
        int prev = p->protocol;
        // Protocols must not go down along the TD chain: TD1 naming T=1 followed by TD2 naming T=0
        // is refused.
        for (int i = 2; i <= 8; ++i) {
            if (!present(a->TDmask, i)) continue;
            int t = a->TD[i - 1] & 15;
            if (t < prev) return ICC_ERR_ATR_TD_ORDER;
            prev = t;
        }
    }
    // TA2 with bit 0x10 clear puts the card in specific mode: TA1 applies at once and TA2 names
    // the protocol, overriding TD1. Without TA2, TA1 is only an offer that icc_pps may take up.
    if (present(a->TAmask, 2) && !(a->TA[1] & 0x10)) {
        if ((a->TA[1] & 15) >= 2) return ICC_ERR_ATR_TA2;
        if (present(a->TAmask, 1)) {
            int f = icc_fi_table(a->TA[0] >> 4), d = icc_di_table(a->TA[0] & 15);
            p->F = (f && d) ? f : 372;
            p->D = (f && d) ? d : 1;
        }
        p->protocol = a->TA[1] & 15;
    }
    int n = apply_tc1(a, p);
    // This is the value for TC2 = 10: 16 * (60 * 10 + 31) = 10096, times D.
    p->wwt = p->D * 10096;
    if (present(a->TCmask, 2)) {
        if (a->TC[1] == 0) return ICC_ERR_ATR_TC2;
        p->wwt = 16 * p->D * (60 * a->TC[1] + 31);
    }
    int ifsc = 32, bwi = 4, cwi = 13;
    // TDi names the protocol for the bytes of level i + 1, which sit at array index i. Stopping at
    // 7 keeps that index inside the eight entries.
    for (int i = 2; i <= 7; ++i) {
        if (!present(a->TDmask, i)) continue;
        int t = a->TD[i - 1] & 15;
        if (t == 1) {
            if (present(a->TAmask, i + 1)) {
                if (a->TA[i] == 0 || a->TA[i] == 255) return ICC_ERR_ATR_IFSC;
                ifsc = a->TA[i];
            }
            if (present(a->TBmask, i + 1)) {
                uint8_t tb = a->TB[i];
                if (tb >= 0xA0) return ICC_ERR_ATR_BWI_CWI;
                bwi = tb >> 4;
                cwi = tb & 15;
                // The character waiting time must exceed the guard time, so 2^CWI has to be
                // greater than N + 1. With N = 3, CWI = 2 is refused (4 <= 4) and CWI = 3 passes.
                if ((1 << cwi) <= n + 1) return ICC_ERR_ATR_BWI_CWI;
            }
        } else if (t == 15) {
            if (present(a->TAmask, i + 1)) {
                uint8_t ta = a->TA[i];
                p->clock_stop = ta >> 6;
                static const int8_t kClass[8] = {-1, 0, 1, 3, 2, -1, 4, 5};
                // The low six bits index kClass, where 3 gives 3 and 4 gives 2. An entry of -1 or
                // a value above 7 leaves voltage_class as it was.
                int c = (ta & 0x3F) < 8 ? kClass[ta & 0x3F] : -1;
                if (c >= 0) p->voltage_class = static_cast<uint8_t>(c);
            }
            if (present(a->TBmask, i + 1)) p->t15_tb = a->TB[i];
        }
    }
    p->ifsc = static_cast<uint32_t>(ifsc);
    // With D = 1 and the defaults BWI 4 and CWI 13, bwt is 960 * 16 + 971 = 16331 and cwt is 8192
    // + 15 = 8207.
    p->bwt = p->D * (960u * (1u << bwi) + 971u);
    p->cwt = p->D * ((1u << cwi) + 15u);
    p->ifsd = 32;
    reset_t1_state(p);
    p->turnaround = p->protocol == 1 ? 22 : (p->guard_time > 16 ? p->guard_time : 16);
    // State 3 means the ATR has been accepted. t1_exchange insists on it, but sees it only once
    // the caller has stored p.
    p->card_state = 3;
    return 0;
}

// Fills p like atr_check_iso but accepts far fewer values. Here too an error can leave p partly
// changed.
int atr_check_emv(const IccAtr *a, IccParams *p) {
    if (!a || !p) return ICC_ERR_ATR_ARG;
    if (a->TS == 0x3B) p->convention = 0;
    else if (a->TS == 0x3F) p->convention = 1;
    else return ICC_ERR_ATR_TS;
    p->protocol = 0;
    if (present(a->TDmask, 1)) {
        p->protocol = a->TD[0] & 15;
        if (p->protocol > 1) return ICC_ERR_ATR_PROTOCOL;
    }
    // In specific mode only 0x11, 0x12 and 0x13 pass, that is F = 372 with D = 1, 2 or 4. Without
    // TA2 any TA1 is accepted here and left to PPS.
    if (present(a->TAmask, 1) && present(a->TAmask, 2) && !(a->TA[1] & 0x10) &&
        a->TA[0] != 0x11 && a->TA[0] != 0x12 && a->TA[0] != 0x13)
        return ICC_ERR_ATR_TA1;
    if (present(a->TAmask, 2)) {
        if ((a->TA[1] & 0x10) || (a->TA[1] & 15) > 1) return ICC_ERR_ATR_TA2;
        if (present(a->TAmask, 1)) {
            int f = icc_fi_table(a->TA[0] >> 4), d = icc_di_table(a->TA[0] & 15);
            if (f && d) {
                p->F = f;
                p->D = d;
            }
        }
        p->protocol = a->TA[1] & 15;
    }
    // TB1 = 0 is required only after a cold reset. After a warm reset card_state is 2, so an ATR
    // refused here the first time can pass the second time.
    if (p->card_state == 1 && (!present(a->TBmask, 1) || a->TB[0] != 0)) return ICC_ERR_ATR_TB1;
    int n = apply_tc1(a, p);
    if (present(a->TBmask, 2)) return ICC_ERR_ATR_TB2;
    if (present(a->TCmask, 2) && a->TC[1] != 10) return ICC_ERR_ATR_TC2;
    bool td2_t1 = false;
    if (present(a->TDmask, 2)) {
        int t = a->TD[1] & 15;
        bool td1_t0 = present(a->TDmask, 1) && (a->TD[0] & 15) == 0;
        if (!(t == 1 || (t == 14 && td1_t0))) return ICC_ERR_ATR_TD2;
        td2_t1 = t == 1;
    }
    p->ifsc = 32;
    if (present(a->TAmask, 3)) {
        if (a->TA[2] < 16 || a->TA[2] == 255) return ICC_ERR_ATR_IFSC;
        p->ifsc = a->TA[2];
    }
    p->cwt = p->D * 47;
    p->bwt = p->D * 1920 + 11;
    if (td2_t1) {
        if (!present(a->TBmask, 3)) return ICC_ERR_ATR_BWI_CWI;
        int bwi = a->TB[2] >> 4, cwi = a->TB[2] & 15;
        // BWI may be at most 4 and CWI at most 5. With D = 1, TB3 = 0x45 gives bwt = 960 * 16 +
        // 960 + 17 = 16337 and cwt = 32 + 15 = 47.
        if (a->TB[2] >= 0x50 || cwi > 5 || (1 << cwi) <= n + 1) return ICC_ERR_ATR_BWI_CWI;
        p->bwt = p->D * (960u * (1u << bwi) + 960u) + 17u;
        p->cwt = (1u << cwi) + 15u;
    }
    // A nonzero TC3 is refused: the T=1 code forms and checks only an LRC.
    if (present(a->TCmask, 3) && a->TC[2] != 0) return ICC_ERR_ATR_TC3;
    p->ifsd = 254;
    reset_t1_state(p);
    p->turnaround = p->protocol == 1 ? 22 : 16;
    p->card_state = 3;
    return 0;
}

int icc_pps(int index, const IccAtr *a, IccParams *p) {
    // Without TA1 there is nothing to propose, and a card that sends TA2 is in specific mode and
    // does not negotiate. Both count as success.
    if (!present(a->TAmask, 1) || present(a->TAmask, 2)) return 0;
    int r = sam_select(index);
    if (r) return r;
    uint8_t req[4] = {0xFF, static_cast<uint8_t>(0x10 | (p->protocol & 15)), a->TA[0], 0};
    // For T=1 and TA1 = 0x13 the request is FF 11 13 with check byte FD.
    req[3] = static_cast<uint8_t>(req[0] ^ req[1] ^ req[2]);
    uint8_t ans[6] = {0};
    int n = 0;
    r = icc_write(index, req, 4);
    if (!r) r = icc_read(index, &ans[n++], 1);
    if (!r) r = icc_read(index, &ans[n++], 1);
    uint8_t pps1 = 0;
    bool has_pps1 = false;
    // Bits 0x10, 0x20 and 0x40 of the answer's second byte announce one further byte each. With
    // the two leading bytes and the check byte that makes six at most, the size of ans.
    for (int bit = 0x10; !r && bit <= 0x40; bit <<= 1) {
        if (!(ans[1] & bit)) continue;
        r = icc_read(index, &ans[n], 1);
        if (bit == 0x10) {
            pps1 = ans[n];
            has_pps1 = true;
        }
        ++n;
    }
    if (!r) r = icc_read(index, &ans[n++], 1);
    if (!r) {
        uint8_t x = 0;
        for (int i = 0; i < n - 1; ++i) x ^= ans[i];
        if (ans[0] != 0xFF) r = ICC_ERR_PPSS;
        else if ((ans[1] & 15) != (req[1] & 15)) r = ICC_ERR_PPS_PROTOCOL;
        else if (x != ans[n - 1]) r = ICC_ERR_PCK;
    }
    // Only an exact echo of the proposed byte changes the rate. If the card leaves PPS1 out or
    // returns another value, the call still succeeds and F and D stay as they were.
    if (!r && has_pps1 && pps1 == req[2] && pps1 != 0) {
        // Reserved table entries would leave the reader without a clock divisor: keep F and D.
        int f = icc_fi_table(pps1 >> 4), d = icc_di_table(pps1 & 15);
        if (f && d) {
            p->F = f;
            p->D = d;
        }
    }
    sam_release(index);
    return r;
}

int icc_detect_user(int index) {
    int answer = -1;
    int r = icc_driver()->ioctl(g_slots[index].fd, ICC_REQ_PRESENCE, &answer);
    if (r < 0) return r;
    if (answer == 1) return 0;
    if (answer == 0) return ICC_ERR_NO_CARD;
    return answer;
}

// Writes the length to out[0], then TS, T0, the interface bytes in ATR order and the historical
// bytes; TCK is not copied. The largest case, 2 + 32 + 15 bytes plus the length, needs room for
// 50.
int icc_atr_to_bytes(const IccAtr *a, uint8_t *out) {
    int n = 1;
    out[n++] = a->TS;
    out[n++] = a->T0;
    for (int l = 0; l < 8; ++l) {
        uint8_t bit = static_cast<uint8_t>(1u << l);
        if (a->TAmask & bit) out[n++] = a->TA[l];
        if (a->TBmask & bit) out[n++] = a->TB[l];
        if (a->TCmask & bit) out[n++] = a->TC[l];
        if (a->TDmask & bit) out[n++] = a->TD[l];
    }
    for (int i = 0; i < (a->T0 & 15); ++i) out[n++] = a->hist[i];
    out[0] = static_cast<uint8_t>(n - 1);
    return n - 1;
}

int icc_slot_open(int slot) {
    int index = icc_slot_index(slot);
    if (index < 0) return index;
    std::lock_guard<std::recursive_mutex> lk(g_slot_lock[index]);
    if (g_slots[index].fd >= 0) return 0;
    if (icc_slot_check(index)) return ERR_OS_NOT_SUPPORTED;
    int r = icc_device_open(index);
    if (r) return r;
    if (index == 0) {
        struct sigaction sa {};
        // The handler is in place before notify is called, so no card notification can meet the
        // signal's default action. SA_RESTART lets interrupted system calls that support it
        // resume.
        sa.sa_handler = icc_signal_ignore;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(ICC_SIGNAL, &sa, nullptr);
        icc_driver()->notify(g_slots[index].fd, ICC_SIGNAL);
    }
    return 0;
}

int icc_slot_reset(int slot, int flags, uint8_t *atr_out) {
    if (!atr_out) return ERR_OS_BAD_ARG;
    int index = icc_slot_index(slot);
    if (index < 0) return index;
    std::lock_guard<std::recursive_mutex> lk(g_slot_lock[index]);
    if (g_slots[index].fd < 0) return ERR_OS_NOT_OPEN;
    // Starts from a deactivated card, so the fresh parameters and the cold reset do not build on
    // an earlier session.
    icc_power_off(index);
    IccParams p;
    icc_params_default(index, flags, &p);
    int r = icc_set_params(index, &p);
    if (r) return r;
    IccAtr atr;
    if ((r = icc_cold_reset(index, &atr))) return r;
    // Reading p back picks up the card_state that do_reset stored, which the EMV check depends on.
    auto check = [&]() {
        int g = icc_get_params(index, &p);
        if (g) return g;
        return p.rules == 1 ? atr_check_iso(&atr, &p) : atr_check_emv(&atr, &p);
    };
    r = check();
    if (r) {
        if ((r = icc_warm_reset(index, &atr))) return r;
        if ((r = check())) {
            icc_power_off(index);
            return r;
        }
    }
    // PPS runs under the values stored here; the negotiated F and D are stored only after the card
    // has confirmed them. t1_ifs_request also reads its parameters from the driver, so it has to
    // come after both stores.
    if ((r = icc_set_params(index, &p))) return r;
    if (p.pps == 1) {
        if ((r = icc_pps(index, &atr, &p))) {
            icc_power_off(index);
            return r;
        }
        if ((r = icc_set_params(index, &p))) return r;
    }
    if (p.protocol == 1 && (r = t1_ifs_request(index))) return r;
    icc_atr_to_bytes(&atr, atr_out);
    return 0;
}

int OsIccDetect(int slot) {
    int index = icc_slot_index(slot);
    if (index < 0) return index;
    std::lock_guard<std::recursive_mutex> lk(g_slot_lock[index]);
    if (g_slots[index].fd < 0) return ERR_OS_NOT_OPEN;
    if (index == 0) return icc_detect_user(index);
    // A SAM is probed by a cold reset and switched off again, so detecting ends any session on
    // that slot. The user card is only asked for its presence.
    icc_power_off(index);
    IccParams p;
    icc_params_default(index, 0, &p);
    icc_set_params(index, &p);
    IccAtr atr;
    bool got_ts = false;
    int r = do_reset(index, false, &atr, &got_ts);
    icc_power_off(index);
    if (r == 0) return 0;
    // Silence before TS means an empty slot. Once something has answered, a code from -2899 to
    // -2800 counts as a card being there, even if its ATR was bad.
    if (r == ICC_ERR_TIMEOUT && !got_ts) return ICC_ERR_NO_CARD;
    if (r <= -2800 && r >= -2899) return 0;
    return r;
}

int OsIccClose(int slot) {
    int index = icc_slot_index(slot);
    if (index < 0) return index;
    std::lock_guard<std::recursive_mutex> lk(g_slot_lock[index]);
    if (g_slots[index].fd < 0) return ERR_OS_NOT_OPEN;
    // Deactivation needs the descriptor, so it must come before the close.
    icc_power_off(index);
    return icc_device_close(index);
}

}  // extern "C"
