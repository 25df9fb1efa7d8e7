/* The sale of prepaid charge PINs: one PIN sold online against the swiped card, the PIN step on
 * the terminal or the external PIN pad, and the request of the terminal's own sale or of a sale
 * that the cash register ordered. */
#pragma once

#include <stdint.h>

/* The entry from a charge service's menu item: the printer check, the transaction input cleared
 * with the service index at byte 1080, then the PIN step. 0 when the printer is not ready (the
 * idle screen is shown). */
int fnCharge(int serviceIndex);
/* Opens the PIN step: the external pad's amount confirmation when it is configured and active,
 * else the terminal's PIN form "Prepaid PIN" with the amount line. */
int fnCharge_GetPin(void);
/* The PIN step's callback: the PIN block from the PIN and the PAN of Track2 (nothing sent when
 * the track has no '=' after its first character), then the request. The clear PIN is wiped. */
int fnCharge_GetPin_Callback(char *pin);
/* The request "300000" of the terminal's own sale and its answer: the receipt, the journal, the
 * advice, the boxes; ends at the idle screen or in the final box. */
int fnCharge_GenerateISOMsg(void);
/* Its twin for a sale the cash register ordered: field 47 the register's reference, the outcome
 * reported to the register. */
int fnCharge_SSP1126_GenerateISOMsg(void);
