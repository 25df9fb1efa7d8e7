// The mobile top-up (see charge/topup.h).
#include "charge/topup.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "chargetext.h"
#include "pinstep.h"
#include "core/filemng.h"
#include "core/termconfig.h"
#include "device/appkeys.h"
#include "ecr/ssp1126.h"
#include "host/iso8583.h"
#include "host/respcode.h"
#include "mcore/amount.h"
#include "mcore/trnrecord.h"
#include "mcore/trntype.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqstatus.h"
#include "mdevice/vqsys.h"
#include "mhost/callcenter.h"
#include "mhost/comms.h"
#include "mhost/purchasevars.h"
#include "mhost/settle.h"
#include "mhost/trninfo.h"
#include "mhost/trnmng.h"
#include "mpinpad/link.h"
#include "mpinpad/notify.h"
#include "mstandin/ecr.h"
#include "mdevice/vqprinter.h"
#include "mui/cardtrack.h"
#include "mui/idle.h"
#include "print/receipts.h"
#include "purchase/buy.h"
#include "settings/password.h"
#include "settings/termpin.h"

using chargetext::card_end;
using chargetext::field;
using chargetext::set;
using chargetext::Text;
using chargetext::text;

// Sells a mobile top-up paid by card, by wallet or on a register's order. The screens form a chain
// of callbacks: cell number, operator, amount, national code if configured, then PIN unless the
// wallet pays. Each answer is left in globals such as CellNumber, OpType and _CurrentValue, from
// which one 0200 request is built, so fnTopupCharge_Initialize must clear them first. run sends
// the request and hands the outcome to engine_failed, declined or approved, and all three finish
// in end, which frees both messages and wipes the PIN block.
int topupChargeWay;
uint8_t OpType = TOPUP_OP_NONE;
int _ChargeType;
// Ten digits and the terminator. It stays empty when the national code is not asked for, and the
// descriptor then ends with a bare equals sign.
char NationalCode[11];
char TP_OperatorName[100];
OptionItem operatorList[TOPUP_OPERATOR_ITEMS];

