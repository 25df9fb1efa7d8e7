/* Purchase ids: the input check, the record rules and the check digits (the purchase-with-id
 * flow, the idle screen's barcode handler and the configuration download's purchase-id table),
 * and the flow that gets an id from the list, by hand or from the barcode reader. */
#pragma once

#include "core/records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the id has an amount: its type (first character) is '1', '2' or '9', or the purchase-id
 * table holds a record of that id whose amount reads as a number above 0. */
int PurchaseIdHasAmount(const char *id);
/* The same for the ids of a multi-id purchase: the type alone decides. */
int PurchaseIdHasAmount_Multi(const char *id);
/* 1 when the first character is '3', '2', '1' or '9'. */
int CheckPurchaseIdType(const char *id);
/* 1 when the record passes: the id exactly 30 characters, the amount at most 15, both texts 1 to
 * 14 characters; for an id with an amount, an amount that is not empty or all zeros with at most
 * 12 digits after its leading zeros. Else 0. Nothing past a field's width is read. */
int CheckPurchaseIdInfoValidity(const PurchaseIdRecord *rec);
/* 1 when the id's two check digits (positions 2 and 3) are the Verhoeff digits of the type and
 * body followed by the 15-digit amount, and of both reversed (type '3': without the amount; any
 * other type: of empty texts, so "00"). */
int CheckPurchaseIdValidity(const PurchaseIdRecord *rec);
/* The check-digit test over the PurchaseMIDCount records of 97 bytes at records, the amount by
 * the type alone; 1 when every one passes (also for none). */
int CheckPurchaseIdValidity_Multi(const unsigned char *records);

#ifdef __cplusplus
}
#endif

/* The input check of a typed or scanned text: 1 and the record (97 bytes at out) when it is an id
 * of 30 characters, for an id with an amount followed by the amount (at most 15 digits, at most
 * 12 of them significant) unless the id's table record holds one; else 0 and out zeroed. */
int fnBuy_ProcessInputPurchaseIdBuffer(const char *text, char *out);
/* The record of the last id scanned or typed on the idle screen (fnBuy_ProcessInputPurchaseIdBuffer
 * fills it); the purchase with an id started from there takes it as its selected id. */
extern char g_stScanedPurchaseId[97];

/* ---- the purchase-with-id flow ---- */
/* The id list's items report record index + kListValueBase; kListBack is the list's back key. */
enum { kPurchaseIdListValueBase = 10, kPurchaseIdListBack = 9 };
int fnBuy_GetPurchaseIdEntryType(void);
/* 0 the list, 2 the barcode reader, any other value manual entry. */
int fnBuy_GetPurchaseIdEntryType_Callback(int way);
int fnBuy_GetPurchaseIdFromList(void);
int fnBuy_GetPurchaseIdFromList_CallBack(int value);
int fnBuy_GetPurchaseIdManually(void);
int fnBuy_GetPurchaseIdManually_Callback(char *text);
int fnBuy_GetBarcode(void);
int fnBuy_GetBarcode_Callback(void *data);
int fnBuy_KeyPressHandler(void *data);
/* Makes the record (97 bytes) the purchase's id and goes on: the amount step for an id without
 * an amount, else the PIN step (or the PIN pad's amount confirmation) with the id's amount. */
int fnBuy_ProcessSelectPurchaseId(char *selected);
