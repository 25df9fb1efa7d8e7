/* The amount requests of a payment service that a cash register started: the walk's parameter
 * text (SSP1126PaymentServiceAmounts, entries "NUMBER*PROMPT*") goes to the register, whose answer
 * carries the total and the split the walk goes on with. An SSP1126 or central register gets the
 * text as card data (ecr/ssp1126payservice.h); a protocol-2 register (serial or LAN) gets the
 * parameter frame 0x90 and answers with an authorisation request 0x91 whose amount is the total
 * and whose print data is the split "A1,A2,...,|D1,D2,...,". Main thread only; timer slot 1 is the
 * wait timer of every step here. */
#pragma once

/* The longest parameter text the 0x90 frame carries (its 200-byte buffer). */
#define P2_PARAM_TEXT_MAX 187
/* The parameter frame's message type. */
#define P2_PAYMENT_PARAMS 0x90

/* Hands the walk's parameter text to the register of the configured protocol: 0 when it went to
 * the SSP1126 code (protocol 4 with an open register operation, or 5) or nothing was sent (any
 * other protocol); 255 after a protocol-2 exchange, whatever its outcome (the caller shows the
 * idle screen). A text over P2_PARAM_TEXT_MAX bytes is not cut: "Invalid Format" and EOT. EOT
 * also follows a refused or cancelled exchange, never one whose payment ran. */
int fnPayment_SendToPcPOS(void);
/* The parameter frame on the serial line, up to three attempts while the register answers NAK:
 * 0 ACK, 7 the register will send the amounts, 255 otherwise. */
int P2PaymentServiceCOM_SendParamToPC(void);
/* The same over the LAN connection: sent again after every NAK while timer slot 1 (5 s) runs;
 * ESC sends EOT. 0 ACK, 7, or 255 after "No Proper Answer". */
int P2PaymentServiceLAN_SendParamToPC(void);
/* The register's answer on the serial line / the LAN: a bad frame or a zero total gets NAK; a
 * good one ACK and the hand-over. 0 when the hand-over returned 0, 255 otherwise. */
int PaymentCOM_Get_Auth_Message(void);
int PaymentLAN_Get_Auth_Message(void);
/* The split against the total (both compared as numbers; the total at most 12 digits; at most 10
 * amounts of at most 16 digits, all digits): slot 0 of `amount` the total, slots 1.. the split;
 * then the walk's continuation with them. Parameter 54 (SelectedParam '6') takes the fixed
 * total 2000 split "2000,|0,". The continuation's result, or 255 when the split does not fit. */
int P2_ParsePaymentParameters(const char *total, const char *split);