namespace {

// Reads the configuration record as raw bytes. The offsets used below (460, 664, 707) depend on
// its layout, so moving a field in that record changes what they read.
const unsigned char *cfg() { return reinterpret_cast<const unsigned char *>(_TermConfig); }

const Text kTopupCharge{"Topup Charge", "شارژ مستقيم"};
const Text kInvalidCell{"Invalid Cellnumber", "شماره همراه نامعتبر"};
const Text kInvalidNational{"Invalid National Code", "کد ملي نامعتبر"};
const Text kSendToPc{"Send To PC", " ارسال به صندوق"};
const Text kConnectionError{"Connection Error", "عدم ارتباط با مرکز"};
const Text kWifi{"WiFi Not Connected", "ارتباط برقرار نشد"};
// Sent as field 2 of a wallet request, where a card payment puts the card's own number.
const char kWalletCard[] = "9879871111111111";

std::string g_operatorTitles[TOPUP_OPERATOR_ITEMS];
int g_group = -1;  // the group whose amount list is open

// The value -10 is set only after the centre has answered the wallet entry; the card and register
// entries set 0.
bool wallet() { return topupChargeWay == -10; }
// Both conditions are needed. fnTopupCharge zeroes the operation, so a top-up started at the
// terminal is not reported to a register even when one is configured.
bool register_order() { return cfg()[460] == 4 && SSP1126Operation.load() == 255; }

// Nothing may read the request or msg1 after this; callers copy out what they still need
// beforehand.
void free_both(IsoMessage *req) {
    ISO_FreeMem(req);
    ISO_FreeMem(&msg1);
}

// The register's report of an outcome, after the "Send To PC" box.
int report(int kind, const IsoMessage *m, const char *code) {
    // Does nothing without a register order, so refused can call it for any kind of top-up.
    if (!register_order()) return 0;
    chargetext::box(nullptr, &kSendToPc, nullptr, chargetext::kMessage, 2);
    return SSP1126_ResultReceivedWithRespCode(kind, m, code, nullptr, "0", nullptr, 1);
}

// A refused entry: the note, then a key. Escape ends the top-up (and tells a register that ordered
// it); any other key opens the form again.
int refused(const Text &what, int (*again)(void)) {
    chargetext::box(nullptr, &what, nullptr, chargetext::kError, 2);
    if (Vqgetkey() != 27) return again();
    report(5, nullptr, "98");
    return card_end();
}

// True for n = 0, so callers check the length first.
bool all_digits(const char *t, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (t[i] < '0' || t[i] > '9') return false;
    return true;
}

// The group's title in the terminal language (the stored bytes, Windows-1256 for Persian).
std::string group_title(const TopupGroupRecord &g) {
    return hosttext::english() ? text(g.nameEn, sizeof g.nameEn) : text(g.nameFa, sizeof g.nameFa);
}
// Clamps the loaded count to 0..TOPUPGROUP_CAP, which keeps the loops over _TopupGroups inside the
// array.
int groups() { return TopupGroupCount < 0 ? 0 : TopupGroupCount > TOPUPGROUP_CAP ? TOPUPGROUP_CAP : TopupGroupCount; }

// The first group of the operator that has services; -1 when none.
int group_of(int op) {
    for (int g = 0; g < groups(); ++g)
        if (_TopupGroups[g].operatorType == op && TopupGroup_ServiceCount(g) > 0) return g;
    return -1;
}

// Re-enters with 40, the value fnTopupCharge takes to mean that the merchant password has been
// passed.
int after_password() { return fnTopupCharge(40); }

// The amount line of the PIN step and the receipts: the formatted amount and the currency word.
std::string amount_text() { return text(_CurrentValue.amount, sizeof _CurrentValue.amount); }

// Fills the request from the globals the screens left. twin marks a register's order: it changes
// the transaction type and adds the register's reference data when there is some.
void build_request(IsoMessage *req, bool twin) {
    const int e = _IsPinPadPinEntry == 1 ? 2 : 1;
    // The wallet pays without a card: no card entry, no PIN, no track of an earlier customer.
    if (wallet())
        SetTxnTypeStruct(0, 0, 1, 0);
    else
        SetTxnTypeStruct(twin ? (cfg()[460] == 5 ? 4 : 3) : 0, 0, e, 0);
    // Clears the answer before the exchange, so that free_both finds a known state even if no
    // answer arrives.
    memset(&msg1, 0, sizeof msg1);
    CreateMessage("0200", req);
    set(req, 2, wallet() ? std::string(kWalletCard) : text(PANlen, sizeof PANlen));
    set(req, 3, wallet() ? "371000" : "370000");
    set(req, 4, amount_text());
    SetTxnTypeField(req, &vq_TransactionType);
    if (!wallet()) set(req, 35, text(Track2, sizeof Track2));
    if (twin && SSP1126ReferenceData[0]) set(req, 47, text(SSP1126ReferenceData, sizeof SSP1126ReferenceData));
    char f48[40];
    TopupCharge_Descriptor(f48, sizeof f48);
    set(req, 48, f48);
    // approved copies field 48 from the request into the journal record, so the field must still
    // be there after the exchange.
    req->keepField48 = 1;
    // The PIN block is binary and may contain zero bytes, so it is set with an explicit length of
    // 8 and not as text.
    if (!wallet()) SetField(req, 52, _CurrentValue.pinBlock, 8);
}

// The no-answer receipt from the request.
void failure_receipt(IsoMessage *req) {
    // Reads the request, so it has to run before end frees it. The wallet has its own record type
    // and its own receipt.
    const std::string title = chargetext::kPrepaidRecharge.str();
    if (wallet()) {
        static ChargeWalletRecord w;
        memset(&w, 0, sizeof w);
        ISO_CreateTransReqInf_WalletCharge(req, &w);
        Rep_Print_BadPurchase_WalletCharge(nullptr, title.c_str(), nullptr, nullptr, &w);
    } else {
        static TransactionRecord rec;
        memset(&rec, 0, sizeof rec);
        ISO_CreateTransReqInf(req, &rec);
        Rep_Print_BadPurchase(nullptr, title.c_str(), nullptr, nullptr, &rec);
    }
}

// An end of the top-up after its request: the request and answer freed, the PIN block and the
// card wiped, the idle screen.
int end(IsoMessage *req) {
    free_both(req);
    explicit_bzero(_CurrentValue.pinBlock, sizeof _CurrentValue.pinBlock);
    return card_end();
}

// Handles a transaction that gave no usable answer. options is non-null only for a register's
// order, and its failureKind then helps choose the code reported.
int engine_failed(int r, IsoMessage *req, const TrnMngOptions *options) {
    COMMS_Disconnect();
    // In these three cases the request may have reached the host without a valid answer coming
    // back; only they print the failure receipt.
    const bool lost = r == TRN_NO_ANSWER || r == TRN_UNPACK || r == TRN_MISMATCH;
    if (options) {
        // The register's twin: the code tells the register what became of its order.
        if (lost) {
            const int32_t kind = options->failureKind;
            // A mismatch wins over the failure kind. Otherwise -1 gives 68, -2 gives 98 and
            // anything else 06: no answer with kind -2 reports 98.
            const char *code = r == TRN_MISMATCH ? "97" : kind == -1 ? "68" : kind == -2 ? "98" : "06";
            report(1, nullptr, code);
        } else {
            report(0, req, "26");
        }
    }
    NotifyPinPad(1);
    NotificationAction(3);
    chargetext::box(nullptr, &chargetext::kTxnError, nullptr, chargetext::kError, 1);
    // The unfinished-reversal note is shown only for a top-up without a register.
    if (r == TRN_BLOCKED && !options) {
        VqTimerSet(0, 50);
        const Text l1{"The wallet has", "کيف پول اصلاحيه"}, l2{"Reversal", "انجام نشده دارد"};
        chargetext::box(&l1, &l2, nullptr, chargetext::kMessage, 1);
    }
    if (lost) failure_receipt(req);
    return end(req);
}

int declined(IsoMessage *req, const char *message, bool twin) {
    COMMS_Disconnect();
    // Copied out of msg1, which end frees below.
    const std::string f39 = field(msg1, 39);
    if (twin) report(4, &msg1, f39.c_str());
    NotifyPinPadWithMessage(1, f39.c_str());
    NotificationAction(3);
    const std::string title = chargetext::kError.str();
    MSG_Generator(nullptr, message, nullptr, title.c_str(), nullptr, 1);
    return end(req);
}

void trace_box(const char *approval) {
    const std::string l1 = chargetext::pick("Trace Number:", "شماره پيگيري:");
    const std::string footer = chargetext::pick("Successful Operation", "عمليات موفق");
    const std::string title = chargetext::kMessage.str();
    MSG_Generator(l1.c_str(), approval, footer.c_str(), title.c_str(), nullptr, 2);
}

// The top-up that was approved but could not be kept (its journal record not written): the
// storage message; no receipt.
void not_kept(IsoMessage *req, bool twin) {
    // Frees nothing itself: it runs inside Settle_Approval, and approved still calls end
    // afterwards.
    COMMS_Disconnect();
    if (twin) report(0, req, "26");
    NotifyPinPad(1);
    NotificationAction(3);
    chargetext::not_done_box(true);
}

// Builds the journal record, wallet or card, and passes it to Settle_Approval with two callbacks:
// print for the receipt and notDone for a record that could not be written. The messages are freed
// only after the settlement returns, because both callbacks may use them.
int approved(IsoMessage *req, bool twin) {
    const std::string f48 = field(*req, 48);
    const bool has55 = HasField(&msg1, 55);
    std::string f55 = has55 ? field(msg1, 55) : std::string();
    // Cuts the text at its first zero byte. Without one, find returns npos and the whole string is
    // kept.
    f55 = f55.substr(0, f55.find('\0'));
    const std::string stars(24, '*');
    // Field 55 is printed as s3 between two rows of 24 stars; without the field all three lines
    // are null.
    const char *s2 = has55 ? stars.c_str() : nullptr, *s3 = has55 ? f55.c_str() : nullptr;
    // The settlement (mhost/settle.h): the journal record is the commit point. The engine keeps
    // no reversal and no advice of a top-up.
    SettleInput settle;
    settle.request = req;
    settle.answer = &msg1;
    settle.advise = 0;
    settle.reversal = 0;
    settle.notDone = [req, twin](int) { not_kept(req, twin); };
    if (wallet()) {
        static ChargeWalletRecord w;
        memset(&w, 0, sizeof w);
        ISO_CreateChargeWalletTransInf(&msg1, &w);
        // Copies at most one byte less than the field's size, so the zero left by the memset still
        // ends the string.
        memcpy(w.f.field48, f48.data(), f48.size() < sizeof w.f.field48 ? f48.size() : sizeof w.f.field48 - 1);
        settle.walletJournal = &w;
        // Captures by reference, so it must run before approved returns; s2 and s3 point into
        // local strings.
        settle.print = [&] {
            NotifyPinPad(0);
            NotificationAction(2);
            trace_box(text(w.f.approval, sizeof w.f.approval).c_str());
            Rep_Print_ChargeWallet_TopupChargeReport(nullptr, s2, s3, s2, &w, CellNumber, TP_OperatorName, _ChargeType,
                                                     255);
            // The merchant's copy is offered only when this byte is 1, and printed only when the
            // box returns 0.
            if (cfg()[664] == 1) {
                const Text q{"Prn Merchant Rcpt?", "چاپ رسيد پذيرنده؟"}, printing{"In printing", "در حال چاپ"};
                if (chargetext::box(nullptr, &q, nullptr, chargetext::kMessage, 0) == 0) {
                    chargetext::box(nullptr, &printing, nullptr, chargetext::kMessage, 2);
                    Rep_Print_ChargeWallet_TopupChargeReport_Merchant(nullptr, nullptr, nullptr, nullptr, &w,
                                                                      CellNumber, TP_OperatorName, _ChargeType, 255);
                }
            }
        };
        Settle_Approval(settle);
        return end(req);
    }
    static TransactionRecord rec;
    memset(&rec, 0, sizeof rec);
    ISO_CreateTransInf(0, &msg1, &rec);
    memcpy(rec.f.field48, f48.data(), f48.size() < sizeof rec.f.field48 ? f48.size() : sizeof rec.f.field48 - 1);
    settle.journal = &rec;
    settle.print = [&] {
        NotifyPinPad(0);
        // The register hears 00 from the print step, not before, so a top-up whose journal record
        // failed is reported by not_kept instead.
        if (twin) report(4, &msg1, "00");
        NotificationAction(2);
        trace_box(text(rec.f.approval, sizeof rec.f.approval).c_str());
        Rep_PrintTopupChargeReport(nullptr, s2, s3, s2, &rec, CellNumber, TP_OperatorName, _ChargeType, 255);
    };
    Settle_Approval(settle);
    return end(req);
}

// Sends the request and picks the ending. A nonzero engine result means there is no answer to
// judge; otherwise response field 39 decides between declined and approved. The request is static
// and zeroed on each run, so nothing of an earlier customer is carried over.
int run(bool twin) {
    VQPPScrCls();
    NotifyPinPad_OtherPayScreen(5);
    static IsoMessage req;
    memset(&req, 0, sizeof req);
    build_request(&req, twin);
    static TrnMngOptions options;
    memset(&options, 0, sizeof options);
    const int r = trnMng_doTransaction(&req, &msg1, twin ? &options : nullptr);
    if (r != 0) return engine_failed(r, &req, twin ? &options : nullptr);
    char message[64] = {0};
    const std::string f39 = field(msg1, 39);
    if (Txn_TransResponse(f39.c_str(), message) != 0) return declined(&req, message, twin);
    return approved(&req, twin);
}

// The entries' title pointers refer to g_operatorTitles, so both are cleared together.
void clear_operator_list() {
    memset(operatorList, 0, sizeof operatorList);
    for (std::string &t : g_operatorTitles) t.clear();
}

// The cell number of a form or of the register: 10 or 11 digits, the last 10 kept.
bool take_cell(const char *t) {
    // A null text counts as length 0 and is refused; strnlen stops at 64 bytes.
    const size_t n = t ? strnlen(t, 64) : 0;
    if ((n != 10 && n != 11) || !all_digits(t, n)) return false;
    memset(CellNumber, 0, sizeof CellNumber);
    // With 11 digits the copy starts at t + 1 and drops the leading one; with 10 it starts at t.
    // The terminator comes from the memset.
    memcpy(CellNumber, t + n - 10, 10);
    OpType = static_cast<uint8_t>(GetOperator(CellNumber));
    // A well-formed number is still refused when GetOperator finds no operator for it.
    return OpType != TOPUP_OP_NONE;
}

}  // namespace

