// The card balance inquiry (see purchase/balance.h).
#include "purchase/balance.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "buytext.h"
#include "core/filemng.h"
#include "core/records.h"
#include "core/termconfig.h"
#include "ecr/ssp1126.h"
#include "host/hostcrypto.h"
#include "host/iso8583.h"
#include "host/respcode.h"
#include "mcore/amount.h"
#include "mcore/textops.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqtime.h"
#include "mhost/comms.h"
#include "mhost/purchasevars.h"
#include "mhost/trninfo.h"
#include "mhost/trnmng.h"
#include "mpinpad/link.h"
#include "mpinpad/notify.h"
#include "mpinpad/pairing.h"
#include "mpinpad/pinentry.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "mui/forms.h"
#include "mui/idle.h"
#include "payment/walk.h"
#include "print/receipts.h"
#include "purchase/buy.h"
#include "purchase/pcresult.h"

using buytext::Text;

// Runs the card balance inquiry from its menu entry to the printed receipt. fnBBalance records the
// buy type, and fnBBalance_GetPin takes the PIN on the terminal or the PIN pad. The PIN callback
// then builds the PIN block into this variable and starts one of two senders, the ordinary one or
// the cash register's. Both build the request with the same helper, exchange it, read the amounts
// of field 54 into RemainingAmount and AvailableBalance and show the result page. The answer lives
// in the shared msg1, so whatever is needed from it must be read before it is freed. The callback
// wipes the card data after the sender returns.
BalanceValue _currentVlaue;

