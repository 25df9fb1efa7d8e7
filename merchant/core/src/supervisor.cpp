// Supervisor and reset codes (see core/supervisor.h).
#include "core/supervisor.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/providercfg.h"
#include "core/termconfig.h"
#include "device/appkeys.h"
#include "host/des.h"
#include "korva.h"
#include "mcore/conv.h"
#include "mcore/datetext.h"

namespace {

// Turns the date and the terminal ID into four-digit codes by one of two routes. Supervisor_Derive
// mixes them arithmetically with device constants, while Get_Supervisor_Pin_config evaluates a
// provider's step table and encrypts its last result under a customer key. Get_Supervisor_Pin
// takes the table route when a table is loaded; the other two code getters go straight to the
// arithmetic. During a table run g_stepTid hands the terminal ID to the operand reader, so two
// runs must not overlap.
enum { DERIVE_FIRST = 0, DERIVE_SECOND = 1, DERIVE_RESET = 2 };

// The configured terminal ID (8 characters at byte 585).
std::string configured_tid() {
    // The field may fill all 8 bytes without a terminator, hence the bounded length.
    const char *t = reinterpret_cast<const char *>(_TermConfig) + 585;
    return std::string(t, strnlen(t, 8));
}

uint32_t modulus(int id) {
    uint32_t m = AppKeys_Const(id);
    // A constant of 0 becomes 1, so the divisions and remainders below cannot divide by zero.
    return m ? m : 1;
}

uint32_t number(const std::string &s) {
    return static_cast<uint32_t>(asc_to_int(s.c_str(), static_cast<int>(s.size())));
}

std::string reversed(std::string s) {
    return std::string(s.rbegin(), s.rend());
}

// Day and month as two-digit numbers in the configured digit order; the four-digit year.
void date_numbers(const char *now, uint32_t *day, uint32_t *month, uint32_t *year) {
    // The text is read at fixed positions: "1402-02-10" gives month 02 and day 10. With the
    // reversed digit order these become 20 and 01.
    std::string d(now + 8, 2), m(now + 5, 2);
    if (AppKeys_Const(AC_DATE_ORDER) == 1) {
        d = reversed(d);
        m = reversed(m);
    }
    *day = number(d);
    *month = number(m);
    *year = number(std::string(now, 4));
}

void write_code(char *out, uint32_t v) {
    // Writes five bytes including the terminator. The remainder keeps the text at four digits:
    // 12345 gives "2345" and 7 gives "0007".
    snprintf(out, 5, "%04u", static_cast<unsigned>(v % 10000));
}

// The terminal ID currently used by the step-table operands.
std::string g_stepTid;

// "start,length" with digits and one comma; false when malformed or outside 8 characters.
bool tid_slice(const char *text, const std::string &tid, std::string *out) {
    // An empty ID must be refused here, because the repeating loop below would never reach eight
    // characters.
    if (tid.empty()) return false;
    const char *comma = strchr(text, ',');
    if (!comma || comma == text || !comma[1] || strchr(comma + 1, ',')) return false;
    for (const char *p = text; *p; ++p)
        if (p != comma && (*p < '0' || *p > '9')) return false;
    if (comma - text > 2 || strlen(comma + 1) > 2) return false;
    int start = atoi(text), len = atoi(comma + 1);
    if (start >= 8 || len < 1 || start + len > 8) return false;
    // A short ID is repeated to cover eight characters: ID "1234" with "2,4" becomes "12341234"
    // and yields "3412".
    std::string rep;
    while (rep.size() < 8) rep += tid;
    *out = rep.substr(static_cast<size_t>(start), static_cast<size_t>(len));
    return true;
}

}  // namespace

