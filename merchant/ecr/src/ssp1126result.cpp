// The outcome of a register-ordered operation reported to the register: the result message, the
// acknowledgement wait and the end of exchange; the QR payment's and QR inquiry's twins; the map
// of host response codes to the register's codes.
#include <string.h>

#include <string>
#include <vector>

#include "core/records.h"
#include "core/termconfig.h"
#include "ecr/ssp1126.h"
#include "mcore/appstate.h"
#include "mcore/datetext.h"
#include "mcore/services.h"
#include "mcore/trnrecord.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqport.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqtime.h"
#include "mstandin/ecr.h"
#include "mui/events.h"

// Reports the outcome of an operation to the register. pack_result builds the message from the
// host's answer; the senders then check for a cancel, send it, wait for an acknowledgement where
// one is due and end the exchange, and a cancel found on the way replaces the result.
// SSP1126_ResultReceivedWithRespCode sends the full message, while the QR senders share a shorter
// variant and differ in how they wait. A null host is allowed throughout, because a missing field
// reads here as empty text.
std::string SSP1126_FieldText(const IsoMessage *m, int n) {
    if (!m || !HasField(m, n) || !m->fields[n] || !m->fields[n]->data) return std::string();
    return std::string(reinterpret_cast<const char *>(m->fields[n]->data), static_cast<size_t>(m->fields[n]->len));
}

// "12=34" gives "12", "34" and an empty third part. Anything behind a third '=' is dropped.
void SSP1126_SplitPin(const std::string &text, std::string parts[3]) {
    size_t from = 0;
    for (int i = 0; i < 3; ++i) {
        if (from == std::string::npos) {
            parts[i].clear();
            continue;
        }
        size_t eq = text.find('=', from);
        parts[i] = text.substr(from, eq == std::string::npos ? std::string::npos : eq - from);
        from = eq == std::string::npos ? std::string::npos : eq + 1;
    }
}