namespace {

const unsigned char *cfg() { return reinterpret_cast<const unsigned char *>(_TermConfig); }
int protocol() { return cfg()[460]; }
// Both are needed, the setting and a pad that is active now; otherwise the PIN and the receipt
// question stay on the terminal.
bool pad_on() { return cfg()[665] == 1 && pedIsActive.load() == 1; }

// A missing or null field gives "", so callers need no test of their own. The result is a copy and
// stays usable after the message is freed.
std::string field(const IsoMessage &m, int n) {
    if (!HasField(&m, n) || !m.fields[n]) return "";
    return std::string(reinterpret_cast<const char *>(m.fields[n]->data), static_cast<size_t>(m.fields[n]->len));
}
void set(IsoMessage *m, int n, const std::string &v) { SetField(m, n, v.data(), static_cast<int>(v.size())); }
// The fixed-width record fields may fill their width without a NUL, so the read is bounded by the
// width.
std::string text(const char *p, size_t width) { return std::string(p, strnlen(p, width)); }

// Ends the life of the request and of the shared answer; everything wanted from msg1 has to be
// read before this call.
void free_both(IsoMessage *req) {
    ISO_FreeMem(req);
    ISO_FreeMem(&msg1);
}

const Text kBalance{"Balance", "موجودي"};
const Text kBalanceFee{"Balance, 1,206Rls Fee", "موجودي کسر1206ريال"};
const Text kTxnError{"TXN Received Error", "خطا در تراکنش"};
const Text kIrr{"IRR", "ريال"};

bool with_buy_type() { return BuyTypeID >= 0; }

// The wallet scheme's inquiry: the current payment service is of type 9.
bool wallet_scheme() {
    // The range test comes first because the service number is -1 when no service is chosen, and
    // it must not index the table then.
    const int id = _PaymentServiceID;
    return id >= 0 && id < PAYSERVICE_CAP && _PaymentService[id].serviceType == 9;
}

// fnBBalance puts the buy type here, so a plain inquiry (-1) gives null; build_request then sends
// campaign number 0 and currency "364".
const CampaignInfo *campaign() {
    const int at = SelectedCampaign;
    return at >= 0 && at < PAY_CAMPAIGNS ? &camps[at] : nullptr;
}

// Packs two digits into one byte: '3' and '7' give 0x37. A character that is not a digit counts as
// 0.
unsigned char bcd(char hi, char lo) {
    auto d = [](char c) { return static_cast<unsigned char>(c >= '0' && c <= '9' ? c - '0' : 0); };
    return static_cast<unsigned char>(d(hi) << 4 | d(lo));
}

// The formatted amount of 12 digits: at most 11 leading zeros skipped.
std::string amount_of(const char *digits) {
    // Stopping at 11 keeps the last digit: "000000012500" becomes "12500" and twelve zeros become
    // "0". The caller guarantees 12 readable characters.
    int skip = 0;
    while (skip < 11 && digits[skip] == '0') ++skip;
    char out[40] = {0};
    FormatAmount(std::string(digits + skip, static_cast<size_t>(12 - skip)).c_str(), out);
    return out;
}

void copy_amount(char (&to)[20], const std::string &v) { snprintf(to, sizeof to, "%s", v.c_str()); }

// The answer's references for the receipt.
void fill_receipt_info(const IsoMessage &answer) {
    // Has to run while msg1 still holds its fields. Each reference is cut to its standard width,
    // and a missing one becomes an empty text.
    snprintf(_TransTemp.rrn, sizeof _TransTemp.rrn, "%.12s", field(answer, 37).c_str());
    snprintf(_TransTemp.approval, sizeof _TransTemp.approval, "%.6s", field(answer, 38).c_str());
    snprintf(_TransTemp.stan, sizeof _TransTemp.stan, "%.6s", field(answer, 11).c_str());
    unsigned char now[8] = {0};
    VqGetTime(now);
    _TransTemp.dateTime[0] = now[0];
    // Fields 13 (MMDD) and 12 (hhmmss) carry no year, so the first byte came from the terminal's
    // clock. The added zeros guarantee ten digits even when a field is missing or short. "0314"
    // and "091530" give the bytes 03 14 09 15 30.
    const std::string when = (field(answer, 13) + "0000").substr(0, 4) + (field(answer, 12) + "000000").substr(0, 6);
    for (int i = 0; i < 5; ++i) _TransTemp.dateTime[1 + i] = bcd(when[2 * i], when[2 * i + 1]);
    _TransTemp.zero46 = 0;
    memset(_TransTemp.bankText, 0, sizeof _TransTemp.bankText);
    const std::string f60 = field(answer, 60);
    memcpy(_TransTemp.bankText, f60.data(), f60.size() < sizeof _TransTemp.bankText ? f60.size() : sizeof _TransTemp.bankText);
}

// The request's fields; the register's twin never sends the wallet scheme's.
void build_request(IsoMessage *req, bool wallet, int origin) {
    const int token = NFC_Tag.kind;
    SetTxnTypeStruct(origin, token == 1 ? 2 : token == 2 ? 3 : 0, _IsPinPadPinEntry == 1 ? 2 : 1, with_buy_type() ? 1 : 0);
    // This only zeroes msg1 and frees nothing; the inquiry's own ends release it through
    // free_both.
    memset(&msg1, 0, sizeof msg1);
    CreateMessage(wallet ? "0100" : "0200", req);
    // A kind 1 token sends neither PAN nor track 2: the PIN callback has emptied PANlen, and the
    // token goes out in field 36 instead of 35.
    if (token != 1) set(req, 2, text(PANlen, sizeof PANlen));
    set(req, 3, wallet ? "310282" : "310000");
    SetTxnTypeField(req, &vq_TransactionType);
    if (with_buy_type()) set(req, 32, text(reinterpret_cast<const char *>(cfg() + 695), 12));
    if (token != 1)
        set(req, 35, text(Track2, sizeof Track2));
    else
        set(req, 36, text(NFC_Tag.token, sizeof NFC_Tag.token));
    if (wallet) {
        char sn[64] = {0};
        const int n = VqReadSN(sn);
        const size_t len = n > 0 ? strnlen(sn, sizeof sn) : 0;
        // One tag byte 02, the length in two bytes with the high one first, then the serial
        // number, all sent as hex text. An 8-character serial gives "020008" and 16 more digits,
        // 22 characters in all; an unreadable serial gives "020000".
        std::string tlv{'\x02', static_cast<char>(len >> 8), static_cast<char>(len & 0xFF)};
        tlv.append(sn, len);
        std::string hex(tlv.size() * 2, '\0');
        bcd2str2(reinterpret_cast<const unsigned char *>(tlv.data()), hex.data(), static_cast<int>(tlv.size()));
        set(req, 48, hex);
        const CampaignInfo *c = campaign();
        char f55[16];
        // Eight hex digits follow the fixed "3704", so the text is always 12 characters: campaign
        // number 26 gives "37040000001A".
        snprintf(f55, sizeof f55, "3704%08X", static_cast<unsigned>(c ? c->id : 0));
        set(req, 55, f55);
        const int currency = c ? c->currency : 0;
        set(req, 49, currency ? std::to_string(currency) : "364");
    } else if (PANlen[6] == '6' && PANlen[7] == '5') {
        set(req, 48, "999000050000");
    } else if (with_buy_type() && BuyTypeID < BUYTYPE_CAP) {
        const BuyTypeRecord &bt = BuyTypes[BuyTypeID];
        set(req, 48, "BT=" + text(bt.code, sizeof bt.code) + ";");
    }
    req->keepField48 = 1;
    // The block is binary and may contain zero bytes, so its length is passed as 8 and not
    // measured as a text.
    SetField(req, 52, _currentVlaue.pinBlock, 8);
}

// The end without a usable answer. A caller that reports to the cash register must do so first,
// because msg1 is freed here.
void failed(IsoMessage *req) {
    COMMS_Disconnect();
    NotifyPinPad(1);
    buytext::exchange_failed_box();
    free_both(req);
}

// The end for an answer that is not an approval. Field 39 is read for the pad before the messages
// are freed, and an empty message is replaced by the general error text.
void declined(IsoMessage *req, const char *message) {
    COMMS_Disconnect();
    NotifyPinPadWithMessage(1, field(msg1, 39).c_str());
    NotificationAction(3);
    const std::string t = buytext::kError.str(), m = message[0] ? std::string(message) : kTxnError.str();
    MSG_Generator(nullptr, m.c_str(), nullptr, t.c_str(), nullptr, 1);
    free_both(req);
}

// The result page: the title, the balance, the amount available or the currency, the prompt.
void show_page(const std::string &currency) {
    static MessagePage page;
    memset(&page, 0, sizeof page);
    snprintf(page.title, sizeof page.title, "%s", (with_buy_type() ? kBalance : kBalanceFee).str().c_str());
    snprintf(page.lines[0], sizeof page.lines[0], "%s", RemainingAmount);
    // An available amount needs two more lines, which moves the currency from the second line to
    // the fourth. Both amounts must already have been set by fnBBalance_ReadAmounts.
    if (AvailableBalance[0]) {
        snprintf(page.lines[1], sizeof page.lines[1], "%s", buytext::pick("Available:", "قابل برداشت:").c_str());
        snprintf(page.lines[2], sizeof page.lines[2], "%s", AvailableBalance);
        snprintf(page.lines[3], sizeof page.lines[3], "%s", currency.c_str());
    } else {
        snprintf(page.lines[1], sizeof page.lines[1], "%s", currency.c_str());
    }
    snprintf(page.footer, sizeof page.footer, "%s", buytext::pick("Print Receipt?", "   چاپ رسيد؟   ").c_str());
    MSG_DisplayMessage(&page, 2, 0);
}

// Whether the cashier asks for the receipt: OK on the pad within 10 s, or on the terminal any key
// but ESC within the 20 s of timer 0 (the register's twin reads the keys without the cheque keys).
bool wants_receipt(bool register_keys) {
    if (pad_on()) {
        VqPP_FrmTxtShow_RemainAmount(RemainingAmount);
        if (VqGetOK_CancelFromPinPad(10) == 1) return true;
        VQPP_Idle();
        return false;
    }
    // The key test returns 0 when a key is waiting, so the loop below polls every 20 ms until a
    // key comes or the timer runs out.
    auto hit = [register_keys] { return register_keys ? VqNoChqkbhit() : Vqkbhit(); };
    VqTimerSet(0, 200);
    while (VqTimerCheck(0) && hit() != 0) VqDelayMs(20);
    // The loop also ends on the time-out, so the key is read only after a second test shows that
    // one is there; no key means no receipt.
    if (hit() != 0) return false;
    return (register_keys ? VqNoChqGetkey() : Vqgetkey()) != 27;
}

// The start of both requests: the card events off, the last balance cleared, the pad's screen.
void begin_request() {
    // Events 0 and 1 are the key and swipe handlers; left registered, a swipe during the exchange
    // could start another flow over the same globals.
    UnRegisterEvent(0);
    UnRegisterEvent(1);
    memset(RemainingAmount, 0, sizeof RemainingAmount);
    VQPPScrCls();
    NotifyPinPad_OtherPayScreen(5);
}

// An approval: the wallet token's PAN from field 2, the amounts of field 54 read `how`, the
// receipt's references, the messages freed, the success lights (without the beep).
void take_approval(IsoMessage *req, int how) {
    // The callback left PANlen empty for this token, so the answer's field 2 is the only source of
    // the PAN for the receipt.
    if (NFC_Tag.kind == 1 && HasField(&msg1, 2)) snprintf(PANlen, sizeof PANlen, "%s", field(msg1, 2).c_str());
    const std::string f54 = field(msg1, 54);
    fnBBalance_ReadAmounts(f54.data(), static_cast<int>(f54.size()), how);
    fill_receipt_info(msg1);
    free_both(req);
    VqPiccLight(2, 1);
}

// The register twin's failure code: the engine's time-out, cancelled wait or bad answer, else 26.
const char *register_code(int r, const TrnMngOptions &opt) {
    // failureKind is looked at only for these three results: -1 gives "68", -2 gives "98" and
    // another value "06".
    if (r == TRN_NO_ANSWER || r == TRN_UNPACK || r == TRN_MISMATCH)
        return opt.failureKind == -1 ? "68" : opt.failureKind == -2 ? "98" : "06";
    return "26";
}

}  // namespace

