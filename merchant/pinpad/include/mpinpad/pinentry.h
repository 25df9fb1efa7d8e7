/* Amount confirmation and PIN entry on the external pad. */
#pragma once

#include <stdint.h>

/* The 16-character PAN field of an ISO 9564 format-0 PIN block and a NUL into out (17 bytes):
 * "0000", then the 12 digits left of the PAN's last (check) digit when the text has 13 or more
 * characters, else "123456789876". */
void VqPP_CalIso9564Pan(const char *pan, char *out);
/* Deciphers the pad's 8-byte block under the session PIN key and takes the PAN field out of it:
 * 0 with the PIN digits and a NUL in out (13 bytes), or -1 with out empty when the result is not
 * a format-0 field (control nibble 0, 4 to 12 digits 0-9, fillers F). */
int VqPP_DecryptPinBlock(const uint8_t *block, const char *panField, char *out);
/* A format-0 PIN block of the digits (4 to 12) and the PAN text (panLength characters), enciphered
 * under the session PIN key into out (8 bytes): 0, or -1 for another PIN length or a non-digit. */
int VqPP_EncryptPinBlock(const char *pin, const char *pan, int unused, uint8_t *out, int pinLength, int panLength);
/* The PIN entry of the purchase flows: the amount on the terminal ("Waiting For Pin") and on the
 * pad, the pad's PIN block (key 22, lengths "1,4,4", 30 s), deciphered; 1 when the callback got the
 * PIN, 27 when the entry was abandoned or failed (ESC, the pad's refusal or time-out, a shut link, a
 * block that does not decipher). */
int VqPP_FrmTxtShow_ConfirmAmount2(const char *amount, int (*callback)(char *text));
/* The older PIN entry (lengths "1,4,12", the amount at position 0): 1 when the callback last stored
 * by a PIN entry got the PIN; 0 otherwise (the pad back at idle, the idle screen shown, a pending
 * register order cancelled), the callback not called. */
int VqPP_FrmTxtShow_ConfirmAmount(const char *amount);
/* The amount under "Confirm Amount:IRR" on the pad, then the pad's OK/cancel wait of 20 s: the key
 * (13 OK) or the link's code. */
int VqPP_FrmTxtShow_ConfirmAmount_Old(const char *amount);
/* 1 when the pad's OK/cancel wait of the seconds ends with OK (13), else 0. */
int VqGetOK_CancelFromPinPad(int seconds);
/* The PIN prompt on the pad ("Card Holder"), then the asterisk layout: the layout's result. */
int VqPP_FrmTxtShowPass(int which);
/* As VqPP_FrmTxtShowPass with the PIN1 text, or the PIN2 text for which = 2. */
int VqPP_FrmTxtShowPass2(int which);
