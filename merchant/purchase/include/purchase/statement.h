/* The card statement: the card's last ten transactions from the switch (0200, "330000") into the
 * statement block and its receipt. Nothing in the application starts it. */
#pragma once

#include <stdint.h>

#include "host/iso8583.h"

int fnCardAccountInfo(void);
int fnCardAccountInfo_GetPan1_CallBack(void *data);
int fnCardAccountInfo_GetPin(void);
/* Builds the PIN block over the PAN of track 2 and sends the request; a track without '=' at
 * positions 15 to 20 sends nothing. The PIN is wiped. */
int fnCardAccountInfo_GetPin_Callback(char *pin);
int fnCardAccountInfo_KeyPressHandler(void);
int fnCardAccountInfo_GenerateISOMsg(void);
/* Fills the statement block from an approval: field 59 (at most 50 entries of 20 bytes), field 48
 * (at most 39 characters), the PAN and the answer's date and time. */
void fnCardAccountInfo_FillRecord(const IsoMessage *answer, const char *pan);