void fnBBalance_ReadAmounts(const char *f54, int len, int how) {
    // Both texts are cleared first, so an absent or short field 54 shows no amount from an earlier
    // inquiry.
    memset(RemainingAmount, 0, sizeof RemainingAmount);
    memset(AvailableBalance, 0, sizeof AvailableBalance);
    if (!f54 || len <= 0) return;
    if (how == BALANCE_F54_WALLET) {
        // The wallet form holds one amount, 12 digits after 8 leading characters, hence the 20
        // characters needed.
        if (len >= 20) copy_amount(RemainingAmount, amount_of(f54 + 8));
        return;
    }
    // Entries are 20 characters long, and p points at the two-character amount type inside each.
    // In a 40-character field p is 2 and then 22, and the 12 digits start at 8 and 28. An
    // incomplete last entry is not read. A later entry of the same type replaces the earlier one.
    for (int p = 2; p < len - 2 && p + 18 <= len; p += 20) {
        if (f54[p] == '0' && f54[p + 1] == '1')
            copy_amount(RemainingAmount, amount_of(f54 + p + 6));
        else if (how == BALANCE_F54_BOTH && f54[p] == '0' && f54[p + 1] == '2')
            copy_amount(AvailableBalance, amount_of(f54 + p + 6));
    }
}