// Builds cell=type=operator=national code. Type 1, operator 2 and no national code give the ten
// cell digits followed by =1=2= and nothing more. An OpType above 9 would not fit one digit and is
// written as 0. The longest result is 25 characters, within the 40-byte buffer of build_request.
void TopupCharge_Descriptor(char *out, int size) {
    snprintf(out, static_cast<size_t>(size), "%s=%c=%c=%s", CellNumber, _ChargeType == 1 ? '1' : '0',
             static_cast<char>('0' + (OpType <= 9 ? OpType : 0)), NationalCode);
}

// Entry to the wallet way: the merchant password is checked, or changed first if it is still the
// default, and both paths go on through after_password.
int fnTopupCharge_GetMerchantPin(int) {
    if (Merchant_IsDefaultPassword(_TermConfig->merchantPassword, sizeof _TermConfig->merchantPassword)) {
        return chargetext::force_password_change({"Please change", "رمز پيش فرض را"},
                                                 {"default Password", "تغيير دهيد"}, fnTopupCharge_ChangeMerchantPin);
    }
    const std::string t = kTopupCharge.str();
    if (fnCheckPassword(0, t.c_str()) != 1) return card_end();
    return after_password();
}

int fnTopupCharge_ChangeMerchantPin(void) { return after_password(); }

