// Stand-in globals of the purchase flows (mstandin/purchase_flows.h): tests fill them.
#include "mstandin/purchase_flows.h"

TransactionInput _CurrentValue;
char PublicPurchaseID[31];
unsigned char PublicPurchaseMID[20][97];
int PurchaseMIDCount = 0;
