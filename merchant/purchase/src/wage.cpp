// The fee and exchange-rate inquiry, its receipt text, the currency inquiry and the national-code
// inquiry (see purchase/wage.h).
#include "purchase/wage.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "buytext.h"
#include "core/termconfig.h"
#include "ecr/ssp1126.h"
#include "host/iso8583.h"
#include "host/respcode.h"
#include "mcore/amount.h"
#include "mcore/textops.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqsys.h"
#include "mhost/callcenter.h"
#include "mhost/comms.h"
#include "mhost/purchasevars.h"
#include "mhost/trnmng.h"
#include "mpinpad/notify.h"
#include "mstandin/ecr.h"
#include "mstandin/payment.h"
#include "mpinpad/link.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "mui/idle.h"
#include "payment/message.h"
#include "print/receipts.h"
#include "purchase/buy.h"
#include "settings/password.h"

using buytext::Text;

// The last fee answer, as text of up to 12 characters and a terminator. The inquiries clear these
// before sending, so values from an earlier answer do not survive a failed one.
char _CurrRate[13];
char _CurrWage[13];
char _CurrMaxWage[13];
uint8_t _CurrIsPercent = 0;

namespace {

// One less than the size of the globals, which leaves room for the terminating zero.
constexpr size_t kPartMax = 12;
// The national code: 1 to 10 characters.
constexpr size_t kNationalCodeMax = 10;

const unsigned char *cfg() { return reinterpret_cast<const unsigned char *>(_TermConfig); }
int cfg16(size_t off) { return cfg()[off] | cfg()[off + 1] << 8; }

// An absent field and an empty one both give "", so callers that must tell them apart ask HasField
// as well. The result is a copy and outlives the message.
std::string field(const IsoMessage &m, int n) {
    if (!HasField(&m, n) || !m.fields[n]) return "";
    return std::string(reinterpret_cast<const char *>(m.fields[n]->data), static_cast<size_t>(m.fields[n]->len));
}
void set(IsoMessage *m, int n, const std::string &v) { SetField(m, n, v.data(), static_cast<int>(v.size())); }

const Text kTxnError{"TXN Received Error", "خطا در دريافت اطلاعات"};
const Text kNoCurrencyData{"No Currency Data", "اطلاعات ارز نامعتبر"};
const Text kCurrencyInfo{"Currency Info", "اطلاعات ارز"};

void clear_fee() {
    _CurrIsPercent = 0;
    memset(_CurrRate, 0, sizeof _CurrRate);
    memset(_CurrWage, 0, sizeof _CurrWage);
    memset(_CurrMaxWage, 0, sizeof _CurrMaxWage);
}

// Frees the request and the shared answer msg1 together. Anything still needed from either must be
// copied out first.
void free_both(IsoMessage *req) {
    ISO_FreeMem(req);
    ISO_FreeMem(&msg1);
}

// The fee request: 0100, "111000", field 4 "0".
int send_fee_request(IsoMessage *req) {
    // This overwrites the field pointers in msg1, so an earlier answer must already have been
    // freed. The caller frees both messages whatever the result.
    memset(&msg1, 0, sizeof msg1);
    CreateMessage("0100", req);
    set(req, 3, "111000");
    set(req, 4, "0");
    return trnMng_doTransaction(req, &msg1, nullptr);
}

// 1 when the fee answer is an approval whose field 48 holds the fee values.
bool fee_answer_usable() {
    // The response code is judged first, then field 48 is looked for and parsed. Success therefore
    // also means that the fee globals are filled.
    char message[64] = {0};
    if (Txn_TransResponse(field(msg1, 39).c_str(), message) != 0 || !HasField(&msg1, 48)) return false;
    const std::string f48 = field(msg1, 48);
    return fnBuy_ParseWageAnswer(f48.data(), static_cast<int>(f48.size())) == 1;
}

// Ends a failed inquiry completely: link, messages, card data and screen. The request is freed
// here, so the caller may only return afterwards.
void fee_failure(IsoMessage *req, const Text &line2, bool pad) {
    COMMS_Disconnect();
    if (pad) NotifyPinPad(1);
    NotificationAction(3);
    buytext::box(nullptr, &line2, nullptr, buytext::kError, 1);
    free_both(req);
    CardData_Wipe();  // the purchase or payment that asked the fee ends here
    FN_Show_App_Idle();
}

}  // namespace

