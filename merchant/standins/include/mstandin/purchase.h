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
/* The QR payment providers the QR flows keep: per provider its QR-display kind (0 takes
 * customer-presented codes), a second value and its identifier. Tests fill them. */
typedef struct QrProvider {
    int32_t displayKind;
    int32_t value;
    int32_t id;
} QrProvider;
#define QR_PROVIDER_CAP 8
extern QrProvider QrProviderList[QR_PROVIDER_CAP];
extern int32_t QrProviderCount;
/* A QR purchase run to its end with the QR text, the code kind and the provider's three values:
 * records the call in the call log and runs nothing: -1 (stopped), or the hub's script. */
int qrPayment_GenerateQr(char *text, int type, int displayKind, int value, int providerId);
/* ---- the purchase entries the idle screen starts ---- */
/* The decoded scanned purchase id. */
extern char g_stScanedPurchaseId[97];
/* 1 when the text is a purchase id (decoded into out, 97 bytes); defined by the purchase flows
 * (purchase/purchaseid.h). */
int fnBuy_ProcessInputPurchaseIdBuffer(const char *text, char *out);
