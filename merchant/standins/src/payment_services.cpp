// Stand-in global of the payment-service flows (mstandin/payment_services.h).
#include "mstandin/payment_services.h"

int _PaymentServiceID = -1;
