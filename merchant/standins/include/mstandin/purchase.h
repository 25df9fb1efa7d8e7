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

/* ---- the flow entries the menus call (purchase flows) ----
 * Each records its call (standin_flows::calls and the call log) and starts nothing: 0, or the
 * hub's script. */
int qrPayment_GetInqueryOption(int parameter);
int qrPayment_GetPurchaseOption(int parameter);
/* The automatic inquiry of a QR payment (the record, provider type, answer time-out in seconds,
 * display mode): records the call with the record's QR id and amount in the call log and
 * inquires nothing: 0, or the hub's script. */
int qrPayment_Inquiry(const QrRecord *record, int type, int timeout, int mode);
/* The QR purchase of a customer's scanned code (the text, provider type, display mode,
 * transaction kind, answer time-out in seconds): records the call with its arguments in the call
 * log and pays nothing: 0, or the hub's script. QrScanAmount is the amount it took before the
 * scan (digits, tests fill it). */
int qrPayment_GenerateQr(const char *text, int type, int display, int kind, int timeout);
extern char QrScanAmount[13];
/* ---- the purchase entries the idle screen starts ---- */
/* The decoded scanned purchase id. */
extern char g_stScanedPurchaseId[97];
/* 1 when the text is a purchase id (decoded into out, 97 bytes); defined by the purchase flows
 * (purchase/purchaseid.h). */
int fnBuy_ProcessInputPurchaseIdBuffer(const char *text, char *out);
