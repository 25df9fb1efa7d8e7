// Stand-in for the charge flows (see mstandin/charge.h).
#include "mstandin/charge.h"

#include "mstandin/hubscript.h"

#include "sim/client.h"

namespace standin_charge {
void reset() {}
}  // namespace standin_charge

int fnChargeMulti_GetMerchantPin(int service, int mode) {
    return standin_flows::entry2("fnChargeMulti_GetMerchantPin", service, mode);
}
