// The bill flows' shared texts and helpers.
#pragma once

#include "paytext.h"

namespace pay {

inline const char *kBillPayment() { return tx("پرداخت قبض", "Bill Payment"); }
inline const char *kInvalidBillId() { return tx("شناسه قبض نامعتبر", "Invalid Bill ID"); }
inline const char *kInvalidPayId() { return tx("شناسه پرداخت نامعتبر", "Invalid PaymentID"); }

// An SSP1126 register drives the running operation.
bool ssp1126_running();
// The refusal box (kind 2) under "Error".
void bill_error(const char *text, const char *line2 = nullptr);
// Waits for a key (no time-out): its code.
int bill_key();

}  // namespace pay