// Any entry but 40 starts the card way at once. 40 calls the centre first and starts the wallet
// way only on result 0; any other result shows an error and no form opens.
int fnTopupCharge(int entry) {
    if (entry != 40) {
        topupChargeWay = 0;
        SSP1126Operation = 0;
        if (fnTopupCharge_Initialize() != 0) return 0;
        return fnTopupCharge_GetCellNumber();
    }
    const int r = CalltoCenter();
    if (r == -1198) {
        chargetext::box(nullptr, &kWifi, nullptr, chargetext::kError, 1);
        VqScrSetIcon(9, 0);
        return 0;
    }
    VqTimerSet(0, 400);
    if (r == 0) {
        // Set before the initialisation, which leaves topupChargeWay alone; from here on wallet()
        // is true for the whole chain.
        topupChargeWay = -10;
        SSP1126Operation = 0;
        if (fnTopupCharge_Initialize() != 0) return 0;
        return fnTopupCharge_GetCellNumber();
    }
    if (r == -2 && _TermConfig->connectionType == 5) VqDelayMs(200);
    chargetext::box(nullptr, &kConnectionError, nullptr, chargetext::kMessage, 1);
    return 0;
}

// Skips the cell number form and feeds the register's text to its callback. Unlike fnTopupCharge
// it leaves SSP1126Operation untouched, because register_order still needs it.
int fnTopupCharge_SSP1126(const char *cell) {
    topupChargeWay = 0;
    if (fnTopupCharge_Initialize() != 0) return 0;
    // The register's text is measured like the form's: anything but 10 or 11 digits is refused.
    char copy[64] = {0};
    // The callback takes a writable buffer. Text cut at 63 characters is still longer than 11, so
    // truncation can't turn a bad number into a good one.
    if (cell) snprintf(copy, sizeof copy, "%s", cell);
    return fnTopupCharge_GetCellNumber_Callback(copy);
}

