/* The purchase that a cash register, a PC or a weighing scale starts: the register's request
 * (the amount, its text, a purchase id, the register's version, a scale's amount), the printer
 * and shift checks, the amount shown until the swipe (protocol 1 and the scales), the buy type's
 * parameter and the PIN, then the 0200 and everything its answer leads to, each outcome reported
 * to the register. Main thread (or the SSP1126 listener thread that raised the starting event);
 * every step ends in a next step or the idle screen. */
#pragma once

#include <stdint.h>

#include "core/records.h"
#include "purchase/pcresult.h"

#ifdef __cplusplus
extern "C" {
#endif
/* The register's purchase-type code (digits; empty when none) and the buy type of that code. */
extern char purchaseType[20];
extern BuyTypeRecord SSPcurrentBuyType;
/* The buy type's parameter typed by the cashier. */
extern char tmpParamV[17];
/* The purchase id of the register's request (30 characters and a NUL). */
extern char SSPPurchaseID[31];
/* The sale's purchase-id record: the id at byte 20, the amount text at byte 51. */
extern char purchaseIdInfo[97];
/* The register's list of purchase ids, and the ids as records (text at byte 20). */
extern char SSPPurchaseMID[1000];
extern unsigned char purchaseMIdInfo[20][97];
#ifdef __cplusplus
}
#endif

/* The entry (the idle screen's pipe and card handlers, the register links). */
int fnPtPBuy(void);
/* The amount shown until the swipe (protocol 1 and the scales). */
int fnPtpBuy_GetTLVAmount(void);
/* Event handlers while the amount is shown: ESC cancels (code 3); a swipe goes on to the PIN
 * once the switch is reached (else code 5). */
int fnPtpBuy_KeyPress(void *data);
int fnPtpBuy_MagSwiped(void *data);
/* The buy type's parameter (1 to 16 characters) into tmpParamV, then the PIN. */
int fnPtpBuy_GetParam(void);
int fnPtpBuy_GetParam_Callback(char *text);
/* The PIN on the external PIN pad or the terminal; the callback builds the PIN block (the PIN is
 * wiped) and sends the request. */
int fnPtPBuy_GetPin(void);
int fnPtPBuy_GetPin_Callback(char *pin);
/* The 0200 and its outcome: the register told, journal, advice, receipts, idle screen. */
int fnPtPBuy_GenerateISOMsg(void);
