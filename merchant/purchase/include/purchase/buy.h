/* The card purchase: the entries and the amount, count and parameter steps, the PIN step on the
 * terminal or the external PIN pad, and the request with everything its answer leads to. Every
 * step runs on the main thread and ends in a next step, the customer menu or the idle screen. */
#pragma once

#include <stdint.h>

#include "core/smallsvc.h"
#include "mcore/trnrecord.h"
#include "mhost/purchasevars.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when the amount was typed, 1 when it came from the saved list. */
extern uint8_t getAmountType;
/* 1 when the charge-wallet purchase began with the card already read. */
extern int chargeWalletCardSwiped;
/* 1 when the PIN is taken on the external PIN pad. */
extern uint8_t _IsPinPadPinEntry;
/* The selected purchase id (its text at byte 20) and its titles. */
extern char gs_stSelectedPurchaseId[97];
extern char strPurchaseIDTitleFa[15];
extern char strPurchaseIDTitleEn[15];
/* 1 while Cancel in the flow goes back to the customer menu (byBackToPrevByCancel, back to the
 * previous menu, is the menu screen's own, mui/menu.h). */
extern uint8_t byBackToCustomerMenu;

#ifdef __cplusplus
}
#endif

/* ---- entry and amount ---- */
/* The entries' flows: the purchase of the kind (-1 plain, -2 with an id, -3 from the customer
 * menu, -4 a scanned id, -8 multi purchase, -9 multi purchase from the customer menu, -10 charge
 * wallet, -12 card charge, 0..29 a buy type), the quick-access purchase (-3 or -9) and the
 * quick-access purchase with an id (0 when it went on, -1 when it refused). */
struct IsoMessage;

namespace buyflow {
int purchase_entry(int kind);
int purchase_auto(int kind);
int purchase_id_auto(int way);
/* The PIN step: the PIN pad's amount confirmation when the pad is configured and open, else the
 * terminal's PIN form. */
int pin_step();
/* Whether to print one copy by its pair of the receipt configuration (direct, screen), with the
 * screens that the pair asks (the 20-second result page, "In printing", "Successful"). */
bool receipt_copy(uint8_t direct, uint8_t screen, bool customer, bool customer_printed, TransactionRecord *rec);
/* Field 121 of a request: the terminal-information TLV buffer as upper-case hex text. */
void set_terminal_info(struct IsoMessage *req);
/* The receipt configuration of the answer in msg1: the host's from its field 121 (not under
 * switch profile 2), true; else the default, false. */
bool receipt_config(ReceiptPrintConfig *conf);
/* With shift management on and no shift open: notification 4, the box of the two lines under the
 * title, up to 5 s for a key (read); true. Otherwise false. Texts as given (Windows-1256). */
bool shift_closed(const char *line1, const char *line2, const char *title);
}  // namespace buyflow
/* The entries as the menus and the idle screen call them: buyflow::purchase_entry, purchase_auto
 * and purchase_id_auto. */
int fnBuy(int buyType);
int fnBuy_AutoTrn(int kind);
int fnBuy_PurchaseID_AutoTrn(int way);
int fnBuy_GetMerchantPin(int swiped);
int fnBuy_GetMerchantPin_AfterChangePasssword(void);
int fnBuy_SelectBuyType(int way);
int fnBuy_GetAmount(void);
int fnBuy_GetAmount_Callback(char *amount);
int fnBuy_GetParam(void);
int fnBuy_GetParam_Callback(char *text);
int fnBuyMulti_GetCount(void);
int fnBuyMulti_GetCount_Callback(char *text);
int fnBuy_MagSwiped(void *data);
int fnBuy_MagSwipeKeyPressHandler(void *data);

/* ---- PIN ---- */
int fnBuy_GetPin(void);
/* The continuation of every PIN entry of the purchase. The PIN is used for the PIN block only and
 * wiped. */
int fnBuy_GetPin_Callback(char *pin);
int fnBuy_GetPinPadConfirmAmount(void);
int fnBuy_GetPinPadPin(void);
int fnBuy_GetPinPadMag(void);

/* ---- request and result ---- */
/* Builds and sends the 0200 and carries out what its answer asks; the result tells callers
 * nothing. */
int fnBuy_GenerateISOMsg(void);