// Expects rate, wage, maximum wage and percent flag, parted by '|'. "52000|2|30000|1" gives rate
// 52000, wage 2, maximum 30000 and a percentage. On 0 the globals stay cleared.
int fnBuy_ParseWageAnswer(const char *f48, int len) {
    clear_fee();
    if (!f48 || len <= 0) return 0;
    // The text ends at len or at the first zero byte, whichever comes first, so f48 needs no
    // terminator.
    const std::string text(f48, strnlen(f48, static_cast<size_t>(len)));
    // Static storage keeps its contents between calls, so it is zeroed before each split.
    static SplitItem parts[5];
    memset(parts, 0, sizeof parts);
    if (Str_Split(parts, text.c_str(), '|') < 4) return 0;
    // A part that does not fit its 12-character global is refused, never cut.
    for (int i = 0; i < 3; ++i)
        if (parts[i].len < 0 || static_cast<size_t>(parts[i].len) > kPartMax) return 0;
    // No terminator is copied: the zeros from clear_fee end the strings. All three lengths are
    // checked before the first copy, so a refusal never leaves some values set.
    memcpy(_CurrRate, parts[0].text, static_cast<size_t>(parts[0].len));
    memcpy(_CurrWage, parts[1].text, static_cast<size_t>(parts[1].len));
    memcpy(_CurrMaxWage, parts[2].text, static_cast<size_t>(parts[2].len));
    // Only a leading '1' means a percentage; an empty or different part means a fixed amount.
    _CurrIsPercent = parts[3].len > 0 && parts[3].text[0] == '1' ? 1 : 0;
    return 1;
}

// Asks the fee and then goes on with the purchase when next is 1, otherwise with the payment, and
// returns that step's result. A failed exchange returns its own code, an unusable answer -1.
int fnBuy_WageInquery(int next) {
    clear_fee();
    VQPPScrCls();
    NotifyPinPad_OtherPayScreen(5);
    IsoMessage req;
    memset(&req, 0, sizeof req);
    const int r = send_fee_request(&req);
    if (r != TRN_OK) {
        fee_failure(&req, kTxnError, true);
        return r;
    }
    if (!fee_answer_usable()) {
        fee_failure(&req, kNoCurrencyData, true);
        return -1;
    }
    // The fee values are in the globals by now, so both messages can go before the next step
    // builds its own.
    free_both(&req);
    return next == 1 ? fnBuy_GenerateISOMsg() : fnPayment_GenerateISOMsg();
}

// out must hold 200 bytes. Rate 52000 and wage 2 as a percentage give "Exchange Rate: 52000", then
// on a new line "Wage of txn: 2% as fee."; a fixed wage has " IRR" in place of "%".
char *fnBuy_GenerateCurrMessage(char *out) {
    if (!out) return out;
    const std::string unit = _CurrIsPercent == 1 ? "%" : " " + buytext::pick("IRR", "ريال");
    snprintf(out, 200, "%s%s\r\n%s%s%s%s", buytext::pick("Exchange Rate: ", "نرخ ارز: ").c_str(), _CurrRate,
             buytext::pick("Wage of txn: ", "با کسر ").c_str(), _CurrWage, unit.c_str(),
             buytext::pick(" as fee.", " بابت کارمزد").c_str());
    return out;
}

// out must hold 60 bytes. A title of "USD" gives "USD To IRR:"; the closing ':' suits the screen,
// and the inquiry cuts it off before printing.
char *fnCurrencyInquiry_GenerateCurrMessage(char *out) {
    if (!out) return out;
    char title[40] = {0};
    GetCurrencyTitle(static_cast<uint16_t>(cfg16(608)), title);
    snprintf(out, 60, "%s%s%s:", title, buytext::pick(" To ", " به ").c_str(), buytext::pick("IRR", "ريال").c_str());
    return out;
}

// Any password result but 1 goes back to idle before anything is sent.
int fnCurrencyInquiry(int) {
    if (fnCheckPassword(0, kCurrencyInfo.str().c_str()) != 1) return FN_Show_App_Idle();
    return fnCurrencyInquiry_WageInquery();
}

int fnCurrencyInquiry_WageInquery(void) {
    clear_fee();
    UnRegisterEvent(0);
    UnRegisterEvent(1);
    CalltoCenter();  // the engine tests the link itself
    IsoMessage req;
    memset(&req, 0, sizeof req);
    const int r = send_fee_request(&req);
    if (r != TRN_OK) {
        COMMS_Disconnect();
        buytext::exchange_failed_box();
        free_both(&req);
        return FN_Show_App_Idle();
    }
    char message[64] = {0};
    // Approval is worked out separately because an approval without field 48 returns to idle with
    // no box, while a refusal or unreadable values get the error box below.
    const bool approved = Txn_TransResponse(field(msg1, 39).c_str(), message) == 0;
    if (approved && !HasField(&msg1, 48)) {
        free_both(&req);
        return FN_Show_App_Idle();
    }
    if (!fee_answer_usable()) {
        COMMS_Disconnect();
        NotificationAction(3);
        buytext::box(&kNoCurrencyData, nullptr, nullptr, buytext::kError, 1);
        free_both(&req);
        return FN_Show_App_Idle();
    }
    free_both(&req);
    char heading[60] = {0};
    fnCurrencyInquiry_GenerateCurrMessage(heading);
    const Text footer{"Print Receipt?", "   چاپ رسيد؟   "};
    const std::string f = footer.str(), t = kCurrencyInfo.str();
    MSG_Generator(heading, _CurrRate, f.c_str(), t.c_str(), nullptr, 2);
    // Waits up to 20 seconds for a key; Vqkbhit gives 0 once one is waiting.
    VqTimerSet(0, 200);
    while (VqTimerCheck(0) && Vqkbhit() != 0) VqDelayMs(20);
    // The key is read only if one is there. No key or 27 skips the receipt; any other key prints
    // it.
    if (Vqkbhit() != 0 || Vqgetkey() == 27) return FN_Show_App_Idle();
    const size_t n = strlen(heading);
    if (n > 0) heading[n - 1] = 0;  // the receipt's heading has no ':'
    Rep_PrintCurrencyInfo(heading, _CurrRate, _CurrWage, _CurrMaxWage, _CurrIsPercent);
    return FN_Show_App_Idle();
}

