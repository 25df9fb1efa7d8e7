/* Test control of the payment flows (merchant/payment), not a stand-in: record_message below, for
 * tests that put it in place of the payment message. The headers it names are the real ones. */
#pragma once

#include <stdint.h>

#include "mcore/trnrecord.h"
#include "payment/walk.h"

/* ---- bill payment ---- */
#include "payment/bill.h" /* BillId, PayId, BillType, DynamicFlag, MciBillFlag, the ID checks and the steps (real) */


/* ---- payment services ---- */

#ifdef __cplusplus
extern "C" {
#endif

/* The walk's own globals (_PaymentServiceID, SelectedParam, inf_fuel, RemainOfPayingAmount,
 * transactionISInProgress) and getCurrencyTextID_2 are real: payment/walk.h. */
#ifdef __cplusplus
}
#endif

#include "payment/billmci.h" /* fnMciBill (real); fnPayBill is in payment/bill.h */
#include "payment/dynamic.h" /* fn_Active_SaveID_Brindle and the multi-step walk (real) */
/* ---- the bill and payment-service entries the idle screen starts ---- */
#include "payment/catalogue.h" /* the menus, isQuilletBINCard, isQuilletServiceExist (real) */

/* ---- the later steps of the payment-service walk ----
 * All real; record_message below stands in for the payment message in tests that install it in
 * g_PaymentScreens.exchange. */
#include "payment/message.h" /* fnPayment_FuturesPay_GenerateISOMsg, fnPayment_SSP1126_GenerateISOMsg (real) */
#include "payment/invoice.h"                 /* fnPayment_MagSwiped, fnPayment_FuturesPay_MagSwiped (real) */
#include "payment/walk.h" /* fnPayment_SegmentParam, fnPayment_GetParamTitle (real) */
/* The register's list of a new payment-service order, SSP1126_Get_NewPaymentServiceList (real). */
#include "ecr/ssp1126payservice.h"
#include "payment/registerpay.h" /* fnPayment_SendToPcPOS and the protocol-2 exchange (real) */

#include <functional>
#include <string>
#include <vector>
namespace standin_payment {
/* "fnPayment_GenerateISOMsg <value text> <amount text>", one per call. */
extern std::vector<std::string> messages;
/* Called by record_message while the PIN block is in _CurrentValue (a test reads it
 * there; nothing is recorded). */
extern std::function<void()> on_message;
void reset();
/* For a test that puts it in place of the real exchange: records "<name> <value text> <amount text>" and answers the hub's script (0). */
int record_message(const char *name);
}  // namespace standin_payment
