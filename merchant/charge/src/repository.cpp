// Selling PINs from the charge repository (see charge/repository.h).
#include "charge/repository.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "chargetext.h"
#include "core/chargepin.h"
#include "core/le.h"
#include "core/termconfig.h"
#include "mcore/filemng.h"
#include "mcore/services.h"
#include "mcore/trnrecord.h"
#include "mdevice/vqtime.h"
#include "mui/idle.h"
#include "print/receipts.h"
#include "device/appkeys.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqsys.h"
#include "mui/events.h"
#include "mui/forms.h"
#include "settings/password.h"
#include "settings/termpin.h"
#include "core/roller.h"
#include "core/filemng.h"
#include "reports/registerreport.h"
#include <stdlib.h>

using chargetext::Text;
using chargetext::text;

// Sells prepaid PINs held in the RpsCard cache and prints sold ones again. A sale takes the newest
// slot matching Opr and chAmount, marks it sold, prints the receipt and undoes the mark if
// printing fails; ChCount sets how many a batch tries to sell. A reprint is a chain of screens:
// merchant password, operator menu, serial list, print. It reads the record file rather than the
// cache, and the steps share opIndex, _chOperator and _traceNumList, so they must run in that
// order.
int16_t ChCount = 0;

namespace {

const Text kInPrinting{"In printing", "در حال چاپ"};
const Text kCustomerReceipt{"Customer Receipt", "رسيد مشتري"};
const Text kCheckPrinter{"Check the Printer", "پرينتر را چک کنيد"};

// Two decimal digits packed in a byte: 0x25 gives 2 * 10 + 5 = 25.
int bcd(uint8_t b) { return (b >> 4) * 10 + (b & 15); }

// A cache slot holds a PIN when its tag says so, whatever else it holds: an empty slot (all
// zero) would match operator 0 and amount index 0.
bool in_stock(const ChargePinRecord &p) {
    // Seven bytes are compared, so the tag's terminating zero must match too. State 0 is the only
    // one that counts as in stock.
    return memcmp(p.hdr.tag, "SVER_1", 7) == 0 && p.state == 0 &&
           static_cast<int16_t>(rd_le16(p.operatorCode)) == Opr &&
           static_cast<int16_t>(rd_le16(p.amountIndex)) == chAmount;
}

// The receipt record of one PIN, never journalled; the serial advances.
// A reprint leaves the serial number empty and does not advance it.
void receipt_record(TransactionRecord *rec, const ChargePinRecord &p, uint32_t date, bool reprint = false) {
    memset(rec, 0, sizeof *rec);
    if (!reprint) {
        // The number is copied before IncSerialNo, so the receipt carries the serial as it was
        // before the advance.
        if (_TransSerial) snprintf(rec->f.stan, sizeof rec->f.stan, "%.6s", _TransSerial);
        IncSerialNo();
    }
    snprintf(rec->f.terminalId, sizeof rec->f.terminalId, "%s", text(_TermConfig->terminalId, 9).c_str());
    snprintf(rec->f.approval, sizeof rec->f.approval, "%s", text(p.trace, sizeof p.trace).substr(0, 6).c_str());
    snprintf(rec->f.rrn, sizeof rec->f.rrn, "%s", text(p.reference, sizeof p.reference).substr(0, 12).c_str());
    snprintf(rec->f.procCode, sizeof rec->f.procCode, "350000");
    // A reprint takes the amount from the record itself, because chAmount belongs to the current
    // sale selection and may differ from what was sold.
    GetChargeAmountValue(reprint ? static_cast<int16_t>(rd_le16(p.amountIndex)) : chAmount, rec->f.amount);
    // Field 48 is built as serial=pin=listHeader with the PIN in clear, which is why both callers
    // wipe it after printing.
    snprintf(rec->f.field48, sizeof rec->f.field48, "%s=%s=%s", text(p.serial, sizeof p.serial).c_str(),
             text(p.pin, sizeof p.pin).c_str(), text(p.listHeader, sizeof p.listHeader).c_str());
    unsigned char now[12] = {0};
    VqGetTime(now);
    memcpy(rec->f.dateTime, now, sizeof rec->f.dateTime);
    wr_le32(rec->f.dateNumber, date);
}

// Sells one PIN of the cache slot and prints it: sold first, back in stock when the receipt
// fails. A stop in between leaves it sold, and reprintable. 0 printed.
int sell_one(int slot, uint32_t date, int mark, const char *caption) {
    ChargePinRecord &p = RpsCard[slot];
    static TransactionRecord rec;
    receipt_record(&rec, p, date);
    // A copy, not the reference: SaleCharge refreshes the cache, so the slot behind p may hold
    // another record afterwards, while the receipt codes and the undo need this one.
    ChargePinRecord sold = p;
    sold.state = 1;
    wr_le32(sold.saleValue, date);
    SaleCharge(0, &sold);
    const int printed = Rep_PrintOfflineChargeReport(caption, nullptr, nullptr, nullptr, &rec,
                                                     static_cast<int>(rd_le32(sold.groupOperator)),
                                                     static_cast<int>(rd_le32(sold.serviceCode)), 1, mark);
    // The undo gets the same copy that was sold, state and date included.
    if (printed != 0) Charge_UndoSale(&sold);
    // rec is static and would keep the clear PIN after the return; explicit_bzero is not optimised
    // away as a plain memset could be.
    explicit_bzero(rec.f.field48, sizeof rec.f.field48);
    return printed;
}

// Walks down from below - 1, so below itself is excluded and 0 finds nothing. The highest matching
// index counts as the newest. Returns -1 when no slot matches.
int find_newest(int below) {
    for (int i = below - 1; i >= 0; --i)
        if (in_stock(RpsCard[i])) return i;
    return -1;
}

}  // namespace

