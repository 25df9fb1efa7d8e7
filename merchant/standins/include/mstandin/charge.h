/* Stand-ins for the charge flows (merchant/charge) not built yet: the low-value account and the
 * repository's wallet-paid sale entry. Delete this header and src/charge.cpp when they land. */
#pragma once

#include <atomic>
#include <string>
#include <vector>

/* 1 while the low-value payment account is logged in (the idle poll reads the stored-value card
 * only then); 0 at start. */
extern std::atomic<int32_t> CL_Status;

/* The stored-value card's balance text before the operation (left by Mifare_EventCheck_Value)
 * and the credit after a charge: 10-byte digit texts, cleared at start and by reset(). */
extern char Cl_CardAmount[10];
extern char Cl_NewChargeAmount[10];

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
