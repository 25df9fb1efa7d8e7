/* The SAM card credit: the card's balance with the choice to add credit, the payment from a bank
 * card (swipe, amount, PIN, 0200 "000000"), and after the approval the SAM's new credit written
 * onto the contactless card. Nothing in the application starts it; the SAM routines go through
 * the SAM seam (mpinpad/cless.h), which on this terminal serves no SAM, so the write always ends
 * with the pending reversals sent.
 *
 * Also the low-value advice senders, which nothing calls either. */
#pragma once

#include <stdint.h>

#include "mui/forms.h"

/* The balance before the credit (with separators) and after it. */
extern char previousCreditBalance[20];
extern char newCreditBalance[20];
/* The two choices of the balance screen: "Add Credit" (1), "Cancel" (2). */
extern OptionItem i_Balance_Message[2];
/* The serial record of the card presented for the write. */
extern uint8_t Second_Serial[12];

/* Fills i_Balance_Message. */
int InitFJGValues(void);
/* "RFCard balance": the balance (decimal text) with separators and "IRR", and the two choices. */
int fnShowBalance_JG(const char *balance);
/* 1: the link, then the swipe; anything else: the idle screen. */
int fnShowBalance_JG_Callback(int choice);
/* "Swipe Card" until a card whose track 2 was read (Cancel: idle). Its PAN ('=' at 15 to 20)
 * replaces the previous card's; without one nothing is asked or sent (idle). */
int fnSwipeCard_JG(void);
int fnCLCharge_JG_GetAmount(void);
int fnCLCharge_JG_GetAmount_Callback(char *amount);
int fnCLCharge_JG_GetPin(void);
/* The format-0 PIN block of this card's PAN (the PIN wiped), the amount's confirmation: Enter
 * sends, Cancel ends at the idle screen. */
int fnCLCharge_JG_GetPin_Callback(char *pin);
/* The 0200 "000000" (field 48 the card's 4 serial bytes '=' the 4 bytes the SAM's balance read
 * left, each up to a zero byte) and its outcome. A failure or a decline never reaches the card. On
 * approval the advice is stored before the reversal is removed; then the card write. Ends at the
 * idle screen. */
int fnCLCharge_JG_GenerateISOMsg(void);
/* The stored advices as 0220 with field 48 from the advice's text at 1259 (answers up to 1,400
 * bytes within 20 s). 0 stopped early, 1 all went. */
int fnCLCharge_JG_SendVerify(void);
/* "Place RFCard" until a card is on the terminal's reader (Cancel: the pending reversals sent,
 * idle); "Different Cards" when it is not the one read at idle, then the write all the same. */
int fnPlaceRFCard_JG(void);
/* The SAM prepared, the card checked, the credit written: any failure sends the pending reversals
 * (a write failure also shows its lines); success shows the new credit. */
int fnPlaceRFCard_JG_Callback(uint8_t *serial);
/* "New Credit" and the balance with separators under "Successful". */
int fnCLCharge_JG_SuccessfulTransaction(const char *balance);
/* The two Persian lines of a card write failure under "Error", then the idle screen. */
int ShowAndPrintAppropriateMessage(int code);
/* The lines ShowAndPrintAppropriateMessage shows for a code (Windows-1256). */
struct JgFailureLines {
    const char *first, *second;  // UTF-8
};
JgFailureLines JgCredit_FailureLines(int code);

/* The low-value account's advice sender: the stored advices as 0220 with field 48 "q" (answers up
 * to 600 bytes within 10 s). 0 stopped early, 1 all went. */
int fnCL_SendVerify(void);