namespace {

bool serial() { return _TermConfig->PcPosMedium == 3 || _TermConfig->PcPosMedium == 4; }

bool has(const IsoMessage *m, int n) { return m && HasField(m, n); }

void set(IsoMessage *m, int n, const std::string &v) { SetField(m, n, v.data(), static_cast<int>(v.size())); }

// "0045" gives "45" and "000" gives "0", while empty text stays empty, so a missing amount does
// not turn into a zero.
std::string without_leading_zeros(const std::string &s) {
    size_t i = s.find_first_not_of('0');
    return i == std::string::npos ? (s.empty() ? s : std::string("0")) : s.substr(i);
}

// Puts the tens in the high half and the units in the low half, so 25 becomes 0x25; the value must
// lie between 0 and 99.
unsigned char bcd(int v) { return static_cast<unsigned char>(((v / 10) << 4) | (v % 10)); }
int two(const std::string &s, size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

// Checks the first n characters only, so longer text passes. It must succeed before two() reads
// the same positions.
bool digits(const std::string &s, size_t n) {
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

}  // namespace

// Takes month, day and time from the host's field 46 without its first two characters, else from
// field 7, and uses the terminal's clock when neither starts with ten digits.
void SSP1126_TransactionTime(const IsoMessage *host, char out[22]) {
    unsigned char now[6];
    VqGetTime(now);
    std::string src = SSP1126_FieldText(host, 46);
    src = src.size() >= 2 ? src.substr(2) : std::string();
    if (!digits(src, 10)) src = SSP1126_FieldText(host, 7);
    unsigned char when[6];
    memcpy(when, now, 6);
    if (digits(src, 10)) {
        int year = (now[0] >> 4) * 10 + (now[0] & 0x0F);
        const int month = two(src, 0), day = two(src, 2);
        // Month and day as one number. If today is 102 (2 January) and the host sends 1231, the
        // host's is larger, so the year goes back by one; adding 99 modulo 100 also turns year 00
        // into 99.
        const int today = ((now[1] >> 4) * 10 + (now[1] & 0x0F)) * 100 + (now[2] >> 4) * 10 + (now[2] & 0x0F);
        // A host date after today's is last year's (an answer from just before New Year).
        if (month * 100 + day > today) year = (year + 99) % 100;
        when[0] = bcd(year);
        // The ten digits are five pairs, from month to second, and fill bytes 1 to 5 behind the
        // year.
        for (int i = 0; i < 5; ++i) when[1 + i] = bcd(two(src, 2 * static_cast<size_t>(i)));
    }
    memset(out, 0, 22);
    FormatTime_Print(out, when);
}

namespace {

// Qr leaves out fields 5, 56 and 105 and passes field 6 on as the host sent it, leading zeros
// included.
enum class Variant { Full, Qr };

// The result message of the data model; what the QR twins leave out is left out for Variant::Qr.
int pack_result(Variant v, int kind, const IsoMessage *host, const char *resp, const char *extra, const char *amount,
                const TransactionRecord *rec, unsigned char *out, int cap) {
    IsoMessage m;
    memset(&m, 0, sizeof m);
    CreateMessage("0300", &m);
    Packager_SetHeader(&m, nullptr);
    const std::string hostCode = SSP1126_FieldText(host, 3);
    const std::string pan = SSP1126_FieldText(host, 2);
    if (!pan.empty()) {
        // Kind 17 gets the PAN unmasked in field 62, and only if the host's code is "00";
        // otherwise it gets neither field. Other kinds get the masked PAN in 62 and the sha1 text
        // in 63.
        if (kind != 17) {
            char masked[32] = {}, sha1[41] = {};
            SSP1126MaskPan(pan.c_str(), masked, sha1, nullptr);
            set(&m, 62, masked);
            set(&m, 63, sha1);
        } else if (SSP1126_FieldText(host, 39) == "00") {
            set(&m, 62, pan);
        }
    }
    set(&m, 3, kind == 18 ? "900003" : "000008");
    // A null amount counts as "0". That value, or kind 0, makes field 54 come from the host's
    // field 4; if the host has none, field 54 is left out.
    const std::string amountText = amount ? amount : "0";
    if (amountText != "0" && kind != 0) {
        set(&m, 54, amountText);
    } else if (has(host, 4)) {
        set(&m, 54, without_leading_zeros(SSP1126_FieldText(host, 4)));
    }
    if (v == Variant::Full && has(host, 47) && fetchField63 == 1) {
        char found[13] = {};
        set(&m, 5, field63Process(host, found) == 0 ? found : "000000000000");
    }
    if (has(host, 6)) {
        // For "280000" the amount comes from the record, not the host, and without a record field
        // 6 is left out.
        if (v == Variant::Full && hostCode == "280000") {
            if (rec) set(&m, 6, std::string(rec->f.f6Amount, strnlen(rec->f.f6Amount, sizeof rec->f.f6Amount)));
        } else {
            set(&m, 6, v == Variant::Full ? without_leading_zeros(SSP1126_FieldText(host, 6)) : SSP1126_FieldText(host, 6));
        }
    }
    for (int n : {11, 37, 38})
        if (has(host, n)) set(&m, n, SSP1126_FieldText(host, n));
    set(&m, 39, resp ? resp : "");
    SSP1126_SetTerminalId(&m);
    char when[22];
    SSP1126_TransactionTime(host, when);
    set(&m, 46, when);
    if (v == Variant::Full && rec) {
        const TransactionFields &r = rec->f;
        // The two extra amounts (an empty one stays empty, credit purchase or not), then the nine
        // empty slots the register expects.
        set(&m, 56, std::string(r.amountBeforeSubsidy, strnlen(r.amountBeforeSubsidy, sizeof r.amountBeforeSubsidy)) +
                        ";" + std::string(r.subsidyAmount, strnlen(r.subsidyAmount, sizeof r.subsidyAmount)) +
                        ";;;;;;;;;");
    }
    if (hostCode == "300000" && has(host, 48)) {
        // The whole charge PIN goes out, however long its parts are.
        std::string parts[3];
        SSP1126_SplitPin(SSP1126_FieldText(host, 48), parts);
        set(&m, 59, parts[0]);
        // This configuration byte decides only whether the second part of the PIN is sent; the
        // first and third always go out here.
        if (reinterpret_cast<const unsigned char *>(_TermConfig)[582] != 0) set(&m, 58, parts[1]);
        set(&m, 60, parts[2]);
    }
    // Field 105 lies beyond the first 64, so the MAC, which closes the message, moves from 64 to
    // 128. An extra text that is empty but not null still counts as wide.
    const bool wide = v == Variant::Full && extra != nullptr;
    if (wide) set(&m, 105, extra);
    SetField(&m, wide ? 128 : 64, "2222222", 8);  // the packer writes the MAC over it
    int n = ISO_Pack_SSP1126(&m, out, cap);
    ISO_FreeMem(&m);
    return n;
}

// The cancel answer in place of a result: reason 0, "98".
int cancelled_instead(bool clearPressed) {
    // The 255 is handed straight back by the senders. The pressed flag is cleared only when it was
    // the reason for the cancel.
    SSP1126_CancelOp(0);
    FirstAlpha = 0;
    if (clearPressed) SSPCancelPressed = 0;
    return 255;
}

// Sends with the serial link's pauses around; false when the send failed.
bool send_paused(const unsigned char *data, int n, int before, int after) {
    // A pause of 0 is skipped, and the one after the sending is made even if it failed. A packed
    // length of 0 or less counts as a failed send.
    if (serial() && before) VqDelayMs(static_cast<uint16_t>(before));
    bool sent = n > 0 && SSP1126SendData(data, n, 0) == 0;
    if (serial() && after) VqDelayMs(static_cast<uint16_t>(after));
    return sent;
}

// A null host has an empty code, so the plain refusals sent without a host message do wait for an
// acknowledgement.
bool no_ack_due(const IsoMessage *host) {
    const std::string code = SSP1126_FieldText(host, 3);
    return code == "400000" || code == "310000";
}

enum { kMaxResult = 10240 };

}  // namespace

int SSP1126_ResultReceivedWithRespCode(int kind, const IsoMessage *host, const char *resp, const char *extra,
                                       const char *amount, const TransactionRecord *rec, int idle) {
    // Kept so that the flag can be put back after the wait as the caller had it, whether it was
    // set or not.
    const uint8_t blocked = is_block_RS232.load();
    VqSystemAllowScreenSaver(1);
    std::vector<unsigned char> out(kMaxResult);
    const int n = pack_result(Variant::Full, kind, host, resp, extra, amount, rec, out.data(), kMaxResult);
    // Both cancel checks come after packing and before sending, so a cancelled operation does not
    // send its result as well.
    if (SSPCancelPressed.load() == 1) return cancelled_instead(true);
    if (SSP1126_CheckCancelFromPc() == 1) return cancelled_instead(false);
    if (!send_paused(out.data(), n, 300, 300)) {
        SSPCancelPressed = 0;
        FirstAlpha = 0;
        if (serial()) SSP1126DuringCurrentProcess = 0;
        return 200;
    }
    FirstAlpha = 0;
    if (no_ack_due(host)) {
        SSP1126_SendEOTop(0, idle);
        return 0;
    }
    // Set only around the wait and restored right after it, before the end of exchange goes out.
    is_block_RS232 = 1;
    const int ack = SSP1126_WaitForAck();
    is_block_RS232 = blocked;
    SSP1126_SendEOTop(0, idle);
    // Acknowledgement 4 is the good one; 200, 5 and 8 reach the caller unchanged and any other
    // becomes 255.
    switch (ack) {
        case 4: return 0;
        case 200: return 200;
        case 5: return 5;
        case 8: return 8;
        default: return 255;
    }
}

// Differs from the full sender in three ways: it first wants the printer ready, it looks for a
// cancel again after the sending and after the wait, and a failed acknowledgement is answered with
// a cancel carrying its code. With noWait the acknowledgement is taken as given.
int SSP1126_ResultReceivedWithRespCode_QRWay(int kind, const IsoMessage *host, const char *resp, const char *amount,
                                             int noWait) {
    VqSystemAllowScreenSaver(1);
    if (CheckPrinter(0) != 0) return 255;
    std::vector<unsigned char> out(kMaxResult);
    const int n = pack_result(Variant::Qr, kind, host, resp, nullptr, amount, nullptr, out.data(), kMaxResult);
    if (SSPCancelPressed.load() == 1) return cancelled_instead(true);
    if (!send_paused(out.data(), n, 300, 300)) {
        SSPCancelPressed = 0;
        FirstAlpha = 0;
        return 255;
    }
    if (no_ack_due(host)) {
        SSP1126_SendEOTop(0, 1);
        FirstAlpha = 0;
        return 0;
    }
    if (SSPCancelPressed.load() == 1) return cancelled_instead(true);
    const int ack = noWait ? 4 : SSP1126_WaitForAck();
    if (ack != 4) {
        SSP1126_CancelOp(ack);
        FirstAlpha = 0;
        return 255;
    }
    if (SSPCancelPressed.load() == 1) return cancelled_instead(true);
    SSP1126_SendEOTop(0, 1);
    FirstAlpha = 0;
    return 0;
}

// Never waits for an acknowledgement: the end of exchange follows the result at once.
int SSP1126_ResultReceivedWithRespCode_QR(int kind, const IsoMessage *host, const char *resp, const char *amount) {
    VqSystemAllowScreenSaver(1);
    if (CheckPrinter(0) != 0) return 255;
    std::vector<unsigned char> out(kMaxResult);
    const int n = pack_result(Variant::Qr, kind, host, resp, nullptr, amount, nullptr, out.data(), kMaxResult);
    if (SSPCancelPressed.load() == 1) return cancelled_instead(true);
    if (!send_paused(out.data(), n, 200, 0)) {
        SSPCancelPressed = 0;
        FirstAlpha = 0;
        return 255;
    }
    // A cancel pressed during the sending counts only where an acknowledgement would be due; for
    // the other codes the exchange ends normally.
    if (no_ack_due(host) || SSPCancelPressed.load() != 1) {
        SSP1126_SendEOTop(0, 1);
        FirstAlpha = 0;
        return 0;
    }
    return cancelled_instead(true);
}

int SSP1126_ResultReceivedQrInquery(const IsoMessage *host, const char *resp) {
    FirstAlpha = 0;
    // The register's own amount is not kept on this side yet: field 54 is the host's amount.
    std::vector<unsigned char> out(kMaxResult);
    // Kind 18 makes field 3 "900003", and the amount "0" makes pack_result fall back to the host's
    // field 4.
    const int n = pack_result(Variant::Qr, 18, host, resp, nullptr, "0", nullptr, out.data(), kMaxResult);
    VqDelayMs(200);
    return n > 0 && SSP1126SendData(out.data(), n, 0) == 0 ? 0 : 255;
}

// Codes in the table pass unchanged, unknown ones become 26 and those outside 0 to 98 become 96:
// 51 stays 51, 5 gives 26 and 99 gives 96.
int SSP1126_MapResponseCode(int code) {
    static const uint8_t kOwn[] = {0,  12, 13, 20, 25, 27, 28, 30, 33, 38, 43, 51,
                                   55, 57, 58, 61, 68, 69, 75, 78, 79, 80, 84, 91};
    if (code < 0 || code > 98) return 96;
    // These two must stay ahead of the loop: 13 and 25 are in the table as well and would
    // otherwise come back unchanged.
    if (code == 13) return 79;
    if (code == 25) return 8;
    for (uint8_t c : kOwn)
        if (c == code) return code;
    return 26;
}
