// The result notices on the pad: the success and failure texts, the response code's text, the
// merchant name and the clock.
#include "mpinpad/notify.h"

#include <stdint.h>
#include <string.h>

#include "core/filemng.h"
#include "core/termconfig.h"
#include "mcore/conv.h"
#include "mcore/language.h"
#include "mdevice/vqtime.h"
#include "mpinpad/link.h"

namespace {

// Language 0 selects Persian and any other value English. The value is loaded at each call, so a
// language change takes effect with the next text picked.
bool english() { return _TerminalLanguage.load() != 0; }

// Texts in the pad's code page (Windows-1256), English then Persian.
struct Text {
    const char *en, *fa;
    const char *pick() const { return english() ? en : fa; }
};
// The spaces in front are part of the text sent. The kPlain texts below carry the same words
// without them, for NotifyPinPad_OtherPayScreen. A hex escape takes in every hex digit after it,
// so a letter a to f or a digit typed directly behind one would change the byte.
const Text kTitle = {"         Message", "            \x81\xed\xdb\xc7\xe3"};
const Text kSuccess = {"       Successful", "       \xda\xe3\xe1\xed\xc7\xca \xe3\xe6\xdd\xde"};
const Text kFailure = {"TXN Received Error", "     \xce\xd8\xc7 \xcf\xd1 \xca\xd1\xc7\x98\xe4\xd4"};
const Text kPlainTitle = {"Message", "\x81\xed\xdb\xc7\xe3"};
const Text kPlainSuccess = {"Successful", "\xda\xe3\xe1\xed\xc7\xca \xe3\xe6\xdd\xde"};
const Text kPlainFailure = {"TXN Received Error", "\xce\xd8\xc7 \xcf\xd1 \xca\xd1\xc7\x98\xe4\xd4"};
const Text kInProgress = {"Doing Operation", "\xcf\xd1 \xcd\xc7\xe1 \xc7\xe4\xcc\xc7\xe3 \xda\xe3\xe1\xed\xc7\xca"};

// The response code's texts, tested in this order; the last one for any other value.
struct CodeText {
    // Rows with fewer than 12 codes are filled up with zeros, which code_text skips. Code 0
    // therefore cannot be listed here, and the InvalidTransaction row is already full.
    uint8_t codes[12];
    Text text;
};
// No code stands in two rows. If one were added twice, the earlier row would win.
const CodeText kCodeTexts[] = {
    {{1, 19, 40, 90}, {"Unsuccessful Opr  ", "     \xda\xe3\xe1\xed\xc7\xca \xe4\xc7\xe3\xe6\xdd\xde"}},
    {{34, 43, 63}, {"Alert-Unsuccessful", "\xe4\xc7\xe3\xe6\xdd\xde (\xe5\xd4\xcf\xc7\xd1....)"}},
    {{3, 5, 12, 23, 30, 31, 36, 57, 58, 61, 62, 65},
     {"InvalidTransaction", "    \xca\xd1\xc7\x98\xe4\xd4 \xe4\xc7\xe3\xda\xca\xc8\xd1"}},
    {{14, 15, 33, 39, 41, 42, 44, 52, 54, 56}, {"      Card Invalid", "      \x98\xc7\xd1\xca \xe4\xc7\xe3\xda\xca\xc8\xd1"}},
    {{55}, {"       Invalid PIN", "   \xd1\xe3\xd2 \xe4\xc7\xe3\xda\xca\xc8\xd1 \xc7\xd3\xca"}},
    {{51}, {"  Insufficient Fund", "   \xda\xcf\xe3 \xe3\xe6\xcc\xe6\xcf\xed \x98\xc7\xdd\xed"}},
    {{84}, {"       Issuer Down", "    \xce\xd8\xc7\xed \xd5\xc7\xcf\xd1\x98\xe4\xe4\xcf\xe5"}},
    {{38, 75}, {"     Max Pin Input", " \xce\xd8\xc7\xed \xd3\xde\xdd \xe6\xd1\xe6\xcf \xd1\xe3\xd2"}},
};
const Text kOtherCode = {" Transaction Error", "     \xce\xd8\xc7 \xcf\xd1 \xca\xd1\xc7\x98\xe4\xd4"};

// Turns the first two characters into a number and looks it up: "51" gives 5 * 10 + 1 = 51, the
// insufficient-fund text. Null and empty text both give 0. The second character is read only when
// the first is not the terminator, so a lone "5" counts as 50.
const char *code_text(const char *code) {
    // The low 4 bits of each character: "00" is 0, a letter counts with its low bits.
    const int value = code ? (code[0] & 0x0F) * 10 + (code[0] ? code[1] & 0x0F : 0) : 0;
    for (const CodeText &c : kCodeTexts)
        for (uint8_t v : c.codes)
            if (v != 0 && v == value) return c.text.pick();
    // Reached for unlisted values and also for 0, so "00" under the failure kind shows the general
    // error.
    return kOtherCode.pick();
}

// Both conditions are tested before anything is built or sent; a closed gate makes the entry
// points return -1.
bool gate_open() { return PinpadConfigured() && pedIsActive.load() == 1; }

void send_merchant_name() {
    // The name runs from byte 20 to the end of the record. The extra byte keeps the copy
    // terminated even when the name fills the whole field, and strnlen stops at the field's end if
    // no zero is found. An empty name is not sent.
    char name[sizeof _PosAuth.bytes - 20 + 1] = {};
    const size_t n = strnlen(reinterpret_cast<const char *>(_PosAuth.bytes + 20), sizeof name - 1);
    memcpy(name, _PosAuth.bytes + 20, n);
    if (name[0]) ExPedSetMerchantName(name);
}

// The terminal's clock as the pad's record: seven 32-bit little-endian fields, year to second and
// a seventh field 0.
void send_clock() {
    unsigned char bcd[6] = {};
    VqGetTime(bcd);
    int32_t fields[7] = {};
    // Each BCD byte is split into two digits, high half first: 0x25 becomes "25" and then 25. The
    // loop covers six fields, which leaves the seventh at 0.
    for (int i = 0; i < 6; ++i) {
        const char digits[3] = {static_cast<char>('0' + (bcd[i] >> 4)), static_cast<char>('0' + (bcd[i] & 0x0F)), 0};
        fields[i] = asc_to_int(digits, 2);
    }
    // The clock gives a two-digit year, so 25 is sent as 2025, in bytes E9 07 00 00.
    fields[0] += 2000;
    uint8_t record[28];
    for (int i = 0; i < 7; ++i)
        for (int b = 0; b < 4; ++b) record[4 * i + b] = static_cast<uint8_t>(static_cast<uint32_t>(fields[i]) >> (8 * b));
    ExSetTime(record);
}

// The kinds all three entry points share (4, 5, 6); true when kind was one of them.
bool shared_kind(uint8_t kind, bool other_pay_screen) {
    switch (kind) {
        case 4: send_merchant_name(); return true;
        case 5:
            if (other_pay_screen) VqPP_SendAndReciveData_OtherPayScreen();
            else VqPP_SendAndReciveData();
            return true;
        case 6: send_clock(); return true;
        default: return false;
    }
}

}  // namespace

