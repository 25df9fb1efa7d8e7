// Amount confirmation and PIN entry on the pad: the PAN field of the ISO 9564 format-0 PIN block
// and the deciphering of the pad's blocks under the session PIN key.
#include "mpinpad/pinentry.h"

#include <stdio.h>
#include <string.h>

#include "device/vqdes.h"
#include "mcore/language.h"
#include "mpinpad/link.h"
#include "mpinpad/pairing.h"
#include "mpinpad/notify.h"
#include "core/termconfig.h"
#include "ecr/ssp1126.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "mui/forms.h"
#include "mui/idle.h"
#include "mui/msgbox.h"

namespace {

constexpr int kPanMax = 40;  // longer texts are cut here (a PAN has at most 19 digits)

// A hex character's value ('0'-'9', then 'A' on for anything else a field may hold).
uint8_t nibble(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    return 0;
}

// The PAN text of track 2: the characters before a '=' at positions 15 to 20; else empty.
void pan_of_track(char out[kPanMax + 1]) {
    memset(out, 0, kPanMax + 1);
    const size_t n = strnlen(Track2, sizeof Track2);
    const char *eq = static_cast<const char *>(memchr(Track2, '=', n));
    if (!eq) return;
    const size_t pos = static_cast<size_t>(eq - Track2);
    if (pos >= 15 && pos <= 20) memcpy(out, Track2, pos);
}

}  // namespace

void VqPP_CalIso9564Pan(const char *pan, char *out) {
    if (!out) return;
    const size_t n = pan ? strnlen(pan, kPanMax) : 0;
    memcpy(out, "0000", 4);
    // The 12 digits left of the check digit from 13 digits up (ISO 9564-1); shorter texts take
    // the fixed digits.
    if (n >= 13)
        memcpy(out + 4, pan + n - 13, 12);
    else
        memcpy(out + 4, "123456789876", 12);
    out[16] = 0;
}

int VqPP_DecryptPinBlock(const uint8_t *block, const char *panField, char *out) {
    if (!out) return -1;
    out[0] = 0;
    if (!block || !panField) return -1;
    uint8_t field[8];
    VqPinDesWithLen(block, field, _T_TPK, 8, 0);
    const size_t n = strnlen(panField, 16);
    for (size_t i = 0; i < 8; ++i) {
        const uint8_t hi = 2 * i < n ? nibble(panField[2 * i]) : 0;
        const uint8_t lo = 2 * i + 1 < n ? nibble(panField[2 * i + 1]) : 0;
        field[i] ^= static_cast<uint8_t>(hi << 4 | lo);
    }
    // Format 0 only: control nibble 0, 4 to 12 digits 0-9, the rest fillers F.
    const int control = field[0] >> 4, length = field[0] & 0x0F;
    bool ok = control == 0 && length >= 4 && length <= 12;
    char digits[13] = {};
    for (int i = 0; ok && i < 14; ++i) {
        const uint8_t v = (i % 2 == 0) ? field[1 + i / 2] >> 4 : field[1 + i / 2] & 0x0F;
        if (i < length) {
            ok = v <= 9;
            digits[i] = static_cast<char>('0' + v);
        } else {
            ok = v == 0x0F;
        }
    }
    if (ok) memcpy(out, digits, static_cast<size_t>(length) + 1);
    explicit_bzero(field, sizeof field);
    explicit_bzero(digits, sizeof digits);
    return ok ? 0 : -1;
}

int VqPP_EncryptPinBlock(const char *pin, const char *pan, int, uint8_t *out, int pinLength, int panLength) {
    if (!pin || !out || pinLength < 4 || pinLength > 12 || static_cast<int>(strnlen(pin, 13)) < pinLength) return -1;
    for (int i = 0; i < pinLength; ++i)
        if (pin[i] < '0' || pin[i] > '9') return -1;
    char text[kPanMax + 1] = {};
    if (pan && panLength > 0) memcpy(text, pan, static_cast<size_t>(panLength < kPanMax ? panLength : kPanMax));
    char panField[17];
    VqPP_CalIso9564Pan(text, panField);
    uint8_t field[8];
    memset(field, 0xFF, sizeof field);
    field[0] = static_cast<uint8_t>(pinLength);
    for (int i = 0; i < pinLength; ++i) {
        uint8_t &b = field[1 + i / 2];
        const uint8_t d = static_cast<uint8_t>(pin[i] - '0');
        b = i % 2 == 0 ? static_cast<uint8_t>(d << 4 | (b & 0x0F)) : static_cast<uint8_t>((b & 0xF0) | d);
    }
    for (int i = 0; i < 8; ++i)
        field[i] ^= static_cast<uint8_t>(nibble(panField[2 * i]) << 4 | nibble(panField[2 * i + 1]));
    VqPinDesWithLen(field, out, _T_TPK, 8, 1);
    explicit_bzero(field, sizeof field);
    return 0;
}

