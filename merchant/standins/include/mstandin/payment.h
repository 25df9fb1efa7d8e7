/* Stand-ins for the payment flows (merchant/payment): the bill and payment-service data the
 * journal builders read. Delete this header and src/payment.cpp when the payment flows land. */
#pragma once

#include <stdint.h>

#include "mcore/trnrecord.h"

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
/* The first character of a two-character value chosen in the payment form, else 0. */
extern int32_t SelectedParam;
/* The fuel payment: the journal record of the approved fuel-credit payment (cleared when a new
 * payment starts) and the amount that remained to be paid after the fuel credit. Tests fill them. */
extern TransactionRecord inf_fuel;
extern int32_t RemainOfPayingAmount;
/* The unit word of a unit code in the terminal language. The stand-in answers "Unit" (English) or
 * "واحد" (Persian) for every code and records the code in the call log. */
const char *getCurrencyTextID_2(int code);

#ifdef __cplusplus
}
#endif

/* ---- the flow entries the menus call (payment flows) ----
 * Each records its call (standin_flows::calls and the call log) and starts nothing: 0, or the
 * hub's script. */
int fnPayBill(int parameter);
int fnMciBill(int parameter);
int fnPayment(int parameter);
int fn_Active_SaveID_Brindle(int parameter);
/* 1 while a payment service is paid from the charge wallet. */
extern unsigned char paymentService_ChargeWallet;
/* The payment-service lists of the menus, computed from the loaded tables: the ids of the groups
 * all of whose services are flagged for the main menu (a group without services too), the ids of
 * the flagged services in record order (both count 0 when no group is loaded), whether a group is
 * in such a list, and the group holding a service of a type (1 and the id, else 0). */
int fnPayment_Get_MainMenu_PaymentGroups(int32_t *ids, int *count);
int fnPayment_Get_MainMenu_PaymentServices(int32_t *ids, int *count);
int fnPayment_check_MainMenu_PaymentGroup(const int32_t *ids, int count, int32_t group);
int fnPayment_Get_ParentGroupID_Of_ServiceType(int type, int32_t *group);
/* ---- the bill and payment-service entries the idle screen starts ---- */
/* Each records its call in the call log and answers the hub's script (the default given). */
int fnCreateAutoTrnMenu_OtherPay(int group); /* -1, nothing chosen */
int isQuilletBINCard(const char *track2);   /* 0, not a Quillet card */
int isQuilletServiceExist(int *ref);        /* 0, none (ref set to 0) */
int createQuilletMenu(int ref);             /* -1, nothing chosen */
/* 0 when BillId / PayId pass their check digits: 1 (failed) unless scripted. */
int IsValidBillId(void);
int IsValidPayId(int check);
/* ---- start-up and language change ----
 * Refills the bill-type names in the current language: nothing here; in the call log. */
void InitialBillTypes(void);
