/* The record rules of a purchase id (the purchase-with-id flow and the configuration download's
 * purchase-id table). */
#pragma once

#include "core/records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the id has an amount: its type (first character) is '1', '2' or '9', or the purchase-id
 * table holds a record of that id whose amount reads as a number above 0. */
int PurchaseIdHasAmount(const char *id);
/* 1 when the record passes: the id exactly 30 characters, the amount at most 15, both texts 1 to
 * 14 characters; for an id with an amount, an amount that is not empty or all zeros with at most
 * 12 digits after its leading zeros. Else 0. Nothing past a field's width is read. */
int CheckPurchaseIdInfoValidity(const PurchaseIdRecord *rec);

#ifdef __cplusplus
}
#endif
