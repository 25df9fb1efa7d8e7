/* The contactless stored-value card charge: the card write after the switch approved. */
#pragma once

#include <stdint.h>

/* The card's balance at the charge (decimal text, no leading zeros, empty for zero) and the new
 * balance (6 digits with leading zeros), 10 bytes each. */
extern char Cl_CardAmount[10];
extern char Cl_NewChargeAmount[10];

/* The menu entry "Increase Credit": refused unless a user of the low-value account is signed in;
 * the amount form shows the limit 99900 less the balance read at idle. */
int fnCLCharge(int parameter);
/* The amount form under "At Most" and the limit (5 digits). */
int fnCLCharge_GetAmount(const char *limit);
/* Keeps the amount; a sum above 99999 with the balance read at idle is refused before any
 * request. */
int fnCLCharge_GetAmount_Callback(char *amount);
/* The signed-in user's account block as the PIN block, the amount's confirmation (Cancel: idle). */
int fnCLCharge_Pin(void);
/* The 0200 "120000" and its outcome: a failure or a decline never touches the card; an approval
 * removes the reversal and then writes the card (the reversal is stored again when the write
 * fails, and the card is not written when the reversal cannot be removed); a written card is
 * journalled and its receipt printed. Ends at the idle screen. */
int fnCLCharge_GenerateISOMsg(void);

/* Waits (no time limit) for a MIFARE Classic card under "Bring the card closer", on the terminal's
 * reader or, while the external pad is configured and its link up, on the pad's (whichever sees it
 * first; the pad's card events are switched off after the write), and adds the amount (decimal text) to the balance in block 28: balance at bytes 0-2 and
 * 6-8 (BCD), month, day, hour and minute of the terminal clock at 10-13, the other bytes kept.
 * Only the card read at idle (CL_Serial) is written.
 * 0 written; 1 key A or B refused; 2 block not read; 3 new balance above 99999 (card untouched);
 * 4 block not written; 5 another card than the one read at idle (untouched); 255 Cancel while
 * waiting (readers left as they are). */
uint8_t fnCLCharge_ChargeCard(const char *amount);

/* The low-value sale (the contactless-card menu's hidden "Purchase"): the amount form under the
 * balance noted by the last card charge. */
int fnCLSale(int parameter);
int fnCLSale_GetAmount(void);
/* Keeps the amount (1 to 5 digits), asks for the confirmation (Cancel: idle), debits the card and,
 * when the card scheme asks for it (MifareKeyConfig byte 33 = 1), reports the sale. Ends at idle. */
int fnCLSale_GetAmount_Callback(char *amount);
/* Waits (no time limit, no Cancel) for the card read at idle on the terminal's reader, decrements
 * its counter and debits the amount without its last digit from its value blocks (key A), and
 * takes the X-code from the SAM when the sale is to be reported. 0 done; 255 another card (nothing
 * debited); else the failing card operation's result. */
uint8_t fnCLSale_ChargeCard(const char *amount);
/* The report (0200 "130000" with the serial, the amount and the X-code), kept in XCODE.DAT until a
 * matching answer: approved journalled and printed, declined cleared; after the pending ones were
 * resent. Ends at the idle screen. */
int fnCLSale_GenerateISOMsg(void);
/* Resends each pending sale (0200 through the engine) and clears those answered approved or finally
 * declined. The store's open result. */
int fnCLSale_SendXCode(void);
