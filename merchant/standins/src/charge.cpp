// Stand-in for the charge flows (see mstandin/charge.h).
#include "mstandin/charge.h"

#include "mstandin/hubscript.h"

#include "sim/client.h"

std::atomic<int32_t> CL_Status{0};

namespace standin_charge {
void reset() {
    CL_Status = 0;
}
}  // namespace standin_charge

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
