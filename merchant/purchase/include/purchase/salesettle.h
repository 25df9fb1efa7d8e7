/* The settlement input an approved sale of the switch starts from (see mhost/settle.h). */
#pragma once

#include "mhost/settle.h"

/* The request as sent and its answer (msg1), the journal record, an advice when advices go
 * (Flag_Shaparak) carrying the receipt-result block (null under switch profile 2), the stored
 * advices sent by the purchase flows' advice sender. The flow adds its goods, receipts, "not
 * done" end and card wipe. */
SettleInput SaleSettlement(IsoMessage *request, TransactionRecord *journal, unsigned char *receipt);
