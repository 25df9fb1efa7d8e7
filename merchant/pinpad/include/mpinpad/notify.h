/* The result notices on the external pad: one-way, never waited for. */
#pragma once

/* Each sends nothing and returns -1 unless the pad is configured (byte 665 is 1) and the link is
 * open (pedIsActive 1); else it acts by kind and returns 0 whatever the pad answers. Kinds: 0
 * success, 1 failure, 4 the merchant name (none when empty), 5 the exchange screen, 6 the clock;
 * 7 (operation in progress) only through NotifyPinPad_OtherPayScreen; others do nothing. */
#ifdef __cplusplus
extern "C" {
#endif
int NotifyPinPad(int kind);
#ifdef __cplusplus
}
#endif
/* Kind 1 shows the text of the two-character response code (field 39). */
int NotifyPinPadWithMessage(int kind, const char *code);
/* The payment-service screens: the plain titles, and kind 7. */
int NotifyPinPad_OtherPayScreen(int kind);
