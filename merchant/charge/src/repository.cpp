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

using chargetext::Text;
using chargetext::text;

int16_t ChCount = 0;

namespace {

const Text kInPrinting{"In printing", "در حال چاپ"};
const Text kCustomerReceipt{"Customer Receipt", "رسيد مشتري"};
const Text kCheckPrinter{"Check the Printer", "پرينتر را چک کنيد"};

int bcd(uint8_t b) { return (b >> 4) * 10 + (b & 15); }

// A cache slot holds a PIN when its tag says so, whatever else it holds: an empty slot (all
// zero) would match operator 0 and amount index 0.
bool in_stock(const ChargePinRecord &p) {
    return memcmp(p.hdr.tag, "SVER_1", 7) == 0 && p.state == 0 &&
           static_cast<int16_t>(rd_le16(p.operatorCode)) == Opr &&
           static_cast<int16_t>(rd_le16(p.amountIndex)) == chAmount;
}

// The receipt record of one PIN, never journalled; the serial advances.
void receipt_record(TransactionRecord *rec, const ChargePinRecord &p, uint32_t date) {
    memset(rec, 0, sizeof *rec);
    if (_TransSerial) snprintf(rec->f.stan, sizeof rec->f.stan, "%.6s", _TransSerial);
    IncSerialNo();
    snprintf(rec->f.terminalId, sizeof rec->f.terminalId, "%s", text(_TermConfig->terminalId, 9).c_str());
    snprintf(rec->f.approval, sizeof rec->f.approval, "%s", text(p.trace, sizeof p.trace).substr(0, 6).c_str());
    snprintf(rec->f.rrn, sizeof rec->f.rrn, "%s", text(p.reference, sizeof p.reference).substr(0, 12).c_str());
    snprintf(rec->f.procCode, sizeof rec->f.procCode, "350000");
    GetChargeAmountValue(chAmount, rec->f.amount);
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
    ChargePinRecord sold = p;
    sold.state = 1;
    wr_le32(sold.saleValue, date);
    SaleCharge(0, &sold);
    const int printed = Rep_PrintOfflineChargeReport(caption, nullptr, nullptr, nullptr, &rec,
                                                     static_cast<int>(rd_le32(sold.groupOperator)),
                                                     static_cast<int>(rd_le32(sold.serviceCode)), 1, mark);
    if (printed != 0) Charge_UndoSale(&sold);
    explicit_bzero(rec.f.field48, sizeof rec.f.field48);
    return printed;
}

int find_newest(int below) {
    for (int i = below - 1; i >= 0; --i)
        if (in_stock(RpsCard[i])) return i;
    return -1;
}

}  // namespace

uint32_t ChargeSaleDateNumber(void) {
    unsigned char now[12] = {0};
    VqGetTime(now);
    return static_cast<uint32_t>(bcd(now[0]) * 10000 + bcd(now[1]) * 100 + bcd(now[2]));
}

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
        label = chargetext::pick("Charge Number: ", "چاپ شماره: ") + std::to_string(ChCount - sold);
        if (sell_one(slot, ChargeSaleDateNumber(), merchantCredit, label.c_str()) == 0) ++sold;
        below = slot;
    }
    const std::string l2 = chargetext::kSuccessful.str(), l3 = kCustomerReceipt.str(), t = chargetext::kMessage.str();
    MSG_Generator(label.c_str(), l2.c_str(), l3.c_str(), t.c_str(), nullptr, 2);
    FN_Show_App_Idle();
    return sold;
}