int fnBBalance(int buyType) {
    // The callback picks the register's sender while this holds 255, so an inquiry with any other
    // buy type clears it, and only -1 keeps the register's mark.
    if (buyType != -1) SSP1126Operation = 0;
    BuyTypeID = buyType;
    SelectedCampaign = buyType;
    // One number indexes the buy types and the campaigns alike, so it is tested against each
    // table's own size before use.
    setActiveCurrency(buyType >= 0 && buyType < PAY_CAMPAIGNS ? camps[buyType].currency : 0);
    memset(_TransTemp.buyType, 0, sizeof _TransTemp.buyType);
    if (buyType >= 0 && buyType < BUYTYPE_CAP)
        memcpy(_TransTemp.buyType, BuyTypes[buyType].title, sizeof _TransTemp.buyType - 1);
    return fnBBalance_GetPin();
}

int fnBBalance_GetPin(void) {
    const std::string line = with_buy_type() ? std::string(" ") : buytext::pick("1,206Rls Fee", "کسر 1,206 ريال");
    // Only this token state allows a PIN of 5 to 12 digits; every other card takes exactly 4.
    const bool long_pin = NFC_Tag.kind == 1 && NFC_Tag.state == 2;
    const int min = long_pin ? 5 : 4, max = long_pin ? 12 : 4, type = long_pin ? 20 : 12, mode = long_pin ? 2 : 1;
    const std::string title = kBalance.str();
    PP_Test_PinPad_Module();
    if (pad_on()) {
        _IsPinPadPinEntry = 1;
        // With event 8 registered the card is first read on the pad; a 0 from that read ends the
        // inquiry before a PIN is asked.
        if (IsRegisteredEvent(8)) {
            const std::string l = buytext::pick("Waiting For Swipe Card", " در انتظار کشيدن کارت"),
                              t = buytext::kMessage.str();
            if (fnGetMag_BuyPinPad(nullptr, l.c_str(), nullptr, t.c_str()) == 0) return 0;
        }
        const std::string wait = buytext::pick("Waiting For Pin", " در انتظار دريافت رمز");
        return fnGetPin_BuyPinPad(line.c_str(), wait.c_str(), nullptr, min, max, mode, title.c_str(),
                                  fnBBalance_GetPin_Callback);
    }
    // build_request reports this as the place of PIN entry, so it must be set on both branches.
    _IsPinPadPinEntry = 0;
    const std::string hint = buytext::pick("Card Holder Only", "الزاما توسط مشتري");
    Frm_GetTxt(title.c_str(), line.c_str(), hint.c_str(), fnBBalance_GetPin_Callback, min, max, type, nullptr);
    return 0;
}

