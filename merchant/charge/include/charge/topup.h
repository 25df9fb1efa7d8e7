/* The mobile top-up: a cell number credited with an amount of its operator's list, paid with the
 * card swiped at the idle screen ("370000", PIN on the terminal or the pad) or from the merchant's
 * charge wallet ("371000", no card, no PIN), or ordered by the cash register. The flow is a chain
 * of form callbacks that ends at the idle screen; the operator and amount lists come from the
 * top-up tables that the configuration download stores (F12.DAT, F13.DAT). */
#pragma once

#include <stdint.h>

#include "core/topupop.h"
#include "mui/forms.h"

/* ---- flow state (one top-up at a time; cleared at each start) ---- */
extern int topupChargeWay;          /* 0 card top-up, -10 paid from the charge wallet */
extern uint8_t OpType;              /* the operator code (core/topupop.h) */
extern int _ChargeType;             /* 0 normal, 1 amazing (Irancell) */
extern char NationalCode[11];       /* 10 digits, or empty when not asked */
extern char TP_OperatorName[100];   /* the chosen operator's title, for the receipt */
#define TOPUP_OPERATOR_ITEMS 20
extern OptionItem operatorList[TOPUP_OPERATOR_ITEMS];

/* ---- the operator and price tables ---- */
/* The amount list of each top-up group, in table order (null for a group without services):
 * one item per service of the group, in table order, valued by its position in the list plus
 * TOPUP_AMOUNT_BASE (the amount menu reports 9 for its back key). */
#define TOPUP_AMOUNT_BASE 10
extern OptionItem **TopupAmountListNew;
extern OptionItem irancellChargeTypeList[2];
/* Builds the amount lists and the charge-type list in the terminal language: 0, or 255 after the
 * "Charge list" / "not available" box and the idle screen when no group has a service. */
int InitialChargePrices(void);
/* Frees the amount lists; nothing when there are none. */
void fnTopupCharge_FreeTopupArrays(void);
/* The services of group `group` (its index in the table) counted: the length of its list. */
int TopupGroup_ServiceCount(int group);
/* The service (index in the table) at `position` of group `group`'s list; -1 when none. */
int TopupGroup_ServiceAt(int group, int position);

/* ---- entries ---- */
/* The menu entry: 40 the wallet-paid top-up (after the connection), any other value the card
 * top-up. */
int fnTopupCharge(int entry);
/* The wallet-paid top-up's menu entry: the merchant password (or its forced change), then
 * fnTopupCharge(40). */
int fnTopupCharge_GetMerchantPin(int unused);
int fnTopupCharge_ChangeMerchantPin(void);
/* A top-up the cash register ordered for the swiped card: the register's cell number (10 or 11
 * digits; anything else is refused as an invalid cell number). */
int fnTopupCharge_SSP1126(const char *cell);

/* ---- steps and form callbacks ---- */
int fnTopupCharge_Initialize(void); /* 0 ready; -1 the flow stopped (printer, no tables) */
int fnTopupCharge_GetCellNumber(void);
int fnTopupCharge_GetCellNumber_Callback(char *text);
int fnTopupCharge_GetOperatorType(void);
int fnTopupCharge_GetOperatorType_Callback(int value);
int fnTopupCharge_SelectAmount(int chargeType);
int fnTopupCharge_SelectAmount_Callback(int value);
int fnTopupCharge_GetNatinalCode(void);
int fnTopupCharge_GetNatinalCode_Callback(char *text);
int fnTopupCharge_GetPin(void);
int fnTopupCharge_GetPin_Callback(char *pin);
/* The request and its outcome: the terminal's ("370000" or "371000") and the register's twin. */
int fnTopupCharge_GenerateISOMsg(void);
int fnTopupCharge_SSP1126_GenerateISOMsg(void);
/* The top-up descriptor of field 48: "cell=type=operator=national code". */
void TopupCharge_Descriptor(char *out, int size);
