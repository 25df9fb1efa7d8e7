// Stand-ins for the purchase flows (see mstandin/purchase.h).
#include "mstandin/purchase.h"

#include <stdio.h>
#include <string.h>

#include "mstandin/hubscript.h"

#include "core/filemng.h"
#include "device/vqfile.h"
#include "mstandin/hubscript.h"
#include "sim/client.h"

unsigned char Flag_Shaparak = 1;

namespace standin_purchase {
std::vector<std::string> calls;
void reset() { calls.clear(); }
}  // namespace standin_purchase

int SaveGoodListData(const unsigned char *data, int length) {
    int r = -1;
    if (data && length >= 0 && VqReplaceFile("F41.DAT", data, static_cast<uint32_t>(length)) == 0) {
        PosAuthorization pos = _PosAuth;
        pos.bytes[474] = length > 0 ? 1 : 2;
        pos.bytes[475] = 2;
        if (fileMng_UpdatePosAuth(&pos) == 1) {
            _PosAuth = pos;
            r = 0;
        }
    }
    standin_purchase::calls.push_back("SaveGoodListData(" + std::to_string(length) + ") = " + std::to_string(r));
    sim::calllog("SaveGoodListData", r, "%d", length);
    return r;
}

int fnLoadGoodListData(void) {
    standin_purchase::calls.push_back("fnLoadGoodListData() = 0");
    return 0;
}

int fnSubsidePurchase_MenuEntry(int parameter) { return standin_flows::entry("fnSubsidePurchase_MenuEntry", parameter); }
int fnSubsidePurchase_UpdateGoods(int parameter) { return standin_flows::entry("fnSubsidePurchase_UpdateGoods", parameter); }
int qrPayment_GetInqueryOption(int parameter) { return standin_flows::entry("qrPayment_GetInqueryOption", parameter); }
int qrPayment_GetPurchaseOption(int parameter) { return standin_flows::entry("qrPayment_GetPurchaseOption", parameter); }
int qrPayment_Inquiry(const QrRecord *record, int type, int timeout, int mode) {
    std::string args = "none";
    if (record)
        args = "\"" + std::string(record->serial, strnlen(record->serial, sizeof record->serial)) + "\", \"" +
               std::string(record->amount, strnlen(record->amount, sizeof record->amount)) + "\"";
    return standin_hub::scripted_call("qrPayment_Inquiry", 0,
                                      args + ", " + std::to_string(type) + ", " + std::to_string(timeout) + ", " +
                                          std::to_string(mode));
}
/* ---- the purchase entries the idle screen starts ---- */
char g_stScanedPurchaseId[97];
int fnSubsidePurchase(const char *code) { return standin_hub::scripted_call("fnSubsidePurchase", 0, code ? code : ""); }

