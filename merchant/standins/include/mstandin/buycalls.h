/* Stand-ins of the neighbours the card purchase calls, in blocks by owner. Each records its call
 * in the call log and answers the hub's script (standin_hub::scripted_call); a call that would
 * send or store data does nothing and reports failure. Delete a block, with its lines in
 * scripts/device-link.allow, when its owner lands. */
#pragma once

#include "mcore/trnrecord.h"
#include "purchase/buylist.h"
#include "purchase/wage.h"

/* ---- the external PIN pad (merchant/pinpad) ---- */
int NotifyPinPadWithMessage(int kind, const char *code);
int NotifyPinPad_OtherPayScreen(int kind);
