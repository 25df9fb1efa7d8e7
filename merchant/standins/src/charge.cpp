// Stand-in for the charge flows (see mstandin/charge.h).
#include "mstandin/charge.h"
#include "mstandin/hubscript.h"

#include "sim/client.h"

std::atomic<int32_t> CL_Status{0};
char CellNumber[12];

namespace standin_charge {
void reset() { CL_Status = 0; }
}  // namespace standin_charge

int fnTopupCharge(int parameter) { return standin_flows::entry("fnTopupCharge", parameter); }
int fnTopupCharge_GetMerchantPin(int parameter) { return standin_flows::entry("fnTopupCharge_GetMerchantPin", parameter); }
int CreditChargeWallet_ChooseOperation(int parameter) { return standin_flows::entry("CreditChargeWallet_ChooseOperation", parameter); }
int fnPrintAgain_ChargeWallet(int parameter) { return standin_flows::entry("fnPrintAgain_ChargeWallet", parameter); }
int fnCLCharge(int parameter) { return standin_flows::entry("fnCLCharge", parameter); }
int fnCLSale(int parameter) { return standin_flows::entry("fnCLSale", parameter); }
int fnCL_Balance(int parameter) { return standin_flows::entry("fnCL_Balance", parameter); }
int fnCL_ChangePin(int parameter) { return standin_flows::entry("fnCL_ChangePin", parameter); }
int fnCL_Charge(int parameter) { return standin_flows::entry("fnCL_Charge", parameter); }
int fnCL_Login(int parameter) { return standin_flows::entry("fnCL_Login", parameter); }
int fnCL_Logout(int parameter) { return standin_flows::entry("fnCL_Logout", parameter); }
int fnChargeMulti_GetMerchantPin(int service, int mode) {
    return standin_flows::entry2("fnChargeMulti_GetMerchantPin", service, mode);
}

int GetOperator(const char *cellNumber) {
    int d[5] = {};
    for (int i = 0; i < 5 && cellNumber && cellNumber[i]; ++i) d[i] = cellNumber[i] & 0x0F;
    const int a = 10 * d[0] + d[1], b = 100 * d[0] + 10 * d[1] + d[2];
    const int c = 10000 * d[0] + 1000 * d[1] + 100 * d[2] + 10 * d[3] + d[4];
    const bool tolva = c == 99999 || c == 99998;
    int op = 255;
    if ((a == 91 || a == 99) && b != 999 && !tolva) op = 0;
    else if (a == 93 || a == 94 || (b >= 901 && b <= 905)) op = 1;
    else if (a == 92) op = 2;
    else if (tolva) op = 4;
    return standin_hub::scripted_call("GetOperator", op, cellNumber ? cellNumber : "");
}
