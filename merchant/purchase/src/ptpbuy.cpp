// The register purchase: entry, amount, parameter and PIN (see purchase/ptpbuy.h).
#include "purchase/ptpbuy.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>

#include "buytext.h"
#include "core/scalecipher.h"
#include "core/termconfig.h"
#include "mcore/termconfig.h"
#include "ecr/ssp1126.h"
#include "ecr/tlv.h"
#include "host/hostcrypto.h"
#include "mcore/amount.h"
#include "mcore/appstate.h"
#include "mcore/textops.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqport.h"
#include "mdevice/vqsys.h"
#include "mhost/callcenter.h"
#include "mpinpad/link.h"
#include "mstandin/ecr.h"
#include "mpinpad/pairing.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "mui/forms.h"
#include "mui/idle.h"
#include "mui/uitrace.h"
#include "purchase/buy.h"

using buytext::Text;

// Takes a purchase started by a cash register or scale from its request to the PIN block and the
// host message. fnPtPBuy checks the terminal's state, puts the amount into _CurrentValue, and then
// either shows it and registers card and key handlers, or goes straight to parameter or PIN entry.
// A swipe leads on to the PIN and ESC cancels; the PIN callback builds the block and calls
// fnPtPBuy_GenerateISOMsg. The steps pass their data through globals, so the amount and the card
// data in Track2 or NFC_Tag must be in place before the PIN callback runs.
char purchaseType[20];
BuyTypeRecord SSPcurrentBuyType;
char tmpParamV[17];
char SSPPurchaseID[31];
char purchaseIdInfo[97];
char SSPPurchaseMID[1000];
unsigned char purchaseMIdInfo[20][97];