int fnBBalance_GetPin_Callback(char *pin) {
    memset(PANlen, 0, 21);
    const int eq = IndexOf(Track2, 0, '=');
    const int token = NFC_Tag.kind;
    const size_t pin_len = pin ? strnlen(pin, 16) : 0;
    // Stays false without a PIN, without a '=' in the track of a card, or for another token kind.
    // Nothing is sent then, but the wipes below still run.
    bool go = false;
    if (pin && eq >= 1 && (token == 0 || token == 2)) {
        memcpy(PANlen, Track2, static_cast<size_t>(eq < 29 ? eq : 29));
        // The PIN length is fixed at 4 because the form accepts nothing else for these cards.
        GenPinBlock(pin, PANlen, _currentVlaue.pinBlock, 4, static_cast<int>(strnlen(PANlen, sizeof PANlen)));
        go = true;
    } else if (pin && token == 1) {
        snprintf(PANlen, sizeof PANlen, "%.29s", NFC_Tag.pan);
        GenPinBlock(pin, PANlen, _currentVlaue.pinBlock, static_cast<int>(pin_len),
                    static_cast<int>(strnlen(PANlen, sizeof PANlen)));
        // The token's PAN serves the PIN block only. Clearing it also keeps the card prefix test
        // in build_request from matching.
        memset(PANlen, 0, 21);
        go = true;
    }
    // The clear PIN is used for the block only.
    if (pin) explicit_bzero(pin, pin_len);
    int r = 0;
    if (go) {
        const int p = protocol();
        r = (p == 4 || p == 5) && SSP1126Operation.load() == 255 ? fnBBalance_SSP1126_GenerateISOMsg()
                                                                 : fnBBalance_GenerateISOMsg();
        // Both senders finish the exchange before they return, so the block is no longer needed.
        explicit_bzero(_currentVlaue.pinBlock, sizeof _currentVlaue.pinBlock);
    }
    // Every end of the inquiry (its result, or no PIN or card to send): nothing of the card stays
    // in memory.
    CardData_Wipe();
    return r;
}

