/* The menu tree: the static menus built from the configuration, the permissions and the loaded
 * host tables, the dynamic charge-group and payment-group menus, and the small menu handlers. */
#pragma once

#include <stdint.h>

/* Groups found from the loaded payment tables at each build: the bill-payment group (and a
 * second one), and the group of the charge-wallet service (0 none). */
#include "mhost/agent.h" /* BrindleParentID, BrindleParentID2 */

extern int32_t WalletGropID;
/* The charge-group menu (39) and the payment-group menu once built; -1 before. */
extern int32_t ChargeIndex, PaymentServiceIndex;

/* Builds the static tree into the store (after a release). */
void FillMenuArrayValues(void);
/* Rebuilds the whole store: release, the special groups, the tree, the dynamic menus, sorting. */
void *Menu_Init(void);

int Menu_SellCharge(int32_t parameter);
int Menu_PaymentService(int32_t index);
int Menu_PaymentServiceIndex(int32_t parameter);
int Menu_BrindleService(int32_t n);
int Menu_PrintAgain(int32_t kind);
int Menu_Support(int32_t unused);
int Menu_Journal(int32_t kind);
int Menu_JournalByTime(int32_t kind);
int Menu_sumInquery(int32_t kind);
int Menu_sumInqueryTime(int32_t kind);
/* 1 and the index of the first service with that id (or of that type in its group), else 0 and
 * index 0. */
int Menu_GetPaymentService_Index_by_ServiceId(int32_t id, int *index);
int Menu_GetPaymentService_Index_by_ServiceType(int type, int *index);
/* The register's entries: the charge-group or payment-group menu on screen; without that menu
 * the register gets the cancel answer and nothing is drawn. */
int SSP1126_ShowPinCharge(void);
int SSP1126_ShowPaymentService(void);
/* The name of an entry the menus call ("" for none, "?" for one the tree does not use). */
#include "mui/menu.h"
const char *Menu_HandlerName(MenuHandler handler);