// Packs the first three clock bytes into one decimal number, two digits each: 0x03, 0x05, 0x12
// give 3 * 10000 + 5 * 100 + 12 = 30512.
uint32_t ChargeSaleDateNumber(void) {
    unsigned char now[12] = {0};
    VqGetTime(now);
    return static_cast<uint32_t>(bcd(now[0]) * 10000 + bcd(now[1]) * 100 + bcd(now[2]));
}

// Sells and prints a single PIN. Returns 0 only when the receipt printed, and -1 both for an empty
// stock and for a print failure; in the latter case sell_one has already undone the sale.
int fnRepoSale_S_PrintCharge(int merchantCredit) {
    const uint32_t date = ChargeSaleDateNumber();
    const int slot = find_newest(RpsCardCount < CHARGE_PIN_MAX ? RpsCardCount : CHARGE_PIN_MAX);
    if (slot < 0) {
        FN_Show_App_Idle();
        return -1;
    }
    chargetext::box(&kInPrinting, &kCustomerReceipt, nullptr, chargetext::kMessage, 2);
    const int printed = sell_one(slot, date, merchantCredit, nullptr);
    if (printed == 0)
        chargetext::box(&chargetext::kSuccessful, &kCustomerReceipt, nullptr, chargetext::kMessage, 2);
    else
        chargetext::box(nullptr, &kCheckPrinter, nullptr, chargetext::kError, 1);
    FN_Show_App_Idle();
    return printed == 0 ? 0 : -1;
}

// Sells up to ChCount PINs and returns how many were printed, which is lower when the stock runs
// out or receipts fail.
int fnRepoSale_B_PrintCharges(int merchantCredit) {
    chargetext::box(&kInPrinting, &kCustomerReceipt, nullptr, chargetext::kMessage, 2);
    int sold = 0;
    std::string label;
    // The slots are walked newest first; a sale refreshes the cache, which keeps the order, so
    // the walk goes on below the slot just tried.
    int below = RpsCardCount < CHARGE_PIN_MAX ? RpsCardCount : CHARGE_PIN_MAX;
    while (sold < ChCount) {
        const int slot = find_newest(below);
        if (slot < 0) break;
        // The caption counts down what is left: with ChCount 3 and one sold it shows 2. A failed
        // print does not raise sold, so the next slot gets the same number.
        label = chargetext::pick("Charge Number: ", "چاپ شماره: ") + std::to_string(ChCount - sold);
        if (sell_one(slot, ChargeSaleDateNumber(), merchantCredit, label.c_str()) == 0) ++sold;
        // Moves on after a failure as well. The undone PIN is in stock again, and without this
        // step the loop would find the same slot over and over.
        below = slot;
    }
    const std::string l2 = chargetext::kSuccessful.str(), l3 = kCustomerReceipt.str(), t = chargetext::kMessage.str();
    MSG_Generator(label.c_str(), l2.c_str(), l3.c_str(), t.c_str(), nullptr, 2);
    FN_Show_App_Idle();
    return sold;
}

// ---- "Print Again" ----

OptionItem _chOperator[10];
// Operator picked in the menu, kept for the serial callback, which receives only a list position.
int16_t opIndex = -1;

namespace {

// Owns the text behind the title pointers in _chOperator; the strings must outlive the function
// that opens the menu.
std::string g_groupTitles[10];

// F22.DAT from the newest record back; visit(record) returns true to stop.
template <typename Visit>
void newest_first(Visit visit) {
    // A file that can't be opened is treated as having no records: visit is never called. The loop
    // also ends at the first failed read.
    const int h = Roller_Open(FN_CHARGECARD, CHARGE_PIN_MAX);
    if (h < 0) return;
    const int held = Roller_Count(h);
    Roller_Last(h);
    ChargePinRecord p;
    for (int i = 0; i < held && Roller_Read(h, &p, sizeof p) == 0; ++i)
        if (visit(p)) break;
    // The buffer held whole PIN records, so it is wiped on the way out. visit sees it by reference
    // and must not keep that reference.
    explicit_bzero(&p, sizeof p);
    Roller_Close(h);
}

// States 1 and 2 both count as sold; sell_one writes 1. A PIN still in stock never passes, so it
// can't be listed or printed here.
bool sold_of(const ChargePinRecord &p, int op) {
    return memcmp(p.hdr.tag, "SVER_1", 7) == 0 && (p.state == 1 || p.state == 2) &&
           static_cast<int16_t>(rd_le16(p.operatorCode)) == op;
}

int print_again_after_password() { return FrmMultiChgPrintAgain_Operator(); }

}  // namespace

