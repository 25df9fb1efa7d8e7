/* Stand-ins for the charge flows (merchant/charge) not built yet: the
 * repository's wallet-paid sale entry. Delete this header and src/charge.cpp when they land. */
#pragma once

#include <atomic>
#include <string>
#include <vector>

/* ---- test controls ---- */
namespace standin_charge {
void reset();
}  // namespace standin_charge

/* ---- the flow entries the menus call (charge flows) ----
 * Each records its call (standin_flows::calls and the call log) and starts nothing: 0, or the
 * hub's script. */
int fnChargeMulti_GetMerchantPin(int service, int mode);
