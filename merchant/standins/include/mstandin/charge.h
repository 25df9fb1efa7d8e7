/* Stand-ins for the charge flows (merchant/charge) not built yet: the low-value account and the
 * repository's wallet-paid sale entry. Delete this header and src/charge.cpp when they land. */
#pragma once

#include <atomic>
#include <string>
#include <vector>

/* 1 while the low-value payment account is logged in (the idle poll reads the stored-value card
 * only then); 0 at start. */
extern std::atomic<int32_t> CL_Status;

/* ---- test controls ---- */
namespace standin_charge {
void reset();
}  // namespace standin_charge

/* ---- the flow entries the menus call (charge flows) ----
 * Each records its call (standin_flows::calls and the call log) and starts nothing: 0, or the
 * hub's script. */
int fnCLCharge(int parameter);
int fnCLSale(int parameter);
int fnCL_Balance(int parameter);
int fnCL_ChangePin(int parameter);
int fnCL_Charge(int parameter);
int fnCL_Login(int parameter);
int fnCL_Logout(int parameter);
int fnChargeMulti_GetMerchantPin(int service, int mode);
