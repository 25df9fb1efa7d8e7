/* Mobile-operator and land-line bills: the 0100 "170000" inquiry by number and bill kind, the
 * check of the IDs it returns, then the payment as a utility bill. Main thread. */
#pragma once

#include <stdint.h>

#include "mui/forms.h"
#include "payment/bill.h"

/* Line kind: 0 a mobile number, 1 a land line. */
extern uint8_t tmp_BillType;
/* Bill kind: 1 periodic, 2 full term. */
extern uint8_t MciBT;
/* The bill-kind choice: "Periodic Bill" (1), "Full Term bill" (2). */
extern OptionItem i_MciBillType[2];
/* Field 48 of the inquiry answer: the bill ID, '=', the payment ID (at most 49 characters). */
extern char BillInqueryInfo[50];
/* The register's bill request: utility bill 1 its IDs (sub-type "200"), 2 entered at the
 * terminal ("300"); mobile-operator and telephone bill 0 inquiry ("100"), 1 payment ("200"),
 * 2 entered at the terminal ("300"); 255 none. */
extern uint8_t BillPayOrInqOrReq;

void InitializeMciBillItems(void);
/* The entry at the bill-kind choice (the menus, the idle screen's quick access): 0 a mobile
 * number, anything else a land line. */
int fnMciBill(int lineKind);
/* The register's entry: kind 2 lets the cashier enter the number, else the register's number
 * and bill-kind text are inquired at once; op 3 mobile (MCI), 9 land line (TCI). */
int fnMciBill_SSP1126_Initialization(int kind, const char *number, const char *billKind, int op);

int fnMciBill_CallBack(int value);
int fnMciBill_CellNumber(void);
int fnMciBill_CallBack_CellNumber(char *number);
int fnMciBill_MciInquery(void);
int fnMciBill_BillValidation(void);
int fnMciBill_GetPin(void);
int fnMciBill_GetPin_Callback(char *pin);
int fnMciBill_GenerateISOMsg(void);
int fnMciBill_SSP1126_GenerateISOMsg(void);

/* Splits an inquiry answer's "BILL=PAY" into BillId and PayId and checks them: anything but
 * BILL_SCAN_OK when there is no '=', an ID over 13 characters, or a failed check. */
BillScan bill_read_inquiry(const char *info);
/* The validation step after an approved inquiry whose field 39 was f39. */
int mci_validate(const char *f39);
