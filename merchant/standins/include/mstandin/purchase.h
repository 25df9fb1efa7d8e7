/* Stand-ins for the purchase flows (merchant/purchase): the advice flag; the cancel of a
 * register purchase's entry and the balance entry. Delete this header and src/purchase.cpp when the purchase flows define
 * them. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif
extern unsigned char Flag_Shaparak;
#ifdef __cplusplus
}
#endif

/* The purchase being entered (the globals are the host layer's). */
#include "mhost/purchasevars.h"
/* fnBuy_WageInquery, the fee inquiry of a payment in another currency, is the purchase flows'. */
#include "purchase/wage.h"
/* fnBuyList, the buy list editor, is the purchase flows'. */
#include "purchase/buylist.h"
/* fnBuy_QR_GetAmount, the displayed-QR purchase, is the purchase flows'. */
#include "purchase/qrpay.h"

/* The results to the register and the register purchase are the purchase flows'. */
#include "purchase/ptpbuy.h"

/* ---- register purchase ---- */

/* The goods list of the coupon purchase (F41.DAT, SaveGoodListData, fnLoadGoodListData, the
 * "Update" item) is the purchase flows'. */
#include "purchase/subsidy.h"

/* ---- the purchase entries the idle screen starts ---- */
/* The decoded scanned purchase id. */
extern char g_stScanedPurchaseId[97];
/* 1 when the text is a purchase id (decoded into out, 97 bytes); defined by the purchase flows
 * (purchase/purchaseid.h). */
int fnBuy_ProcessInputPurchaseIdBuffer(const char *text, char *out);