// Must succeed before any form opens. The printer is tested first, then the previous customer's
// values are cleared and the prices loaded. On -1 the callers simply stop.
int fnTopupCharge_Initialize(void) {
    if (CheckPrinter(0) != 0) {
        card_end();
        return -1;
    }
    _ChargeType = 0;
    memset(&_CurrentValue, 0, sizeof _CurrentValue);
    memset(CellNumber, 0, sizeof CellNumber);
    memset(NationalCode, 0, sizeof NationalCode);
    clear_operator_list();
    return InitialChargePrices() == 0 ? 0 : -1;
}

int fnTopupCharge_GetCellNumber(void) {
    const std::string t = kTopupCharge.str(), p = chargetext::pick("Cellphone Number", "شماره همراه");
    // The limits 10 and 11 match the lengths take_cell accepts.
    Frm_GetTxt(t.c_str(), p.c_str(), "...", fnTopupCharge_GetCellNumber_Callback, 10, 11, 19, "09");
    return 0;
}

int fnTopupCharge_GetCellNumber_Callback(char *t) {
    // A refusal gets the function that opens this form, so any key but Escape asks for the number
    // again.
    if (!take_cell(t)) return refused(kInvalidCell, fnTopupCharge_GetCellNumber);
    return fnTopupCharge_GetOperatorType();
}

