/* Look-ups over the payment-service catalogue (groups and services of the host's tables). */
#pragma once

/* 1 when the card number begins with one of the wallet scheme's prefixes ("8372", "5047069",
 * "60379949"). */
int isQuilletBINCard(const char *track2);
/* 1 and the id of the first group (group order) holding a service of type 9 or 10; else 0 and 0. */
int isQuilletServiceExist(int *ref);
/* The charge-wallet purchase paid through the first service of that type: "Connecting", the
 * payment message and the wallet credit, then the idle screen (at once when there is no such
 * service). 0. */
int chargeWallet_PurchasePaymentService(int type);