extern "C" {

void Supervisor_Derive(char *out, const char *now, const char *terminalId, int kind) {
    uint32_t day, month, year;
    date_numbers(now, &day, &month, &year);
    std::string tid = terminalId ? terminalId : "";
    // The ID is split after four characters, so "12345678" gives 1234 and 5678.
    uint32_t t1 = number(tid.substr(0, 4));
    uint32_t t2 = tid.size() > 4 ? number(tid.substr(4)) : 0;
    if (kind == DERIVE_FIRST) {
        uint32_t p = (t1 + t2) * (day * month);
        uint32_t m = modulus(AC_SUP_MODULUS);
        // Adding the quotient lets the high part of the product count too. With ID 12345678, day
        // 10, month 2 and a modulus of 10000, p is 6912 * 20 = 138240 and the code is 8240 + 13 =
        // 8253.
        write_code(out, (p % m + p / m) % m);
        return;
    }
    bool reset = kind == DERIVE_RESET;
    uint32_t x = AppKeys_Const(reset ? AC_RESET_XOR : AC_SUP2_XOR);
    uint32_t shift = AppKeys_Const(reset ? AC_RESET_SHIFT : AC_SUP2_SHIFT);
    uint32_t m1 = modulus(reset ? AC_RESET_MOD1 : AC_SUP2_MOD1);
    uint32_t m2 = modulus(reset ? AC_RESET_MOD2 : AC_SUP2_MOD2);
    // The order of operations matters. Day 10, x 3, month 2, year 1402 and shift 1 give 9, then
    // 18, then 1384, then 692.
    uint32_t factor = (((day ^ x) * month) ^ year) >> shift;
    uint32_t p = (t1 + t2) * factor;
    uint32_t folded = (p % m1 + p / m1) % m2;
    // The XOR can exceed 9999 although both sides are smaller: 8192 ^ 4096 is 12288, which
    // write_code cuts to "2288".
    write_code(out, folded ^ t1);
}

int Get_Supervisor_Pin_OperandValue(int kind, const char *text, char *out) {
    if (!text || !out) return 0;
    char now[32];
    NowTime(now);
    std::string year(now, 4), month(now + 5, 2), day(now + 8, 2), hour(now + 11, 2), v;
    switch (kind) {
        case SUP_OPR_YEAR: v = year; break;
        // The first digit is dropped before reversing, so 1402 gives "204".
        case SUP_OPR_YEAR_REV3: v = reversed(year.substr(1)); break;
        case SUP_OPR_MONTH: v = month; break;
        case SUP_OPR_MONTH_REV: v = reversed(month); break;
        case SUP_OPR_DAY: v = day; break;
        case SUP_OPR_DAY_REV: v = reversed(day); break;
        case SUP_OPR_HOUR: v = hour; break;
        case SUP_OPR_HOUR_REV: v = reversed(hour); break;
        case SUP_OPR_SW_MAJOR: v = SW_VERSION_MAJOR; break;
        case SUP_OPR_SW_MINOR: v = SW_VERSION_MINOR; break;
        case SUP_OPR_SW_PATCH: v = SW_VERSION_PATCH; break;
        case SUP_OPR_SW_BUGFIX: v = SW_VERSION_BUGFIX; break;
        case SUP_OPR_REL_DAY: v = RELEASE_DATE_DAY; break;
        case SUP_OPR_REL_DAY_REV: v = reversed(RELEASE_DATE_DAY); break;
        case SUP_OPR_REL_MONTH: v = RELEASE_DATE_MONTH; break;
        case SUP_OPR_REL_MONTH_REV: v = reversed(RELEASE_DATE_MONTH); break;
        case SUP_OPR_REL_YEAR: v = RELEASE_DATE_YEAR; break;
        case SUP_OPR_REL_YEAR_REV: v = reversed(RELEASE_DATE_YEAR); break;
        case SUP_OPR_TID_SLICE:
            // Outside a table run g_stepTid is empty and the configured ID is used instead.
            if (!tid_slice(text, g_stepTid.empty() ? configured_tid() : g_stepTid, &v)) return 0;
            break;
        default:
            return 0;
    }
    // The caller's buffer must hold 21 bytes.
    snprintf(out, 21, "%s", v.c_str());
    return 1;
}

int Get_Supervisor_Pin_config(const char *terminalId, char *out) {
    const ProviderConfig &pc = g_sProviderConfig;
    if (!out || !pc.steps || pc.stepCount == 0) return 0;
    // The position in this list is also added to AK_SUP_KIB to choose the key, so the order must
    // match the key numbering.
    static const char *const kCustomers[11] = {"KIB",        "CUSTOMER_1", "CUSTOMER_2", "CUSTOMER_3",
                                               "CUSTOMER_4", "CUSTOMER_5", "CUSTOMER_6", "CUSTOMER_7",
                                               "CUSTOMER_8", "CUSTOMER_9", "CUSTOMER_10"};
    int customer = -1;
    // The extra zero byte terminates an ID that fills its whole field.
    char id[sizeof pc.psp.customerId + 1] = {0};
    memcpy(id, pc.psp.customerId, sizeof pc.psp.customerId);
    for (int i = 0; i < 11; ++i)
        if (strcmp(id, kCustomers[i]) == 0) customer = i;
    if (customer < 0) return 0;

    g_stepTid = terminalId ? terminalId : "";
    uint32_t m = modulus(AC_STEP_MODULUS);
    // Three text slots per step: first operand, second operand, result.
    std::vector<std::string> results(pc.stepCount);
    bool ok = true;
    for (uint32_t i = 0; i < pc.stepCount && ok; ++i) {
        const SupPinStep &s = pc.steps[i];
        std::string opr[2];
        const uint8_t kinds[2] = {s.opr1Id, s.opr2Id};
        const char *paras[2] = {s.opr1Para, s.opr2Para};
        for (int j = 0; j < 2 && ok; ++j) {
            char para[22] = {0};
            memcpy(para, paras[j], 21);
            if (kinds[j] == SUP_OPR_EARLIER) {
                uint32_t n = number(para);
                // Steps are numbered from 1 in the table while i starts at 0, so the third step
                // may refer to results 1 and 2 but not to itself or a later one.
                if (n < 1 || n > i) {
                    ok = false;
                    break;
                }
                opr[j] = results[n - 1];
            } else {
                char v[21];
                if (!Get_Supervisor_Pin_OperandValue(kinds[j], para, v)) {
                    ok = false;
                    break;
                }
                opr[j] = v;
            }
            // Reduction also drops leading zeros, which shows in SUP_OP_CONCAT: "02" and "10"
            // become 2 and 10 and join to 210, given a modulus above 10.
            opr[j] = std::to_string(number(opr[j]) % m);
        }
        if (!ok) break;
        uint32_t a = number(opr[0]), b = number(opr[1]), r;
        switch (s.op) {
            case SUP_OP_SUM: r = a + b; break;
            case SUP_OP_ABS_DIFF: r = a > b ? a - b : b - a; break;
            case SUP_OP_PRODUCT: r = a * b; break;
            // A zero divisor leaves the first operand as the quotient and 0 as the remainder.
            case SUP_OP_QUOTIENT: r = b ? a / b : a; break;
            case SUP_OP_REMAINDER: r = b ? a % b : 0; break;
            case SUP_OP_CONCAT: r = number(opr[0] + opr[1]); break;
            default:
                results[i].clear();  // an unknown operator gives an empty result
                // This continues the loop over the steps, skipping the assignment below that would
                // overwrite the empty result. The run itself does not fail.
                continue;
        }
        results[i] = std::to_string(r % m);
    }
    // Cleared on failure too, so that a later operand read falls back to the configured ID.
    g_stepTid.clear();
    if (!ok) return 0;

    std::string last = results.back();
    while (last.size() < 4) last = "0" + last;
    last = last.substr(last.size() - 4);  // the last four digits of a larger modulus
    unsigned char block[8], cipher[8], key[24];
    AppKeys_Get(AK_SUP_STEP_FILLER, block);
    // The digits enter as values 0 to 9, not as characters, in the last four bytes of the block.
    for (int k = 0; k < 4; ++k) block[4 + k] = static_cast<unsigned char>(last[static_cast<size_t>(k)] - '0');
    AppKeys_Get(AK_SUP_KIB + customer, key);
    OsDES(block, cipher, key, 8, 1);
    des_wipe(key, sizeof key);
    // The low half of a cipher byte is folded to one digit: 0xAC gives 12 and then '2'.
    for (int k = 0; k < 4; ++k) out[k] = static_cast<char>('0' + (cipher[4 + k] & 0x0F) % 10);
    out[4] = '\0';
    des_wipe(block, sizeof block);
    des_wipe(cipher, sizeof cipher);
    return 1;
}

int Get_Supervisor_Pin(char *out) {
    if (!out) return 0;
    // Once a table is loaded its result is final: a table that fails returns 0 and does not fall
    // back to the arithmetic.
    if (g_sProviderConfig.steps && g_sProviderConfig.stepCount > 0)
        return Get_Supervisor_Pin_config(configured_tid().c_str(), out);
    char now[32];
    NowTime(now);
    Supervisor_Derive(out, now, configured_tid().c_str(), DERIVE_FIRST);
    return 1;
}

void Get_Supervisor_Pin_New(char *out) {
    char now[32];
    NowTime(now);
    Supervisor_Derive(out, now, configured_tid().c_str(), DERIVE_SECOND);
}

void Get_Reset_Pin(char *out) {
    char now[32];
    NowTime(now);
    Supervisor_Derive(out, now, configured_tid().c_str(), DERIVE_RESET);
}

}  // extern "C"
