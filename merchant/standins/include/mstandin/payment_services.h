/* The payment-service flows' selection; goes (with src/payment_services.cpp) when they land. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Index of the selected payment service in _PaymentService, negative when none. */
extern int _PaymentServiceID;

#ifdef __cplusplus
}
#endif
