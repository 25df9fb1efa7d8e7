/* The bill payment's identifiers; go (with src/bill_payment.cpp) when the bill flow lands. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

extern char BillId[14];
extern char PayId[14];
extern char BillType[16];

#ifdef __cplusplus
}
#endif
