/* Look-ups over the payment-service catalogue (groups and services of the host's tables). */
#pragma once

#include <stdint.h>

/* 1 while the running payment is the charge-wallet purchase (its service type); the menu entries
 * set it back to 0. */
extern unsigned char paymentService_ChargeWallet;

/* The groups all of whose services stand in the main menu (a group with no services too), in group
 * order: 0, ids and count filled (ids has room for every group). */
int fnPayment_Get_MainMenu_PaymentGroups(int32_t *ids, int *count);
/* The ids of the services that stand in the main menu, in table order; none without groups: 0. */
int fnPayment_Get_MainMenu_PaymentServices(int32_t *ids, int *count);
/* 1 when the id is in the list. */
int fnPayment_check_MainMenu_PaymentGroup(const int32_t *ids, int count, int32_t group);
/* 1 and the id of the first group (group order) holding a service of that type; else 0 and 0. */
int fnPayment_Get_ParentGroupID_Of_ServiceType(int type, int32_t *group);
/* The same for the subsidy purchase's type 15. */
int fnPayment_Get_Subsidies_GroupID(int32_t *group);
/* The quick-access menu of a quick-access code: the index of the chosen service in _PaymentService,
 * -1 cancelled, -2 back or nothing to offer (a code that names no existing service included). */
int fnCreateAutoTrnMenu_OtherPay(int code);
/* The "Quillet" menu of that group's services: the index chosen, -1 cancelled or none, -2 back. */
int createQuilletMenu(int group);

/* 1 when the card number begins with one of the wallet scheme's prefixes ("8372", "5047069",
 * "60379949"). */
int isQuilletBINCard(const char *track2);
/* 1 and the id of the first group (group order) holding a service of type 9 or 10; else 0 and 0. */
int isQuilletServiceExist(int *ref);
/* The charge-wallet purchase paid through the first service of that type: "Connecting", the
 * payment message and the wallet credit, then the idle screen (at once when there is no such
 * service). 0. */
int chargeWallet_PurchasePaymentService(int type);
