// Stand-in globals of the bill flow (mstandin/bill_payment.h): tests fill them.
#include "mstandin/bill_payment.h"

char BillId[14];
char PayId[14];
char BillType[16];