int fnTopupCharge_GetOperatorType(void) {
    clear_operator_list();
    // The operator guessed from the number first, then the others in file order; a group without
    // services has nothing to sell and is left out.
    int first = 0;
    // When no group matches OpType, first stays 0 and the list keeps the file order.
    for (int g = 0; g < groups(); ++g)
        if (_TopupGroups[g].operatorType == OpType) {
            first = g;
            break;
        }
    int n = 0;
    for (int k = 0; k < groups() && n < TOPUP_OPERATOR_ITEMS; ++k) {
        // Rotates the order: with 4 groups and first = 2 the walk is 2, 3, 0, 1. With no groups
        // the loop body never runs, so there is no division by zero.
        const int g = (first + k) % groups();
        if (TopupGroup_ServiceCount(g) == 0) continue;
        g_operatorTitles[n] = group_title(_TopupGroups[g]);
        // The list returns the operator type, not a position, and the callback stores it as
        // OpType.
        operatorList[n].value = _TopupGroups[g].operatorType;
        ++n;
    }
    // Titles are linked once all strings are final, and n, which each entry carries, is known only
    // now.
    for (int i = 0; i < n; ++i) {
        operatorList[i].title = g_operatorTitles[i].c_str();
        operatorList[i].count = n;
    }
    const std::string t = chargetext::pick("Select Operator", "انتخاب اپراتور"), p = chargetext::pick("Operator", "اپراتور");
    Frm_GetType(t.c_str(), p.c_str(), reinterpret_cast<void *>(fnTopupCharge_GetOperatorType_Callback), operatorList, 5);
    return 0;
}

int fnTopupCharge_GetOperatorType_Callback(int value) {
    // OpType is one byte, so a value outside 0..255 would be cut to another operator.
    if (value < 0 || value > 255) return card_end();
    OpType = static_cast<uint8_t>(value);
    // Only Irancell asks for a charge type, and that list calls fnTopupCharge_SelectAmount with
    // the choice; other operators go there directly with type 0.
    if (OpType == TOPUP_OP_IRANCELL) {
        const std::string t = chargetext::pick("Irancell", "ايرانسل"), p = chargetext::pick("Charge Type", "نوع شارژ");
        Frm_GetType(t.c_str(), p.c_str(), reinterpret_cast<void *>(fnTopupCharge_SelectAmount), irancellChargeTypeList, 5);
        return 0;
    }
    return fnTopupCharge_SelectAmount(0);
}

