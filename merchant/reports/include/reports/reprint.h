/* The reprint of one journal receipt of a chosen kind, found by its RRN typed in or picked from
 * the newest 20 of the kind; charge PINs and multiple charges print again only for the card that
 * paid them. Main thread, form callbacks. */
#pragma once

#include <stdint.h>

#include "mcore/trnrecord.h"
#include "mui/forms.h"
#include "reports/registerreport.h"

extern uint8_t PrintAgaian_Data_TrnType;
extern uint8_t PrintAgaian_SrvSubType;
extern uint8_t PrintAgaian_Data_SearchMethod;
extern char PrintAgaian_Data_SearchStr[13];
extern uint8_t PrintAgaian_Status_TrnFound;
extern uint8_t PrintAgaian_Status_CardInfoStatus;
extern uint8_t PrintAgaian_Status_ValidCard;
extern TransactionRecord PrintAgaian_TrnInfo;
extern OptionItem i_SearchMethod[2];

/* Clears the flow state, the current PAN and the pick list (its titles freed). */
void fnPrintAgain_ResetParameters(void);
/* The reprint kind's code and sub-type: 1 when it has a code. */
int fnPrintAgain_GetActionType(uint8_t kind);
/* 1 when the record is of the chosen kind (code given, sub-type in PrintAgaian_SrvSubType). */
int fnPrintAgain_CheckTrnInfo(const TransactionRecord *rec, const char *code);
/* The entry of the reprint menu items. */
int fnPrintAgain(unsigned char kind);
int fnPrintAgain_GetSearchParameter_Callback(int method);
int fnPrintAgain_GetTrnInfoByStr_Callback(char *text);
int fnPrintAgain_GetTrnInfoByList(void);
/* value: the picked item's journal position (0 the newest record). */
int fnPrintAgain_GetTrnInfoByList_Callback(int value);
/* The card swipe for charge PINs and multiple charges: 1 when none is needed or a card was read,
 * 0 after ESC. */
int fnPrintAgain_GetCardInfo(void);
/* "Swipe Card" until a track 2 is read (its PAN, the text before an '=' at positions 16 to 21,
 * into PANlen; empty when none stands there): 1, or 0 after ESC. */
int Reprint_SwipeCard(void);
/* An end of a reprint (or of the last receipts): the card swiped for its check wiped
 * (CardData_Wipe), then the idle screen; 0. */
int Reprint_End(void);
/* 1 when no card is needed or the swiped card's PAN equals the record's. */
int checkCardInfo(const TransactionRecord *rec);
/* The outcome: "Invalid Card", the reprint, or "Not Found"; then the idle screen. */
int fnPrintAgain_Print(void);