int FrmMultiChgPrintAgain(int) {
    // A default password must be changed first; the operator menu is then the continuation handed
    // to the change.
    if (Merchant_IsDefaultPassword(_TermConfig->merchantPassword, sizeof _TermConfig->merchantPassword)) {
        return chargetext::force_password_change({"Please change", "رمز پيش فرض را"},
                                                 {"default Password", "تغيير دهيد"}, print_again_after_password);
    }
    UnRegisterEvent(1);
    const std::string title = chargetext::pick("Print Again ", "چاپ مجدد");
    if (fnCheckPassword(0, title.c_str()) != 1) return FN_Show_App_Idle();
    return FrmMultiChgPrintAgain_Operator();
}

int FrmMultiChgPrintAgain_Operator(void) {
    // All ten entries are handed to the menu, so leftovers of an earlier, longer list must be
    // cleared.
    memset(_chOperator, 0, sizeof _chOperator);
    int n = 0;
    for (int g = 0; g < ChargeGroupCount && g < CHARGEGROUP_CAP && n < 10; ++g) {
        const ChargeGroupRecord &grp = _ChargeGroups[g];
        g_groupTitles[n] = text(grp.name, sizeof grp.name);
        _chOperator[n].title = g_groupTitles[n].c_str();
        // A title that names no operator is listed but chooses nothing.
        _chOperator[n].value = Charge_OperatorOfTitle(grp.name, sizeof grp.name);
        ++n;
    }
    // Every entry carries the total, which is known only once the groups have been walked.
    for (int i = 0; i < n; ++i) _chOperator[i].count = n;
    const std::string t = chargetext::pick("Charge", "شارژ");
    return Frm_GetMenu(t.c_str(), t.c_str(), nullptr, FrmMultiChgPrintAgain_Operator_Callback, _chOperator, 10);
}

// Lists the newest 20 sold serials at most of the chosen operator, then opens the pick list, or a
// not-found box if there are none.
int FrmMultiChgPrintAgain_Operator_Callback(int operatorIndex) {
    // The reports' pick list, shared with their reprints (heap titles, freed by the reset).
    fnTraceNumList_Reset();
    int n = 0;
    newest_first([&](const ChargePinRecord &p) {
        if (!sold_of(p, operatorIndex)) return false;
        _traceNumList[n].title = strdup(text(p.serial, sizeof p.serial).c_str());
        _traceNumList[n].value = n;
        return ++n == 20;
    });
    for (int i = 0; i < n; ++i) _traceNumList[i].count = n;
    opIndex = static_cast<int16_t>(operatorIndex);
    if (n == 0) {
        const Text l1{"Transactions", "تراکنش"}, l2{"Not Found", "يافت نشد"}, t{"Attention", "توجه"};
        chargetext::box(&l1, &l2, nullptr, t, 1);
        return FN_Show_App_Idle();
    }
    const std::string t = chargetext::kMessage.str(), prompt = chargetext::pick("Charge Serial:", "سريال شارژ:");
    return Frm_GetType(t.c_str(), prompt.c_str(), reinterpret_cast<void *>(FrmMultiChgPrintAgain_GetTransNo_Callback),
                       _traceNumList, 5);
}

int FrmMultiChgPrintAgain_GetTransNo_Callback(int position) {
    // The title check also rejects positions inside the array that the list did not fill.
    if (position < 0 || position >= TRACE_LIST_MAX || !_traceNumList[position].title) return FN_Show_App_Idle();
    const std::string chosen = _traceNumList[position].title;
    static TransactionRecord rec;
    // Looks the PIN up again by serial and operator instead of trusting the position, since the
    // list keeps no record data. The newest match is printed and the walk stops there.
    newest_first([&](const ChargePinRecord &p) {
        if (!sold_of(p, opIndex) || text(p.serial, sizeof p.serial) != chosen) return false;
        // The receipt's date and time are those of the reprint, not of the sale.
        receipt_record(&rec, p, ChargeSaleDateNumber(), true);
        const std::string label = chargetext::pick("Print Again", "چاپ مجدد");
        Rep_PrintOfflineChargeReport(label.c_str(), nullptr, nullptr, nullptr, &rec,
                                     static_cast<int>(rd_le32(p.groupOperator)), static_cast<int>(rd_le32(p.serviceCode)), 0,
                                     0);
        explicit_bzero(rec.f.field48, sizeof rec.f.field48);
        return true;
    });
    return FN_Show_App_Idle();
}