// Only the low byte of kind counts, so 256 acts as 0. The result is 0 once the gate is open, even
// for an unknown kind that sends nothing; it does not tell whether the pad took the notice.
extern "C" int NotifyPinPad(int kind) {
    if (!gate_open()) return -1;
    const uint8_t k = static_cast<uint8_t>(kind);
    if (k == 0) VqPP_ShowMessage(kTitle.pick(), kSuccess.pick());
    else if (k == 1) VqPP_ShowMessage(kTitle.pick(), kFailure.pick());
    else shared_kind(k, false);
    return 0;
}

// Differs from NotifyPinPad in kind 1 alone, where the text follows the response code. The code is
// ignored for other kinds and may be null.
int NotifyPinPadWithMessage(int kind, const char *code) {
    if (!gate_open()) return -1;
    const uint8_t k = static_cast<uint8_t>(kind);
    if (k == 0) VqPP_ShowMessage(kTitle.pick(), kSuccess.pick());
    else if (k == 1) VqPP_ShowMessage(kTitle.pick(), code_text(code));
    else shared_kind(k, false);
    return 0;
}

// Kind 7, the in-progress notice, exists only at this entry point, and kind 5 is routed to the
// other pay screen's exchange.
int NotifyPinPad_OtherPayScreen(int kind) {
    if (!gate_open()) return -1;
    const uint8_t k = static_cast<uint8_t>(kind);
    if (k == 0) VqPP_ShowMessage(kPlainTitle.pick(), kPlainSuccess.pick());
    else if (k == 1) VqPP_ShowMessage(kPlainTitle.pick(), kPlainFailure.pick());
    else if (k == 7) VqPP_ShowMessage(kPlainTitle.pick(), kInProgress.pick());
    else shared_kind(k, true);
    return 0;
}
