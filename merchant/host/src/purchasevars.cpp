// The card purchase's globals (see mhost/purchasevars.h).
#include "mhost/purchasevars.h"

// Defines the purchase state shared across the program; BuyListValues starts null, with
// BuyListItemCount at zero to match.
TransactionInput _CurrentValue;
int BuyTypeID = 0;
char PublicPurchaseID[31];
unsigned char PublicPurchaseMID[20][97];
int PurchaseMIDCount = 0;
BuyListRecord *BuyListValues = nullptr;
int BuyListItemCount = 0;
BalanceReceiptInfo _TransTemp;
char RemainingAmount[20];
char AvailableBalance[20];
