// Fuzz target: the charge lists the host sends. The input is split at its first two newlines
// into the header list (field 58), the charge list (field 48 or the purchase answer) and the
// codes already held; it is stored through a purchase, through a charge-wallet purchase and as
// a charge list, and the sold-PIN report is built. The receipt texts must stay inside their
// fields and the report inside its capacity.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "../common/fuzz_workdir.h"
#include "core/chargepin.h"
#include "core/filemng.h"
#include "core/redo.h"
#include "core/roller.h"
#include "device/vqfile_testhook.h"
#include "core/termconfig.h"

namespace {

void enter_workdir() {
    if (!fuzz_enter_workdir("chargelist-fuzz")) return;
    VqTestHook_SkipSync(1);  // durability is the crash test's; here only the parsing counts
    strcpy(_TermConfig->terminalId, "12345678");
    _ChargeGroups[0].groupCode[1] = 7;
    ChargeGroupCount = 1;
    _ChargeServices[0].operatorCode = 7;
    strcpy(_ChargeServices[0].amount, "20000");
    ChargeServiceCount = 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;  // far above a real list; keeps each run short
    enter_workdir();
    for (const char *f : {"F21.DAT", "F22.DAT", "F23.DAT", "F24.DAT"})
        Redo_RemoveFile(f);
    Roller_Init();
    MaxRpsId = 0;
    std::string in(reinterpret_cast<const char *>(data), size);
    size_t a = in.find('\n'), b = a == std::string::npos ? a : in.find('\n', a + 1);
    std::string header = in.substr(0, a);
    std::string list = a == std::string::npos ? "" : in.substr(a + 1, b == std::string::npos ? b : b - a - 1);
    std::string held = b == std::string::npos ? "" : in.substr(b + 1);

    static TransactionRecord rec;
    memset(&rec, 0xA5, sizeof rec);
    Charge_Save(&rec, list.c_str(), 0, size > 0 && data[0] % 2 ? 0 : 5);
    const uint8_t *text = rec.raw + TRN_OFF_RECEIPT_TEXT;
    if (memchr(text, 0, TRN_LEN_RECEIPT_TEXT) == nullptr) abort();
    if (rec.raw[TRN_OFF_RECEIPT_TEXT - 1] != 0xA5 ||
        rec.raw[TRN_OFF_RECEIPT_TEXT + TRN_LEN_RECEIPT_TEXT] != 0xA5)
        abort();
    static ChargeWalletRecord w;
    memset(&w, 0xA5, sizeof w);
    Charge_Save_ChargeWallet(&w, list.c_str(), 0, 0);
    if (memchr(w.raw + CW_OFF_RECEIPT_TEXT, 0, CW_LEN_RECEIPT_TEXT) == nullptr ||
        w.raw[CW_OFF_RECEIPT_TEXT + CW_LEN_RECEIPT_TEXT] != 0xA5)
        abort();
    Charge_Save_GetChargeList(header.c_str(), list.c_str(), held.c_str());
    if (RpsCardCount > CHARGE_PIN_MAX || RpsCount > CHARGE_BATCH_MAX) abort();
    if (RpsCardCount > 0) SaleCharge(0, &RpsCard[0]);
    char report[64] = {};
    Charge_GetPrintedList(report, sizeof report);
    if (strlen(report) >= sizeof report) abort();
    char ids[64] = {};
    Charge_GetIdRepository(ids, sizeof ids);
    if (strlen(ids) >= sizeof ids) abort();
    return 0;
}
