/* Stand-ins for the payment flows (merchant/payment): the bill and payment-service data the
 * journal builders read. Delete this header and src/payment.cpp when the payment flows land. */
#pragma once

/* ---- bill payment ---- */

#ifdef __cplusplus
extern "C" {
#endif

extern char BillId[14];
extern char PayId[14];
extern char BillType[16];

#ifdef __cplusplus
}
#endif

/* ---- payment services ---- */

#ifdef __cplusplus
extern "C" {
#endif

/* 1 while a register payment is being processed (the idle poll then leaves the pipe's reset
 * requests alone). */
extern int transactionISInProgress;
/* Index of the selected payment service in _PaymentService, negative when none. */
extern int _PaymentServiceID;

#ifdef __cplusplus
}
#endif
