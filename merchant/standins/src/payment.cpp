// Stand-ins for the payment flows (see mstandin/payment.h): globals tests fill.
#include "mstandin/payment.h"

char BillId[14];
char PayId[14];
char BillType[16];

int _PaymentServiceID = -1;
int transactionISInProgress = 0;
