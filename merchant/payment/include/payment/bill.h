/* Utility bill payment: the bill ID and payment ID with their check digits, the amount and bill
 * type they carry, the entry by keypad or scanner, the PIN and the 0200 "400000". Main thread. */
#pragma once

#include <stdint.h>

#include "mcore/trnrecord.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The IDs of the bill being paid: digit texts of at most 13 characters. */
extern char BillId[14];
extern char PayId[14];
/* The bill type's title (the PIN form's title, a receipt line). */
extern char BillType[16];
/* 1 while the payment was handed over by the multi-step payment-service walk. */
extern int32_t DynamicFlag;
/* The bill receipt's number line: 0 a mobile bill's cell number, 1 a land line's; the receipt
 * sets it back to -1. */
extern int32_t MciBillFlag;

#ifdef __cplusplus
}
#endif

/* The bill-type titles by type digit (1 to 9; 0 names none), in the terminal language. */
extern const char *BillTypes[10];
/* The journal record of the payment; the receipt is printed from it. */
extern TransactionRecord Billinf;

/* The check digit ('0' to '9') of the first n characters of text: weights 2..7 from the right,
 * sum mod 11, '0' for 0 or 1, else 11 - r. Only called on digit texts. */
char CalcCheckDigit1(const char *text, int n);
/* 0 when BillId is 6 to 13 digits whose last is its check digit, 255 otherwise. */
int IsValidBillId(void);
/* 0 when PayId is 5 to 13 digits (5 are padded to 6 with a leading '0') with both check digits
 * right together with BillId, 255 otherwise. The flag has no effect. */
int IsValidPayId(int flag);
/* The amount digits of the current payment ID (at most 12; "1" for the test bill). */
void GetBillAmount(char *out);
/* The title of the bill type into out (16 bytes): 0, or 255 after refusing the bill ID. */
int GetBillType(char *out);
/* Fills BillTypes in the terminal language. */
void InitialBillTypes(void);

/* The bill payment's entry (the menus, the idle screen's keys and barcode handler): -1 the normal
 * entry, -2 after a bill barcode was recognised at idle (BillId and PayId already set). */
int fnPayBill(int mode);
/* The register's bill: kind 1 pays the register's IDs, 2 lets the cashier enter them. */
int fnPayBill_SSP1126(int kind, const char *payId, const char *billId);
/* The multi-step walk's hand-over: its IDs taken as they are, then the PIN step. */
int fnPayBill_GetPin_Dynamic(const char *billId, const char *payId);

/* The steps, each opening its screen and returning. */
int fnPayBill_GetEntryType(void);
int fnPayBill_GetEntryType_Callback(int value);
int fnPayBill_GetBarcode(int mode);
int fnPayBill_GetBarcode_Callback(void *text);
int fnPayBill_GetBarcode_Callback_QR(void *text);
int PayBill_KeyPressHandler(void *key);
int PayBill_KeyPressHandler_QR(void *key);
void fnPayBill_ResetEvents(void);
int fnPayBill_GetBillId(void);
int fnPayBill_GetBillId_Callback(char *text);
int fnPayBill_GetPayId(void);
int fnPayBill_GetPayId_Callback(char *text);
int fnPayBill_MagSwiped(void *data);
int fnPayBill_MagSwipeKeyPressHandler(void *key);
int fnPayBill_GetPin(void);
int fnPayBill_GetPin_Callback(char *pin);
int fnPayBill_GetPin_Callback_Dynamic(char *pin);
/* The 0200 "400000" and the settling of its answer; ends at the idle screen. */
int fnPayBill_GenerateISOMsg(void);
/* Its twin for a cash register (SSP1126 or central): field 47, results to the register. */
int fnPayBill_SSP1126_GenerateISOMsg(void);

/* The classes of a scanned bill text. */
enum BillScan { BILL_SCAN_OK = 0, BILL_SCAN_BAD_LENGTH, BILL_SCAN_BAD_BILL_ID, BILL_SCAN_BAD_PAY_ID };
/* Splits a 26-character scan into BillId and PayId (leading zeros dropped) and checks them. */
BillScan bill_read_scan(const char *text);