namespace {

const TerminalConfig &cfg() { return *_TermConfig; }
int protocol() { return cfg().PcPosProtocol; }
bool lan() { return cfg().PcPosMedium == 1; }
int le16(const uint8_t *p) { return p[0] | p[1] << 8; }
int scale() { return le16(cfg().scaleModel); }
bool tlv_register() { return protocol() == 1 || scale() == 7; }
bool dibal() { return protocol() == 6 && scale() == 8; }

// One value of the request tree by its tag path; empty when absent. The buffer is as large as any
// value the serial reader takes, so a long value is seen whole and can be refused.
std::string request_value(std::initializer_list<int> path) {
    static char out[TLV_SERIAL_MAX + 1];
    memset(_ChildArray, 0, sizeof _ChildArray);
    int i = 0;
    for (int t : path) _ChildArray[i++] = t;
    // Slot 10 holds the number of tags, so a path can have at most ten; the longest one here has
    // seven.
    _ChildArray[10] = i;
    out[0] = 0;
    if (!_tlv_buff || !TLV_GetChild(_tlv_buff, 0, out, sizeof out)) return "";
    // Returns a copy, so an earlier value survives the next call, which writes over the static
    // buffer. The copy ends at the first zero byte.
    return std::string(out, strnlen(out, sizeof out));
}

// The TLV answer with only a code. fresh: from a cleared buffer (six zero header bytes); else the
// header bytes stay as the pipe reader left them.
void answer_code(int code, bool fresh) {
    if (fresh) memset(Rs232_Buff, 0, sizeof Rs232_Buff);
    const int len = BuildRspTlv(nullptr, code, Rs232_Buff);
    VqPortSends(Rs232_Buff, static_cast<uint16_t>(len));
}

// "98" to a protocol-2 or retail-chain register: zero STAN, approval and reference.
void answer_98() {
    const std::string batch(cfg().batchNumber, strnlen(cfg().batchNumber, sizeof cfg().batchNumber));
    if (protocol() == 3)
        fn_Send_Auth_Response_Gralvenor("98", "000000", batch.c_str(), "000000");
    else if (lan())
        VqLAN_Send_Auth_Response("98", "000000", batch.c_str(), "000000", "000000000000");
    else
        fn_Send_Auth_Response("98", "000000", batch.c_str(), "000000", "000000000000");
}

std::string amount_text() { return std::string(_CurrentValue.amount, strnlen(_CurrentValue.amount, sizeof _CurrentValue.amount)); }

bool all_digits(const std::string &s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

void set_amount(const std::string &a) {
    memset(_CurrentValue.amount, 0, sizeof _CurrentValue.amount);
    // Copies at most 12 characters and drops the rest, so callers check the length first. An empty
    // string leaves the amount empty, which later counts as zero.
    memcpy(_CurrentValue.amount, a.data(), a.size() < 12 ? a.size() : 12);
}

int idle() { return FN_Show_App_Idle(); }

// The amount of the Radin scale: deciphered from the request; false (nothing answered) when the
// key material or the cipher is short, or either step fails.
bool radin_amount() {
    const std::string material = request_value({0x72, 0xB2, 0xA5, 0x81});
    // At least 14 characters of key material are needed here, and at least 16 of cipher text
    // below.
    if (material.size() <= 13) return false;
    const std::string cipher = request_value({0x72, 0xB2, 0xA5, 0x82});
    if (cipher.size() <= 15) return false;
    char serial[64] = {0};
    VqReadSN(serial);
    const char *tc = reinterpret_cast<const char *>(_TermConfig) + TC_OFF_TERMINAL_ID;
    // The terminal id is read by its offset in the configuration and may fill all nine bytes,
    // hence the bounded length.
    const std::string terminal(tc, strnlen(tc, 9));
    unsigned char key[16];
    if (Radin_GenerateKey(terminal.c_str(), serial, material.c_str(), key) != 0) return false;
    char plain[64] = {0};
    const int r = Radin_DecryptAmount(cipher.c_str(), static_cast<int>(cipher.size()), key, plain);
    // The key is wiped before the result is looked at, so a failed decryption clears it too.
    explicit_bzero(key, sizeof key);
    // More than 12 characters are refused here, because set_amount would silently cut them to a
    // different amount.
    if (r != 0 || strnlen(plain, sizeof plain) > 12) return false;
    set_amount(plain);
    return true;
}

}  // namespace

int fnPtPBuy(void) {
    UiTrace("fnPtPBuy", 0, 0, "");
    const int p = protocol();
    if (dibal()) {
        BuyTypeID = -1;
        // 1 to 12 digits, as a register's amount; anything else is no amount ("Error Receiving Data").
        const std::string a(DibalAmount, strnlen(DibalAmount, sizeof DibalAmount));
        set_amount(!a.empty() && a.size() <= 12 && all_digits(a) ? a : std::string());
        // Taken once: a later message without an amount must not run on this one.
        memset(DibalAmount, 0, sizeof DibalAmount);
        // The handlers carry the purchase on: fnptpBuy_GetTLVAmount only shows the amount and
        // returns, and the PIN is asked for after a card event.
        RegisterEvent(EVT_CARD, fnPtpBuy_MagSwiped, 0);
        RegisterEvent(EVT_KEY, fnPtpBuy_KeyPress, 0);
        return fnPtpBuy_GetTLVAmount();
    }
    memset(version, 0, sizeof version);
    const std::string v = request_value({0x72, 0xB2, 0xA2, 0xA1, 0xA1, 0xA1, 0x82});
    // Copies at most 19 characters, so the cleared last byte still ends the text. SendToPc reads
    // it after the sale; a request without a version leaves it empty, and then no acknowledgement
    // is awaited.
    memcpy(version, v.data(), v.size() < sizeof version - 1 ? v.size() : sizeof version - 1);
    // Must come before the amount and the note are stored, as it clears both along with the rest
    // of the previous purchase.
    memset(&_CurrentValue, 0, sizeof _CurrentValue);
    // A pending cancel ends this purchase at once with code 3. The flag is cleared on both paths,
    // so one cancel stops at most one purchase.
    if (CancelP1Transaction == 1 && p == 1) {
        CancelP1Transaction = 0;
        is_block_RS232 = 1;
        answer_code(3, true);
        VqDelayMs(100);
        Frm_End();
        return idle();
    }
    CancelP1Transaction = 0;
    // Checked before anything is asked of the customer. TLV registers get code 150, protocols 4
    // and 5 their own cancel.
    if (CheckPrinter(0) != 0) {
        if (tlv_register()) answer_code(150, false);
        if (p == 4 || p == 5) SSP1126_CancelOp(2);
        return idle();
    }
    is_block_RS232 = 0;

    if (scale() == 7) {
        if (!radin_amount()) return idle();
    } else {
        const std::string a = request_value({0x72, 0xB1, 0x81});
        // Thirteen digits or a letter are refused, not cut. An empty value passes both tests and
        // becomes an amount of zero, for which no swipe prompt is shown.
        if (a.size() > 12 || !all_digits(a)) {
            if (p == 1) answer_code(150, false);
            return idle();
        }
        set_amount(a);
    }

    // A purchase id only in its full form: 0x90, the length 30, then the 30 characters.
    const std::string id = request_value({0x72, 0xA4});
    // 32 is the marker byte, the length byte and the 30 characters.
    if (id.size() >= 32 && static_cast<unsigned char>(id[0]) == 0x90 && id[1] == 30) {
        BuyTypeID = -2;
        memset(SSPPurchaseID, 0, sizeof SSPPurchaseID);
        memcpy(SSPPurchaseID, id.data() + 2, 30);
        memset(purchaseIdInfo, 0, sizeof purchaseIdInfo);
        memcpy(purchaseIdInfo + 20, id.data() + 2, 30);
        // The id fills bytes 20 to 49 and byte 50 stays zero, so the amount starts at 51. The 13
        // bytes are the twelve digits and the zero after them.
        memcpy(purchaseIdInfo + 51, _CurrentValue.amount, 13);
    } else if (tlv_register()) {
        // Other registers without a purchase id keep the BuyTypeID they came with.
        BuyTypeID = -1;
    }
    const std::string note = request_value({0x72, 0xB1, 0x82});
    // The record was cleared above and one byte is held back, so a note that is too long is cut
    // but still ends in a zero.
    memcpy(_CurrentValue.flowText, note.data(),
           note.size() < sizeof _CurrentValue.flowText - 1 ? note.size() : sizeof _CurrentValue.flowText - 1);

    // With shift management on, nothing is sold until a shift is open. The register is answered in
    // its own protocol first, so that it does not wait while the message is on the screen; a key
    // or the timer then leads to idle.
    if (le16(cfg().shiftManagement) == 1 && le16(_ShiftConfig.state) != 1) {
        NotificationAction(4);
        const Text l1{"Please open shift", "آن را از منو شيفت"}, l2{"via menu", "شروع فرماييد"};
        const Text title{"Shift is Enable", "شيفت فعال است"};
        if (tlv_register()) answer_code(3, true);
        if (p == 2 || p == 3) answer_98();
        if (p == 4 || p == 5) {
            buytext::box(&l1, &l2, nullptr, title, 2);
            SSP1126_CancelOp(0);
        }
        const std::string a = l1.str(), b = l2.str(), t = title.str();
        MSG_Generator(a.c_str(), b.c_str(), "", t.c_str(), FN_Show_App_Idle, 0);
        VqTimerSet(0, 50);
        while (VqTimerCheck(0)) {
            if (Vqkbhit() == 0) {
                Vqgetkey();
                break;
            }
            VqDelayMs(20);
        }
        return idle();
    }
    if (tlv_register()) {
        RegisterEvent(EVT_CARD, fnPtpBuy_MagSwiped, 0);
        RegisterEvent(EVT_KEY, fnPtpBuy_KeyPress, 0);
        return fnPtpBuy_GetTLVAmount();
    }
    // A purchase type above zero whose kind is '1' needs a parameter from the customer first;
    // everything else goes on to the PIN.
    if (atoi(purchaseType) > 0 && SSPcurrentBuyType.kind == '1') return fnPtpBuy_GetParam();
    return fnPtPBuy_GetPin();
}

// Shows the amount and returns without waiting; the handlers registered by fnPtPBuy take over. A
// zero amount gets no prompt, and only the Dibal scale gets an error box for it.
int fnPtpBuy_GetTLVAmount(void) {
    if (tlv_register() && le16(cfg().ackEnable) == 1) VqSend_ACK();
    // Stays 1 through card and PIN entry; the PIN callback sets it to 0 just before the host
    // message is built.
    PcPosResp = 1;
    const std::string a = amount_text();
    char formatted[40] = {0};
    FormatAmount(a.c_str(), formatted);
    // The value in 64 bits: twelve digits do not fit an int.
    if (strtoull(a.c_str(), nullptr, 10) > 0) {
        if (le16(cfg().amountBeep) != 2) NotificationAction(7);
        const std::string irr = buytext::pick("IRR", "ريال"), swipe = buytext::pick("Swipe Card", "لطفا کارت بکشيد...");
        const std::string title = buytext::pick("Amount:", "مبلغ:");
        MSG_Generator(formatted, irr.c_str(), swipe.c_str(), title.c_str(), nullptr, 2);
    } else if (dibal()) {
        const Text l2{"Error Receiving Data", "خطا در دريافت اطلاعات"};
        buytext::box(nullptr, &l2, nullptr, buytext::kError, 2);
    }
    return 0;
}

int fnPtpBuy_KeyPress(void *data) {
    // 27 is ESC. Other keys, or an event without data, leave the purchase waiting for a card.
    if (data && *static_cast<int32_t *>(data) == 27) return fnPtpBuy_CancelOp(3);
    return 0;
}

int fnPtpBuy_MagSwiped(void *) {
    // The host is called before the PIN is asked for, so a failed connection ends the purchase
    // with code 5 and the customer types nothing.
    if (CalltoCenter() != 0) {
        const Text l2{"Connection Error", "عدم ارتباط با مرکز"};
        buytext::box(nullptr, &l2, nullptr, buytext::kMessage, 1);
        return fnPtpBuy_CancelOp(5);
    }
    NotificationAction(1);
    return fnPtPBuy_GetPin();
}

int fnPtpBuy_GetParam(void) {
    const std::string prompt(SSPcurrentBuyType.prefix, strnlen(SSPcurrentBuyType.prefix, sizeof SSPcurrentBuyType.prefix));
    // Takes 1 to 16 characters, which fit tmpParamV with its closing zero.
    Frm_GetTxt(buytext::kMessage.str().c_str(), prompt.c_str(), "...", fnPtpBuy_GetParam_Callback, 1, 16, 6, nullptr);
    return 0;
}

int fnPtpBuy_GetParam_Callback(char *text) {
    memset(tmpParamV, 0, sizeof tmpParamV);
    // A null text leaves the parameter empty, and the flow still goes on to the PIN.
    if (text) memcpy(tmpParamV, text, strnlen(text, sizeof tmpParamV - 1));
    return fnPtPBuy_GetPin();
}

int fnPtPBuy_GetPin(void) {
    PcPosResp = 1;
    VqTimerSet(0, 200);
    char formatted[40] = {0};
    FormatAmount(amount_text().c_str(), formatted);
    const std::string line = std::string(formatted) + " " + buytext::pick("IRR", "ريال");
    PP_Test_PinPad_Module();
    const bool wallet = NFC_Tag.kind == 1 && NFC_Tag.state == 2;
    // A wallet tag takes a PIN of 5 to 12 digits, any other card exactly 4.
    const int min = wallet ? 5 : 4, max = wallet ? 12 : 4, type = wallet ? 20 : 12, mode = wallet ? 2 : 1;
    const Text title{"Purchase Amount", "خريد به مبلغ:"};
    if (cfg().externalPinPad == 1 && pedIsActive == 1) {
        _IsPinPadPinEntry = 1;
        // Zero means the external pad took over the entry, and its callback carries on. Otherwise
        // the register is told in its own protocol that the purchase ended.
        if (fn_GetPinPadConfirmAmount(amount_text().c_str(), min, max, mode, fnPtPBuy_GetPin_Callback,
                                      title.str().c_str()) != 0)
            return 0;
        const int p = protocol();
        if (tlv_register()) {
            // Cleared so that a cancel meant for this purchase does not stop the next one in
            // fnPtPBuy.
            CancelP1Transaction = 0;
            answer_code(3, false);
        } else if (p == 2 || p == 3) {
            answer_98();
        } else if (p == 4 || p == 5) {
            SSP1126_CancelOp(1);
        }
        return 0;
    }
    _IsPinPadPinEntry = 0;
    const Text hint{"Card Holder Only", "الزاما توسط مشتري"};
    Frm_GetTxt(title.str().c_str(), line.c_str(), hint.str().c_str(), fnPtPBuy_GetPin_Callback, min, max, type,
               nullptr);
    return 0;
}

// Builds the PIN block from the PIN and the card number, then starts the host message. The number
// comes from track 2 for tag kinds 0 and 2, and from the tag itself for kind 1. With a null PIN or
// no usable card number it returns without sending.
int fnPtPBuy_GetPin_Callback(char *pin) {
    memset(PANlen, 0, 21);
    const int eq = IndexOf(Track2, 0, '=');
    if (protocol() == 5) VqTimerSet(0, 200);
    const int token = NFC_Tag.kind;
    const size_t pin_len = pin ? strnlen(pin, 16) : 0;
    bool go = false;
    unsigned char block[8];
    if (eq > 0 && (token == 0 || token == 2)) {
        // On track 2 the card number stands before the '=', so a separator at index 16 gives a
        // 16-digit number.
        memcpy(PANlen, Track2, static_cast<size_t>(eq < 29 ? eq : 29));
        if (pin) GenPinBlock(pin, PANlen, block, static_cast<int>(pin_len), static_cast<int>(strnlen(PANlen, 21)));
        go = pin != nullptr;
    } else if (token == 1) {
        char pan[21] = {0};
        snprintf(pan, sizeof pan, "%.20s", NFC_Tag.pan);
        if (pin) GenPinBlock(pin, pan, block, static_cast<int>(pin_len), static_cast<int>(strnlen(pan, sizeof pan)));
        go = pin != nullptr;
    }
    // Wipes the caller's buffer before the early return, so the PIN is cleared even when nothing
    // is sent.
    if (pin) explicit_bzero(pin, pin_len);
    if (!go) return 0;
    memcpy(_CurrentValue.pinBlock, block, 8);
    explicit_bzero(block, sizeof block);
    PcPosResp = 0;
    fnPtPBuy_GenerateISOMsg();
    // Wiped as soon as the call returns, so the message must have taken the block by then.
    explicit_bzero(_CurrentValue.pinBlock, sizeof _CurrentValue.pinBlock);
    return 0;
}
