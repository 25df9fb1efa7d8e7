/* Selling PINs from the charge repository: one PIN or ChCount PINs of the operator Opr and the
 * amount index chAmount, each marked sold before its receipt prints and put back in stock when
 * the receipt fails, so that a PIN is never both on paper and in stock. */
#pragma once

#include <stdint.h>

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
