// Stand-ins for the purchase flows (see mstandin/purchase.h).
#include "mstandin/purchase.h"

int BuyTypeID = 0;
unsigned char Flag_Shaparak = 1;

TransactionInput _CurrentValue;
char PublicPurchaseID[31];
unsigned char PublicPurchaseMID[20][97];
int PurchaseMIDCount = 0;
