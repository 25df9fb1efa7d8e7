/* The contactless stored-value card charge: the card write after the switch approved. */
#pragma once

#include <stdint.h>

/* The card's balance at the charge (decimal text, no leading zeros, empty for zero) and the new
 * balance (6 digits with leading zeros), 10 bytes each. */
extern char Cl_CardAmount[10];
extern char Cl_NewChargeAmount[10];

/* Waits (no time limit) for a MIFARE Classic card on the terminal's reader under "Bring the card
 * closer" and adds the amount (decimal text) to the balance in block 28: balance at bytes 0-2 and
 * 6-8 (BCD), month, day, hour and minute of the terminal clock at 10-13, the other bytes kept.
 * 0 written; 1 key A or B refused; 2 block not read; 3 new balance above 99999 (card untouched);
 * 4 block not written; 255 Cancel while waiting (readers left as they are). */
uint8_t fnCLCharge_ChargeCard(const char *amount);