int fnBBalance_GenerateISOMsg(void) {
    begin_request();
    const bool wallet = wallet_scheme();
    static IsoMessage req;
    memset(&req, 0, sizeof req);
    build_request(&req, wallet, 0);
    const int r = trnMng_doTransaction(&req, &msg1, nullptr);
    if (r != TRN_OK) {
        failed(&req);
        return FN_Show_App_Idle();
    }
    COMMS_Disconnect();
    // Field 55 is copied now because take_approval frees the answer long before the receipt is
    // printed.
    const bool has55 = HasField(&msg1, 55);
    const std::string f55 = field(msg1, 55), stars(24, '*');
    const std::string f39 = field(msg1, 39);
    char message[64] = {0};
    if (Txn_TransResponse(f39.c_str(), message) != 0) {
        if (wallet) {
            // The wallet scheme has its own texts for refusals, and the general text is cleared so
            // that none of it remains.
            memset(message, 0, sizeof message);
            Txn_QuilletTransResponse(f39.c_str(), message);
        }
        declined(&req, message);
        return FN_Show_App_Idle();
    }
    take_approval(&req, wallet ? BALANCE_F54_WALLET : BALANCE_F54_BOTH);
    const char *currency_text = wallet ? getCurrencyTextID_2(getActiveCurrency()) : nullptr;
    show_page(currency_text ? std::string(currency_text) : kIrr.str());
    if (!wants_receipt(false)) return FN_Show_App_Idle();
    return Balance_KeyPressHandler(with_buy_type() ? 1 : 0, has55 ? f55.c_str() : nullptr, has55 ? stars.c_str() : nullptr);
}

int fnBBalance_SSP1126_GenerateISOMsg(void) {
    begin_request();
    const int p = protocol();
    // Decided before the exchange, so every later exit agrees on it. Under protocol 5 the failure
    // reports below are not sent.
    const bool report = p == 4 && SSP1126Operation.load() == 255;
    static IsoMessage req;
    memset(&req, 0, sizeof req);
    build_request(&req, false, p == 5 ? 4 : 3);
    TrnMngOptions opt;
    memset(&opt, 0, sizeof opt);
    const int r = trnMng_doTransaction(&req, &msg1, &opt);
    if (r != TRN_OK) {
        // Comes before failed(), which frees the msg1 passed here.
        if (report) SSP1126_ResultReceivedWithRespCode(0, &msg1, register_code(r, opt), nullptr, "0", nullptr, 1);
        failed(&req);
        return FN_Show_App_Idle();
    }
    COMMS_Disconnect();
    const std::string f39 = field(msg1, 39);
    char message[64] = {0};
    if (Txn_TransResponse(f39.c_str(), message) != 0) {
        if (report) SSP1126_ResultReceivedWithRespCode(0, &msg1, f39.c_str(), nullptr, "0", nullptr, 1);
        declined(&req, message);
        return FN_Show_App_Idle();
    }
    // The register hears of the approval (from the answer, before it is freed) before the page.
    fnSendSuccessResultToPC(nullptr);
    // This mode skips the available amount, so the page takes its short layout.
    take_approval(&req, BALANCE_F54_BALANCE);
    VqTimerSet(0, 200);
    show_page(kIrr.str());
    if (!wants_receipt(true)) return FN_Show_App_Idle();
    return Balance_KeyPressHandler(0, nullptr, nullptr);
}

int Balance_KeyPressHandler(int withoutFee, const char *hostText, const char *stars) {
    Rep_PrintBalance(static_cast<unsigned char>(withoutFee), hostText, stars);
    return FN_Show_App_Idle();
}