namespace {

// The pad's PIN block for the PAN text (its first 16 characters in the PAN item, zeros after a
// shorter one), key 22, 30 s: 0 with the block in out, else the link's code or the pad's status.
int pad_pin_block(const char *pan, const char *lengths, uint8_t out[8]) {
    char panItem[17] = {};
    memcpy(panItem, pan, strnlen(pan, 16));
    return ExPedGetPinBlockCustom(22, panItem, lengths, 0, 30000, out);
}

// Deciphers the block and hands the PIN to the stored callback, wiping both: true when the
// callback got it.
bool hand_over(uint8_t block[8], const char *panField) {
    char pin[13];
    const int r = VqPP_DecryptPinBlock(block, panField, pin);
    explicit_bzero(block, 8);
    if (r != 0) return false;
    if (_callback) _callback(pin);
    explicit_bzero(pin, sizeof pin);
    return true;
}

}  // namespace

int VqPP_FrmTxtShow_ConfirmAmount2(const char *amount, int (*callback)(char *text)) {
    _callback = callback;
    const bool persian = _TerminalLanguage.load() == 0;
    char pan[kPanMax + 1];
    char lengths[16];
    int position = 1;
    char panField[17];
    // A parsed wallet token brings its own PAN and PIN lengths; a card its track 2.
    auto choose = [&] {
        if (NFC_Tag.kind == 1 && NFC_Tag.state == 2) {
            memset(pan, 0, sizeof pan);
            memcpy(pan, NFC_Tag.pan, strnlen(NFC_Tag.pan, kPanMax));
            snprintf(lengths, sizeof lengths, "1,%d,%d", 5, 12);
            position = 0;
        } else {
            pan_of_track(pan);
            snprintf(lengths, sizeof lengths, "1,%d,%d", 4, 4);
            position = 1;
        }
        VqPP_CalIso9564Pan(pan, panField);
    };
    choose();
    if (Track2[0] == 0 && IsRegisteredEvent(8)) {
        if (fnGetMag_BuyPinPad(nullptr,
                               persian ? " \xcf\xd1 \xc7\xe4\xca\xd9\xc7\xd1 \x98\xd4\xed\xcf\xe4 \x98\xc7\xd1\xca"
                                       : "Waiting For Swipe Card",
                               nullptr, persian ? "\x81\xed\xdb\xc7\xe3" : "Message") != 1)
            return 27;
        choose();
    }
    MSG_Generator(persian ? " \xcf\xd1 \xc7\xe4\xca\xd9\xc7\xd1 \xcf\xd1\xed\xc7\xdd\xca \xd1\xe3\xd2" : "Waiting For Pin",
                  amount, nullptr, persian ? "\x81\xed\xdb\xc7\xe3" : "Message", nullptr, 2);
    VQPPScrCls();
    VQPPScrPrint2(position, 1, amount);
    uint8_t block[8] = {};
    if (pad_pin_block(pan, lengths, block) != 0) return 27;
    VQPPScrCls();
    NotifyPinPad(5);
    return hand_over(block, panField) ? 1 : 27;
}

int VqPP_FrmTxtShow_ConfirmAmount(const char *amount) {
    char pan[kPanMax + 1];
    pan_of_track(pan);
    char panField[17];
    VqPP_CalIso9564Pan(pan, panField);
    VQPPScrCls();
    VQPPScrPrint2(0, 1, amount);
    uint8_t block[8] = {};
    if (pad_pin_block(pan, "1,4,12", block) != 0) {
        const uint8_t protocol = _TermConfig->PcPosProtocol;
        if ((protocol == 4 || protocol == 5) && SSP1126Operation == 255) SSP1126_CancelOp(0);
        VQPP_Idle();
        FN_Show_App_Idle(nullptr);
        return 0;
    }
    return hand_over(block, panField) ? 1 : 0;
}

namespace {
bool english() { return _TerminalLanguage.load() != 0; }
int write_line(int line, const char *text) {
    return VQPPScrWrDataFarsi(0, line, reinterpret_cast<const uint8_t *>(text), static_cast<int>(strlen(text)));
}
}  // namespace

int VqPP_FrmTxtShow_ConfirmAmount_Old(const char *amount) {
    VQPPScrCls();
    write_line(0, english() ? "Confirm Amount:IRR"
                            : "\xca\xc7\xed\xed\xcf \xe3\xc8\xe1\xdb          \xd1\xed\xc7\xe1");
    VQPPScrPrint(0, 1, amount ? amount : "");
    return ExPedGetOkCancel(20);
}

int VqGetOK_CancelFromPinPad(int seconds) { return ExPedGetOkCancel(seconds) == 13 ? 1 : 0; }

int VqPP_FrmTxtShowPass(int) {
    VQPPScrCls();
    write_line(0, english() ? "    Card Holder:" : "\xc7\xe1\xd2\xc7\xe3\xc7\xca\xe6\xd3\xd8 \xe3\xd4\xca\xd1\xed");
    return ExPedSetAsteriskLayout(16, 16, 32, -1, 0);
}

int VqPP_FrmTxtShowPass2(int which) {
    VQPPScrCls();
    const char *text = which == 2 ? (english() ? "    PIN2: Card Holder" : "\xd1\xe3\xd2 \xcf\xe6\xe3:   \xe3\xd4\xca\xd1\xed")
                                  : (english() ? "    PIN1: Card Holder" : "\xd1\xe3\xd2:  \xca\xe6\xd3\xd8 \xe3\xd4\xca\xd1\xed");
    VQPPScrWrDataFarsi2(0, 0, reinterpret_cast<const uint8_t *>(text), static_cast<int>(strlen(text)));
    return ExPedSetAsteriskLayout(16, 16, 32, -1, 0);
}
