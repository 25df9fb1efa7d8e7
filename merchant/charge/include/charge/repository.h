/* Selling PINs from the charge repository: one PIN or ChCount PINs of the operator Opr and the
 * amount index chAmount, each marked sold before its receipt prints and put back in stock when
 * the receipt fails, so that a PIN is never both on paper and in stock. */
#pragma once

#include <stdint.h>

#include <set>
#include <string>

/* The number of PINs the batch printing sells. */
extern int16_t ChCount;

/* Sells and prints one PIN (the newest in stock of Opr and chAmount); the mark is passed to the
 * receipt (50 prints "Merchant Credit"). "Successful" when it printed, "Check the Printer" under
 * "Error" when not; no PIN in stock prints nothing. Ends at the idle screen. 0 printed, -1 not. */
int fnRepoSale_S_PrintCharge(int merchantCredit);
/* Sells and prints up to ChCount PINs, "Charge Number: " counting down; a PIN whose receipt
 * fails is back in stock and the next one is tried. Ends at the idle screen. The number sold. */
int fnRepoSale_B_PrintCharges(int merchantCredit);
/* The sale date number of the terminal clock: (year mod 100) * 10000 + month * 100 + day. */
uint32_t ChargeSaleDateNumber(void);

/* ---- "Print Again": a sold PIN of the repository printed again ----
 * Merchant password, the operators of the charge groups, then the serials (never the PINs) of
 * the 20 newest sold PINs of the chosen one; the chosen PIN prints with the label "Print Again".
 * Nothing in the repository, the serial number or the sale date changes. */
int FrmMultiChgPrintAgain(int unused);
int FrmMultiChgPrintAgain_Operator(void);
int FrmMultiChgPrintAgain_Operator_Callback(int operatorIndex);
int FrmMultiChgPrintAgain_GetTransNo_Callback(int position);

/* ---- the repository menu: refill, stock screens and the two sales ----
 * The refill asks the switch for the PINs assigned to the terminal by 0100 "360000", from the id
 * after the last one received (F23.DAT), while the switch says more are left. It stops also when
 * an answer brings no PIN the repository does not hold, or the repository refuses the PINs (no
 * room without overwriting stock or unreported PINs). Refused with 30 or 99, the stock goes but
 * sold, unreported PINs stay. 0 received or nothing to store, -1 failure. */
int fnChargeMulti_GenerateISOMsg_GetChargeList(void);
/* The charge list's field 48 cut to the header item and the items whose charge id (third part,
 * leading zeros aside) is neither in `held` (ids without leading zeros) nor earlier in the list;
 * `fresh` counts the items kept. */
std::string ChargeList_NewItems(const std::string &list, const std::set<std::string> &held, int &fresh);

/* "Balance Inquiry": merchant password, refill, then the operators with stock and their amounts. */
int fnRepoBalance(int unused);
int fnRepoBalance_GetOperator(int unused);
int fnRepoBalance_GetOperator_CallBack(int operatorIndex);
int fnRepoBalance_GetAmount(void);
int fnRepoBalance_GetAmount_CallBack(int value);

/* "Single Sell" and "Batch Sell": refused while more than 38 sold PINs wait to be reported with an
 * unsent list; merchant password; operator menu, amount menu (the batch then asks the count). */
int fnRepoSale_S_GetPin(int unused);
int fnRepoSale_B_GetPin(int unused);
int fnRepoSale_S(void);
int fnRepoSale_B(void);
int fnRepoSale_S_CallBack(int operatorIndex);
int fnRepoSale_B_CallBack(int operatorIndex);
int fnRepoSale_S_GetAmount(void);
int fnRepoSale_B_GetAmount(void);
int fnRepoSale_S_GetAmount_CallBack(int value);
int fnRepoSale_B_GetAmount_CallBack(int value);
int fnRepoSale_B_GetCount(void);
int fnRepoSale_B_GetCount_CallBack(char *count);