// Opens the amount menu for the chosen operator and remembers its group in g_group, which the
// callback needs to turn the menu value into a service. A negative type, or an operator with no
// sellable group or no amount list, ends the top-up.
int fnTopupCharge_SelectAmount(int chargeType) {
    if (chargeType < 0) return card_end();
    _ChargeType = chargeType == 1 ? 1 : 0;
    g_group = group_of(OpType);
    if (g_group < 0 || !TopupAmountListNew || !TopupAmountListNew[g_group]) {
        memset(TP_OperatorName, 0, sizeof TP_OperatorName);
        return card_end();
    }
    TopupGroupRecord &g = _TopupGroups[g_group];
    const std::string title = group_title(g);
    memset(g.nameLang, 0, sizeof g.nameLang);
    memcpy(g.nameLang, title.data(), title.size() < sizeof g.nameLang ? title.size() : sizeof g.nameLang);
    snprintf(TP_OperatorName, sizeof TP_OperatorName, "%s", title.c_str());
    Frm_GetMenu(title.c_str(), title.c_str(), nullptr, fnTopupCharge_SelectAmount_Callback, TopupAmountListNew[g_group], 17);
    return 0;
}

int fnTopupCharge_SelectAmount_Callback(int value) {
    // 9 goes back to the operator list instead of choosing an amount.
    if (value == 9) return fnTopupCharge_GetOperatorType();
    // Menu values start at TOPUP_AMOUNT_BASE, so the difference is the position within the group.
    // An unknown position ends the top-up.
    const int s = g_group < 0 ? -1 : TopupGroup_ServiceAt(g_group, value - TOPUP_AMOUNT_BASE);
    if (s < 0) return card_end();
    memset(_CurrentValue.amount, 0, sizeof _CurrentValue.amount);
    memcpy(_CurrentValue.amount, _TopupServices[s].amount, sizeof _TopupServices[s].amount);
    // The national code is asked for only when this configuration byte is 1.
    if (cfg()[707] == 1) return fnTopupCharge_GetNatinalCode();
    return fnTopupCharge_GetPin();
}

int fnTopupCharge_GetNatinalCode(void) {
    const std::string t = kTopupCharge.str(), p = chargetext::pick("National Code:", "کد ملي");
    Frm_GetTxt(t.c_str(), p.c_str(), "...", fnTopupCharge_GetNatinalCode_Callback, 10, 10, 19, nullptr);
    return 0;
}

int fnTopupCharge_GetNatinalCode_Callback(char *t) {
    const size_t n = t ? strnlen(t, 64) : 0;
    // Ten zeros pass the digit test, so they are refused separately.
    if (n != 10 || !all_digits(t, n) || strcmp(t, "0000000000") == 0)
        return refused(kInvalidNational, fnTopupCharge_GetNatinalCode);
    memcpy(NationalCode, t, 10);
    NationalCode[10] = 0;
    return fnTopupCharge_GetPin();
}

int fnTopupCharge_GetPin(void) {
    // CellNumber holds the last 10 digits only, so the 0 is put back for display.
    const std::string title = chargetext::pick("Topup:", "شارژ:") + " 0" + CellNumber;
    // The amount is already in _CurrentValue and the operator name in TP_OperatorName, so the
    // menus are no longer needed.
    fnTopupCharge_FreeTopupArrays();
    // The wallet sends no PIN block, so the PIN step is skipped.
    if (wallet()) return fnTopupCharge_GenerateISOMsg();
    return chargepin_step::ask(title, amount_text(), fnTopupCharge_GetPin_Callback);
}

int fnTopupCharge_GetPin_Callback(char *pin) {
    // Without a PIN block there is no request: the top-up ends before anything is sent.
    if (!chargepin_step::to_block(pin)) return card_end();
    if (register_order()) return fnTopupCharge_SSP1126_GenerateISOMsg();
    return fnTopupCharge_GenerateISOMsg();
}

int fnTopupCharge_GenerateISOMsg(void) { return run(false); }

int fnTopupCharge_SSP1126_GenerateISOMsg(void) { return run(true); }
