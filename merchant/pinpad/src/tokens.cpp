// The phone tokens over the terminal's own contactless reader: the wallet token selected by name
// and the Rightel token selected by its identifier.
#include <string.h>

#include "mcore/language.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqpicc.h"
#include "mdevice/vqsys.h"
#include "mpinpad/cless.h"
#include "mpinpad/events.h"
#include "mpinpad/link.h"
#include "mui/msgbox.h"

namespace {

const uint8_t kSelect[4] = {0x00, 0xA4, 0x04, 0x00};
const uint8_t kTokenRequest[4] = {0x80, 0xCB, 0x00, 0x00};
const uint8_t kRightelAid[16] = {0xA0, 0x00, 0x00, 0x00, 0x18, 0x50, 0x00, 0x00,
                                 0x00, 0x00, 0x00, 0x00, 0x52, 0x41, 0x44, 0x41};
// The removal box in Persian (Windows-1256): "لطفا شناسه خود", "را دور نماييد", "پيغام".
const char kFaRemove1[] = "\xe1\xd8\xdd\xc7 \xd4\xe4\xc7\xd3\xe5 \xce\xe6\xcf";
const char kFaRemove2[] = "\xd1\xc7 \xcf\xe6\xd1 \xe4\xe3\xc7\xed\xed\xcf";
const char kFaMessage[] = "\x81\xed\xdb\xc7\xe3";
// The pad's retry text: "لطفا مجددا سعي کنيد".
const char kFaTryAgain[] = "\xe1\xd8\xdd\xc7 \xe3\xcc\xcf\xcf\xc7 \xd3\xda\xed \x98\xe4\xed\xcf";
// The removal wait polls the reader at this pace.
const uint16_t kRemovePollMs = 20;

void command(ApduCommand &c, const uint8_t *header, const uint8_t *data, uint16_t lc, uint16_t le) {
    memset(&c, 0, sizeof c);
    memcpy(c.Command, header, 4);
    c.Lc = lc;
    if (lc) memcpy(c.DataIn, data, lc);
    c.Le = le;
}

bool english() { return _TerminalLanguage.load() != 0; }

// Waits (10 s at most) for the phone to leave the terminal's field; the box and the beep once.
void wait_phone_gone() {
    VqTimerSet(0, 100);
    bool first = true;
    while (VqTimerCheck(0) != 0 && VqPiccRemove('R', 0) == 6) {
        if (first) {
            first = false;
            VqBeef(4, 100);
            MSG_Generator(english() ? "Please remove" : kFaRemove1, english() ? "your device." : kFaRemove2, nullptr,
                          english() ? "Message" : kFaMessage, nullptr, 2);
        }
        VqDelayMs(kRemovePollMs);
    }
}

bool ok_90_00(const ApduResponse &r) { return r.SWA == 0x90 && r.SWB == 0x00; }

}  // namespace

size_t NfcCopyAnswerText(const ApduResponse *answer, char *out, size_t out_size) {
    if (!answer || !out || out_size == 0) return 0;
    size_t n = answer->LenOut < sizeof answer->DataOut ? answer->LenOut : sizeof answer->DataOut;
    if (n > out_size - 1) n = out_size - 1;
    size_t i = 0;
    for (; i < n && answer->DataOut[i] != 0; ++i) out[i] = static_cast<char>(answer->DataOut[i]);
    out[i] = 0;
    return i;
}

int NfcWalletAnswer(const ApduResponse *answer, int strict_sw2, char *out, size_t out_size) {
    if (!answer || !out || out_size < 32) return NFC_TOKEN_ANSWER;
    if (answer->SWA != 0x90 || (strict_sw2 && answer->SWB != 0x00)) return NFC_TOKEN_ANSWER;
    if (answer->LenOut != 28 && answer->LenOut != 31) return NFC_TOKEN_ANSWER;
    size_t n = NfcCopyAnswerText(answer, out, out_size);
    return n == answer->LenOut ? NFC_TOKEN_OK : NFC_TOKEN_NUL;
}

namespace {
// The wallet token through a reader: its APDU exchange (non-zero on failure), whether SW2 must be
// 00, and the wait for the phone to leave that reader.
template <typename Exchange>
int wallet_token(Exchange exchange, int strict_sw2, void (*wait_gone)(), char *out) {
    ApduCommand req;
    command(req, kSelect, reinterpret_cast<const uint8_t *>("Tolva"), 5, 128);
    ApduResponse resp;
    memset(&resp, 0, sizeof resp);
    int result;
    if (exchange(0, &req, &resp) != 0) result = NFC_TOKEN_EXCHANGE;
    else result = NfcWalletAnswer(&resp, strict_sw2, out, NFC_TOKEN_BUF);
    wait_gone();
    VqTimerSet(0, 200);
    return result;
}
void wait_phone_gone_from_pad();
}  // namespace

int VQManaNCFGetData(char *out) { return wallet_token(VqPiccIsoCommand, 1, wait_phone_gone, out); }

int VQRightelNCFGetData(char *out) {
    ApduCommand req;
    ApduResponse resp;
    command(req, kSelect, kRightelAid, sizeof kRightelAid, 0);
    memset(&resp, 0, sizeof resp);
    if (VqPiccIsoCommand(0, &req, &resp) != 0 || !ok_90_00(resp)) return 255;
    command(req, kTokenRequest, kRightelAid, sizeof kRightelAid, 74);
    memset(&resp, 0, sizeof resp);
    if (VqPiccIsoCommand(0, &req, &resp) != 0 || !ok_90_00(resp) || resp.LenOut == 0) return 255;
    if (!out) return 255;
    NfcCopyAnswerText(&resp, out, NFC_TOKEN_BUF);
    return 0;
}

namespace {
// Waits (the pad's timer, 10 s at most) for the phone to leave the pad's field; the beep and the
// prompt on the pad once. A shut link ends it at its first round.
void wait_phone_gone_from_pad() {
    uint8_t timer[12] = {};
    ExTimerSet(timer, 100);
    bool first = true;
    while (ExTimerCheck(timer) != 0 && ExPedPiccRemove('R', 0) == 6) {
        if (first) {
            first = false;
            VQPPBeef(4, 100);
            VQPPScrCls();
            VqPP_ShowMessage(english() ? "Please remove" : kFaRemove1, english() ? "your device." : kFaRemove2);
        }
        VqDelayMs(kRemovePollMs);
    }
}
}  // namespace

// Through the pad any SW2 is taken.
int VQPP_ManaNCFGetData(char *out) { return wallet_token(VqPP_PiccIsoCommand, 0, wait_phone_gone_from_pad, out); }

int VQPP_RightelNCFGetData(char *out) {
    ApduCommand req;
    ApduResponse resp;
    command(req, kSelect, kRightelAid, sizeof kRightelAid, 0);
    memset(&resp, 0, sizeof resp);
    if (_VqPP_PiccIsoCommand(0, &req, &resp) != 0) return 255;
    command(req, kTokenRequest, kRightelAid, sizeof kRightelAid, 74);
    memset(&resp, 0, sizeof resp);
    if (_VqPP_PiccIsoCommand(0, &req, &resp) != 0 || resp.LenOut == 0 || !out) {
        VQPPScrCls();
        VqPP_ShowMessage(english() ? "Try Again" : kFaTryAgain, "");
        return 255;
    }
    NfcCopyAnswerText(&resp, out, NFC_TOKEN_BUF);
    return 0;
}