// On success returns 0 with the code in out, which must hold 11 bytes. On failure out is left
// untouched, and the result comes from the answer code, the code sent to the register or the
// exchange itself.
int fnBuy_NationalCodeInquery(char *out) {
    UnRegisterEvent(1);
    const int protocol = cfg()[460];
    const int token = NFC_Tag.kind;
    SetTxnTypeStruct(protocol == 5 ? 4 : protocol == 4 ? 3 : 0, token == 1 ? 2 : token == 2 ? 3 : 0, 0,
                     BuyTypeID >= 0 ? 1 : 0);
    _CurrIsPercent = 0;
    memset(&msg1, 0, sizeof msg1);
    IsoMessage req;
    memset(&req, 0, sizeof req);
    CreateMessage("0100", &req);
    set(&req, 3, "290000");
    // All 21 bytes are zeroed, so a copy of up to 20 characters stays terminated.
    memset(PANlen, 0, 21);
    if (token == 0 || token == 2) {
        // Copies what stands before '=': with '=' at index 16, 16 characters. Without one up to
        // index 20 PANlen stays empty.
        for (int i = 1; i <= 20 && Track2[i]; ++i)
            if (Track2[i] == '=') {
                memcpy(PANlen, Track2, static_cast<size_t>(i));
                break;
            }
    } else if (token == 1) {
        // The length is bounded by the source array and by 20, so a source without a terminator is
        // not read past its end.
        memcpy(PANlen, NFC_Tag.first, strnlen(NFC_Tag.first, std::min(sizeof NFC_Tag.first, size_t{20})));
    }
    // With token 1 the number stays in PANlen only and field 2 is not set.
    if (token == 0 || token == 2) set(&req, 2, std::string(PANlen, strnlen(PANlen, 20)));
    SetTxnTypeField(&req, &vq_TransactionType);
    TrnMngOptions options;
    memset(&options, 0, sizeof options);
    const int r = trnMng_doTransaction(&req, &msg1, &options);
    // Failures are reported to the cash register only if it runs this protocol and
    // SSP1126Operation is 255.
    const bool ssp = protocol == 4 && SSP1126Operation.load() == 255;
    int result = r;
    if (r == TRN_OK) {
        const std::string f39 = field(msg1, 39);
        char message[64] = {0};
        if (Txn_TransResponse(f39.c_str(), message) != 0) {
            if (ssp) SSP1126_ResultReceivedWithRespCode(1, nullptr, f39.c_str(), nullptr, "0", nullptr, 1);
            // The first two characters as a number: "51" returns 51. f39 and message are copies,
            // so they remain usable after the messages are freed.
            result = atoi(f39.substr(0, 2).c_str());
            free_both(&req);
            COMMS_Disconnect();
            NotificationAction(3);
            const std::string t = buytext::kError.str();
            MSG_Generator(nullptr, message, nullptr, t.c_str(), nullptr, 1);
            return result;
        }
        const std::string code = field(msg1, 48);
        // Only a code of 1 to 10 characters goes into the caller's buffer.
        if (HasField(&msg1, 48) && !code.empty() && code.size() <= kNationalCodeMax) {
            if (out) {
                memcpy(out, code.data(), code.size());
                out[code.size()] = 0;
            }
            // Success returns with the link still connected; the failure paths disconnect it.
            free_both(&req);
            return 0;
        }
        SSP1126_ResultReceivedWithRespCode(1, nullptr, "06", nullptr, "0", nullptr, 1);
        result = 6;
    } else if (r == TRN_NO_ANSWER || r == TRN_UNPACK || r == TRN_MISMATCH) {
        if (ssp) {
            // The register's code follows the kind of failure: -1 gives 68, -2 gives 98, anything
            // else 06. The same number replaces the exchange result, which is returned unchanged
            // when no register waits.
            const char *code = options.failureKind == -1 ? "68" : options.failureKind == -2 ? "98" : "06";
            SSP1126_ResultReceivedWithRespCode(1, nullptr, code, nullptr, "0", nullptr, 1);
            result = atoi(code);
        }
    } else if (ssp) {
        SSP1126_ResultReceivedWithRespCode(1, nullptr, "26", nullptr, "0", nullptr, 1);
        result = 26;
    }
    // Reached by an approval without a usable code and by failed exchanges; a refusal has already
    // shown its own message and returned.
    COMMS_Disconnect();
    NotificationAction(3);
    buytext::box(nullptr, &kTxnError, nullptr, buytext::kError, 1);
    free_both(&req);
    return result;
}
