/* Stand-ins for the charge flows (merchant/charge) not built yet: the low-value account, the
 * top-up and the charge wallet entries. Delete this header and src/charge.cpp when they land. */
#pragma once

#include <atomic>
#include <string>
#include <vector>

/* 1 while the low-value payment account is logged in (the idle poll reads the stored-value card
 * only then); 0 at start. */
extern std::atomic<int32_t> CL_Status;
/* The cell or line number of a mobile-operator bill (tests fill it). */
extern "C" char CellNumber[12];

/* The operator of a cell number given without its leading 0: 0 MCI, 1 Irancell, 2 Rightel, 4
 * TolvaFon, 255 none, by the leading digits (the low four bits of the first five characters; a
 * shorter text reads as ending in zeros), or the hub's script; in the call log with the number. */
int GetOperator(const char *cellNumber);

/* ---- test controls ---- */
namespace standin_charge {
void reset();
}  // namespace standin_charge

/* ---- the flow entries the menus call (charge flows) ----
 * Each records its call (standin_flows::calls and the call log) and starts nothing: 0, or the
 * hub's script. */
int fnTopupCharge(int parameter);
int fnTopupCharge_GetMerchantPin(int parameter);
int CreditChargeWallet_ChooseOperation(int parameter);
int fnPrintAgain_ChargeWallet(int parameter);
int fnCLCharge(int parameter);
int fnCLSale(int parameter);
int fnCL_Balance(int parameter);
int fnCL_ChangePin(int parameter);
int fnCL_Charge(int parameter);
int fnCL_Login(int parameter);
int fnCL_Logout(int parameter);
int fnChargeMulti_GetMerchantPin(int service, int mode);
